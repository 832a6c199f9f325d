#pragma once
// The clock service's door (time_sink.h): a reading goes to kalvor-clockd, which adds the time
// elapsed since its moment and sets the clock. Who may use it is decided by the endpoint's
// permissions alone: on Linux the members of the group kalvor (the socket is 0660
// root:kalvor), on Windows SYSTEM, Administrators and the local group "Kalvor clock users".
// One file per OS:
//   Linux    a Unix stream socket, by default /run/kalvor/clock.sock
//   Windows  a named pipe, by default \\.\pipe\kalvor-clock, opened at identification level
//            only. At the default pipe the server must be the installed service (its process
//            id from the service manager), so a pipe squatted while the service is stopped is
//            told nothing and cannot fake a setting.
// The client waits at most kClockServiceWait for the answer, from the first connection attempt:
// as long as the service could still act on the reading (a service started by socket
// activation needs a good part of a second before it serves). A take() can therefore wait
// seconds: callers with a window run it off the window's thread (may_wait()).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/boot_clock.h"
#include "platform/clock_steering.h"
#include "platform/reading.h"
#include "platform/result.h"
#include "platform/time_sink.h"

namespace kalvor {

// The longest the client waits for the service, connecting, sending and the answer: the age
// up to which the service still sets the clock from a reading (kMaxReadingAge), and a margin
// for its own work after that check. Past it the service can no longer act on the reading.
inline constexpr std::chrono::milliseconds kClockServiceWait =
    std::chrono::milliseconds{kMaxReadingAge} + std::chrono::milliseconds{500};

// The reason when the service did not answer within kClockServiceWait (Failure::Busy): then
// nobody knows whether the clock was set.
inline constexpr const char* kClockServiceBusy = "the clock service did not answer";

// The endpoint the installed service serves: "/run/kalvor/clock.sock" or
// "\\.\pipe\kalvor-clock".
std::string default_clock_service_endpoint();

// The Windows service that serves the default pipe (sc query KalvorClock).
inline constexpr const char* kClockServiceName = "KalvorClock";

// Sends each reading to the clock service at `endpoint` (Linux: a socket path; Windows: a pipe
// name, "\\.\pipe\" added when it has no leading "\\").
class ClockServiceSink final : public TimeSink {
 public:
  // `now` reads the boot clock (the real one unless a test gives its own): a reading older
  // than kMaxReadingAge is not sent.
  explicit ClockServiceSink(std::string endpoint, std::function<Moment()> now = &BootClock::now);
  // ADJUST=SLEW through the service (`mode` Slew): each request asks it to slew, stepping an
  // offset beyond `step_limit` (the wire's version 2).
  ClockServiceSink(std::string endpoint, AdjustMode mode, std::chrono::milliseconds step_limit,
                   std::function<Moment()> now = &BootClock::now);
  // The service's answer. Failure::NotListening when nobody serves the endpoint (no socket or
  // pipe, or a socket without a listener): the caller may set the clock another way.
  // Failure::NotPermitted when the endpoint refuses this user; Failure::TooOld for a reading
  // too old to send or to set; Failure::Busy (kClockServiceBusy) when no answer came in time
  // (whether the clock was set is then not known). Waits up to kClockServiceWait.
  Result take(const Reading& reading) override;
  std::string way() const override;
  bool may_wait() const override { return true; }
  std::optional<ClockAction> action() const override;

 private:
  // The wire's exchange (clock_wire.h) in this sink's mode over an open connection, what the
  // service did kept; shared by both OSes.
  Result exchange(const Reading& reading, const std::function<Result(std::string_view)>& send,
                  const std::function<Result(std::string&, std::size_t)>& receive);

  std::string endpoint_;
  AdjustMode mode_ = AdjustMode::Step;
  std::chrono::milliseconds step_limit_{kDefaultStepLimit};
  std::function<Moment()> now_;
  std::optional<ClockAction> action_;  // Slew: what the service did with the last reading
};

}  // namespace kalvor
