#pragma once
// kalvor-clockd.exe and the Windows service manager: the service itself ("Kalvor clock
// service", KalvorClock, run as NT AUTHORITY\LocalService, which holds the right to change the
// system time), its installation as the installer does it, and its log in the Application
// event log.
#include <string>

namespace kalvor::clockd {

// The service's name and pipe are the client's (platform/clock_service.h).
inline constexpr const wchar_t* kServiceDisplayName = L"Kalvor clock service";
inline constexpr const wchar_t* kClockUsersGroup = L"Kalvor clock users";  // may set the clock

// Runs as the service when the service manager started the process: the exit code; -1 when
// the process was not started by the service manager.
int run_as_service();

// In the foreground on `pipe` (members of `group` admitted), logging to standard error, until
// Ctrl+C or Ctrl+Break: the exit code.
int run_in_console(const std::wstring& pipe, const std::wstring& group);

// The installer's part, from an elevated process: the local group "Kalvor clock users" (kept
// if it is there) with the account that runs this in it, the event log source, the service
// (automatic start, LocalService, only the right to change the time kept in its token,
// restarted after a failure), started. Messages to standard error; the exit code.
int install_service();

// The uninstaller's part: the service stopped and deleted, the event log source removed. The
// group stays (its members are the owner's grant). The exit code.
int uninstall_service();

}  // namespace kalvor::clockd
