// The road of a reading below the windows; see reading_path.h.
#include "adjust/reading_path.h"

#include <cstdio>
#include <utility>

#include "adjust/status_texts.h"
#include "platform/time_sink.h"

namespace kalvor {

std::string action_status(const ClockAction& action) {
  const std::string by = offset_text(action.offset) + ".";
  switch (action.did) {
    case ClockDid::Stepped:
      return texts::kClockStepped + by;
    case ClockDid::Slewed:
      return texts::kClockSlewing + by;
    case ClockDid::SetAside:
      return texts::kReadingSetAside + by;
    case ClockDid::LeftAlone:
      break;
  }
  return texts::kNothingSlewed;
}

// The status line after a setting: what the road says of it (the pulse, the lateness used as
// the offset; may be empty), then what a slewing door did with it.
static std::string with_action(const std::string& status, const std::optional<ClockAction>& action) {
  if (!action) return status;
  return status.empty() ? action_status(*action) : status + " " + action_status(*action);
}

ReadingPath::ReadingPath(TimeSink& sink, std::function<UtcTime()> now,
                         std::function<Moment()> boot_now, std::function<RawMoment()> raw_now,
                         Advice advice)
    : sink_(sink),
      now_(std::move(now)),
      boot_now_(std::move(boot_now)),
      raw_now_(std::move(raw_now)),
      advice_(std::move(advice)) {}

ReadingPath::~ReadingPath() {
  if (worker_.joinable()) worker_.join();
}

bool ReadingPath::sets_clock() const { return sink_.sets_clock(); }

namespace {
// "0.312 s" of a lateness.
std::string seconds_text(std::chrono::microseconds d) {
  const long long ms = std::chrono::round<std::chrono::milliseconds>(d).count();
  char text[48];
  std::snprintf(text, sizeof text, "%s%lld.%03lld s", ms < 0 ? "-" : "", (ms < 0 ? -ms : ms) / 1000,
                (ms < 0 ? -ms : ms) % 1000);
  return text;
}
}  // namespace

void ReadingPath::forget() {
  gate_.forget();
  pulse_.forget();
  notes_said_.clear();
}

void ReadingPath::cycle_starts(const std::string& port) {
  port_ = port;
  pulse_.cycle_starts(port, boot_now_());
}

void ReadingPath::pulse_note(const std::string& note) {
  if (!notes_said_.insert(port_ + "\n" + note).second) return;
  if (watcher_) watcher_->reading_noted("pulse: " + note);
  const std::string& device = pulse_.rules().device;
  if (watcher_ && !device.empty() && note.compare(0, device.size(), device) == 0) {
    watcher_->reading_status(port_ + texts::kPpsDevice + note + texts::kSetFromSentences);
  }
}

void ReadingPath::time_sentence(const TimeSentence& sentence, bool taken) {
  // Its moment on the raw clock: it came milliseconds ago, too short for a slew to matter.
  const Moment boot = boot_now_();
  const RawMoment raw = raw_now_();
  gate_.observe(port_, sentence, taken, raw - (boot - sentence.fix.at));
  pulse_.sentence(sentence, taken);
}

void ReadingPath::time_unused(const std::string& why) {
  if (watcher_) watcher_->reading_noted("reading refused: " + why);
}

SettingAnswer ReadingPath::take(const Reading& fix, std::chrono::milliseconds offset, Moment gga) {
  if (outstanding_) {
    // The last setting's answer is still out: this reading is not used, and the gate does not
    // see it. The cycle reads on; the next GGA (with a fresh time) tries again.
    if (watcher_) {
      watcher_->reading_noted("not used: the answer to the last setting has not come yet");
    }
    return SettingAnswer::Next::ReadOn;
  }
  const PulseAnswer pulse = pulse_.setting(gga);
  if (watcher_ && !pulse.note.empty()) watcher_->reading_noted(pulse.note);
  if (pulse.kind == PulseAnswer::Kind::Wait) return SettingAnswer::Next::ReadOn;
  if (watcher_ && !pulse.status.empty()) watcher_->reading_status(port_ + pulse.status);

  Reading setting{fix.utc + offset, gga, fix.kind};
  std::string status;  // for the status line once the setting is made
  if (pulse.kind == PulseAnswer::Kind::Pulse) {
    setting = Reading{pulse.second, pulse.at, Evidence::Pulse};
    status = port_ + texts::kPpsOn + line_name(pulse.line) + texts::kSentencesAfter +
             seconds_text(pulse.lateness) + texts::kOffsetNotUsed;
  } else if (offset == std::chrono::milliseconds{0} &&
             (pulse.kind == PulseAnswer::Kind::None || pulse.lost)) {
    // No pulse now, but its lateness was measured: the offset it gives.
    if (const std::optional<LatenessFigures> late = pulse_.gga_lateness(port_)) {
      setting.utc = fix.utc + std::chrono::round<std::chrono::milliseconds>(late->median);
      status = port_ + texts::kNoPulseUsing + seconds_text(late->median) + texts::kAsTheOffset;
      if (watcher_) {
        watcher_->reading_noted("offset from the lateness measured against the pulse: " +
                                seconds_text(late->median) + " (median of " +
                                std::to_string(late->count) + ")");
      }
    }
  }
  // The computer's clock at the setting's moment, however long ago that was.
  const UtcTime clock_at =
      now_() - std::chrono::floor<std::chrono::milliseconds>(boot_now_() - setting.at);
  const GateVerdict verdict =
      gate_.decide(port_, setting, clock_at, sets_clock());
  if (watcher_ && !verdict.trace.empty()) watcher_->reading_noted(verdict.trace);
  if (watcher_ && !verdict.status.empty()) watcher_->reading_status(verdict.status);
  if (verdict.kind == GateVerdict::Kind::Hold) return SettingAnswer::Next::ReadOn;
  if (verdict.kind == GateVerdict::Kind::Repeat) return SettingAnswer::Next::Repeat;

  const Reading made{verdict.utc, setting.at, setting.kind};
  if (watcher_) watcher_->reading_details(made, ReadingDetails{verdict.spread, last_fix_});
  if (post_ && sink_.may_wait()) {
    // The exchange runs on a worker; its outcome comes back to this thread through post_.
    if (worker_.joinable()) worker_.join();  // the last one has posted its answer: it is done
    outstanding_ = true;
    worker_ = std::thread([this, made, clock_at, status, alive = std::weak_ptr<int>(alive_)] {
      Result result = sink_.take(made);
      post_([this, made, clock_at, status, alive, result = std::move(result)] {
        if (!alive.expired()) answer(made, result, clock_at, status);
      });
    });
    return Result::success();  // the cycle is done; what happened is said when it is known
  }
  const Result result = sink_.take(made);
  if (watcher_) watcher_->reading_made(made, result, clock_at);
  if (result.ok) {
    const std::string shown = with_action(status, sink_.action());
    if (watcher_ && !shown.empty()) watcher_->reading_status(shown);
    return result;
  }
  SettingAnswer answer = Result::failure(failure_text(result), result.why);
  answer.clock_door = false;  // failure_text() has the whole status line
  return answer;
}

std::string ReadingPath::failure_text(const Result& result) const {
  if (result.why == Failure::Busy && sets_clock()) return texts::kNoAnswer;
  const Result advised = advice_ ? advice_(result) : result;
  return (sets_clock() ? std::string(texts::kClockNotSet) : std::string()) + advised.reason;
}

void ReadingPath::answer(const Reading& made, const Result& result, UtcTime clock_at,
                         const std::string& status) {
  outstanding_ = false;
  if (!watcher_) return;
  watcher_->reading_made(made, result, clock_at);
  watcher_->reading_answered(result, result.ok ? with_action({}, sink_.action())
                                                : failure_text(result));
  if (result.ok && !status.empty()) watcher_->reading_status(with_action(status, sink_.action()));
}

}  // namespace kalvor
