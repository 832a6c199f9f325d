#pragma once
// The doors to another time service (time_sink.h): each reading is handed to chrony or to an
// NTP daemon, which filters the readings and steers the clock itself; Kalvor sets nothing.
// Each reading carries this computer's clock at the moment the GGA's line feed was read (from
// the boot clock, not when it is sent) and the receiver's time then. Nothing here blocks: a
// service that is not there fails at once with Failure::NotListening, and the next reading
// tries again. One file per OS:
//   Linux    chrony's SOCK datagram to a Unix socket that chronyd bound; the NTP shared
//            memory as a System V segment, key 0x4E545030 + unit
//   Windows  no SOCK door (chrony_sock_supported() is false); the shared memory as the file
//            mapping Global\NTP<unit> that ntpd's Windows build creates
// Neither door creates what it writes to: a segment or socket that no time service made would
// feed nobody (or whoever planted it).
#include <chrono>
#include <functional>
#include <string>

#include "platform/boot_clock.h"
#include "platform/feeder_wire.h"
#include "platform/result.h"
#include "platform/time_sink.h"

namespace kalvor {

// The readings' two clocks, read together: this computer's clock in ns and the boot clock.
struct ClockPair {
  std::function<feeder::NanoTime()> system = [] {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  };
  std::function<Moment()> boot = &BootClock::now;
};

// False where chrony's SOCK door does not exist (Windows).
bool chrony_sock_supported();

// Sends each reading to chrony's SOCK reference clock at `path` as one datagram.
class ChronySockSink final : public TimeSink {
 public:
  explicit ChronySockSink(std::string path, ClockPair clocks = {})
      : path_(std::move(path)), clocks_(std::move(clocks)) {}
  // Failure::NotListening (with the system's reason) when no socket is there or nobody reads
  // it; Failure::NotPermitted when its folder or the socket refuses this user (who is not in
  // the group kalvor); any other failure (chrony's queue full) with the system's reason.
  Result take(const Reading& reading) override;
  std::string way() const override { return "sent to chrony"; }
  bool sets_clock() const override { return false; }

 private:
  std::string path_;
  ClockPair clocks_;
};

// Writes each reading into the NTP shared-memory unit `unit` (0..3, feeder::kShmUnits).
class NtpShmSink final : public TimeSink {
 public:
  explicit NtpShmSink(int unit, ClockPair clocks = {}) : unit_(unit), clocks_(std::move(clocks)) {}
  // Failure::NotListening when no time service has created the unit's segment; a segment
  // that refuses this user (units 0 and 1 are root's) fails with the system's reason alone.
  // Linux: a segment made or owned by another user than root or a time service's own
  // (_chrony, chrony, ntpsec, ntp) is not written: Failure::Untrusted, with "made by uid N"
  // or "owned by uid N" (and the user's name where known) as the reason.
  Result take(const Reading& reading) override;
  std::string way() const override {
    return "written to NTP shared memory unit " + std::to_string(unit_);
  }
  bool sets_clock() const override { return false; }

 private:
  int unit_;
  ClockPair clocks_;
};

}  // namespace kalvor
