#pragma once
// The --log trace: one line per event on a stream (standard error in the
// program), prefixed with the local time to the millisecond, e.g.
//   2026-12-15 10:00:00.123 status: COM3 closed.
// Events: every status-line text, every caption of the time display and
// every clock setting or would-be setting with its outcome.
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace kalvor {

class EventLog {
 public:
  explicit EventLog(std::ostream& out) : out_(out) {}
  // Writes "<local time> <kind>: <text>" and a line end, and flushes.
  void write(std::string_view kind, std::string_view text);

 private:
  std::ostream& out_;
};

// Hands every setting to `inner` and logs it as "<verb> YYYY-MM-DD hh:mm:ss.mmm", followed by
// " failed: <reason>" when the setter reports a failure.
class LoggingClockSetter final : public ClockSetter {
 public:
  LoggingClockSetter(ClockSetter& inner, EventLog& log, std::string verb)
      : inner_(inner), log_(log), verb_(std::move(verb)) {}
  ClockResult SetLocalTime(const SYSTEMTIME& local) override;

 private:
  ClockSetter& inner_;
  EventLog& log_;
  std::string verb_;  // "set", or "would set" for a dry run
};

}  // namespace kalvor
