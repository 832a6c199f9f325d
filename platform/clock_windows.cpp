// The real clock setter on Windows: SetSystemTime with the UTC fields of the instant. Needs
// the right to change the system time (an elevated process); without it the call fails and
// Windows' own reason text goes back.
#include <windows.h>

#include "platform/clock.h"
#include "platform/text_windows.h"

namespace kalvor {
namespace {

// In UTF-8 whatever the ANSI code page (std::system_category() gives the ANSI text).
std::string windows_text(DWORD error) { return system_error_text(error); }

class WindowsClockSetter final : public ClockSetter {
 public:
  Result SetSystemTime(PreciseTime precise) override {
    if (Result accepted = clock_accepts(precise); !accepted.ok) return accepted;
    const UtcTime instant = std::chrono::round<std::chrono::milliseconds>(precise);
    const kalvor::SYSTEMTIME t = utc_fields(instant);
    const ::SYSTEMTIME fields{t.wYear, t.wMonth,  0,         t.wDay,
                              t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
    if (::SetSystemTime(&fields)) return Result::success();
    const DWORD error = GetLastError();
    return Result::failure(windows_text(error), error == ERROR_PRIVILEGE_NOT_HELD
                                                    ? Failure::NotPermitted
                                                    : Failure::Other);
  }
};

}  // namespace

Result clock_accepts(PreciseTime precise) {
  // The record holds the years 1601 to 30827; ours stop at 9999.
  const UtcTime instant = std::chrono::round<std::chrono::milliseconds>(precise);
  const kalvor::SYSTEMTIME t = utc_fields(instant);
  if (t.wYear < 1601 || utc_from_fields(t) != instant) {
    return Result::failure(windows_text(ERROR_INVALID_PARAMETER));
  }
  return Result::success();
}

std::unique_ptr<ClockSetter> make_system_clock_setter() {
  return std::make_unique<WindowsClockSetter>();
}

}  // namespace kalvor
