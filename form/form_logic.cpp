// TForm1's shared logic; see form_logic.h.
#include "form/form_logic.h"

#include <exception>

#include "adjust/status_texts.h"
#include "form/clock_advice.h"
#include "form/port_texts.h"
#include "platform/convert.h"
#include "platform/datetime.h"
#include "platform/local_zone.h"
#include "platform/port_facts.h"
#include "platform/time_service.h"

namespace kalvor {

std::string local_time_text(UtcTime instant) {
  const SYSTEMTIME t = local_fields_at(instant);
  return FormatCalendarText(
      EncodeCalendar(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond));
}

bool SystemTimeServiceProbe::another_service_adjusts_clock() {
  return another_time_service_adjusts_clock();
}

FormLogic::FormLogic(FormControls& controls, CycleLink& link, OneShotTimer& bound_timer,
                     TimeSink& sink, std::filesystem::path settings_file,
                     std::function<UtcTime()> now, std::function<Moment()> boot_now)
    : controls_(controls),
      settings_file_(std::move(settings_file)),
      // A failed setting's reason with its advice (clock_advice.h).
      path_(sink, std::move(now), boot_now, &with_advice),
      controller_(*this, path_, link, bound_timer, ports_, boot_now) {
  path_.set_watcher(this);
}

void FormLogic::FormCreate() {
  std::vector<std::string> names;
  names.reserve(kHighestPortNumber);
  for (int number = 1; number <= kHighestPortNumber; ++number)
    names.push_back("COM" + std::to_string(number));
  controls_.set_port_items(names);

  const StoredChoices stored = read_settings(settings_file_);
  controls_.set_port_index(
      stored.item_index >= 0 && stored.item_index < kHighestPortNumber ? stored.item_index : -1);
  if (stored.frequency_text) controls_.set_frequency_text(*stored.frequency_text);
  if (stored.offset_text) controls_.set_offset_text(*stored.offset_text);
  for (const auto& [name, device] : stored.ports) ports_.set_override(name, device);
  CycleRules rules;
  rules.zone = stored.zone;
  controller_.set_rules(rules);
  controller_.set_baud(stored.baud);
  gate().set_rules(GateRules{stored.samples, std::chrono::seconds{stored.max_step_s}});
  // The time services that Kalvor feeds steer the clock themselves.
  adjust_ignored_ = stored.adjust == AdjustMode::Slew && stored.output != TimeOutput::Clock;
  keep_settings_file_ = stored.keep_file;
  first_run_ = stored.first_run;
  set_idle_state();
  if (stored.notice) set_status_line(*stored.notice);
}

bool FormLogic::search_for_receiver(const std::function<std::vector<SerialDevice>()>& present,
                                    ChannelMaker make) {
  const std::string chosen = ports_.device_for(port_name());
  if (!first_run_ && !chosen.empty() && serial_device_present(chosen)) return false;
  std::vector<SerialDevice> candidates;
  for (const SerialDevice& device : present()) {
    if (device.usb && port_number(device.port) > 0) candidates.push_back(device);
  }
  if (controller_.running()) return false;
  // Nothing found is said too (unless the line says something else): the port is the user's.
  const auto none_found = [this] {
    if (status_line_.empty()) set_status_line(texts::kNoUsbReceiver);
  };
  if (candidates.empty()) {
    none_found();
    return false;
  }
  search_ = std::make_unique<ReceiverSearch>(std::move(make));
  search_->start(candidates, [this, none_found](const std::vector<SearchOutcome>& outcomes) {
    for (const SearchOutcome& outcome : outcomes) {
      if (!outcome.baud) continue;
      controller_.remember_speed(outcome.device.device, *outcome.baud);
      controls_.set_port_index(port_number(outcome.device.port) - 1);
      set_status_line(receiver_found_text(outcome.device, *outcome.baud));
      return;
    }
    none_found();
  });
  return true;
}

void FormLogic::stop_receiver_search() {
  if (search_) search_->stop();
}

void FormLogic::connect(Trigger trigger) {
  // A search for the receiver holds the USB ports open: it gives way.
  stop_receiver_search();
  try {
    const std::int32_t interval = IntegerFromText(controls_.frequency_text());
    controls_.set_timer_interval(static_cast<std::uint32_t>(interval));
    controls_.set_timer_enabled(true);
    // Asked before the first setting: setting the clock marks the kernel's clock
    // unsynchronised, so afterwards the answer would always be no.
    other_service_seen_ = another_service_adjusts_clock();
    if (adjust_ignored_ && observer_) observer_->reading_noted(kAdjustIgnoredNote);
    gate().forget();  // each Connect confirms afresh
    Scan(trigger);
  } catch (const std::exception&) {
    set_status_line(texts::kErrorOccured);
  }
}

void FormLogic::btnConnectClick() { connect(Trigger::Connect); }

void FormLogic::AutoConnect() { connect(Trigger::AutoConnect); }

void FormLogic::btnDisconnectClick() {
  try {
    controller_.abort();
    controls_.set_timer_enabled(false);
    set_status_line(port_name() + texts::kClosed);
    set_idle_state();
  } catch (const std::exception&) {
    set_status_line(texts::kErrorOccured);
  }
}

void FormLogic::timTimerAdjustTimer() { Scan(Trigger::Timer); }

void FormLogic::Scan(Trigger trigger) { controller_.start(trigger); }

CloseAnswer FormLogic::FormCloseQuery() {
  if (!close_refused_ && !keep_settings_file_) {
    try {
      write_settings(settings_file_, controls_.port_index(), controls_.frequency_text(),
                     controls_.offset_text());
    } catch (const SettingsWriteError& error) {
      close_refused_ = true;  // the window stays as it was; the next close quits
      throw SettingsWriteError(error.what() + std::string(texts::kCloseAgainToQuit));
    }
  }
  stop_receiver_search();
  controller_.abort();
  return CloseAnswer::Close;
}

bool FormLogic::edtFrequencyKeyPress(char32_t key) {
  return key == 8 || key == 13 || (key >= U'0' && key <= U'9');
}

bool FormLogic::edtOffsetKeyPress(char32_t key) { return edtFrequencyKeyPress(key) || key == U'-'; }

std::u16string FormLogic::pasted_text(std::u16string_view text,
                                      const std::function<bool(char32_t)>& accepts) {
  std::u16string kept;
  for (const char16_t c : text) {
    // Each UTF-16 unit on its own: a surrogate is no character the filters let through.
    if (c >= 32 && accepts(c)) kept.push_back(c);
  }
  return kept;
}

bool FormLogic::another_service_adjusts_clock() {
  // A sink that feeds another time service leaves the clock to it.
  return probe_ != nullptr && path_.sets_clock() && probe_->another_service_adjusts_clock();
}

void FormLogic::set_idle_state() { controls_.set_connected_controls(false); }

void FormLogic::set_connected_state() { controls_.set_connected_controls(true); }

std::string FormLogic::port_name() const { return controls_.port_text(); }

void FormLogic::set_timer_enabled(bool enabled) { controls_.set_timer_enabled(enabled); }

std::uint32_t FormLogic::timer_interval() const { return controls_.timer_interval(); }

void FormLogic::cycle_ended(CycleEnd how, const std::string& reason) {
  if (how == CycleEnd::ClockSet && other_service_seen_) {
    other_service_seen_ = false;  // once per Connect
    set_status_line(texts::kOtherTimeService);
  } else if (setting_failed_) {
    // A refused setting left the kernel's state as it was: asked again, after the reason.
    if (another_service_adjusts_clock())
      set_status_line(status_line_ + " " + texts::kOtherTimeService);
  }
  setting_failed_ = false;
  if (observer_) observer_->cycle_ended(how, port_name(), reason);
}

void FormLogic::line_speed_found(int baud) {
  if (observer_) observer_->line_speed_found(port_name(), baud);
}

void FormLogic::set_status_line(const std::string& text) {
  status_line_ = text;
  controls_.set_status_text(text);
  if (observer_) observer_->status_shown(text);
}

void FormLogic::take_gps_time(const Reading& fix) { gps_time_ = fix; }

void FormLogic::show_gps_time() {
  // Until a time has been taken the display keeps its dashes.
  if (!gps_time_) return;
  time_display_ = local_time_text(gps_time_->utc);
  controls_.set_display_text(time_display_);
  if (observer_) observer_->display_shown(time_display_);
}

std::string FormLogic::offset_text() const { return controls_.offset_text(); }

void FormLogic::reading_status(const std::string& text) { set_status_line(text); }

void FormLogic::reading_noted(const std::string& text) {
  if (observer_) observer_->reading_noted(text);
}

void FormLogic::reading_made(const Reading& made, const Result& result, UtcTime clock_at) {
  gps_time_ = made;
  clock_time_ = local_fields_at(made.utc);
  if (!result.ok) setting_failed_ = true;
  if (observer_) observer_->clock_set(made, result, clock_at);
}

void FormLogic::reading_answered(const Result& result, const std::string& status) {
  // The cycle that made this setting has ended: what cycle_ended() does after a refused
  // setting is done here.
  setting_failed_ = false;
  if (result.ok) {
    if (!status.empty()) set_status_line(status);  // a slewing door's account
    return;
  }
  set_status_line(another_service_adjusts_clock() ? status + " " + texts::kOtherTimeService
                                                  : status);
}

}  // namespace kalvor
