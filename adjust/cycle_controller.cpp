// The rules of the adjustment cycles; see cycle_controller.h.
#include "adjust/cycle_controller.h"

#include <algorithm>
#include <exception>

#include "adjust/status_texts.h"

namespace kalvor {
namespace {

constexpr std::chrono::milliseconds kShortestRetry{1000};
constexpr std::size_t kStepBytesKept = 64 * 1024;  // bytes of a search step kept for the engine

}  // namespace

LineWake cycle_line_wake(std::string_view bytes) {
  if (bytes.find('$') == std::string_view::npos) return LineWake::WithNext;
  for (std::size_t at = bytes.find('$'); at != std::string_view::npos;
       at = bytes.find('$', at + 1)) {
    if (sentence_type(bytes.substr(at)) == SentenceType::Gga) return LineWake::Now;
  }
  return LineWake::Soon;
}

LineRule cycle_line_rule() { return LineRule{&cycle_line_wake, kOneReportAndMore}; }

CycleController::CycleController(ScanWindow& window, ReadingRoad& road, CycleLink& link,
                                 OneShotTimer& timer, const PortMap& ports,
                                 std::function<Moment()> now)
    : window_(window),
      road_(road),
      link_(link),
      timer_(timer),
      ports_(ports),
      now_(std::move(now)) {}

CycleController::~CycleController() {
  if (running()) link_.close();
  timer_.stop();
}

std::optional<int> CycleController::known_speed(const std::string& device) const {
  const auto found = speeds_.find(device);
  if (found == speeds_.end()) return std::nullopt;
  return found->second;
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
  const Result opened =
      device.empty() ? Result::failure(texts::kNoDeviceForName) : link_.open(device);
  if (!opened.ok) {
    open_failed(trigger, name, opened.reason);
    return;
  }
  ++cycles_;
  port_name_ = name;
  device_ = device;
  spotter_.reset();
  bytes_came_ = false;
  search_edges_.clear();
  search_notes_.clear();
  link_.set_pulse_watch(watch_);
  if (const std::optional<int> baud = baud_ ? baud_ : known_speed(device)) {
    begin_reading();
    window_.set_connected_state();
    link_.set_line_rule(cycle_line_rule());
    link_.configure(*baud);
    return;
  }
  // The speed is searched before the bound starts.
  phase_ = Phase::Searching;
  window_.set_connected_state();
  rate_index_ = 0;
  unchecked_rate_.reset();
  step_bytes_.clear();
  step_size_ = 0;
  link_.set_line_rule(LineRule{});  // every line at once
  link_.configure(kBaudRates[rate_index_]);
  step_started_ = now_();
  timer_.start(speed_step_);
}

void CycleController::begin_reading() {
  phase_ = Phase::Reading;
  CycleRules rules = rules_;
  if (rmc_at_once_[port_name_]) rules.rmc_after = std::chrono::milliseconds{0};
  road_.cycle_starts(port_name_);
  cycle_ = std::make_unique<AdjustmentCycle>(window_, road_, rules, now_());
  timer_.start(bound_);
}

void CycleController::open_failed(Trigger trigger, const std::string& name,
                                  const std::string& reason) {
  window_.set_status_line(name + texts::kCouldNotOpen + (reason.empty() ? "" : " " + reason));
  if (trigger != Trigger::Connect) {
    // Adjusting must not end silently: stay connected and try again.
    if (trigger == Trigger::AutoConnect) window_.set_connected_state();
    const std::chrono::milliseconds interval{window_.timer_interval()};
    retry_pending_ = true;
    timer_.start(std::max(interval, kShortestRetry));
  }
  window_.cycle_ended(CycleEnd::OpenFailed, reason);
}

bool CycleController::running() const { return phase_ != Phase::Idle; }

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
  if (feeding_) return;
  if (phase_ == Phase::Searching) {
    if (received < step_started_) return;  // read at the rate before
    // Kept for the engine, at most kStepBytesKept: a device without a line rate (USB) may
    // pour garbage faster than any line.
    step_bytes_.emplace_back(bytes, received);
    step_size_ += bytes.size();
    while (step_size_ > kStepBytesKept && step_bytes_.size() > 1) {
      step_size_ -= step_bytes_.front().first.size();
      step_bytes_.erase(step_bytes_.begin());
    }
    if (spotter_.take(bytes)) {
      found_speed();
    } else if (spotter_.unchecked_found() && !unchecked_rate_) {
      unchecked_rate_ = kBaudRates[rate_index_];
    }
  } else if (phase_ == Phase::Reading) {
    bytes_came_ = bytes_came_ || !bytes.empty();
    if (!spotter_.found()) spotter_.take(bytes);
    feed(bytes, received);
  }
}

void CycleController::found_speed() {
  const int baud = kBaudRates[rate_index_];
  speeds_[device_] = baud;
  const unsigned long cycle = cycles_;
  window_.line_speed_found(baud);
  if (cycles_ != cycle || phase_ != Phase::Searching) return;  // the window ended it
  timer_.stop();
  begin_reading();
  // What the reader saw of the pulses meanwhile, then what came at this rate, the sentence
  // that was found included, as it came.
  for (const std::string& note : search_notes_) road_.pulse_note(note);
  for (const LineEdge& edge : search_edges_) road_.pulse_edge(edge);
  search_notes_.clear();
  search_edges_.clear();
  const std::vector<std::pair<std::string, Moment>> chunks = std::move(step_bytes_);
  step_bytes_.clear();
  step_size_ = 0;
  for (const auto& [bytes, received] : chunks) {
    feed(bytes, received);
    if (cycles_ != cycle || phase_ != Phase::Reading) return;
  }
}

void CycleController::next_speed() {
  if (++rate_index_ >= kBaudRates.size()) {
    std::string reason;
    if (unchecked_rate_) {
      const std::string rate = std::to_string(*unchecked_rate_);
      reason = texts::kUncheckedAt + rate + texts::kBitPerSecond + texts::kSetBaud + rate +
               texts::kInTheSettings;
    }
    finish(CycleEnd::NoNmea, texts::kNoNmeaFrom + port_name_ + texts::kAtAnySpeed, true, reason);
    return;
  }
  step_bytes_.clear();
  step_size_ = 0;
  spotter_.reset();
  link_.configure(kBaudRates[rate_index_]);
  step_started_ = now_();  // after the configure: a chunk read before it is stamped earlier
  timer_.start(speed_step_);
}

void CycleController::feed(std::string_view bytes, Moment received) {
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
    finish(CycleEnd::Failed, cycle_->saw_time_without_fix() ? port_name_ + texts::kNoFixYet : "",
           true);
  } else if (progress == Progress::Repeat) {
    finish(CycleEnd::Repeat, {}, false);
    if (!running()) {
      // The next cycle from the event loop, as a retry that is due at once.
      retry_pending_ = true;
      timer_.start(std::chrono::milliseconds{0});
    }
  } else if (timer_due_while_feeding_) {
    timer_due_while_feeding_ = false;
    on_timer();
  }
}

void CycleController::on_pulses(const std::vector<LineEdge>& edges,
                                const std::vector<std::string>& notes) {
  if (feeding_) return;
  if (phase_ == Phase::Searching) {
    search_notes_.insert(search_notes_.end(), notes.begin(), notes.end());
    search_edges_.insert(search_edges_.end(), edges.begin(), edges.end());
    constexpr std::size_t kKept = 64;  // a search step is a few seconds: a few pulses
    if (search_edges_.size() > kKept)
      search_edges_.erase(search_edges_.begin(), search_edges_.end() - kKept);
  } else if (phase_ == Phase::Reading) {
    for (const std::string& note : notes) road_.pulse_note(note);
    for (const LineEdge& edge : edges) road_.pulse_edge(edge);
  }
}

void CycleController::on_read_error(const std::string& reason) {
  if (running() && !feeding_)
    finish(CycleEnd::ReadError, port_name_ + texts::kReadError, true, reason);
}

void CycleController::on_timer() {
  if (feeding_) {
    // A nested event loop inside the feed: the cycle must outlive the feed, so the bound is
    // handled once it has returned (unless the feed ended the cycle itself).
    timer_due_while_feeding_ = true;
    return;
  }
  if (phase_ == Phase::Searching) {
    next_speed();
  } else if (phase_ == Phase::Reading) {
    // Time sentences but never a GGA to set the clock at: the receiver's output is set up so.
    const bool no_gga = cycle_->time_sentence_seen() && !cycle_->gga_seen();
    // No sentence at all, whatever its checksum, at the speed of the settings' BAUD (the line
    // discipline hands over no bytes without a line feed: silence and a line read at the
    // wrong speed look alike), or only bytes at a speed found before: the speed may be wrong.
    const std::optional<int> rate = baud_ ? baud_ : known_speed(device_);
    const bool garbled = rate && !spotter_.shaped_found() && (baud_ || bytes_came_);
    finish(CycleEnd::TimedOut,
           cycle_->saw_time_without_fix() ? port_name_ + texts::kNoFixYet
           : no_gga                       ? port_name_ + texts::kSendsNoGga
           : garbled ? texts::kNoNmeaFrom + port_name_ + " at " + std::to_string(*rate) +
                           texts::kBitPerSecond + texts::kSpeedMayBeWrong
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
  // A speed found earlier that brought no sentence in this cycle is searched again next time.
  if (!baud_ && !spotter_.found() && how != CycleEnd::Aborted) speeds_.erase(device_);
  // Idle from here on, so the window may start the next cycle from its handlers.
  phase_ = Phase::Idle;
  timer_due_while_feeding_ = false;
  cycle_.reset();
  step_bytes_.clear();
  step_size_ = 0;
  search_edges_.clear();
  search_notes_.clear();
  if (!status.empty()) window_.set_status_line(status);
  if (restart_timer) window_.set_timer_enabled(true);
  window_.cycle_ended(how, reason);
}

}  // namespace kalvor
