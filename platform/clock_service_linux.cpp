// The clock service's client on Linux: one connection to its Unix stream socket per reading,
// without blocking beyond kClockServiceWait (a full backlog is retried until then).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/clock_service.h"
#include "platform/clock_wire.h"
#include "platform/local_socket_linux.h"

namespace kalvor {
namespace {

namespace chr = std::chrono;
using Deadline = chr::steady_clock::time_point;

Result busy() { return Result::failure(kClockServiceBusy, Failure::Busy); }

int milliseconds_left(Deadline deadline) {
  const auto left = chr::ceil<chr::milliseconds>(deadline - chr::steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Connects, retrying while the listener's backlog is full; success or the failure to report.
Result connect_until(const Descriptor& socket, const std::string& path, Deadline deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path)
    return local_door_failure(ENAMETOOLONG);
  std::memcpy(address.sun_path, path.data(), path.size());
  for (;;) {
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return Result::success();
    }
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN) return local_door_failure(error);
    if (milliseconds_left(deadline) == 0) return busy();
    std::this_thread::sleep_for(chr::milliseconds{2});
  }
}

// Waits for `events` on the socket until the deadline; false when the time ran out.
bool wait_for(const Descriptor& socket, short events, Deadline deadline) {
  for (;;) {
    pollfd entry{socket.fd(), events, 0};
    const int ready = ::poll(&entry, 1, milliseconds_left(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

Result send_all(const Descriptor& socket, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (errno == EAGAIN) {
      if (!wait_for(socket, POLLOUT, deadline)) return busy();
    } else if (errno != EINTR) {
      return local_door_failure(errno);
    }
  }
  return Result::success();
}

// Reads until `into` holds `size` bytes.
Result receive(const Descriptor& socket, std::string& into, std::size_t size, Deadline deadline) {
  while (into.size() < size) {
    char buffer[wire::kMaxAnswerSize];
    const ssize_t got = ::recv(socket.fd(), buffer, size - into.size(), 0);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return Result::failure(wire::kClosedEarlyText);
    } else if (errno == EAGAIN) {
      if (!wait_for(socket, POLLIN, deadline)) return busy();
    } else if (errno != EINTR) {
      return local_door_failure(errno);
    }
  }
  return Result::success();
}

}  // namespace

std::string default_clock_service_endpoint() { return "/run/kalvor/clock.sock"; }

Result ClockServiceSink::take(const Reading& reading) {
  const Deadline deadline = chr::steady_clock::now() + kClockServiceWait;
  const Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.fd() < 0) return local_door_failure(errno);
  if (Result connected = connect_until(socket, endpoint_, deadline); !connected.ok)
    return connected;
  return exchange(
      reading, [&](std::string_view bytes) { return send_all(socket, bytes, deadline); },
      [&](std::string& into, std::size_t size) { return receive(socket, into, size, deadline); });
}

}  // namespace kalvor
