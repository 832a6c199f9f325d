// The real clock setter on Windows without the right, and the instants its clock refuses
// (linked into clock_test on Windows).
// Whether the process may set the clock: on Windows, the system-time privilege in its token;
// under Wine also the Unix CAP_SYS_TIME of the process (read through Wine's Z: drive), which
// every test run drops. Wine itself never sets the clock: a step under half a second counts as
// done, any other is refused as a privilege not held.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "clock_limits.h"
#include "platform/clock.h"
#include "platform/system_time.h"
#include "platform/text_windows.h"

namespace kalvor {

std::vector<UtcTime> testing::instants_the_clock_refuses() {
  using namespace std::chrono;
  return {UtcTime{sys_days{1600y / 12 / 31} + 23h + 59min + 59s}};
}

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// True unless the Unix side of this Wine process shows CAP_SYS_TIME (bit 25) absent.
bool unix_process_may_set_the_clock() {
  std::ifstream status(R"(Z:\proc\self\status)");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    const unsigned long long effective = std::stoull(line.substr(7), nullptr, 16);
    return (effective >> 25) & 1;
  }
  return true;  // unknown: assume it may
}

// True unless the token shows the system-time privilege absent. Present is enough, even
// disabled: SetSystemTime enables it for the call.
bool token_may_set_the_clock() {
  LUID privilege{};
  HANDLE token = nullptr;
  if (!LookupPrivilegeValueW(nullptr, L"SeSystemtimePrivilege", &privilege) ||
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return true;
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  std::string buffer(size, '\0');
  bool held = true;
  if (GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
    const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    held = false;
    for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
      const LUID& luid = list->Privileges[i].Luid;
      held = held || (luid.LowPart == privilege.LowPart && luid.HighPart == privilege.HighPart);
    }
  }
  CloseHandle(token);
  return held;
}

bool may_set_the_clock() {
  return under_wine() ? unix_process_may_set_the_clock() : token_may_set_the_clock();
}

TEST(SystemClockSetter, FailsWithTheSystemsReasonWithoutTheRight) {
  if (may_set_the_clock()) {
    GTEST_SKIP() << "the right to set the clock is present: the real setter is never called";
  }
  const auto setter = make_system_clock_setter();
  // The current time, so that even a setter that wrongly succeeded would change nothing; under
  // Wine, which takes that as done, an hour on, which it refuses.
  const UtcTime now = floor<milliseconds>(system_clock::now());
  const Result result = setter->SetSystemTime(under_wine() ? now + 1h : now);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, system_error_text(ERROR_PRIVILEGE_NOT_HELD));

  // The record starts in 1601: an earlier instant fails before the system is asked.
  const Result before_1601 = setter->SetSystemTime(UtcTime{sys_days{1600y / 12 / 31}});
  EXPECT_FALSE(before_1601.ok);
  EXPECT_EQ(before_1601.reason, system_error_text(ERROR_INVALID_PARAMETER));
}

}  // namespace
}  // namespace kalvor
