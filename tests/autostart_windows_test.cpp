// The start at login on Windows: `--autostart on` writes the user's Run value (the program's
// own path in quotes, then --connect), read back here; `off` removes it, and a second time
// says that there was nothing to remove.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "form/start_at_login.h"
#include "platform/app_paths.h"

namespace kalvor {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The Run value "Kalvor" of this user; nullopt when there is none.
std::optional<std::wstring> run_value() {
  wchar_t text[1024] = {};
  DWORD size = sizeof(text);
  DWORD type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, L"Kalvor", RRF_RT_REG_SZ, &type, text, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(text);
}

TEST(StartAtLogin, WritesAndRemovesTheRunValue) {
  std::filesystem::path program;
  ASSERT_TRUE(executable_path(program).ok);

  const StartAtLoginOutcome on = switch_start_at_login(true);
  EXPECT_EQ(on.exit_code, 0) << on.message;
  EXPECT_NE(on.message.find("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
            std::string::npos)
      << on.message;
  EXPECT_EQ(run_value(), L"\"" + program.native() + L"\" --connect");

  EXPECT_TRUE(on.message.starts_with("Kalvor starts at login (\"")) << on.message;

  const StartAtLoginOutcome off = switch_start_at_login(false);
  EXPECT_EQ(off.exit_code, 0) << off.message;
  EXPECT_TRUE(off.message.ends_with(" removed.\n")) << off.message;
  EXPECT_EQ(run_value(), std::nullopt);
  const StartAtLoginOutcome again = switch_start_at_login(false);
  EXPECT_EQ(again.exit_code, 0) << again.message;
  EXPECT_TRUE(again.message.starts_with("Kalvor did not start at login: there was no "))
      << again.message;
  EXPECT_EQ(run_value(), std::nullopt);
}

}  // namespace
}  // namespace kalvor
