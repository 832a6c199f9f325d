// kalvor-clockd.exe and the service manager; see service_windows.h.
#include "clockd/service_windows.h"

#include <windows.h>
#include <lm.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "clockd/pipe_server_windows.h"
#include "clockd/rate_keeper.h"
#include "clockd_messages.h"  // KALVOR_LOG_LINE, made by windmc from clockd_messages.mc
#include "platform/clock.h"
#include "platform/clock_rate.h"
#include "platform/clock_service.h"
#include "platform/text_windows.h"

namespace kalvor::clockd {
namespace {

constexpr const wchar_t* kEventSourceKey =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\KalvorClock";
constexpr const wchar_t* kServiceDescription =
    L"Sets the clock for Kalvor's window. Members of the local group \"Kalvor clock users\" "
    L"(and administrators) may ask it to; nobody else.";
constexpr DWORD kStartWaitMs = 10'000;

const std::wstring& service_name() {
  static const std::wstring name = wide_from_utf8(kClockServiceName);
  return name;
}

const std::wstring& service_pipe() {
  static const std::wstring pipe = wide_from_utf8(default_clock_service_endpoint());
  return pipe;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

std::string text_of(DWORD error) { return system_error_text(error); }

// Lines in the Application event log under the source KalvorClock.
class EventLogLog final : public ServerLog {
 public:
  EventLogLog() : source_(RegisterEventSourceW(nullptr, service_name().c_str())) {}
  ~EventLogLog() override {
    if (source_ != nullptr) DeregisterEventSource(source_);
  }
  void served(const std::string& client, const Served& served) override {
    write(served.result.ok ? EVENTLOG_INFORMATION_TYPE : EVENTLOG_WARNING_TYPE,
          describe(client, served));
  }
  void dropped(const std::string& client, const std::string& why) override {
    write(EVENTLOG_WARNING_TYPE, client + ": dropped: " + why);
  }
  void problem(const std::string& text) override { write(EVENTLOG_ERROR_TYPE, text); }
  void note(const std::string& text) { write(EVENTLOG_INFORMATION_TYPE, text); }

 private:
  void write(WORD type, const std::string& text) {
    if (source_ == nullptr) return;
    const std::wstring wide = wide_from_utf8(text);
    const wchar_t* strings[] = {wide.c_str()};
    ReportEventW(source_, type, 0, KALVOR_LOG_LINE, nullptr, 1, 0, strings, nullptr);
  }
  HANDLE source_;
};

class StandardErrorLog final : public ServerLog {
 public:
  void served(const std::string& client, const Served& served) override {
    say(describe(client, served));
  }
  void dropped(const std::string& client, const std::string& why) override {
    say(client + ": dropped: " + why);
  }
  void problem(const std::string& text) override { say(text); }
};

// The server of this process, for the control handlers (which run on threads of their own).
// Made once and never freed: the process ends after it.
PipeServer* the_server = nullptr;

// The clock's rate as this process steers it (rate_keeper.h); made once and never freed, like
// the server, whose steering may still run as the process ends (end() has given it back).
RateKeeper& held_rate() {
  static RateKeeper* const keeper = new RateKeeper(*make_system_clock_rate().release());
  return *keeper;
}

// While the service serves: looks at the rate once a minute and gives it back to Windows once
// nothing has set it for RateKeeper::kGiveBackAfter. Ends with the object.
class IdleGiveBack {
 public:
  static constexpr std::chrono::minutes kLookEvery{1};

  // `say(text, ok)` logs what a give-back did.
  explicit IdleGiveBack(std::function<void(const std::string&, bool)> say)
      : say_(std::move(say)), thread_([this] { run(); }) {}
  ~IdleGiveBack() {
    {
      const std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  IdleGiveBack(const IdleGiveBack&) = delete;
  IdleGiveBack& operator=(const IdleGiveBack&) = delete;

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, kLookEvery, [this] { return ending_; })) {
      lock.unlock();
      if (const std::optional<Result> given = held_rate().give_back_if_idle()) {
        say_(given->ok ? "gave the clock's rate back to Windows (not set for " +
                             std::to_string(RateKeeper::kGiveBackAfter.count()) + " min)"
                       : "cannot give the clock's rate back to Windows: " + given->reason,
             given->ok);
      }
      lock.lock();
    }
  }

  std::function<void(const std::string&, bool)> say_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ending_ = false;
  std::thread thread_;  // last: starts once everything above is ready
};

// The service ends: the clock's rate goes back to Windows' own keeping, and nothing steers it
// after this. A failure is said.
void give_rate_back(const std::function<void(const std::string&)>& problem) {
  if (const Result given = held_rate().end(); !given.ok) {
    problem("cannot give the clock's rate back to Windows: " + given.reason);
  }
}

SERVICE_STATUS_HANDLE status_handle = nullptr;
DWORD check_point = 0;

void report(DWORD state, DWORD exit_code = NO_ERROR, DWORD wait_hint = 0) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  status.dwWin32ExitCode = exit_code;
  status.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : ++check_point;
  status.dwWaitHint = wait_hint;
  SetServiceStatus(status_handle, &status);
}

DWORD WINAPI on_control(DWORD control, DWORD /*type*/, void* /*data*/, void* /*context*/) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      report(SERVICE_STOP_PENDING, NO_ERROR, 3000);
      if (the_server != nullptr) the_server->stop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI service_main(DWORD /*argc*/, LPWSTR* /*argv*/) {
  status_handle = RegisterServiceCtrlHandlerExW(service_name().c_str(), on_control, nullptr);
  if (status_handle == nullptr) return;
  report(SERVICE_START_PENDING, NO_ERROR, 3000);
  static EventLogLog log;
  static const std::unique_ptr<ClockSetter> setter = make_system_clock_setter();
  auto* server = new PipeServer(service_pipe(), kClockUsersGroup, *setter, &BootClock::now, log,
                                ServerOptions{}, &held_rate());
  if (const Result opened = server->open(); !opened.ok) {
    log.problem("cannot serve: " + opened.reason);
    report(SERVICE_STOPPED, ERROR_ALREADY_EXISTS);  // another program holds the pipe
    return;
  }
  the_server = server;
  report(SERVICE_RUNNING);
  log.note("serving " + utf8_from_wide(service_pipe()));
  int code = 0;
  {
    const IdleGiveBack idle(
        [](const std::string& text, bool ok) { ok ? log.note(text) : log.problem(text); });
    code = server->run();
  }
  // Before the service manager hears "stopped": setup and the uninstaller wait for that (and
  // for the process's end) before they go on.
  give_rate_back([](const std::string& text) { log.problem(text); });
  log.note("ending");
  report(SERVICE_STOPPED, code == 0 ? NO_ERROR : ERROR_BROKEN_PIPE);
}

BOOL WINAPI on_console_control(DWORD /*event*/) {
  if (the_server != nullptr) the_server->stop();
  // At once too: a closed console window ends the process soon after this returns.
  give_rate_back(say);
  return TRUE;
}

// The account of this process's token as a SID (owned by the returned buffer).
std::unique_ptr<BYTE[]> own_account(std::string& name) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<BYTE[]>(size);
  if (!GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) buffer.reset();
  CloseHandle(token);
  if (buffer) {
    std::array<wchar_t, 256> user{}, domain{};
    DWORD user_size = static_cast<DWORD>(user.size()),
          domain_size = static_cast<DWORD>(domain.size());
    SID_NAME_USE use{};
    if (LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid,
                          user.data(), &user_size, domain.data(), &domain_size, &use)) {
      name = utf8_from_wide(std::wstring(domain.data()) + L"\\" + user.data());
    }
  }
  return buffer;
}

// Keeps the worse of two install codes: the lowest that is not kInstalled.
void worsen(int& code, InstallCode step) {
  if (step != kInstalled && (code == kInstalled || step < code)) code = step;
}

bool make_group() {
  LOCALGROUP_INFO_1 info{
      const_cast<LPWSTR>(kClockUsersGroup),
      const_cast<LPWSTR>(L"May set this computer's clock through the Kalvor clock service")};
  const NET_API_STATUS status =
      NetLocalGroupAdd(nullptr, 1, reinterpret_cast<BYTE*>(&info), nullptr);
  if (status == NERR_Success || status == NERR_GroupExists || status == ERROR_ALIAS_EXISTS)
    return true;
  say("kalvor-clockd: cannot make the group \"Kalvor clock users\": " + text_of(status));
  return false;
}

bool add_installing_account() {
  std::string name = "this account";
  const std::unique_ptr<BYTE[]> account = own_account(name);
  if (!account) {
    say("kalvor-clockd: cannot tell which account runs the installation: " +
        text_of(GetLastError()));
    return false;
  }
  LOCALGROUP_MEMBERS_INFO_0 member{reinterpret_cast<TOKEN_USER*>(account.get())->User.Sid};
  const NET_API_STATUS status =
      NetLocalGroupAddMembers(nullptr, kClockUsersGroup, 0, reinterpret_cast<BYTE*>(&member), 1);
  if (status != NERR_Success && status != ERROR_MEMBER_IN_ALIAS) {
    say("kalvor-clockd: cannot add " + name + " to \"Kalvor clock users\": " + text_of(status));
    return false;
  }
  return true;  // (said by setup: only failures are said here, for its message)
}

bool register_event_source(const std::wstring& program) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEventSourceKey, 0, nullptr, 0,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status == ERROR_SUCCESS) {
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    status = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                            reinterpret_cast<const BYTE*>(program.c_str()),
                            static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
    if (status == ERROR_SUCCESS) {
      status = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&types), sizeof types);
    }
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS)
    say("kalvor-clockd: cannot register the event log source: " + text_of(status));
  return status == ERROR_SUCCESS;
}

// Waits until the service is in `state` (or the time is up); the state it is in.
DWORD wait_for_state(SC_HANDLE service, DWORD state) {
  SERVICE_STATUS status{};
  for (DWORD waited = 0; QueryServiceStatus(service, &status) && status.dwCurrentState != state &&
                         waited < kStartWaitMs;
       waited += 100) {
    Sleep(100);
  }
  return status.dwCurrentState;
}

// Stops the service (opened with SERVICE_STOP | SERVICE_QUERY_STATUS) and waits until its
// process has ended, which frees its program file: the service manager says "stopped" a
// moment before. Says what failed; a StopCode.
StopCode stop_and_wait(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD size = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                            sizeof status, &size)) {
    say("kalvor-clockd: cannot ask the service manager about the service: " +
        text_of(GetLastError()));
    return kStillRunning;
  }
  if (status.dwCurrentState == SERVICE_STOPPED) return kWasNotRunning;
  // A service still starting takes no stop yet.
  if (status.dwCurrentState == SERVICE_START_PENDING) wait_for_state(service, SERVICE_RUNNING);
  // (When its process cannot be opened, "stopped" is taken for ended.)
  const HANDLE process =
      status.dwProcessId != 0 ? OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId) : nullptr;
  bool stopped = true;
  SERVICE_STATUS ignored{};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &ignored) &&
      GetLastError() != ERROR_SERVICE_NOT_ACTIVE &&
      GetLastError() != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {  // (the latter: stopping already)
    say("kalvor-clockd: cannot stop the service: " + text_of(GetLastError()));
    stopped = false;
  } else if (wait_for_state(service, SERVICE_STOPPED) != SERVICE_STOPPED) {
    say("kalvor-clockd: the service did not stop within " + std::to_string(kStartWaitMs / 1000) +
        " s");
    stopped = false;
  } else if (process != nullptr && WaitForSingleObject(process, kStartWaitMs) != WAIT_OBJECT_0) {
    say("kalvor-clockd: the service stopped, but its process did not end within " +
        std::to_string(kStartWaitMs / 1000) + " s");
    stopped = false;
  }
  if (process != nullptr) CloseHandle(process);
  return stopped ? kStopped : kStillRunning;
}

// What each ChangeServiceConfig2W level gives the service, as said when Windows refuses it.
std::string setting_name(DWORD level) {
  switch (level) {
    case SERVICE_CONFIG_DESCRIPTION:
      return "its description";
    case SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO:
      return "a token that keeps only the right to set the clock";
    case SERVICE_CONFIG_SERVICE_SID_INFO:
      return "a service SID of its own";
    case SERVICE_CONFIG_FAILURE_ACTIONS:
      return "its restart after a failure";
    default:
      return "setting " + std::to_string(level);
  }
}

bool configure(SC_HANDLE service) {
  SERVICE_DESCRIPTIONW description{const_cast<LPWSTR>(kServiceDescription)};
  // The service's token keeps only these; LocalService has the first by default.
  wchar_t privileges[] = L"SeSystemtimePrivilege\0SeChangeNotifyPrivilege\0";
  SERVICE_REQUIRED_PRIVILEGES_INFOW required{privileges};
  SERVICE_SID_INFO sid{SERVICE_SID_TYPE_UNRESTRICTED};
  SC_ACTION restart{SC_ACTION_RESTART, 5000};
  SERVICE_FAILURE_ACTIONSW failure{86400, nullptr, nullptr, 1, &restart};
  bool ok = true;
  for (const auto& [level, info] :
       {std::pair<DWORD, void*>{SERVICE_CONFIG_DESCRIPTION, &description},
        {SERVICE_CONFIG_REQUIRED_PRIVILEGES_INFO, &required},
        {SERVICE_CONFIG_SERVICE_SID_INFO, &sid},
        {SERVICE_CONFIG_FAILURE_ACTIONS, &failure}}) {
    if (!ChangeServiceConfig2W(service, level, info)) {
      say("kalvor-clockd: Windows did not give the service " + setting_name(level) + " (level " +
          std::to_string(level) + "): " + text_of(GetLastError()));
      ok = false;
    }
  }
  return ok;
}

}  // namespace

int run_as_service() {
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(service_name().c_str()), service_main},
                                  {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherW(table)) return 0;
  if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return -1;
  say("kalvor-clockd: " + text_of(GetLastError()));
  return 1;
}

int run_in_console(const std::wstring& pipe, const std::wstring& group) {
  static StandardErrorLog log;
  static const std::unique_ptr<ClockSetter> setter = make_system_clock_setter();
  auto* server =
      new PipeServer(pipe, group, *setter, &BootClock::now, log, ServerOptions{}, &held_rate());
  if (const Result opened = server->open(); !opened.ok) {
    say("cannot serve " + opened.reason);
    return 1;
  }
  the_server = server;
  SetConsoleCtrlHandler(on_console_control, TRUE);
  say("serving " + utf8_from_wide(pipe));
  int code = 0;
  {
    const IdleGiveBack idle([](const std::string& text, bool) { say(text); });
    code = server->run();
  }
  give_rate_back(say);
  if (code == 0) say("ending");
  return code;
}

int install_service() {
  std::array<wchar_t, 32768> path{};
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) {
    say("kalvor-clockd: cannot tell where this program is: " + text_of(GetLastError()));
    return kNotInstalled;
  }
  const std::wstring program(path.data(), length);
  int code = kInstalled;
  if (!make_group() || !add_installing_account()) worsen(code, kNotInGroup);
  if (!register_event_source(program)) worsen(code, kNotAllSettings);

  const SC_HANDLE manager =
      OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  if (manager == nullptr) {
    say("kalvor-clockd: cannot open the service manager: " + text_of(GetLastError()));
    return kNotInstalled;
  }
  const std::wstring command = L"\"" + program + L"\"";
  SC_HANDLE service = OpenServiceW(manager, service_name().c_str(), SERVICE_ALL_ACCESS);
  if (service != nullptr) {  // installed before: brought up to date
    if (!ChangeServiceConfigW(service, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                              SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                              L"NT AUTHORITY\\LocalService", L"", kServiceDisplayName)) {
      // It may still name another program, or another account.
      say("kalvor-clockd: cannot update the service: " + text_of(GetLastError()));
      worsen(code, kNotInstalled);
    }
  } else {
    service = CreateServiceW(manager, service_name().c_str(), kServiceDisplayName,
                             SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                             SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                             L"NT AUTHORITY\\LocalService", L"");
  }
  if (service == nullptr) {
    say("kalvor-clockd: cannot register the service: " + text_of(GetLastError()));
    CloseServiceHandle(manager);
    return kNotInstalled;
  }
  if (!configure(service)) worsen(code, kNotAllSettings);
  if (!StartServiceW(service, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
    say("kalvor-clockd: cannot start the service: " + text_of(GetLastError()));
    worsen(code, kNotStarted);
  } else if (wait_for_state(service, SERVICE_RUNNING) != SERVICE_RUNNING) {
    say("kalvor-clockd: the service did not start within " + std::to_string(kStartWaitMs / 1000) +
        " s (the Application event log may say why)");
    worsen(code, kNotStarted);
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return code;
}

int stop_service() {
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    say("kalvor-clockd: cannot open the service manager: " + text_of(GetLastError()));
    return kStillRunning;
  }
  int code = kWasNotRunning;
  if (const SC_HANDLE service =
          OpenServiceW(manager, service_name().c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS)) {
    code = stop_and_wait(service);
    CloseServiceHandle(service);
  } else if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
    say("kalvor-clockd: cannot open the service: " + text_of(GetLastError()));
    code = kStillRunning;
  }
  CloseServiceHandle(manager);
  return code;
}

int uninstall_service() {
  int code = 0;
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    say("kalvor-clockd: cannot open the service manager: " + text_of(GetLastError()));
    return 1;
  }
  if (const SC_HANDLE service = OpenServiceW(manager, service_name().c_str(),
                                             SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE)) {
    if (stop_and_wait(service) == kStillRunning) code = 1;
    if (!DeleteService(service) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
      say("kalvor-clockd: cannot delete the service: " + text_of(GetLastError()));
      code = 1;
    }
    CloseServiceHandle(service);
  } else if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
    say("kalvor-clockd: cannot open the service: " + text_of(GetLastError()));
    code = 1;
  }
  CloseServiceHandle(manager);
  const LSTATUS removed = RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEventSourceKey);
  if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) {
    say("kalvor-clockd: cannot remove the event log source: " + text_of(removed));
    code = 1;
  }
  return code;
}

}  // namespace kalvor::clockd
