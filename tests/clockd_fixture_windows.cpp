// The clock service in a test, on Windows: the pipe server on a pipe named for this process.
#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "clockd/pipe_server_windows.h"
#include "clockd_fixture.h"
#include "platform/text_windows.h"

namespace kalvor::testing {

struct TestClockService::State {
  std::string endpoint;
  RecordingServerLog log;
  std::unique_ptr<clockd::PipeServer> server;
  std::thread thread;
};

TestClockService::TestClockService(ClockSetter& setter, std::function<Moment()> now,
                                   clockd::ServerOptions options, std::string endpoint)
    : state_(std::make_unique<State>()) {
  state_->endpoint = endpoint.empty() ? fresh_endpoint() : std::move(endpoint);
  state_->server = std::make_unique<clockd::PipeServer>(
      wide_from_utf8(state_->endpoint), L"", setter, std::move(now), state_->log, options);
  const Result opened = state_->server->open();
  if (!opened.ok) throw std::runtime_error(opened.reason);
  state_->thread = std::thread([this] { state_->server->run(); });
}

TestClockService::~TestClockService() {
  state_->server->stop();
  state_->thread.join();
}

const std::string& TestClockService::endpoint() const { return state_->endpoint; }

std::vector<std::string> TestClockService::log() const { return state_->log.lines(); }

std::string fresh_endpoint() {
  static std::atomic<int> count{0};
  return "\\\\.\\pipe\\kalvor-clockd-test-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++count);
}

std::string this_client_prefix() { return "pid " + std::to_string(GetCurrentProcessId()); }

struct RawConnection::State {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool closed = false;

  // One overlapped call, waited for up to `wait`; the bytes moved, or -1 when it failed (the
  // error in GetLastError) or ran out of time (ERROR_TIMEOUT).
  template <typename Call>
  long long complete(Call call, std::chrono::milliseconds wait) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ResetEvent(event);
    if (!call(&overlapped) && GetLastError() != ERROR_IO_PENDING) return -1;
    if (WaitForSingleObject(event, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &overlapped);
      DWORD ignored = 0;
      GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
      SetLastError(ERROR_TIMEOUT);
      return -1;
    }
    DWORD moved = 0;
    if (!GetOverlappedResult(pipe, &overlapped, &moved, FALSE)) return -1;
    return moved;
  }
};

RawConnection::RawConnection(const std::string& endpoint) : state_(std::make_unique<State>()) {
  const std::wstring name = wide_from_utf8(endpoint);
  for (int attempt = 0; attempt < 50 && state_->pipe == INVALID_HANDLE_VALUE; ++attempt) {
    state_->pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (state_->pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY)
      WaitNamedPipeW(name.c_str(), 100);
  }
}

RawConnection::~RawConnection() {
  if (state_->pipe != INVALID_HANDLE_VALUE) CloseHandle(state_->pipe);
  CloseHandle(state_->event);
}

bool RawConnection::connected() const { return state_->pipe != INVALID_HANDLE_VALUE; }

bool RawConnection::send(std::string_view bytes) {
  const long long moved = state_->complete(
      [&](OVERLAPPED* o) {
        return WriteFile(state_->pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, o);
      },
      std::chrono::milliseconds{2000});
  return moved == static_cast<long long>(bytes.size());
}

void RawConnection::finish_sending() {
  CloseHandle(state_->pipe);
  state_->pipe = INVALID_HANDLE_VALUE;
  state_->closed = true;
}

std::optional<std::string> RawConnection::read_until_closed(std::chrono::milliseconds wait) {
  if (state_->closed) return std::string();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string got;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    char buffer[2048];
    const long long moved = state_->complete(
        [&](OVERLAPPED* o) { return ReadFile(state_->pipe, buffer, sizeof buffer, nullptr, o); },
        left);
    if (moved < 0) {
      if (GetLastError() == ERROR_TIMEOUT) return std::nullopt;
      return got;  // broken or disconnected: the service closed it
    }
    got.append(buffer, static_cast<std::size_t>(moved));
  }
}

}  // namespace kalvor::testing
