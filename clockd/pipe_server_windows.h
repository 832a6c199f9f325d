#pragma once
// kalvor-clockd's endpoint on Windows: a named pipe in byte mode, max_clients instances served
// by one thread with overlapped I/O (server.h for its bounds). The pipe is created as the first
// instance of its name (a program that holds the name already makes open() fail), rejects
// remote clients, and admits SYSTEM, Administrators, this process's own account (which creates
// the further instances) and the members of a local group. Each client is named by its process
// id and its account.
#include <functional>
#include <memory>
#include <string>

#include "clockd/server.h"
#include "platform/clock.h"
#include "platform/clock_rate.h"
#include "platform/result.h"

namespace kalvor::clockd {

class PipeServer {
 public:
  // Serves the pipe `name` ("\\.\pipe\..."); `group` is the local group whose members may
  // connect (left out of the pipe's access when the system does not know it). `now` reads the
  // boot clock. `rate` (may be null: a slewing request is then refused) steers the clock for
  // slewing requests.
  PipeServer(std::wstring name, std::wstring group, ClockSetter& setter,
             std::function<Moment()> now, ServerLog& log, ServerOptions options = {},
             ClockRate* rate = nullptr);
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Creates the pipe's instances; fails when another program holds the name or the access
  // rules cannot be made. A note for the log when the group is unknown goes to `log`.
  Result open();
  // Serves until stop() or until the idle time has passed: 0; 1 when the endpoint failed.
  int run();
  // Ends run() soon; safe from any thread.
  void stop();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kalvor::clockd
