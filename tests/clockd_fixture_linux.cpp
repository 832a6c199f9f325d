// The clock service in a test, on Linux: the socket server on a socket in a scratch folder.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "clockd/socket_server_linux.h"
#include "clockd_fixture.h"

namespace kalvor::testing {

struct TestClockService::State {
  std::string endpoint;
  RecordingServerLog log;
  std::unique_ptr<clockd::SocketServer> server;
  std::thread thread;
};

TestClockService::TestClockService(ClockSetter& setter, std::function<Moment()> now,
                                   clockd::ServerOptions options, std::string endpoint)
    : state_(std::make_unique<State>()) {
  state_->endpoint = endpoint.empty() ? fresh_endpoint() : std::move(endpoint);
  int listener = -1;
  const Result made = clockd::listen_at(state_->endpoint, std::nullopt, listener);
  if (!made.ok) throw std::runtime_error(made.reason);
  state_->server = std::make_unique<clockd::SocketServer>(listener, setter, std::move(now),
                                                          state_->log, options);
  state_->thread = std::thread([this] { state_->server->run(); });
}

TestClockService::~TestClockService() {
  state_->server->stop();
  state_->thread.join();
  ::unlink(state_->endpoint.c_str());
}

const std::string& TestClockService::endpoint() const { return state_->endpoint; }

std::vector<std::string> TestClockService::log() const { return state_->log.lines(); }

// The sockets' folder, this process's own (a shared one such as /tmp is refused): made at
// the first endpoint, removed when the process ends.
class EndpointFolder {
 public:
  EndpointFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("kalvor-clockd-test-" + std::to_string(::getpid()))) {
    std::filesystem::create_directory(path_);
    std::filesystem::permissions(path_, std::filesystem::perms(0755));
  }
  ~EndpointFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string fresh_endpoint() {
  static const EndpointFolder folder;
  static std::atomic<int> count{0};
  return (folder.path() / (std::to_string(++count) + ".sock")).string();
}

std::string this_client_prefix() {
  return "uid " + std::to_string(::getuid()) + " pid " + std::to_string(::getpid());
}

struct RawConnection::State {
  int fd = -1;
};

RawConnection::RawConnection(const std::string& endpoint) : state_(std::make_unique<State>()) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
  state_->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(state_->fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(state_->fd);
    state_->fd = -1;
  }
}

RawConnection::~RawConnection() {
  if (state_->fd >= 0) ::close(state_->fd);
}

bool RawConnection::connected() const { return state_->fd >= 0; }

bool RawConnection::send(std::string_view bytes) {
  return ::send(state_->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

void RawConnection::finish_sending() { ::shutdown(state_->fd, SHUT_WR); }

std::optional<std::string> RawConnection::read_until_closed(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string got;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{state_->fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
      return std::nullopt;
    char buffer[2048];
    const ssize_t n = ::recv(state_->fd, buffer, sizeof buffer, 0);
    if (n <= 0) return got;  // closed (or reset) by the service
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace kalvor::testing
