// ScopedTimeZone on Windows: the process's zone cannot be changed while it runs (Windows has
// one zone for the machine, and Wine takes its zone from the Unix TZ at the start and has no
// SetDynamicTimeZoneInformation), so the scope is entered only where the process already runs
// in the zone: under Wine, started with TZ set to it. Elsewhere the test ends as skipped.
#include <windows.h>

#include <gtest/gtest.h>

#include "test_zone.h"

namespace kalvor::testing {
namespace {

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// True when this process's zone is `zone`: under Wine, when it started with TZ=`zone`.
bool running_in(const std::string& zone) {
  char tz[128] = {};
  const DWORD length = GetEnvironmentVariableA("TZ", tz, sizeof tz);
  return under_wine() && length > 0 && length < sizeof tz && zone == tz;
}

// Records the test as skipped (GTEST_SKIP returns from this function only).
void record_skip(const std::string& why) { GTEST_SKIP() << why; }

}  // namespace

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  if (running_in(zone)) return;
  const std::string why = std::string("needs the time zone ") + zone +
                          ", and a Windows process cannot change its zone (under Wine it is the "
                          "TZ the process started with)";
  record_skip(why);
  // Ends the test body; GoogleTest takes this exception as a result already reported.
  throw ::testing::AssertionException(
      ::testing::TestPartResult(::testing::TestPartResult::kSkip, __FILE__, __LINE__, why.c_str()));
}

ScopedTimeZone::~ScopedTimeZone() = default;

}  // namespace kalvor::testing
