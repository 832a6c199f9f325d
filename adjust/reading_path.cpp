// The road of a reading below the windows; see reading_path.h.
#include "adjust/reading_path.h"

#include "platform/time_sink.h"

namespace kalvor {

ReadingPath::ReadingPath(TimeSink& sink, std::function<UtcTime()> now,
                         std::function<Moment()> boot_now, Advice advice)
    : sink_(sink),
      now_(std::move(now)),
      boot_now_(std::move(boot_now)),
      advice_(std::move(advice)) {}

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
  const GateVerdict verdict =
      gate_.decide(port_, setting, sets_clock() ? std::optional<UtcTime>(clock_at) : std::nullopt);
  if (watcher_ && !verdict.trace.empty()) watcher_->reading_noted(verdict.trace);
  if (watcher_ && !verdict.status.empty()) watcher_->reading_status(verdict.status);
  if (verdict.kind == GateVerdict::Kind::Hold) return SettingAnswer::Next::ReadOn;
  if (verdict.kind == GateVerdict::Kind::Repeat) return SettingAnswer::Next::Repeat;

  const Reading made{verdict.utc, gga, fix.kind};
  const Result result = sink_.take(made);
  if (watcher_) watcher_->reading_made(made, result, clock_at);
  SettingAnswer answer = advice_ ? advice_(result) : result;
  answer.clock_door = sets_clock();
  return answer;
}

}  // namespace kalvor
