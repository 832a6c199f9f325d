#pragma once
// The libFuzzer side of a check: runs it on each input and aborts on a broken property,
// so that libFuzzer keeps the input as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "check_support.h"

namespace kalvor::fuzz {

template <typename Check>
int run_check(const std::uint8_t* data, std::size_t size, Check check) {
  try {
    check(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const CheckFailure& failure) {
    std::fprintf(stderr, "property broken: %s\n", failure.what());
    std::abort();
  }
  return 0;
}

}  // namespace kalvor::fuzz
