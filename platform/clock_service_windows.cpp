// The clock service's client on Windows: one connection to its named pipe per reading, opened
// at identification level only (the server may learn who we are, never act as us), with
// overlapped I/O so that no step waits beyond kClockServiceWait. At the default pipe the
// server must be the process the service manager runs as the service.
#include <windows.h>

#include <cwctype>

#include "platform/clock_service.h"
#include "platform/clock_wire.h"
#include "platform/text_windows.h"

namespace kalvor {
namespace {

namespace chr = std::chrono;
using Deadline = chr::steady_clock::time_point;

constexpr const wchar_t* kDefaultPipe = L"\\\\.\\pipe\\kalvor-clock";
constexpr const char* kNotTheService =
    "the clock service's pipe is held by another program (the service is not running)";

// What the client asks of the pipe: read and write its data, read its attributes (the
// server's process id). Not GENERIC_WRITE, which would include creating pipe instances.
constexpr DWORD kClientAccess =
    FILE_READ_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

Result system_failure(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:  // no such pipe: the service is not running
      return Result::failure(system_error_text(error), Failure::NotListening);
    case ERROR_ACCESS_DENIED:
      return Result::failure(system_error_text(error), Failure::NotPermitted);
    default:
      return Result::failure(system_error_text(error));
  }
}

Result busy() { return Result::failure(kClockServiceBusy, Failure::Busy); }

DWORD milliseconds_left(Deadline deadline) {
  const auto left = chr::ceil<chr::milliseconds>(deadline - chr::steady_clock::now()).count();
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

std::wstring pipe_name(const std::string& endpoint) {
  std::wstring name = wide_from_utf8(endpoint);
  if (name.starts_with(L"\\\\")) return name;
  return L"\\\\.\\pipe\\" + name;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE handle) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// The process id of the running service, 0 when it is not installed or not running.
DWORD service_process_id() {
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return 0;
  DWORD process = 0;
  const std::wstring name = wide_from_utf8(kClockServiceName);
  if (const SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS)) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                             sizeof status, &needed) &&
        status.dwCurrentState == SERVICE_RUNNING) {
      process = status.dwProcessId;
    }
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return process;
}

// Opens the pipe, waiting while all its instances are busy; the handle or the failure.
Result open_pipe(const std::wstring& name, Handle& pipe, Deadline deadline) {
  for (;;) {
    pipe.reset(CreateFileW(name.c_str(), kClientAccess, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr));
    if (pipe.valid()) return Result::success();
    const DWORD error = GetLastError();
    if (error != ERROR_PIPE_BUSY) return system_failure(error);
    const DWORD left = milliseconds_left(deadline);
    if (left == 0) return busy();
    // Returns when an instance is free or the time is up (or at once where the system does
    // not wait): a short pause keeps a failing wait from spinning.
    if (!WaitNamedPipeW(name.c_str(), left)) Sleep(1);
  }
}

// One overlapped read or write, completed within the deadline; the bytes moved or a failure.
Result transfer(HANDLE pipe, bool write, void* buffer, DWORD size, DWORD& moved,
                Deadline deadline) {
  OVERLAPPED overlapped{};
  Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return system_failure(GetLastError());
  overlapped.hEvent = event.get();
  const BOOL done = write ? WriteFile(pipe, buffer, size, nullptr, &overlapped)
                          : ReadFile(pipe, buffer, size, nullptr, &overlapped);
  if (!done && GetLastError() != ERROR_IO_PENDING) return system_failure(GetLastError());
  if (!done && WaitForSingleObject(event.get(), milliseconds_left(deadline)) != WAIT_OBJECT_0) {
    CancelIoEx(pipe, &overlapped);
    GetOverlappedResult(pipe, &overlapped, &moved, TRUE);  // the buffer is ours again
    return busy();
  }
  if (!GetOverlappedResult(pipe, &overlapped, &moved, FALSE)) {
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
      return Result::failure(wire::kClosedEarlyText);
    }
    if (error != ERROR_MORE_DATA) return system_failure(error);
  }
  return Result::success();
}

Result send_all(HANDLE pipe, std::string_view given, Deadline deadline) {
  std::string bytes(given);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD moved = 0;
    if (Result r = transfer(pipe, true, bytes.data() + done,
                            static_cast<DWORD>(bytes.size() - done), moved, deadline);
        !r.ok) {
      return r;
    }
    done += moved;
  }
  return Result::success();
}

Result receive(HANDLE pipe, std::string& into, std::size_t size, Deadline deadline) {
  while (into.size() < size) {
    char buffer[wire::kMaxAnswerSize];
    DWORD moved = 0;
    if (Result r =
            transfer(pipe, false, buffer, static_cast<DWORD>(size - into.size()), moved, deadline);
        !r.ok) {
      return r;
    }
    if (moved == 0) return Result::failure(wire::kClosedEarlyText);
    into.append(buffer, moved);
  }
  return Result::success();
}

}  // namespace

std::string default_clock_service_endpoint() { return utf8_from_wide(kDefaultPipe); }

Result ClockServiceSink::take(const Reading& reading) {
  const Deadline deadline = chr::steady_clock::now() + kClockServiceWait;
  const std::wstring name = pipe_name(endpoint_);
  Handle pipe;
  if (Result opened = open_pipe(name, pipe, deadline); !opened.ok) return opened;
  if (same_name(name, kDefaultPipe)) {
    ULONG server = 0;
    const DWORD service = service_process_id();
    if (!GetNamedPipeServerProcessId(pipe.get(), &server) || service == 0 || server != service) {
      return Result::failure(kNotTheService);
    }
  }
  return exchange(
      reading, [&](std::string_view bytes) { return send_all(pipe.get(), bytes, deadline); },
      [&](std::string& into, std::size_t size) {
        return receive(pipe.get(), into, size, deadline);
      });
}

}  // namespace kalvor
