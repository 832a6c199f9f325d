#pragma once
// A clock setter for tests: it sets nothing, records every instant it is asked to set, in
// order, and answers with `result`. Like every Result, `result` starts as a failure: a test
// that needs settings to succeed says so (result = Result::success()).
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/result.h"
#include "platform/system_time.h"

namespace kalvor::testing {

class RecordingClockSetter final : public ClockSetter {
 public:
  Result SetSystemTime(UtcTime instant) override {
    calls.push_back(instant);
    return result;
  }

  // The calls as "YYYY-MM-DD hh:mm:ss.mmm" in UTC, for checks that read well when they fail.
  std::vector<std::string> utc_texts() const {
    std::vector<std::string> texts;
    for (const UtcTime instant : calls) texts.push_back(format_utc(instant));
    return texts;
  }

  std::vector<UtcTime> calls;  // every instant asked for (UTC), oldest first
  Result result;               // the answer to every call; a failure until a test sets it
};

}  // namespace kalvor::testing
