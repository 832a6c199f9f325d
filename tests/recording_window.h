#pragma once
// The window's side of a cycle for tests, and the road below it: records every call the cycle
// controller and its engine make, in order, as short texts ("timer off", "status <text>",
// "set clock <UTC>", ...), keeps what it was handed, and sets the clock through a recording
// setter that succeeds unless told.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adjust/cycle_controller.h"
#include "platform/system_time.h"
#include "recording_clock.h"

namespace kalvor::testing {

class RecordingWindow final : public ScanWindow, public ReadingRoad {
 public:
  RecordingWindow() { clock.result = Result::success(); }
  explicit RecordingWindow(std::string port_name) : RecordingWindow() {
    port = std::move(port_name);
  }

  std::string port_name() const override { return port; }
  void set_timer_enabled(bool enabled) override {
    calls.push_back(enabled ? "timer on" : "timer off");
    timer_enabled = enabled;
  }
  std::uint32_t timer_interval() const override { return interval; }
  void set_connected_state() override { calls.push_back("connected"); }
  void line_speed_found(int baud) override {
    calls.push_back("speed " + std::to_string(baud));
    if (on_speed) on_speed();
  }
  void cycle_ended(CycleEnd how, const std::string& reason) override {
    ends.push_back(how);
    reasons.push_back(reason);
    if (on_end) on_end();
  }
  void set_status_line(const std::string& text) override {
    calls.push_back("status " + text);
    status = text;
  }
  void take_gps_time(const Reading& fix) override { gps_time = fix; }
  void show_gps_time() override {
    calls.push_back("display");
    if (on_display) on_display();
  }
  std::string offset_text() const override { return offset; }
  void time_sentence(const TimeSentence& /*sentence*/, bool /*taken*/) override {}
  SettingAnswer take(const Reading& fix, std::chrono::milliseconds offset, Moment gga) override {
    const Reading setting{fix.utc + offset, gga};
    calls.push_back("set clock " + format_utc(setting.utc));
    settings.push_back(setting);
    if (on_set_clock) on_set_clock();
    if (held) return *held;
    return clock.take(setting);
  }

  // How often `call` was recorded.
  long count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }

  std::string port = "COM7";
  std::string offset = "0";       // milliseconds, as the offset field's text
  std::uint32_t interval = 1000;  // milliseconds
  bool timer_enabled = true;      // as after Connect or a timer event
  std::string status;
  std::optional<Reading> gps_time;  // the last time taken
  std::vector<Reading> settings;    // every setting asked for (the offset added), oldest first
  RecordingClockSetter clock;       // answers the settings; a success unless a test says otherwise
  std::optional<SettingAnswer::Next> held;  // set: every setting is held back so, not made
  std::vector<std::string> calls;
  std::vector<CycleEnd> ends;
  std::vector<std::string> reasons;
  std::function<void()> on_end;        // runs as a cycle ends
  std::function<void()> on_speed;      // runs as a speed search finds the speed
  std::function<void()> on_set_clock;  // runs as the clock is set, before the answer
  std::function<void()> on_display;    // runs as the time display is shown
};

}  // namespace kalvor::testing
