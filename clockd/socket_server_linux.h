#pragma once
// kalvor-clockd's endpoint on Linux: a Unix stream socket served by one poll loop (server.h
// for its bounds). Each client is named by its credentials (SO_PEERCRED: uid and pid).
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "clockd/server.h"
#include "platform/clock.h"
#include "platform/clock_rate.h"
#include "platform/result.h"

namespace kalvor::clockd {

// A listening Unix stream socket at `path`, mode 0660, group `group` when given (else the
// caller's); its descriptor in `listener`. A socket left at `path` by a service that has gone
// (nobody listens) is replaced; anything else there is refused. So is a folder in which
// another user could swap the socket (check_socket_folder).
Result listen_at(const std::string& path, std::optional<gid_t> group, int& listener);

// Whether the socket `path` may be made in its folder: the folder must belong to root or to
// this process's user and be writable by its owner alone, and run as root the whole way to it
// must be root's (platform/file_replace.h, check_path_owners). Else why not, naming the folder:
// "<folder>: <one of the texts below>".
Result check_socket_folder(const std::string& path);

inline constexpr std::string_view kForeignSocketFolderText =
    "folder of another user, who could swap the socket: not served";
inline constexpr std::string_view kOpenSocketFolderText =
    "folder that others may write, who could swap the socket: not served (make it writable by root alone)";

class SocketServer {
 public:
  // Serves the listening socket `listener`, which it takes over (a nonblocking copy is not
  // needed: it is made nonblocking here). `now` reads the boot clock. `rate` (may be null: a
  // slewing request is then refused) steers the clock for slewing requests.
  SocketServer(int listener, ClockSetter& setter, std::function<Moment()> now, ServerLog& log,
               ServerOptions options = {}, ClockRate* rate = nullptr);
  ~SocketServer();
  SocketServer(const SocketServer&) = delete;
  SocketServer& operator=(const SocketServer&) = delete;

  // Serves until stop() or until the idle time has passed: 0; 1 when the endpoint failed.
  int run();
  // Ends run() soon; safe from any thread and from a signal handler.
  void stop();

 private:
  int listener_;
  int wake_[2] = {-1, -1};  // stop(): a byte into [1] wakes the loop on [0]
  std::function<Moment()> now_;
  ServerLog& log_;
  ServerOptions options_;
  ServiceClock clock_;
};

}  // namespace kalvor::clockd
