// kalvor-clockd.exe: sets the clock for the clients of its named pipe, and nothing else.
//   kalvor-clockd.exe                  as the service KalvorClock (started by the service manager)
//   kalvor-clockd.exe --console [--pipe NAME] [--group NAME]
//                                      in the foreground, logging to standard error, until Ctrl+C
//   kalvor-clockd.exe --install        the installer's part (elevated): group, service, start;
//                                      its exit code says which step failed (InstallCode)
//   kalvor-clockd.exe --stop           setup's step before it replaces this program: the
//                                      service stopped and its process ended
//   kalvor-clockd.exe --uninstall      the uninstaller's part: the service stopped and deleted
#include <cstdio>
#include <string>
#include <vector>

#include "clockd/service_windows.h"
#include "platform/clock_service.h"
#include "platform/text_windows.h"

#ifndef KALVOR_VERSION
#error "KALVOR_VERSION must name the program's version (set by clockd/CMakeLists.txt)"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: kalvor-clockd.exe                 (run by the service manager as KalvorClock)\n"
    "       kalvor-clockd.exe --console [--pipe NAME] [--group NAME]\n"
    "       kalvor-clockd.exe --install | --stop | --uninstall\n"
    "The Kalvor clock service: sets the clock for SYSTEM, Administrators and the members of\n"
    "\"Kalvor clock users\", who reach it through the pipe \\\\.\\pipe\\kalvor-clock.\n"
    "--console serves in the foreground (default pipe and group as above) until Ctrl+C;\n"
    "--install, --stop and --uninstall are the installer's steps.\n";

int usage_error(const std::string& text) {
  std::fputs(("kalvor-clockd: " + text + "\n" + kUsage).c_str(), stderr);
  return kalvor::clockd::kUsageError;
}

// A pipe name as given: "\\.\pipe\" added to a bare name.
std::wstring pipe_name(const std::wstring& given) {
  return given.starts_with(L"\\\\") ? given : L"\\\\.\\pipe\\" + given;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace kalvor::clockd;
  const std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.empty()) {
    const int code = run_as_service();
    if (code >= 0) return code;
    return usage_error("not started by the service manager");
  }
  const std::wstring& command = args[0];
  if (command == L"-h" || command == L"--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == L"-v" || command == L"--version") {
    std::fputs("kalvor-clockd " KALVOR_VERSION "\n", stdout);
    return 0;
  }
  if (args.size() == 1) {
    if (command == L"--install") return install_service();
    if (command == L"--stop") return stop_service();
    if (command == L"--uninstall") return uninstall_service();
  }
  if (command != L"--console")
    return usage_error("unknown argument '" + kalvor::utf8_from_wide(command) + "'");
  std::wstring pipe = kalvor::wide_from_utf8(kalvor::default_clock_service_endpoint());
  std::wstring group = kClockUsersGroup;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size() || args[i + 1].empty()) {
      return usage_error(kalvor::utf8_from_wide(args[i]) + " needs a value");
    }
    if (args[i] == L"--pipe") {
      pipe = pipe_name(args[i + 1]);
    } else if (args[i] == L"--group") {
      group = args[i + 1];
    } else {
      return usage_error("unknown argument '" + kalvor::utf8_from_wide(args[i]) + "'");
    }
  }
  return run_in_console(pipe, group);
}
