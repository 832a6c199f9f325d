// kalvor-clockd's endpoint on Linux; see socket_server_linux.h.
#include "clockd/socket_server_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/clock_wire.h"
#include "platform/file_replace.h"

namespace kalvor::clockd {
namespace {

namespace chr = std::chrono;
using Steady = chr::steady_clock;

std::string errno_text(int error) { return std::generic_category().message(error); }

Result failure(const std::string& what, int error) {
  return Result::failure(what + ": " + errno_text(error));
}

bool address_of(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// Whether something accepts connections on the socket at `address`.
bool someone_listens(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return true;  // cannot tell: leave it alone
  const bool connected =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
      errno != ECONNREFUSED;
  ::close(probe);
  return connected;
}

struct Client {
  int fd = -1;
  std::string name;      // "uid 1000 pid 4242"
  std::string received;  // the request so far
  Steady::time_point deadline;
  Steady::time_point taken;  // when it was accepted
};

// How long a new client is sure of its place: no later client makes it make way before. A
// real client sends its request right after it connects; without this, silent clients that
// connect again as soon as they are dropped would drop each other in turn until they reached
// the newest real one.
constexpr chr::milliseconds kSureOfItsPlace{200};

std::string peer_name(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
    return "an unknown client";
  return "uid " + std::to_string(credentials.uid) + " pid " + std::to_string(credentials.pid);
}

int milliseconds_until(Steady::time_point when) {
  const auto left = chr::ceil<chr::milliseconds>(when - Steady::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

Result check_socket_folder(const std::string& path) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::absolute(path, error).parent_path();
  if (error) return failure(path, error.value());
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return failure(folder.string(), errno);
  if (!S_ISDIR(status.st_mode)) return failure(folder.string(), ENOTDIR);
  if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
    return Result::failure(folder.string() + ": " + std::string(kForeignSocketFolderText));
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Result::failure(folder.string() + ": " + std::string(kOpenSocketFolderText));
  }
  // Run as root, the whole way to the folder must be root's as well (file_replace.h).
  return check_path_owners(path);
}

Result listen_at(const std::string& path, std::optional<gid_t> group, int& listener) {
  sockaddr_un address{};
  if (!address_of(path, address)) return failure(path, ENAMETOOLONG);
  if (Result folder = check_socket_folder(path); !folder.ok) return folder;
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) return Result::failure(path + ": exists and is no socket");
    if (someone_listens(address)) return Result::failure(path + ": another program serves it");
    if (::unlink(path.c_str()) != 0) return failure(path, errno);
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure("socket", errno);
  // Made 0660 at once (the mode of a socket's name cannot be set through its descriptor); the
  // group follows, by its name, which in a folder that nobody else may write stays ours.
  const mode_t mask = ::umask(0117);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bind_error = errno;
  ::umask(mask);
  if (bound != 0) {
    ::close(fd);
    return failure(path, bind_error);
  }
  if ((group && ::fchownat(AT_FDCWD, path.c_str(), static_cast<uid_t>(-1), *group,
                           AT_SYMLINK_NOFOLLOW) != 0) ||
      ::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return failure(path, error);
  }
  listener = fd;
  return Result::success();
}

SocketServer::SocketServer(int listener, ClockSetter& setter, std::function<Moment()> now,
                           ServerLog& log, ServerOptions options, ClockRate* rate)
    : listener_(listener),
      now_(now),
      log_(log),
      options_(options),
      clock_(setter, rate, std::move(now)) {
  ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

SocketServer::~SocketServer() {
  for (const int fd : {listener_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void SocketServer::stop() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], &byte, 1);
}

int SocketServer::run() {
  if (wake_[0] < 0) {
    log_.problem("cannot make the stop pipe: " + errno_text(errno));
    return 1;
  }
  std::vector<Client> clients;  // in the order they were taken: the first is held longest
  Steady::time_point idle_since = Steady::now();
  const auto end = [&](std::size_t i) {
    ::close(clients[i].fd);
    clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
    idle_since = Steady::now();
  };
  const auto drop = [&](std::size_t i, const std::string& why) {
    log_.dropped(clients[i].name, why);
    end(i);
  };
  // Takes what client i has sent; a whole request is served and answered at once. False when
  // the client is gone (served, dropped or closed).
  const auto receive = [&](std::size_t i) -> bool {
    Client& client = clients[i];
    // A request's first bytes say its version, and so how many bytes it has in all.
    char buffer[wire::kMostRequestSize];
    const std::size_t wanted = wire::request_size(client.received);
    const ssize_t got = ::recv(client.fd, buffer, wanted - client.received.size(), 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (got <= 0) {
      drop(i, client.received.empty() ? "closed without a request"
                                      : "closed in the middle of its request");
      return false;
    }
    client.received.append(buffer, static_cast<std::size_t>(got));
    if (!wire::could_be_request(client.received)) {
      drop(i, "sent something that is no request");
      return false;
    }
    if (client.received.size() < wire::request_size(client.received)) return true;
    const std::optional<Served> served = serve_request(client.received, clock_, now_);
    if (!served) {
      drop(i, "sent something that is no request");
      return false;
    }
    log_.served(client.name, *served);
    // A whole answer fits the socket's buffer; a client that cannot take it loses it.
    [[maybe_unused]] const ssize_t sent = ::send(
        client.fd, served->answer.data(), served->answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    end(i);
    return false;
  };

  for (;;) {
    // The stop pipe, the listener (always: a new client is never kept waiting), every client.
    std::vector<pollfd> polled;
    polled.push_back({wake_[0], POLLIN, 0});
    polled.push_back({listener_, POLLIN, 0});
    for (const Client& client : clients) polled.push_back({client.fd, POLLIN, 0});
    int timeout = -1;
    for (const Client& client : clients) {
      const int left = milliseconds_until(client.deadline);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }
    if (clients.empty() && options_.idle_exit) {
      if (Steady::now() - idle_since >= *options_.idle_exit) return 0;
      timeout = milliseconds_until(idle_since + *options_.idle_exit);
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) {
      log_.problem("poll: " + errno_text(errno));
      return 1;
    }
    if (polled[0].revents != 0) return 0;

    // Bytes from the clients; a client is done after its first request.
    for (std::size_t i = clients.size(); i-- > 0;) {
      if (polled[2 + i].revents != 0) receive(i);
    }

    const Steady::time_point now = Steady::now();
    for (std::size_t i = clients.size(); i-- > 0;) {
      if (now >= clients[i].deadline) drop(i, "sent no whole request in time");
    }

    // New clients, at most max_clients of them before the others are looked at again. Each is
    // read at once (its request is usually there); one that has to wait for room makes it: the
    // client held longest, which has sent no whole request yet, is dropped.
    if (polled[1].revents != 0) {
      for (int taken = 0; taken < options_.max_clients; ++taken) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EAGAIN || errno == ECONNABORTED || errno == EINTR) break;
          log_.problem("accept: " + errno_text(errno));
          std::this_thread::sleep_for(chr::milliseconds{100});  // out of descriptors: let some go
          break;
        }
        const Steady::time_point taken_at = Steady::now();
        clients.push_back({fd, peer_name(fd), {}, taken_at + options_.message_deadline, taken_at});
        // Read at once: a real client's request is usually there, and it is served and gone.
        if (!receive(clients.size() - 1)) continue;
        if (static_cast<int>(clients.size()) <= options_.max_clients) continue;
        // No room: the one held longest makes way, once it has had its time; else the new one.
        if (taken_at - clients[0].taken >= kSureOfItsPlace) {
          drop(0, "sent no whole request before another client came");
        } else {
          drop(clients.size() - 1, "no room: every place was taken a moment ago");
        }
      }
    }
  }
}

}  // namespace kalvor::clockd
