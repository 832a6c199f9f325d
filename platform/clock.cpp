// The OS-independent setters: the dry run and the text of a setting.
#include "platform/clock.h"

#include <cstdio>
#include <ostream>

namespace kalvor {

std::string format_system_time(const SYSTEMTIME& t) {
  char text[48];  // room for every field at its 16-bit maximum
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned{t.wYear},
                unsigned{t.wMonth}, unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute},
                unsigned{t.wSecond}, unsigned{t.wMilliseconds});
  return text;
}

ClockResult DryRunClockSetter::SetLocalTime(const SYSTEMTIME& local) {
  // Flushed per line so that a reader at the other end of a pipe sees each setting as it happens.
  out_ << "would set " << format_system_time(local) << '\n' << std::flush;
  return {};
}

}  // namespace kalvor
