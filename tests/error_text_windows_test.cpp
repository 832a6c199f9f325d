// Error texts on Windows reach the user in UTF-8 whatever the ANSI code page: the suite runs
// Wine in a Japanese locale (code page 932), where the ANSI text of a message is no UTF-8.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/error_text.h"
#include "platform/file_replace.h"
#include "platform/text_windows.h"

namespace kalvor {
namespace {

namespace fs = std::filesystem;

bool valid_utf8(const std::string& text) {
  return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0) > 0;
}

TEST(ErrorText, EveryWindowsCodeComesOutAsUtf8) {
  const DWORD codes[] = {ERROR_ACCESS_DENIED,  ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION,
                         ERROR_PATH_NOT_FOUND, ERROR_DISK_FULL,      0xE0000123};
  for (const DWORD code : codes) {
    SCOPED_TRACE(code);
    const std::string text = system_error_text(code);
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(valid_utf8(text)) << text;
    EXPECT_NE(text.back(), '\n');
    // A standard error code of the system's category says the same.
    EXPECT_EQ(error_code_text(std::error_code(static_cast<int>(code), std::system_category())),
              text);
  }
  EXPECT_EQ(system_error_text(0xE0000123), "Error 3758096675");
}

TEST(ErrorText, CLibraryCodesComeOutAsUtf8) {
  for (const int code : {ENOENT, EACCES, ENOSPC}) {
    EXPECT_TRUE(valid_utf8(error_code_text(std::error_code(code, std::generic_category()))));
  }
}

// A file cannot be written below a file: the reason the settings' error box would show.
TEST(ErrorText, AFailedReplacementGivesAUtf8Reason) {
  const fs::path folder = fs::temp_directory_path() / L"kalvor-error-text-\u65e5\u672c";
  fs::create_directories(folder);
  const fs::path blocker = folder / "file";
  std::ofstream(blocker) << "x";
  const Result written = replace_file_contents(blocker / "sub" / "kalvor.ini", "[Kalvor]\r\n");
  EXPECT_FALSE(written.ok);
  EXPECT_FALSE(written.reason.empty());
  EXPECT_TRUE(valid_utf8(written.reason)) << written.reason;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace kalvor
