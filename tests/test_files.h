#pragma once
// Whole files read and written byte for byte, for tests that prepare or inspect a file.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kalvor::testing {

// The file's bytes; "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the file's content with `text`, creating the file when needed.
inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace kalvor::testing
