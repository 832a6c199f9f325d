// An installed copy is known by the installer's marker beside it, not by its folder: with
// installed.txt beside this test program (in a build folder, outside Program Files) the
// settings are the per-user file; without it, the file beside the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "form/settings_file.h"
#include "platform/app_paths.h"

namespace kalvor {
namespace {

namespace fs = std::filesystem;

TEST(InstalledMarker, MakesACopyOutsideProgramFilesAnInstalledOne) {
  fs::path program;
  ASSERT_TRUE(executable_path(program).ok);
  fs::path per_user;
  ASSERT_TRUE(per_user_settings_file(per_user).ok);
  const fs::path marker = program.parent_path() / kInstalledMarker;
  ASSERT_FALSE(fs::exists(marker)) << "left by an earlier run: " << marker;
  EXPECT_EQ(settings_file_for(std::nullopt), settings_path_beside(program));

  std::ofstream(marker) << "installed\r\n";
  EXPECT_EQ(settings_file_for(std::nullopt), per_user);
  std::error_code ignored;
  fs::remove(marker, ignored);
  EXPECT_EQ(settings_file_for(std::nullopt), settings_path_beside(program));
}

}  // namespace
}  // namespace kalvor
