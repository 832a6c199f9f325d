#pragma once
// A time sink for tests, where the clock would be: it sets nothing, records every reading it
// is handed, in order, and answers with `result`. Like every Result, `result` starts as a
// failure: a test that needs settings to succeed says so (result = Result::success()).
#include <string>
#include <vector>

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

  std::vector<UtcTime> calls;      // every instant asked for (UTC, as at its moment), oldest first
  std::vector<Reading> readings;   // every reading, oldest first
  Result result;                   // the answer to every call; a failure until a test sets it
};

}  // namespace kalvor::testing
