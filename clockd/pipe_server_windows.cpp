// kalvor-clockd's endpoint on Windows; see pipe_server_windows.h. Each instance of the pipe walks
// through: waiting for a client, reading its request (within the deadline), writing the
// answer, and waiting for the client to close (so that the answer is not thrown away by the
// disconnect), then it waits for the next client. One instance always waits for a client: when
// the last one is taken, the client held longest makes way (server.h).
#include "clockd/pipe_server_windows.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <array>
#include <vector>

#include "platform/clock_wire.h"
#include "platform/text_windows.h"

namespace kalvor::clockd {
namespace {

namespace chr = std::chrono;
using Steady = chr::steady_clock;

constexpr DWORD kPipeBuffer = 4096;  // bytes each way: a request and a whole answer fit
// What the group's members may do with the pipe: read and write its data, read its attributes
// and its security, wait on it. Not FILE_CREATE_PIPE_INSTANCE (within GENERIC_WRITE): members
// cannot serve the pipe themselves.
constexpr const wchar_t* kClientRights = L"0x120083";

std::string text_of(DWORD error) { return system_error_text(error); }

// The string form of a SID, or "" when it cannot be had.
std::wstring sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring result(text);
  LocalFree(text);
  return result;
}

// The account this process runs as, as a SID string.
std::wstring own_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::array<BYTE, 256> buffer{};
  DWORD size = 0;
  std::wstring result;
  if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                          &size)) {
    result = sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  }
  CloseHandle(token);
  return result;
}

// The SID string of a local group, or "" when the system knows no such group.
std::wstring group_sid(const std::wstring& group) {
  if (group.empty()) return {};
  std::array<BYTE, SECURITY_MAX_SID_SIZE> sid{};
  DWORD sid_size = static_cast<DWORD>(sid.size());
  std::array<wchar_t, 256> domain{};
  DWORD domain_size = static_cast<DWORD>(domain.size());
  SID_NAME_USE use{};
  if (!LookupAccountNameW(nullptr, group.c_str(), sid.data(), &sid_size, domain.data(),
                          &domain_size, &use) ||
      (use != SidTypeAlias && use != SidTypeGroup && use != SidTypeWellKnownGroup)) {
    return {};
  }
  return sid_text(sid.data());
}

// "<domain>\<name>" of the account that `token` stands for; "" when unknown.
std::string account_of(HANDLE token) {
  std::array<BYTE, 256> buffer{};
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()),
                           &size))
    return {};
  std::array<wchar_t, 256> name{}, domain{};
  DWORD name_size = static_cast<DWORD>(name.size()),
        domain_size = static_cast<DWORD>(domain.size());
  SID_NAME_USE use{};
  if (!LookupAccountSidW(nullptr, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                         name.data(), &name_size, domain.data(), &domain_size, &use)) {
    return {};
  }
  return utf8_from_wide(std::wstring(domain.data()) + L"\\" + name.data());
}

enum class Step { Idle, Connecting, Reading, Writing, Draining };

struct Instance {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;  // manual reset, signalled when the pending operation completes
  OVERLAPPED overlapped{};
  Step step = Step::Idle;
  bool connected_at_once = false;  // Connecting: the client was there before ConnectNamedPipe
  Steady::time_point deadline{};
  std::string client;
  std::string received;
  std::string answer;
  std::size_t written = 0;
  std::array<char, wire::kMaxAnswerSize> buffer{};
};

}  // namespace

struct PipeServer::State {
  std::wstring name, group;
  ServiceClock clock;  // steps and slews for every client
  std::function<Moment()> now;
  ServerLog& log;
  ServerOptions options;
  HANDLE stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<Instance> instances;
  PSECURITY_DESCRIPTOR security = nullptr;
  Steady::time_point idle_since = Steady::now();

  State(std::wstring n, std::wstring g, ClockSetter& s, std::function<Moment()> clock_now,
        ServerLog& l, ServerOptions o, ClockRate* rate)
      : name(std::move(n)),
        group(std::move(g)),
        clock(s, rate, clock_now),
        now(std::move(clock_now)),
        log(l),
        options(o) {}

  ~State() {
    for (Instance& instance : instances) {
      if (instance.pipe != INVALID_HANDLE_VALUE) {
        CancelIoEx(instance.pipe, nullptr);
        if (instance.step != Step::Idle) {
          DWORD moved = 0;
          GetOverlappedResult(instance.pipe, &instance.overlapped, &moved, TRUE);
        }
        CloseHandle(instance.pipe);
      }
      if (instance.event != nullptr) CloseHandle(instance.event);
    }
    if (security != nullptr) LocalFree(security);
    if (stop_event != nullptr) CloseHandle(stop_event);
  }

  Result create_instance(Instance& instance, bool first) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
    const DWORD open_mode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD pipe_mode =
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    instance.pipe = CreateNamedPipeW(name.c_str(), open_mode, pipe_mode,
                                     static_cast<DWORD>(options.max_clients), kPipeBuffer,
                                     kPipeBuffer, 0, &attributes);
    if (instance.pipe == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // Windows refuses a first instance of a name in use as access denied; Wine says the
      // instances of that name are all busy.
      if (first && (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY)) {
        return Result::failure(utf8_from_wide(name) + ": another program holds this pipe");
      }
      return Result::failure(utf8_from_wide(name) + ": " + text_of(error));
    }
    instance.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return Result::success();
  }

  // Starts an overlapped call on the instance; false (after dropping the client) when it failed
  // at once.
  template <typename Call>
  bool start(Instance& instance, Step step, Call call) {
    instance.overlapped = {};
    instance.overlapped.hEvent = instance.event;
    ResetEvent(instance.event);
    instance.step = step;
    instance.connected_at_once = false;
    if (call() || GetLastError() == ERROR_IO_PENDING) return true;
    const DWORD error = GetLastError();
    if (step == Step::Connecting && (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA)) {
      // A client came before the call (and may have gone again, leaving what it sent): no
      // operation is pending, the event says so, and reading tells the rest.
      instance.connected_at_once = true;
      SetEvent(instance.event);
      return true;
    }
    instance.step = Step::Idle;
    switch (step) {
      case Step::Connecting:
        return false;
      case Step::Reading:
        end_client(instance, error != ERROR_BROKEN_PIPE && error != ERROR_PIPE_NOT_CONNECTED
                                 ? "failed: " + text_of(error)
                             : instance.received.empty() ? "closed without a request"
                                                         : "closed in the middle of its request");
        return false;
      default:  // gone before its answer, or after it: nothing more to do
        end_client(instance, {});
        return false;
    }
  }

  void listen(Instance& instance) {
    instance.client.clear();
    instance.received.clear();
    instance.answer.clear();
    instance.written = 0;
    if (!start(instance, Step::Connecting,
               [&] { return ConnectNamedPipe(instance.pipe, &instance.overlapped); })) {
      log.problem(utf8_from_wide(name) + ": cannot wait for clients: " + text_of(GetLastError()));
    }
  }

  void read_more(Instance& instance) {
    const DWORD wanted =
        static_cast<DWORD>(wire::request_size(instance.received) - instance.received.size());
    start(instance, Step::Reading, [&] {
      return ReadFile(instance.pipe, instance.buffer.data(), wanted, nullptr, &instance.overlapped);
    });
  }

  void write_more(Instance& instance) {
    const DWORD left = static_cast<DWORD>(instance.answer.size() - instance.written);
    start(instance, Step::Writing, [&] {
      return WriteFile(instance.pipe, instance.answer.data() + instance.written, left, nullptr,
                       &instance.overlapped);
    });
  }

  void wait_for_close(Instance& instance) {
    start(instance, Step::Draining, [&] {
      return ReadFile(instance.pipe, instance.buffer.data(), 1, nullptr, &instance.overlapped);
    });
  }

  // The connection ends (with a word in the log when `dropped` says why) and the instance waits
  // for the next client.
  void end_client(Instance& instance, const std::string& dropped) {
    if (!dropped.empty()) log.dropped(instance.client, dropped);
    DisconnectNamedPipe(instance.pipe);
    idle_since = Steady::now();
    listen(instance);
  }

  // The client's process id, as soon as it is connected.
  std::string process_of(Instance& instance) {
    ULONG process = 0;
    return GetNamedPipeClientProcessId(instance.pipe, &process) ? "pid " + std::to_string(process)
                                                                : std::string("an unknown client");
  }

  // The client's account, from its token at identification level (once it has sent bytes).
  std::string account_of_client(Instance& instance) {
    std::string account;
    if (ImpersonateNamedPipeClient(instance.pipe)) {
      HANDLE token = nullptr;
      if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        account = account_of(token);
        CloseHandle(token);
      }
      RevertToSelf();
    }
    return account;
  }

  // The pending operation of the instance has completed.
  void complete(Instance& instance) {
    DWORD moved = 0;
    const bool ok = instance.connected_at_once ||
                    GetOverlappedResult(instance.pipe, &instance.overlapped, &moved, FALSE);
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    instance.connected_at_once = false;
    switch (instance.step) {
      case Step::Connecting:
        if (!ok && error != ERROR_PIPE_CONNECTED) {
          end_client(instance, {});
          return;
        }
        instance.deadline = Steady::now() + options.message_deadline;
        instance.client = process_of(instance);
        read_more(instance);
        return;
      case Step::Reading: {
        if (!ok) {
          end_client(instance, instance.received.empty() ? "closed without a request"
                                                         : "closed in the middle of its request");
          return;
        }
        if (moved == 0) {
          read_more(instance);
          return;
        }
        if (instance.received.empty()) {
          if (const std::string account = account_of_client(instance); !account.empty()) {
            instance.client += " " + account;
          }
        }
        instance.received.append(instance.buffer.data(), moved);
        if (!wire::could_be_request(instance.received)) {
          end_client(instance, "sent something that is no request");
          return;
        }
        if (instance.received.size() < wire::request_size(instance.received)) {
          read_more(instance);
          return;
        }
        const std::optional<Served> served = serve_request(instance.received, clock, now);
        if (!served) {
          end_client(instance, "sent something that is no request");
          return;
        }
        log.served(instance.client, *served);
        instance.answer = served->answer;
        instance.written = 0;
        write_more(instance);
        return;
      }
      case Step::Writing:
        if (!ok) {
          end_client(instance, {});  // gone before its answer: nothing more to do
          return;
        }
        instance.written += moved;
        if (instance.written < instance.answer.size()) {
          write_more(instance);
        } else {
          wait_for_close(instance);
        }
        return;
      case Step::Draining:
        end_client(instance, {});  // closed (or sent more, which nobody reads)
        return;
      case Step::Idle:
        return;
    }
  }

  // The connection ends before its time (its deadline has passed, or it makes way): its
  // pending call is cancelled; `why` goes to the log when it has sent no whole request.
  void expire(Instance& instance, const std::string& why) {
    CancelIoEx(instance.pipe, &instance.overlapped);
    DWORD moved = 0;
    GetOverlappedResult(instance.pipe, &instance.overlapped, &moved, TRUE);
    end_client(instance, instance.step == Step::Reading ? why : std::string());
  }

  bool busy(const Instance& instance) const {
    return instance.step != Step::Idle && instance.step != Step::Connecting;
  }

  // When no instance waits for a client, the next would find the pipe busy: the client held
  // longest that has sent no whole request (else the one held longest) makes way.
  void keep_one_waiting() {
    Instance* oldest = nullptr;
    for (Instance& instance : instances) {
      if (instance.step == Step::Connecting) return;
      if (!busy(instance)) continue;
      const bool reading = instance.step == Step::Reading;
      if (oldest == nullptr || reading > (oldest->step == Step::Reading) ||
          (reading == (oldest->step == Step::Reading) && instance.deadline < oldest->deadline)) {
        oldest = &instance;
      }
    }
    if (oldest != nullptr) expire(*oldest, "sent no whole request before another client came");
  }
};

PipeServer::PipeServer(std::wstring name, std::wstring group, ClockSetter& setter,
                       std::function<Moment()> now, ServerLog& log, ServerOptions options,
                       ClockRate* rate)
    : state_(std::make_unique<State>(std::move(name), std::move(group), setter, std::move(now), log,
                                     options, rate)) {}

PipeServer::~PipeServer() = default;

Result PipeServer::open() {
  State& s = *state_;
  if (s.stop_event == nullptr) return Result::failure("CreateEvent: " + text_of(GetLastError()));
  const std::wstring self = own_sid();
  if (self.empty()) return Result::failure("the service's own account: " + text_of(GetLastError()));
  std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + self + L")";
  if (const std::wstring members = group_sid(s.group); !members.empty()) {
    sddl += L"(A;;" + std::wstring(kClientRights) + L";;;" + members + L")";
  } else if (!s.group.empty()) {
    s.log.problem("no local group \"" + utf8_from_wide(s.group) +
                  "\": only SYSTEM, Administrators and the service's own account may connect");
  }
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &s.security, nullptr)) {
    return Result::failure("the pipe's access rules: " + text_of(GetLastError()));
  }
  s.instances.resize(static_cast<std::size_t>(s.options.max_clients));
  for (std::size_t i = 0; i < s.instances.size(); ++i) {
    if (Result made = s.create_instance(s.instances[i], i == 0); !made.ok) return made;
  }
  return Result::success();
}

void PipeServer::stop() { SetEvent(state_->stop_event); }

int PipeServer::run() {
  State& s = *state_;
  for (Instance& instance : s.instances) s.listen(instance);
  std::vector<HANDLE> waits;
  for (;;) {
    waits.assign({s.stop_event});
    for (const Instance& instance : s.instances) waits.push_back(instance.event);
    // The nearest deadline of a connection, or the end of the idle time.
    DWORD timeout = INFINITE;
    bool anyone = false;
    for (const Instance& instance : s.instances) {
      if (!s.busy(instance)) continue;
      anyone = true;
      const auto left = chr::ceil<chr::milliseconds>(instance.deadline - Steady::now()).count();
      timeout =
          std::min<DWORD>(timeout, static_cast<DWORD>(std::clamp<long long>(left, 0, 60'000)));
    }
    if (!anyone && s.options.idle_exit) {
      const auto left =
          chr::ceil<chr::milliseconds>(s.idle_since + *s.options.idle_exit - Steady::now()).count();
      if (left <= 0) return 0;
      timeout = std::min<DWORD>(timeout, static_cast<DWORD>(std::min<long long>(left, 60'000)));
    }
    const DWORD woken =
        WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeout);
    if (woken == WAIT_OBJECT_0) return 0;
    if (woken == WAIT_FAILED) {
      s.log.problem("WaitForMultipleObjects: " + text_of(GetLastError()));
      return 1;
    }
    // Every instance whose call has completed, not only the one that woke the wait.
    for (Instance& instance : s.instances) {
      if (instance.step != Step::Idle && WaitForSingleObject(instance.event, 0) == WAIT_OBJECT_0) {
        s.complete(instance);
      }
    }
    const Steady::time_point now = Steady::now();
    for (Instance& instance : s.instances) {
      if (s.busy(instance) && now >= instance.deadline)
        s.expire(instance, "sent no whole request in time");
    }
    s.keep_one_waiting();
  }
}

}  // namespace kalvor::clockd
