#pragma once
// The modem-status lines of an open port on Windows, watched beside its reads by the reader's
// thread (serial_reader_windows.cpp): an overlapped WaitCommEvent on EV_RLSD, EV_CTS, EV_DSR
// and EV_RING, whose event the thread waits on with the others. When it is signalled the
// thread stamps the moment first and then collects: the lines the driver says changed, each
// with its level read back (GetCommModemStatus), and the next wait started.
//
// A pending wait is cancelled (CancelIoEx, then waited for) before the mask is set again, and
// at stop(): some drivers (FTDI's is reported to) deadlock when SetCommMask meets a pending
// WaitCommEvent. A driver that cannot report the lines (no mask, no status, no wait) gives one
// note per start and no edges; the bytes go on without it. Windows builds only.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/line_edge.h"

namespace kalvor {

// The first words of the note of a port that cannot report its lines (the system's reason
// follows).
inline constexpr const char* kModemLinesUnreported =
    "The port cannot report its modem lines, so no pulse comes from it: ";
// The note of a PulseWatch that names a PPS device.
inline constexpr const char* kNoPpsDevices =
    "PPS devices are a Linux feature; on Windows the pulse comes on a modem line of the port.";

// The port's calls, as the system declares them; each sets the last error when it fails.
struct ModemCalls {
  std::function<BOOL(HANDLE, DWORD mask)> set_mask;                          // SetCommMask
  std::function<BOOL(HANDLE, DWORD* events, OVERLAPPED*)> wait;              // WaitCommEvent
  std::function<BOOL(HANDLE, DWORD* status)> status;                         // GetCommModemStatus
  std::function<BOOL(HANDLE, OVERLAPPED*)> cancel;                           // CancelIoEx
  std::function<BOOL(HANDLE, OVERLAPPED*, DWORD* count, BOOL wait)> result;  // GetOverlappedResult
};

ModemCalls system_modem_calls();

class ModemWatch {
 public:
  static constexpr DWORD kEvents = EV_RLSD | EV_CTS | EV_DSR | EV_RING;

  explicit ModemWatch(ModemCalls calls = system_modem_calls());
  ~ModemWatch();  // stop()
  ModemWatch(const ModemWatch&) = delete;
  ModemWatch& operator=(const ModemWatch&) = delete;

  // Watches `device` (open, overlapped) until stop(); a note when its driver cannot report
  // the lines (then nothing is watched). No-op while watching.
  std::optional<std::string> start(HANDLE device);
  // What to wait on: signalled when the driver has reported a change; null when not watching.
  HANDLE event() const;
  // After event() was signalled, with the moment taken as the wait returned: the lines that
  // changed, in the order of PulseLine, all at `at`, each with its level now; the next wait
  // started. A note, in `note`, when the driver stopped reporting (then nothing more is
  // watched until the next start).
  std::vector<LineEdge> collect(Moment at, std::optional<std::string>& note);
  // Ends the watch: the pending wait cancelled and waited for, then the mask cleared.
  void stop();
  bool watching() const { return device_ != nullptr; }

 private:
  std::optional<std::string> arm();  // the next wait; a note when it cannot be started
  void end_wait();                   // the pending wait cancelled and waited for

  ModemCalls calls_;
  HANDLE device_ = nullptr;   // watched; null when not
  OVERLAPPED overlapped_{};   // of the pending wait; hEvent is event()
  DWORD events_ = 0;          // what the pending wait fills in
  bool pending_ = false;      // a wait was started and has not completed (or been collected)
  int idle_completions_ = 0;  // waits in a row that completed at once with no change
};

}  // namespace kalvor
