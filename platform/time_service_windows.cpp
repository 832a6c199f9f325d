// Another time service on Windows: the Windows Time service (W32Time) is running and its
// Parameters\Type names a source (anything but NoSync).
#include <windows.h>

#include "platform/time_service.h"

namespace kalvor {
namespace {

bool w32time_running() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return false;
  bool running = false;
  if (SC_HANDLE service = OpenServiceW(manager, L"W32Time", SERVICE_QUERY_STATUS)) {
    SERVICE_STATUS status{};
    running = QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return running;
}

bool has_time_source() {
  wchar_t type[64] = {};
  DWORD size = sizeof type;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\W32Time\\Parameters",
                   L"Type", RRF_RT_REG_SZ, nullptr, type, &size) != ERROR_SUCCESS) {
    return false;
  }
  return _wcsicmp(type, L"NoSync") != 0;
}

}  // namespace

bool another_time_service_adjusts_clock() { return w32time_running() && has_time_source(); }

}  // namespace kalvor
