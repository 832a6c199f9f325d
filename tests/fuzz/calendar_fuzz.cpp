// libFuzzer entry: the calendar text reader (see calendar_check.h).
#include "calendar_check.h"
#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kalvor::fuzz::run_check(data, size, kalvor::fuzz::check_calendar);
}
