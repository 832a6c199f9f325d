#pragma once
// Setting the computer's clock from local calendar fields. One small interface,
// one file per OS for the real setter, plus a dry-run setter that only prints
// and a recording setter for tests. Nothing here ever retries or asks for rights.
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace kalvor {

// Local date and time handed to the clock, member order as the Windows record.
struct SYSTEMTIME {
  std::uint16_t wYear = 0;          // e.g. 2025
  std::uint16_t wMonth = 0;         // 1..12
  std::uint16_t wDayOfWeek = 0;     // never written, never read (stays 0)
  std::uint16_t wDay = 0;           // 1..31
  std::uint16_t wHour = 0;          // 0..23, local time
  std::uint16_t wMinute = 0;        // 0..59
  std::uint16_t wSecond = 0;        // 0..59
  std::uint16_t wMilliseconds = 0;  // 0..999
  friend bool operator==(const SYSTEMTIME&, const SYSTEMTIME&) = default;
};

// Outcome of one clock setting: ok, or the system's reason text (e.g. "Operation not permitted").
struct ClockResult {
  bool ok = true;
  std::string reason;
};

class ClockSetter {
 public:
  virtual ~ClockSetter() = default;
  // Sets the computer's local clock to `local` (a local time of the system's time zone).
  virtual ClockResult SetLocalTime(const SYSTEMTIME& local) = 0;
};

// The real setter of this OS (Linux: clock_settime(CLOCK_REALTIME); needs CAP_SYS_TIME).
std::unique_ptr<ClockSetter> make_system_clock_setter();

// Prints "would set YYYY-MM-DD hh:mm:ss.mmm" and a line end to `out` per setting; touches nothing.
class DryRunClockSetter final : public ClockSetter {
 public:
  explicit DryRunClockSetter(std::ostream& out) : out_(out) {}
  ClockResult SetLocalTime(const SYSTEMTIME& local) override;

 private:
  std::ostream& out_;
};

// Records every call and answers with `result` (ok by default). For tests.
class RecordingClockSetter final : public ClockSetter {
 public:
  ClockResult SetLocalTime(const SYSTEMTIME& local) override {
    calls.push_back(local);
    return result;
  }
  std::vector<SYSTEMTIME> calls;
  ClockResult result;
};

// "YYYY-MM-DD hh:mm:ss.mmm" of the fields, zero-padded.
std::string format_system_time(const SYSTEMTIME& t);

// Outcome of reading local calendar fields as an instant: the instant, or the system's reason text.
struct UtcInstant {
  bool ok = false;
  std::chrono::sys_time<std::chrono::milliseconds> utc{};  // the instant (UTC); valid when ok
  std::string reason;                                      // why not, when !ok ("Invalid argument")
};

// The instant that the local fields name under the system's time zone (TZ), daylight saving
// time by the zone's rules. A wall time that occurs twice (clocks turned back) gives the earlier
// instant; one that the zone skips (clocks turned forward) is read with the offset in force
// before the gap, so 02:30 in a one-hour gap is the instant the clock then shows as 03:30.
// Fields out of range (year 0, month 0 or 13, 31 April, hour 24, minute or second 60,
// millisecond 1000) fail with "Invalid argument" instead of rolling over.
UtcInstant local_time_to_utc(const SYSTEMTIME& local);

}  // namespace kalvor
