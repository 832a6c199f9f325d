// The real clock setter on Windows: SetLocalTime takes the local fields as they are
// (it ignores the day of the week). Needs the right to change the system time; without it
// the call fails and the system's reason text goes back to the caller.
#include <windows.h>

#include <system_error>

#include "platform/clock.h"

namespace kalvor {
namespace {

class WindowsClockSetter final : public ClockSetter {
 public:
  ClockResult SetLocalTime(const SYSTEMTIME& local) override {
    const ::SYSTEMTIME fields{local.wYear,   local.wMonth,  local.wDayOfWeek, local.wDay,
                              local.wHour,   local.wMinute, local.wSecond,    local.wMilliseconds};
    if (::SetLocalTime(&fields)) return {};
    return {false, std::system_category().message(static_cast<int>(GetLastError()))};
  }
};

}  // namespace

std::unique_ptr<ClockSetter> make_system_clock_setter() {
  return std::make_unique<WindowsClockSetter>();
}

}  // namespace kalvor
