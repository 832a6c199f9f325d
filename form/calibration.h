#pragma once
// kalvor --calibrate: finds the offset a receiver needs. It runs adjustment cycles on the
// configured port exactly as Connect would, but never sets the clock: at each GGA that would
// set it, it measures how late the taken time is, the computer's clock minus the time taken
// from the receiver (the offset that would have made that setting exact, so it includes the
// wait for the next GGA where a receiver sends its GGA before its time sentence). After the
// run it prints the median, the spread and, as its last line, "suggested OFFSET=<ms>". The
// measurement is only as good as the computer's clock: run it while the clock is kept by the
// network. A run that sees no pulse while nothing keeps the clock says that the lateness
// cannot be known, before the figures.
//
// With the receiver's pulse (adjust/pulse_lock.h), a setting made from it is measured against
// the pulse instead: the GGA's line feed after the pulse of the second it names, which is the
// offset a setting from the sentences needs. That needs no network, and the run says so.
//
// The run is the window's logic over console "controls": the status texts become progress
// (one line that is redrawn on a terminal, plain lines otherwise) and the clock setter only
// measures. The front end supplies the event loop, the cycle controller's adapters and the
// repeat timer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "form/form_logic.h"

namespace kalvor {

// What the lateness figures of a run come to.
struct LatenessSummary {
  std::size_t count = 0;         // measurements
  double median_ms = 0;          // the middle one (the mean of the two middle ones)
  double lower_quartile_ms = 0;  // 25 % and 75 % points, linear between the sorted figures
  double upper_quartile_ms = 0;
  double min_ms = 0;
  double max_ms = 0;
  long long suggested_offset_ms = 0;  // the median rounded to the nearest millisecond
};

// The summary of `lateness_ms` (at least one figure).
LatenessSummary summarize(std::vector<double> lateness_ms);

class Calibration final : private FormControls, private TimeSink, private FormObserver {
 public:
  // `out` gets the progress and the result; `terminal` says whether it is one (a redrawn
  // progress line) or not (plain lines); `now` reads the computer's clock; `timer` drives the
  // front end's repeat timer (interval in ms, enabled), whose events go to timer_fired();
  // `boot_now` reads the boot clock (the real one unless a test gives its own).
  Calibration(std::ostream& out, bool terminal, std::function<UtcTime()> now,
              std::function<void(std::uint32_t interval_ms, bool enabled)> timer,
              std::function<Moment()> boot_now = &BootClock::now);

  // The window logic to run, on the front end's link and bound timer; start() runs it.
  FormLogic& attach(CycleLink& link, OneShotTimer& bound_timer,
                    std::filesystem::path settings_file);
  // Reads the settings, connects and says what runs ("Calibrating on COM1 for 60 s at an
  // interval of 1000 ms; ..."): the interval Connect took from what the window would show. An
  // interval that Connect cannot take is said instead, with the exit code (1): the front end
  // ends at once.
  std::optional<int> start(int seconds);
  void timer_fired();  // the repeat timer's event
  // Ends the run (the cycle stops) and prints the summary; the exit code: 0 with a suggestion,
  // 1 (with the reason) when no time came or the offset would exceed the step limit (MAXSTEP:
  // the receiver's time is implausible).
  int finish(int seconds);
  // Whether another service keeps this computer's clock (the system's probe unless a test
  // gives its own).
  void set_clock_kept(std::function<bool()> kept) { clock_kept_ = std::move(kept); }
  std::size_t measurements() const { return lateness_ms_.size() + pulse_lateness_ms_.size(); }

 private:
  // FormControls: the settings' choices, the status texts as progress.
  void set_port_items(const std::vector<std::string>& names) override { items_ = names; }
  int port_index() const override { return index_; }
  void set_port_index(int index) override { index_ = index; }
  std::string port_text() const override;
  std::string frequency_text() const override { return frequency_; }
  void set_frequency_text(const std::string& text) override { frequency_ = text; }
  std::string offset_text() const override { return "0"; }  // the taken time itself
  void set_offset_text(const std::string&) override {}
  void set_status_text(const std::string& text) override;
  void set_display_text(const std::string&) override {}
  void set_connected_controls(bool) override {}
  void set_timer_interval(std::uint32_t milliseconds) override;
  std::uint32_t timer_interval() const override { return interval_; }
  void set_timer_enabled(bool enabled) override;

  // TimeSink: measures, never sets (so no step limit holds a measurement back).
  Result take(const Reading& reading) override;
  std::string way() const override { return "measured"; }
  bool sets_clock() const override { return false; }
  // FormObserver: why a port did not open; the speed a search found.
  void cycle_ended(CycleEnd how, const std::string& port, const std::string& reason) override;
  void line_speed_found(const std::string& port, int baud) override;

  void progress(const std::string& line);
  void print_line(const std::string& line);  // a line of its own, below any progress line

  std::ostream& out_;
  bool terminal_;
  std::function<UtcTime()> now_;
  std::function<void(std::uint32_t, bool)> timer_;
  std::function<Moment()> boot_now_;
  std::optional<FormLogic> logic_;
  std::vector<std::string> items_;
  int index_ = -1;
  std::string frequency_ = "1000";
  std::uint32_t interval_ = 0;
  bool timer_enabled_ = true;
  std::vector<double> lateness_ms_;        // against the computer's clock
  std::vector<double> pulse_lateness_ms_;  // against the receiver's pulse
  std::function<bool()> clock_kept_;
  std::string last_status_;
  std::string last_reason_;
  bool progress_shown_ = false;  // a redrawn progress line is on the terminal
};

}  // namespace kalvor
