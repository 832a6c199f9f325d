// libFuzzer entry: receiver bytes through adjustment cycles (see cycle_check.h).
#include "cycle_check.h"
#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kalvor::fuzz::run_check(data, size, kalvor::fuzz::check_cycle);
}
