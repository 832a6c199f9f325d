#pragma once
// The settings tests' fresh folder (one per test, removed afterwards) and a listing of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "form/settings_file.h"

namespace kalvor::testing {

// The names in `folder`, sorted, each as the system spells it (bytes on Linux).
inline std::vector<std::filesystem::path> names_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The same names, as a list of paths to compare with.
inline std::vector<std::filesystem::path> names(std::initializer_list<const char*> list) {
  return {list.begin(), list.end()};
}

// A fresh folder for each test, removed afterwards (write bits restored first).
class SettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && folder_.empty(); ++attempt) {
      const auto candidate =
          std::filesystem::temp_directory_path() / ("kalvor-settings-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) folder_ = candidate;
    }
    ASSERT_FALSE(folder_.empty());
    file_ = folder_ / "kalvor.ini";
  }
  void TearDown() override {
    if (folder_.empty()) return;
    namespace fs = std::filesystem;
    std::error_code error;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, error);
    for (auto entry = fs::recursive_directory_iterator(folder_, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
      std::error_code ignored;
      if (entry->is_symlink(ignored)) continue;
      fs::permissions(entry->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(folder_, error);
  }

  std::filesystem::path folder_;
  std::filesystem::path file_;
};

// Calls write_settings and returns the error's message ("" when it did not fail).
inline std::string write_error(const std::filesystem::path& file) {
  try {
    write_settings(file, 5, "1000", "0");
  } catch (const SettingsWriteError& error) {
    return error.what();
  }
  return "";
}

}  // namespace kalvor::testing
