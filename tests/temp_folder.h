#pragma once
// A fresh folder in the system's temporary folder for a test (mkdtemp is POSIX only).
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace kalvor::testing {

// Makes a new folder named `prefix` and a random number; throws when none can be made.
inline std::filesystem::path make_temp_folder(std::string_view prefix) {
  std::random_device random;
  const std::filesystem::path parent = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        parent / (std::string(prefix) + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
  throw std::runtime_error("no fresh folder in " + parent.string());
}

// A fresh folder, removed with everything in it at the end.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "kalvor-") : path_(make_temp_folder(prefix)) {}
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kalvor::testing
