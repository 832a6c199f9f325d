#pragma once
// One observer of the window's events that hands each event on to two others: first the
// trace (--log), then the window's own (its signals, its end handler). Either may be absent.
#include <string>

#include "form/form_logic.h"

namespace kalvor {

class ObserverChain final : public FormObserver {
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

}  // namespace kalvor
