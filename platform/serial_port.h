#pragma once
// The receiver's serial line for one adjustment cycle, without any toolkit: open a device
// exclusively and for reading only, apply the receiver's line settings, hand on the bytes
// that have arrived without ever waiting, close. One file per OS: serial_port_posix.cpp
// (termios) and serial_port_windows.cpp (overlapped I/O). The port never writes to the device.
//
// The owner's event loop waits on wait_handle() (a descriptor that polls readable on POSIX,
// an event that is signalled on Windows) and then calls read(). A device that goes away
// (hang-up, USB unplugged, I/O error, end of file) is reported exactly once, as a failed read;
// further reads give nothing (success with 0 bytes). The handle may stay signalled for good
// after that (a hung-up descriptor polls readable and hung up until it is closed), so the
// owner stops waiting on the handle once a read has failed and closes the port; an owner that
// kept waiting would spin.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/result.h"

namespace kalvor {

inline constexpr int kDefaultBaudRate = 38400;  // bit/s, the receiver's line rate

// Every line rate the port offers, bit/s, in the order a speed search tries them: the
// receivers' usual rates first (timing receivers 38400, u-blox and MediaTek 9600, SiRF 4800).
inline constexpr std::array<int, 7> kBaudRates = {38400, 9600, 4800, 115200, 19200, 57600, 230400};

// Whether the port offers `baud` bit/s.
constexpr bool is_offered_baud(int baud) {
  return std::find(kBaudRates.begin(), kBaudRates.end(), baud) != kBaudRates.end();
}

// What an event loop waits on: a file descriptor (POSIX) or an event HANDLE (Windows) as an
// integer; kNoWaitHandle while the port is closed.
using WaitHandle = std::intptr_t;
inline constexpr WaitHandle kNoWaitHandle = -1;

class SerialPort {
 public:
  SerialPort();
  ~SerialPort();  // closes the port if it is open
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens `device` (a path such as /dev/ttyUSB0 or \\.\COM3) exclusively and for reading only,
  // without making it the controlling terminal, and discards what the device queued before
  // (it came through the previous user's settings). Keeps the line settings as found, for
  // close(). Fails, with the system's reason, on "", on a device that does not exist, on one
  // that another opener holds (another process, this one, or root), on one that is no
  // terminal, and when this port is already open; a refused open changes nothing on the device.
  Result open(const std::string& device);
  // 8 data bits, no parity, 1 stop bit, raw (no byte altered, dropped or added; NUL passed),
  // RTS/CTS flow control, DTR on where the device has modem lines, at `baud` bit/s in and out
  // (POSIX: a line at a time, see read())
  // (one of kBaudRates; any other rate: kDefaultBaudRate). What arrived before is discarded:
  // it came at the speed before. A setting the device refuses (a pseudo-terminal has no modem
  // lines) is let pass. No-op when closed.
  void configure(int baud = kDefaultBaudRate);
  // Gives the device back its line settings from before the open, releases the lock and closes.
  // No-op when closed.
  void close();
  bool is_open() const;
  // What to wait on for the next read; kNoWaitHandle when closed.
  WaitHandle wait_handle() const;
  // The open device itself, for the reader's calls beside the reads (its modem lines): the
  // descriptor on POSIX (the same as wait_handle()), the file HANDLE on Windows;
  // kNoWaitHandle when closed.
  WaitHandle device_handle() const;
  // Moves up to `size` bytes that have arrived into `buffer`, without waiting; the value is
  // their count, 0 when nothing has arrived. A failure (the system's reason) once when the
  // device has gone away; 0 bytes after that, when closed and when `size` is 0.
  // POSIX, once configured: whole lines only, at most one per read (the handle wakes once a
  // line feed has come; a line beyond 4095 bytes loses its excess, a half line is lost at a
  // hang-up); Windows: the bytes as they came.
  ResultOf<std::size_t> read(char* buffer, std::size_t size);
  // The device as opened (its canonical path on POSIX); "" when closed.
  const std::string& device() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kalvor
