// The door to ntpd's Windows build; see time_feeders.h. chrony has no Windows build, so its
// door fails at once.
#include <windows.h>

#include <string>

#include "platform/text_windows.h"
#include "platform/time_feeders.h"

namespace kalvor {
namespace {

// ntpd's Windows build is compiled with a 64-bit time_t.
using Segment = feeder::ShmTime<std::int64_t>;

Result system_failure(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:  // no time service created the mapping
      return Result::failure(system_error_text(error), Failure::NotListening);
    default:  // a refused mapping too: joining Kalvor clock users does nothing for it
      return Result::failure(system_error_text(error));
  }
}

}  // namespace

bool chrony_sock_supported() { return false; }

Result ChronySockSink::take(const Reading& /*reading*/) {
  return Result::failure(system_error_text(ERROR_NOT_SUPPORTED));
}

Result NtpShmSink::take(const Reading& reading) {
  if (unit_ < 0 || unit_ >= feeder::kShmUnits) return system_failure(ERROR_INVALID_PARAMETER);
  // Opened, never created: a session-local mapping would feed no one.
  const std::wstring name = L"Global\\NTP" + std::to_wstring(unit_);
  HANDLE mapping = ::OpenFileMappingW(FILE_MAP_WRITE | FILE_MAP_READ, FALSE, name.c_str());
  if (mapping == nullptr) return system_failure(::GetLastError());
  void* view = ::MapViewOfFile(mapping, FILE_MAP_WRITE | FILE_MAP_READ, 0, 0, sizeof(Segment));
  if (view == nullptr) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(mapping);
    return system_failure(error);
  }
  feeder::write_shm(*static_cast<volatile Segment*>(view),
                    feeder::fed_sample(reading, clocks_.system(), clocks_.boot()));
  ::UnmapViewOfFile(view);
  ::CloseHandle(mapping);
  return Result::success();
}

}  // namespace kalvor
