// The clock's rate on Windows: the time adjustment the system adds at each tick, through
// SetSystemTimeAdjustmentPrecise where the system has it, else SetSystemTimeAdjustment; see
// clock_rate_windows.h.
#include "platform/clock_rate_windows.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/text_windows.h"

namespace kalvor {
namespace {

// What the system reports, in its own units (both alike).
struct Adjustment {
  std::uint64_t adjustment = 0;  // added to the time of day at each tick
  std::uint64_t increment = 0;   // the tick's nominal length
  bool disabled = true;          // no adjustment of ours or anyone's: the system's own keeping
};

Failure cause_of(DWORD error) {
  return error == ERROR_PRIVILEGE_NOT_HELD || error == ERROR_NOT_ALL_ASSIGNED ||
                 error == ERROR_ACCESS_DENIED
             ? Failure::NotPermitted
             : Failure::Other;
}

Result last_error_failure() {
  const DWORD error = GetLastError();
  return Result::failure(system_error_text(error), cause_of(error));
}

class WindowsClockRate final : public ClockRate {
 public:
  explicit WindowsClockRate(TimeAdjustmentCalls calls)
      : calls_(std::move(calls)), precise_(calls_.get_precise && calls_.set_precise) {}
  ~WindowsClockRate() override { release(); }
  WindowsClockRate(const WindowsClockRate&) = delete;
  WindowsClockRate& operator=(const WindowsClockRate&) = delete;

  ResultOf<double> rate() override {
    const std::lock_guard lock(mutex_);
    const ResultOf<Adjustment> now = read();
    if (!now.ok) return ResultOf<double>::failure(now.reason, now.why);
    if (now.value.disabled) return ResultOf<double>::success(0.0);
    const double ratio =
        static_cast<double>(now.value.adjustment) / static_cast<double>(now.value.increment);
    return ResultOf<double>::success((ratio - 1.0) * 1e6);
  }

  Result set_rate(double ppm) override {
    if (!(std::abs(ppm) <= kMostRatePpm)) {
      std::ostringstream text;
      text << "A rate of " << ppm << " ppm is beyond the clock's " << kMostRatePpm << " ppm.";
      return Result::failure(text.str());
    }
    const std::lock_guard lock(mutex_);
    const ResultOf<Adjustment> now = read();
    if (!now.ok) return now;
    const auto increment = static_cast<std::int64_t>(now.value.increment);
    // Rounded to the nearest unit: the coarse units of SetSystemTimeAdjustment give the rate
    // in steps of 1e6 / increment ppm.
    const std::int64_t adjustment =
        increment + std::llround(static_cast<double>(increment) * ppm * 1e-6);
    if (!precise_ && adjustment > static_cast<std::int64_t>(MAXDWORD)) {
      return Result::failure("Windows reports a clock tick too long to adjust.");
    }
    if (Result written = write(adjustment, false); !written.ok) return written;
    if (!before_) before_ = now.value;  // what this program found, for release()
    return Result::success();
  }

  Result release() override {
    const std::lock_guard lock(mutex_);
    if (!before_) return Result::success();  // never steered: nothing of ours to give back
    const auto adjustment = static_cast<std::int64_t>(before_->adjustment);
    if (Result written = write(adjustment, before_->disabled); !written.ok) return written;
    before_.reset();
    return Result::success();
  }

 private:
  ResultOf<Adjustment> read() const {
    Adjustment found;
    BOOL disabled = TRUE;
    bool ok = false;
    if (precise_) {
      DWORD64 adjustment = 0, increment = 0;
      ok = calls_.get_precise(&adjustment, &increment, &disabled);
      found.adjustment = adjustment;
      found.increment = increment;
    } else {
      DWORD adjustment = 0, increment = 0;
      ok = calls_.get(&adjustment, &increment, &disabled);
      found.adjustment = adjustment;
      found.increment = increment;
    }
    if (!ok) {
      const Result failed = last_error_failure();
      return ResultOf<Adjustment>::failure(failed.reason, failed.why);
    }
    // Without a tick there is no rate to speak of (and nothing to divide by).
    if (found.increment == 0) {
      return ResultOf<Adjustment>::failure("Windows reports no length of its clock's tick.");
    }
    found.disabled = disabled != FALSE;
    return ResultOf<Adjustment>::success(found);
  }

  Result write(std::int64_t adjustment, bool disabled) const {
    if (Result right = calls_.enable_right(); !right.ok) return right;
    const BOOL done =
        precise_ ? calls_.set_precise(static_cast<DWORD64>(adjustment), disabled ? TRUE : FALSE)
                 : calls_.set(static_cast<DWORD>(adjustment), disabled ? TRUE : FALSE);
    return done ? Result::success() : last_error_failure();
  }

  TimeAdjustmentCalls calls_;
  bool precise_;  // the precise pair is there and used for both reading and writing
  std::mutex mutex_;
  std::optional<Adjustment> before_;  // in force before the first set_rate; none once given back
};

// The precise calls are missing from the headers of older SDKs (and Debian 12's mingw-w64):
// declared here as Windows 10 documents them.
using GetPrecise = BOOL(WINAPI*)(DWORD64*, DWORD64*, BOOL*);
using SetPrecise = BOOL(WINAPI*)(DWORD64, BOOL);

template <typename Function>
Function kernel32_function(const char* name) {
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");  // always loaded, from System32
  if (kernel32 == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

Result enable_system_time_right() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return last_error_failure();
  }
  TOKEN_PRIVILEGES wanted{};
  wanted.PrivilegeCount = 1;
  wanted.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  Result result = Result::success();
  // (SE_SYSTEMTIME_NAME, which the headers give as a narrow text without UNICODE)
  if (!LookupPrivilegeValueW(nullptr, L"SeSystemtimePrivilege", &wanted.Privileges[0].Luid) ||
      !AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr)) {
    result = last_error_failure();
  } else if (GetLastError() == ERROR_NOT_ALL_ASSIGNED) {  // the token does not hold it
    result = last_error_failure();
  }
  CloseHandle(token);
  return result;
}

}  // namespace

TimeAdjustmentCalls system_time_adjustment_calls() {
  TimeAdjustmentCalls calls;
  const auto get_precise = kernel32_function<GetPrecise>("GetSystemTimeAdjustmentPrecise");
  const auto set_precise = kernel32_function<SetPrecise>("SetSystemTimeAdjustmentPrecise");
  if (get_precise != nullptr && set_precise != nullptr) {
    calls.get_precise = get_precise;
    calls.set_precise = set_precise;
  }
  calls.get = [](DWORD* adjustment, DWORD* increment, BOOL* disabled) {
    return GetSystemTimeAdjustment(adjustment, increment, disabled);
  };
  calls.set = [](DWORD adjustment, BOOL disabled) {
    return SetSystemTimeAdjustment(adjustment, disabled);
  };
  calls.enable_right = &enable_system_time_right;
  return calls;
}

std::unique_ptr<ClockRate> make_windows_clock_rate(TimeAdjustmentCalls calls) {
  return std::make_unique<WindowsClockRate>(std::move(calls));
}

std::unique_ptr<ClockRate> make_system_clock_rate() {
  return make_windows_clock_rate(system_time_adjustment_calls());
}

}  // namespace kalvor
