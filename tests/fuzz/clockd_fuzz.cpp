// libFuzzer entry: the clock service's request serving and the window's answer reading (see
// clockd_check.h).
#include "clockd_check.h"
#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kalvor::fuzz::run_check(data, size, kalvor::fuzz::check_clockd);
}
