#pragma once
// The clock's rate on Windows (clock_rate.h) and the system calls it steers through, which a
// test may replace. Windows runs the time of day by adding an adjustment at each of its ticks;
// a clock runs at its nominal rate when the adjustment equals the tick's increment. The rate in
// ppm is the ratio the system reports, (adjustment / increment - 1) * 1e6, in whatever units
// it reports them: 100 ns for SetSystemTimeAdjustment (so one unit of a 15.625 ms tick is
// 6.4 ppm), finer ones for SetSystemTimeAdjustmentPrecise (Windows 10 and later), which is
// used where the system has it. Windows builds only.
#include <windows.h>

#include <functional>
#include <memory>

#include "platform/clock_rate.h"
#include "platform/result.h"

namespace kalvor {

// The time-adjustment calls, as the system declares them; each sets the last error when it
// fails. An empty precise pair: this system lacks them (before Windows 10, Wine 8).
struct TimeAdjustmentCalls {
  std::function<BOOL(DWORD64* adjustment, DWORD64* increment, BOOL* disabled)> get_precise;
  std::function<BOOL(DWORD64 adjustment, BOOL disabled)> set_precise;
  std::function<BOOL(DWORD* adjustment, DWORD* increment, BOOL* disabled)> get;
  std::function<BOOL(DWORD adjustment, BOOL disabled)> set;
  // Enables the right to change the system time in the process's token (it is held but
  // disabled by default, and the adjustment calls, unlike SetSystemTime, do not enable it).
  std::function<Result()> enable_right;
};

// kernel32's calls: the precise pair looked up at run time, the right through the token.
TimeAdjustmentCalls system_time_adjustment_calls();

// A ClockRate over `calls`. It remembers what was in force before its first set_rate, and
// release() puts exactly that back (usually: adjustment disabled, the system's own keeping).
// Destroyed, it releases too: Windows keeps an adjustment after the process that set it has
// ended, and has a time service of its own to give the clock back to (where Linux keeps the
// learned frequency in the kernel on purpose). Safe from several threads.
std::unique_ptr<ClockRate> make_windows_clock_rate(TimeAdjustmentCalls calls);

}  // namespace kalvor
