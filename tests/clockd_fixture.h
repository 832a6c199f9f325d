#pragma once
// The clock service in a test: its endpoint (clockd/) served from a thread of the test, on a
// fresh endpoint nobody else uses (Linux: a socket in a scratch folder; Windows: a pipe of a
// name of its own), with a clock setter and a boot clock the test gives; and raw connections
// for what the window's client never sends. One file per OS.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clockd/server.h"
#include "platform/boot_clock.h"
#include "platform/clock.h"

namespace kalvor::testing {

// The service's log as lines, as kalvor-clockd writes them; read from any thread.
class RecordingServerLog final : public clockd::ServerLog {
 public:
  void served(const std::string& client, const clockd::Served& served) override {
    add(clockd::describe(client, served));
  }
  void dropped(const std::string& client, const std::string& why) override {
    add(client + ": dropped: " + why);
  }
  void problem(const std::string& text) override { add(text); }
  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void add(std::string line) {
    const std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class TestClockService {
 public:
  // Serves until destroyed, on `endpoint` (fresh_endpoint() when empty). `now` is the
  // service's boot clock.
  TestClockService(ClockSetter& setter, std::function<Moment()> now = &BootClock::now,
                   clockd::ServerOptions options = {}, std::string endpoint = {});
  ~TestClockService();
  TestClockService(const TestClockService&) = delete;
  TestClockService& operator=(const TestClockService&) = delete;

  const std::string& endpoint() const;   // as the window's --clock-service names it
  std::vector<std::string> log() const;  // the service's log lines so far, oldest first

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// A new endpoint name of this test process, which no service serves (yet).
std::string fresh_endpoint();

// How the service's log names this process as a client, up to its account: "uid 0 pid 42"
// (Linux), "pid 42" (Windows, then the account).
std::string this_client_prefix();

// One connection made without the window's client.
class RawConnection {
 public:
  explicit RawConnection(const std::string& endpoint);  // connected() tells whether it worked
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const;
  bool send(std::string_view bytes);
  // Everything that arrives until the service closes the connection (or at once after
  // finish_sending where that closes it: Windows); nullopt when it is still open after `wait`.
  std::optional<std::string> read_until_closed(std::chrono::milliseconds wait);
  // No more bytes from this side, and the service sees the end: Linux shuts the sending side,
  // Windows (where a pipe has no half close) closes the connection.
  void finish_sending();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kalvor::testing
