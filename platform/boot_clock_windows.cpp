// The boot clock on Windows: the interrupt time, which counts in 100 ns units from the start
// of the system, through sleep and hibernation. QueryInterruptTimePrecise (Windows 10 and
// later) is looked up in the system's own kernelbase.dll; without it, QueryInterruptTime; where
// neither exists (Wine 8) the performance counter, which is all that system has.
#include <windows.h>

#include "platform/boot_clock.h"

namespace kalvor {
namespace {

using QueryTime = VOID(WINAPI*)(PULONGLONG);

// The best interrupt-time function this system has, or null.
QueryTime interrupt_time_function() {
  const HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");  // always loaded, from System32
  if (kernelbase == nullptr) return nullptr;
  for (const char* name : {"QueryInterruptTimePrecise", "QueryInterruptTime"}) {
    if (FARPROC found = GetProcAddress(kernelbase, name)) {
      return reinterpret_cast<QueryTime>(reinterpret_cast<void*>(found));
    }
  }
  return nullptr;
}

std::chrono::nanoseconds from_performance_counter() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER count{};
  QueryPerformanceCounter(&count);
  const LONGLONG seconds = count.QuadPart / frequency;
  const LONGLONG rest = count.QuadPart % frequency;
  return std::chrono::seconds{seconds} + std::chrono::nanoseconds{rest * 1'000'000'000 / frequency};
}

}  // namespace

BootClock::time_point BootClock::now() noexcept {
  static const QueryTime query = interrupt_time_function();
  if (query == nullptr) return time_point{from_performance_counter()};
  ULONGLONG units = 0;  // of 100 ns
  query(&units);
  return time_point{std::chrono::nanoseconds{static_cast<long long>(units) * 100}};
}

}  // namespace kalvor
