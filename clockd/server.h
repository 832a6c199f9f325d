#pragma once
// What kalvor-clockd's endpoint (one per OS: socket_server_linux.h, pipe_server_windows.h) shares:
// its bounds and its log. An endpoint holds up to `max_clients` connections at once in one thread
// (Linux: one poll loop; Windows: overlapped I/O) and waits on all of them together, so a
// client that is slow to send holds up no other. A new client is always taken: when the
// connections are all held, the one held longest without a whole request is dropped to make
// room. Each connection must deliver its whole request within `message_deadline` of being
// taken, else it is dropped; a request that cannot be one (garbage, a half message that ends)
// drops that client alone. One request, one answer, then the connection is closed.
#include <chrono>
#include <optional>
#include <string>

#include "clockd/request.h"

namespace kalvor::clockd {

struct ServerOptions {
  int max_clients = 16;                              // connections held at once
  std::chrono::milliseconds message_deadline{2000};  // a whole request within this, else dropped
  // Return from run() once this long has passed without any client; never when absent.
  std::optional<std::chrono::milliseconds> idle_exit;
};

// Where the endpoint reports. `client` names the peer: Linux "uid 1000 pid 4242", Windows
// "pid 4242 PC\\user".
class ServerLog {
 public:
  virtual ~ServerLog() = default;
  virtual void served(const std::string& client,
                      const Served& served) = 0;  // every request answered
  virtual void dropped(const std::string& client,
                       const std::string& why) = 0;   // a client without a request
  virtual void problem(const std::string& text) = 0;  // the endpoint itself failed
};

}  // namespace kalvor::clockd
