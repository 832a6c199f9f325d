// The rules of the adjustment cycles; see cycle_controller.h.
#include "adjust/cycle_controller.h"

#include <algorithm>
#include <exception>

#include "adjust/status_texts.h"

namespace kalvor {
namespace {

constexpr std::chrono::milliseconds kShortestRetry{1000};

}  // namespace

CycleController::CycleController(ScanWindow& window, CycleLink& link, OneShotTimer& timer,
                                 const PortMap& ports, std::function<Moment()> now)
    : window_(window), link_(link), timer_(timer), ports_(ports), now_(std::move(now)) {}

CycleController::~CycleController() {
  if (running()) link_.close();
  timer_.stop();
}

void CycleController::start(Trigger trigger) {
  if (running()) return;
  window_.set_timer_enabled(false);  // before anything else
  if (retry_pending_) {
    retry_pending_ = false;
    timer_.stop();
  }
  const std::string name = window_.port_name();
  const std::string device = ports_.device_for(name);
  const Result opened = device.empty() ? Result::failure("no device for this port name")
                                       : link_.open(device);
  if (!opened.ok) {
    open_failed(trigger, name, opened.reason);
    return;
  }
  port_name_ = name;
  CycleRules rules = rules_;
  if (rmc_at_once_[name]) rules.rmc_after = std::chrono::milliseconds{0};
  cycle_ = std::make_unique<AdjustmentCycle>(window_, rules, now_());
  timer_.start(bound_);
  window_.set_connected_state();
  link_.configure(baud_);
}

void CycleController::open_failed(Trigger trigger, const std::string& name,
                                  const std::string& reason) {
  window_.set_status_line(name + texts::kCouldNotOpen);
  if (trigger != Trigger::Connect) {
    // Adjusting must not end silently: stay connected and try again.
    if (trigger == Trigger::AutoConnect) window_.set_connected_state();
    const std::chrono::milliseconds interval{window_.timer_interval()};
    retry_pending_ = true;
    timer_.start(std::max(interval, kShortestRetry));
  }
  window_.cycle_ended(CycleEnd::OpenFailed, reason);
}

bool CycleController::running() const { return cycle_ != nullptr; }

void CycleController::abort() {
  if (feeding_) {
    abort_requested_ = true;
    return;
  }
  if (running()) {
    finish(CycleEnd::Aborted, {}, false);
  } else if (retry_pending_) {
    retry_pending_ = false;
    timer_.stop();
  }
}

void CycleController::on_bytes(std::string_view bytes, Moment received) {
  if (!running() || feeding_) return;
  Progress progress = Progress::Failed;
  feeding_ = true;
  try {
    // The cycle stops at the byte that ends it; what follows in the chunk is not fed.
    progress = cycle_->feed(bytes, received);
  } catch (const std::exception&) {
    // Anything a step lets escape ends the cycle like a failed conversion.
  }
  feeding_ = false;
  // The cycle ends only now that the feed has returned.
  if (abort_requested_) {
    abort_requested_ = false;
    finish(CycleEnd::Aborted, {}, false);
  } else if (progress == Progress::Done) {
    finish(CycleEnd::ClockSet, {}, true);
  } else if (progress == Progress::Failed) {
    finish(CycleEnd::Failed, cycle_->saw_time_without_fix() ? port_name_ + texts::kNoFixYet : "", true);
  } else if (progress == Progress::Repeat) {
    finish(CycleEnd::Repeat, {}, false);
    if (!running()) {
      // The next cycle from the event loop, as a retry that is due at once.
      retry_pending_ = true;
      timer_.start(std::chrono::milliseconds{0});
    }
  }
}

void CycleController::on_read_error(const std::string& reason) {
  if (running() && !feeding_) finish(CycleEnd::ReadError, port_name_ + texts::kReadError, true, reason);
}

void CycleController::on_timer() {
  if (running()) {
    finish(CycleEnd::TimedOut,
           cycle_->saw_time_without_fix() ? port_name_ + texts::kNoFixYet
                                          : texts::kNoGpsTimeFrom + port_name_ + ".",
           true);
  } else if (retry_pending_) {
    retry_pending_ = false;
    start(Trigger::Timer);
  }
}

void CycleController::finish(CycleEnd how, const std::string& status, bool restart_timer,
                             const std::string& reason) {
  link_.close();
  timer_.stop();
  if (cycle_) {
    if (cycle_->zda_seen()) rmc_at_once_[port_name_] = false;
    if (cycle_->rmc_taken()) rmc_at_once_[port_name_] = true;
  }
  cycle_.reset();  // idle from here on, so the window may start the next cycle from its handlers
  if (!status.empty()) window_.set_status_line(status);
  if (restart_timer) window_.set_timer_enabled(true);
  window_.cycle_ended(how, reason);
}

}  // namespace kalvor
