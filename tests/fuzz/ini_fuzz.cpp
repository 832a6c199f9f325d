// libFuzzer entry: INI text written and read back (see ini_check.h), in memory and through
// a settings file in a scratch folder: $KALVOR_FUZZ_SCRATCH when set (scripts/fuzz makes one
// on /dev/shm and removes it), otherwise a folder of this process on /dev/shm (a tmpfs, so
// the file round trip costs no disk writes) that is removed at a normal exit.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_entry.h"
#include "ini_check.h"

namespace {

std::filesystem::path& scratch_folder() {
  static std::filesystem::path folder;
  return folder;
}

void remove_scratch_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_folder(), ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  if (const char* given = std::getenv("KALVOR_FUZZ_SCRATCH"); given != nullptr && *given != '\0') {
    scratch_folder() = given;
    return 0;
  }
  std::error_code error;
  const std::filesystem::path shm = "/dev/shm";
  const std::filesystem::path base =
      std::filesystem::is_directory(shm, error) ? shm : std::filesystem::temp_directory_path();
  scratch_folder() = base / ("kalvor-fuzz-ini-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch_folder(), error);
  if (error) scratch_folder().clear();  // the in-memory checks still run
  std::atexit(remove_scratch_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kalvor::fuzz::run_check(
      data, size, [](std::string_view input) { kalvor::fuzz::check_ini(input, scratch_folder()); });
}
