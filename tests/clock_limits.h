#pragma once
// Instants that this OS's clock cannot take (clock_setter_<os>_test.cpp): the real setter and
// the dry run refuse them with clock_accepts' reason.
#include <vector>

#include "platform/system_time.h"

namespace kalvor::testing {

// Linux: before 1970 and from the year 9999 on; Windows: before 1601.
std::vector<UtcTime> instants_the_clock_refuses();

}  // namespace kalvor::testing
