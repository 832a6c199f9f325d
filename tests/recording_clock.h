#pragma once
// Where the clock would be, for tests: a time sink and a clock setter that set nothing, record
// every reading or instant they are handed, in order, and answer with `result`. Like every
// Result, `result` starts as a failure: a test that needs settings to succeed says so
// (result = Result::success()).
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/result.h"
#include "platform/system_time.h"
#include "platform/time_sink.h"

namespace kalvor::testing {

class RecordingClockSetter final : public TimeSink {
 public:
  Result take(const Reading& reading) override {
    calls.push_back(reading.utc);
    readings.push_back(reading);
    return result;
  }
  std::string way() const override { return "recorded"; }

  // The calls as "YYYY-MM-DD hh:mm:ss.mmm" in UTC, for checks that read well when they fail.
  std::vector<std::string> utc_texts() const {
    std::vector<std::string> texts;
    for (const UtcTime instant : calls) texts.push_back(format_utc(instant));
    return texts;
  }

  std::vector<UtcTime> calls;     // every instant asked for (UTC, as at its moment), oldest first
  std::vector<Reading> readings;  // every reading, oldest first
  Result result;                  // the answer to every call; a failure until a test sets it
};

// A clock setter (the one below a DirectSink, or the clock service's) that records each
// instant; safe to read from another thread than the one that sets (a service's).
class RecordingSetter final : public ClockSetter {
 public:
  explicit RecordingSetter(Result answer = Result::success()) : answer_(std::move(answer)) {}
  Result SetSystemTime(PreciseTime instant) override {
    const std::lock_guard lock(mutex_);
    instants_.push_back(instant);
    return answer_;
  }
  std::vector<PreciseTime> instants() const {  // every instant asked for, oldest first
    const std::lock_guard lock(mutex_);
    return instants_;
  }
  void answer(Result result) {  // the answer from now on
    const std::lock_guard lock(mutex_);
    answer_ = std::move(result);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<PreciseTime> instants_;
  Result answer_;
};

}  // namespace kalvor::testing
