#pragma once
// A pulse as the reader sees it: a change of a modem-status line of the serial port, or a
// pulse of a PPS device, stamped on the boot clock as soon as the system reported it (the same
// clock the lines are stamped on, serial_reader.h). What the edges mean, which line carries the
// receiver's pulse and which second it marks, is decided above (adjust/).
#include <string>

#include "platform/boot_clock.h"

namespace kalvor {

enum class PulseLine {
  Dcd,     // carrier detect (Windows: RLSD)
  Cts,     // clear to send
  Dsr,     // data set ready
  Ri,      // ring indicator
  Device,  // a PPS device's assert (the kernel's RFC 2783 interface)
};

struct LineEdge {
  Moment at{};  // boot clock, when the change was reported (a PPS device: its own stamp)
  PulseLine line = PulseLine::Dcd;
  bool high = true;  // the line's level after the change (a PPS device: always true)
  friend bool operator==(const LineEdge&, const LineEdge&) = default;
};

// What a cycle's reader watches besides the bytes.
struct PulseWatch {
  bool lines = false;  // the four modem-status lines of the port
  std::string device;  // a PPS device to read its pulses from ("": none)
  friend bool operator==(const PulseWatch&, const PulseWatch&) = default;
};

}  // namespace kalvor
