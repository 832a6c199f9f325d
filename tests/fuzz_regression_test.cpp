// Every seed and every kept regression input of the fuzz targets, run through the same
// checks as the fuzzers (tests/fuzz/*_check.h), in the plain build. The receiver captures
// go through the cycle check too, under every feeding and offset.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/calendar_check.h"
#include "fuzz/check_support.h"
#include "fuzz/clockd_check.h"
#include "fuzz/convert_check.h"
#include "fuzz/cycle_check.h"
#include "fuzz/ini_check.h"

namespace kalvor::fuzz {
namespace {

namespace fs = std::filesystem;

const fs::path kFuzzDir = fs::path(KALVOR_SOURCE_DIR) / "tests" / "fuzz";

std::string contents_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The regular files of a folder, sorted; none when it is missing.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Runs `check` on one input; a broken property or an escaping exception fails the test.
void expect_holds(const std::function<void(std::string_view)>& check, const std::string& input,
                  const std::string& name) {
  SCOPED_TRACE(name);
  try {
    check(input);
  } catch (const CheckFailure& failure) {
    ADD_FAILURE() << "property broken: " << failure.what();
  }
}

// The seeds and regressions of one target; how many inputs ran.
std::size_t run_kept_inputs(const std::string& target,
                            const std::function<void(std::string_view)>& check) {
  std::size_t count = 0;
  for (const char* kind : {"seeds", "regressions"}) {
    for (const fs::path& file : files_in(kFuzzDir / kind / target)) {
      expect_holds(check, contents_of(file), file.string());
      ++count;
    }
  }
  return count;
}

// A scratch folder for the settings file round trip, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code error;
    const fs::path shm = "/dev/shm";
    const fs::path base = fs::is_directory(shm, error) ? shm : fs::temp_directory_path();
    path_ = base / ("kalvor-fuzz-regression-" + std::to_string(::getpid()));
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(FuzzRegressions, CycleInputsKeepTheirProperties) {
  EXPECT_GT(run_kept_inputs("cycle", check_cycle), 0u);
}

TEST(FuzzRegressions, IniInputsKeepTheirProperties) {
  const ScratchFolder scratch;
  const auto check = [&](std::string_view input) { check_ini(input, scratch.path()); };
  EXPECT_GT(run_kept_inputs("ini", check), 0u);
}

TEST(FuzzRegressions, ConvertInputsKeepTheirProperties) {
  EXPECT_GT(run_kept_inputs("convert", check_convert), 0u);
}

TEST(FuzzRegressions, CalendarInputsKeepTheirProperties) {
  EXPECT_GT(run_kept_inputs("calendar", check_calendar), 0u);
}

TEST(FuzzRegressions, ClockServiceInputsKeepTheirProperties) {
  EXPECT_GT(run_kept_inputs("clockd", check_clockd), 0u);
}

// Each capture behind control bytes for both clock answers, all four feedings, and offsets
// that set the clock, move it, fail to convert, and sit at the 32-bit limit.
TEST(FuzzRegressions, ReceiverCapturesKeepTheCycleProperties) {
  const std::vector<fs::path> captures = files_in(KALVOR_NMEA_DIR);
  if (captures.empty()) GTEST_SKIP() << "no receiver captures in " << KALVOR_NMEA_DIR;
  constexpr int kOffsetEntries[] = {4, 0, 7, 10};  // "0", "250", "-", "-2147483648"
  for (const fs::path& capture : captures) {
    if (capture.extension() != ".nmea") continue;
    const std::string bytes = contents_of(capture);
    for (const int offset : kOffsetEntries) {
      for (int feeding_and_clock = 0; feeding_and_clock < 8; ++feeding_and_clock) {
        const int control = offset << 3 | feeding_and_clock;
        expect_holds(check_cycle, std::string(1, static_cast<char>(control)) + bytes,
                     capture.filename().string() + " control " + std::to_string(control));
      }
    }
  }
}

}  // namespace
}  // namespace kalvor::fuzz
