// The window's events to the trace, then to the window; see observer_chain.h.
#include "form/observer_chain.h"

namespace kalvor {

void ObserverChain::status_shown(const std::string& text) {
  each([&](FormObserver& observer) { observer.status_shown(text); });
}

void ObserverChain::display_shown(const std::string& text) {
  each([&](FormObserver& observer) { observer.display_shown(text); });
}

void ObserverChain::clock_set(const Reading& setting, const Result& result, UtcTime clock_before) {
  each([&](FormObserver& observer) { observer.clock_set(setting, result, clock_before); });
}

void ObserverChain::reading_noted(const std::string& text) {
  each([&](FormObserver& observer) { observer.reading_noted(text); });
}

void ObserverChain::cycle_ended(CycleEnd how, const std::string& port, const std::string& reason) {
  each([&](FormObserver& observer) { observer.cycle_ended(how, port, reason); });
}

void ObserverChain::line_speed_found(const std::string& port, int baud) {
  each([&](FormObserver& observer) { observer.line_speed_found(port, baud); });
}

void SettingCounter::clock_set(const Reading& setting, const Result& result, UtcTime clock_before) {
  ObserverChain::clock_set(setting, result, clock_before);
  ++settings_;
  if (setting_done_) setting_done_(settings_);
}

}  // namespace kalvor
