#pragma once
// kalvor-clockd.exe and the Windows service manager: the service itself ("Kalvor clock
// service", KalvorClock, run as NT AUTHORITY\LocalService, which holds the right to change the
// system time), its installation as the installer does it, and its log in the Application
// event log. The clock's rate it steers for slewing windows goes back to Windows when the
// service stops and once nothing has set it for a while (clockd/rate_keeper.h).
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

// The exit codes of the installer's steps. Setup tells the user what each means
// (win/clock_service.nsh reads the numbers from here: one enumerator a line, "  kName = N,").
// --install: when several steps failed, the worst (the lowest but 0).
enum InstallCode : int {
  kInstalled = 0,       // running, every setting taken
  kNotInstalled = 1,    // no service registered (or registered for another program)
  kUsageError = 2,      // a command line it does not know (main_windows.cpp)
  kNotStarted = 3,      // registered, but it did not start or did not reach running
  kNotInGroup = 4,      // running; the installing account is not in "Kalvor clock users"
  kNotAllSettings = 5,  // running; Windows did not take every setting (each one said)
};
// --stop (kUsageError as above).
enum StopCode : int {
  kStopped = 0,        // it ran and is stopped now, its process ended
  kStillRunning = 1,   // it could not be stopped (what failed said)
  kWasNotRunning = 3,  // not installed, or not running: nothing done
};

// The installer's part, from an elevated process: the local group "Kalvor clock users" (kept
// if it is there) with the account that runs this in it, the event log source, the service
// (automatic start, LocalService, only the right to change the time kept in its token,
// restarted after a failure), started. Each failed step said on standard error; an
// InstallCode.
int install_service();

// Setup's step before it replaces kalvor-clockd.exe: the service stopped and its process
// ended (so that the file is free). A StopCode.
int stop_service();

// The uninstaller's part: the service stopped (its process ended, the clock's rate given back
// to Windows) and deleted, the event log source removed. The group stays (its members are the owner's grant). The exit code.
int uninstall_service();

}  // namespace kalvor::clockd
