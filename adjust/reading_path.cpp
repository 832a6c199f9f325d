// The road of a reading below the windows; see reading_path.h.
#include "adjust/reading_path.h"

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

ReadingPath::ReadingPath(TimeSink& sink, std::function<UtcTime()> now,
                         std::function<Moment()> boot_now, Advice advice)
    : sink_(sink),
      now_(std::move(now)),
      boot_now_(std::move(boot_now)),
      advice_(std::move(advice)) {}

ReadingPath::~ReadingPath() {
  if (worker_.joinable()) worker_.join();
}

bool ReadingPath::sets_clock() const { return sink_.sets_clock(); }

void ReadingPath::time_sentence(const TimeSentence& sentence, bool taken) {
  gate_.observe(port_, sentence, taken);
}

void ReadingPath::time_unused(const std::string& why) {
  if (watcher_) watcher_->reading_noted("reading refused: " + why);
}

SettingAnswer ReadingPath::take(const Reading& fix, std::chrono::milliseconds offset, Moment gga) {
  const Reading setting{fix.utc + offset, gga, fix.kind};
  // The computer's clock as the GGA's line feed was read, however long ago that was.
  const UtcTime clock_at =
      now_() - std::chrono::floor<std::chrono::milliseconds>(boot_now_() - gga);
  if (outstanding_) {
    // The last setting's answer is still out: this reading is not used, and the gate does not
    // see it. The cycle reads on; the next GGA (with a fresh time) tries again.
    if (watcher_) {
      watcher_->reading_noted("not used: the answer to the last setting has not come yet");
    }
    return SettingAnswer::Next::ReadOn;
  }
  const GateVerdict verdict =
      gate_.decide(port_, setting, sets_clock() ? std::optional<UtcTime>(clock_at) : std::nullopt);
  if (watcher_ && !verdict.trace.empty()) watcher_->reading_noted(verdict.trace);
  if (watcher_ && !verdict.status.empty()) watcher_->reading_status(verdict.status);
  if (verdict.kind == GateVerdict::Kind::Hold) return SettingAnswer::Next::ReadOn;
  if (verdict.kind == GateVerdict::Kind::Repeat) return SettingAnswer::Next::Repeat;

  const Reading made{verdict.utc, gga, fix.kind};
  if (post_ && sink_.may_wait()) {
    // The exchange runs on a worker; its outcome comes back to this thread through post_.
    if (worker_.joinable()) worker_.join();  // the last one has posted its answer: it is done
    outstanding_ = true;
    worker_ = std::thread([this, made, clock_at, alive = std::weak_ptr<int>(alive_)] {
      Result result = sink_.take(made);
      post_([this, made, clock_at, alive, result = std::move(result)] {
        if (!alive.expired()) answer(made, result, clock_at);
      });
    });
    return Result::success();  // the cycle is done; what happened is said when it is known
  }
  const Result result = sink_.take(made);
  if (watcher_) watcher_->reading_made(made, result, clock_at);
  if (result.ok) {
    if (const std::optional<ClockAction> action = sink_.action(); action && watcher_)
      watcher_->reading_status(action_status(*action));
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

void ReadingPath::answer(const Reading& made, const Result& result, UtcTime clock_at) {
  outstanding_ = false;
  if (!watcher_) return;
  watcher_->reading_made(made, result, clock_at);
  std::string status = result.ok ? std::string() : failure_text(result);
  if (const std::optional<ClockAction> action = sink_.action(); result.ok && action)
    status = action_status(*action);
  watcher_->reading_answered(result, status);
}

}  // namespace kalvor
