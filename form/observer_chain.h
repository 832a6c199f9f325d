#pragma once
// One observer of the window's events that hands each event on to two others: first the
// trace (--log), then the window's own (its signals, its end handler). Either may be absent.
// The one forwarding observer of the program: an observer that adds to the forwarding (the
// setting counter below) overrides only what it adds.
#include <functional>
#include <string>

#include "form/form_logic.h"

namespace kalvor {

class ObserverChain : public FormObserver {
 public:
  void set_trace(FormObserver* trace) { trace_ = trace; }  // null: none
  void set_own(FormObserver* own) { own_ = own; }          // null: none

  void status_shown(const std::string& text) override;
  void display_shown(const std::string& text) override;
  void clock_set(const Reading& setting, const Result& result, UtcTime clock_before) override;
  void reading_noted(const std::string& text) override;
  void cycle_ended(CycleEnd how, const std::string& port, const std::string& reason) override;
  void line_speed_found(const std::string& port, int baud) override;

 private:
  template <typename Event>
  void each(Event event) {
    for (FormObserver* observer : {trace_, own_}) {
      if (observer != nullptr) event(*observer);
    }
  }

  FormObserver* trace_ = nullptr;
  FormObserver* own_ = nullptr;
};

// Between the window and the trace: hands every event on to `next` (null: none) and, after
// each clock setting whose outcome is known (FormObserver::clock_set: made, refused, or given
// up without the service's answer), calls `setting_done` with the count so far. What
// --exit-after and --screenshot count.
class SettingCounter final : public ObserverChain {
 public:
  SettingCounter(FormObserver* next, std::function<void(int)> setting_done)
      : setting_done_(std::move(setting_done)) {
    set_trace(next);
  }
  int settings() const { return settings_; }
  void clock_set(const Reading& setting, const Result& result, UtcTime clock_before) override;

 private:
  std::function<void(int)> setting_done_;
  int settings_ = 0;
};

}  // namespace kalvor
