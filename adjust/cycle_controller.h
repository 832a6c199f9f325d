#pragma once
// The rules of the adjustment cycles, without any toolkit: stop the window's timer first,
// open the port (" could not open." on failure), set the connected state, configure the line,
// feed every chunk of bytes to the engine as it arrives, end on the clock setting, a failure,
// a read error, the 10 s bound or an abort, close the port, and restart the window's timer
// (not after an abort or a failed open). Cycles never overlap and nothing here ever waits:
// each front end adapts its event loop to the two small interfaces below and calls on_bytes,
// on_read_error and on_timer from it.
//
// A cycle that ends without a time because the receiver has no fix yet says so
// ("COMn: the receiver has no fix yet.") instead of the text its end would give. After a cycle
// on a port that took its time from an RMC (no ZDA seen), the next cycles on that port take an
// RMC at once; a ZDA seen again brings the wait for a ZDA back.
//
// A port that does not open when Connect runs its first cycle leaves the window idle with the
// timer stopped. When a later cycle's port does not open (a receiver unplugged for a while,
// another program holding the port for a moment), or the first one of an automatic connect
// at start-up, the window stays (or becomes) connected and the controller tries again one
// timer interval later, at least 1 s; abort() (Disconnect, close) ends that too.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adjust/engine.h"
#include "platform/port_names.h"
#include "platform/result.h"
#include "platform/serial_port.h"

namespace kalvor {

// The serial line as the controller uses it; the front end adapts the platform's SerialPort
// and watches it from its event loop while it is open.
class CycleLink {
 public:
  virtual ~CycleLink() = default;
  // Opens `device` exclusively for reading; on success bytes and read errors are delivered to
  // the controller from then on. On failure, the system's reason.
  virtual Result open(const std::string& device) = 0;
  // Applies the receiver's line settings at `baud` bit/s.
  virtual void configure(int baud) = 0;
  // Stops the deliveries and closes the port; safe from inside a delivery. No-op when closed.
  virtual void close() = 0;
};

// A one-shot timer of the front end's event loop; calls CycleController::on_timer() once,
// `after` from now. start() while running starts afresh.
class OneShotTimer {
 public:
  virtual ~OneShotTimer() = default;
  virtual void start(std::chrono::milliseconds after) = 0;
  virtual void stop() = 0;
};

// How a cycle ended.
enum class CycleEnd {
  OpenFailed,  // " could not open."; timer left stopped (a retry may be due, see above)
  ClockSet,    // normal end (the setting may have been refused); timer restarted
  Failed,      // a field or the offset did not convert; timer restarted
  ReadError,   // the device went away; " read error."; timer restarted
  TimedOut,    // no clock setting within the bound; "No GPS time from COMn."; timer restarted
  Aborted,     // abort(): port closed, timer left stopped
  Repeat,      // a setting held back for another cycle, which starts at once (timer stays off)
};

// What started a cycle.
enum class Trigger {
  Connect,      // the Connect command: a failed open leaves the window idle, no retry
  AutoConnect,  // Connect pressed by the program at start-up: a failed open connects and retries
  Timer,        // the window's timer or a retry: a failed open keeps the connected state, retries
};

// The window's side of a cycle, beyond what the engine itself needs.
class ScanWindow : public CycleHost {
 public:
  virtual std::string port_name() const = 0;            // cboCommPort's text ("" when none)
  virtual void set_timer_enabled(bool enabled) = 0;     // timTimerAdjust's Enabled
  virtual std::uint32_t timer_interval() const = 0;     // timTimerAdjust's Interval, ms
  virtual void set_connected_state() = 0;               // port list, interval, Connect off; Disconnect on
  // After every cycle, whatever its end, once the controller is idle again. `reason` is the
  // system's text for OpenFailed and ReadError, else "".
  virtual void cycle_ended(CycleEnd how, const std::string& reason) = 0;
};

class CycleController {
 public:
  // `now` reads the boot clock (the real one unless a test gives its own).
  CycleController(ScanWindow& window, CycleLink& link, OneShotTimer& timer, const PortMap& ports,
                  std::function<Moment()> now = &BootClock::now);
  ~CycleController();

  // Starts one cycle (Scan): its steps up to the first read; the rest follows from the event
  // loop. Does nothing while a cycle is running. Cancels a pending retry.
  void start(Trigger trigger);
  bool running() const;
  bool retry_pending() const { return retry_pending_; }
  // Ends a running cycle at once (port closed, timer not restarted) and cancels a pending
  // retry. Safe from inside a delivery; no-op when idle.
  void abort();

  // Rules from the settings, from the next cycle on.
  void set_rules(const CycleRules& rules) { rules_ = rules; }
  void set_baud(int baud) { baud_ = baud; }                      // bit/s
  void set_bound(std::chrono::milliseconds bound) { bound_ = bound; }  // open to setting, 10 s

  // From the front end's event loop.
  void on_bytes(std::string_view bytes, Moment received);  // bytes as read, in order
  void on_read_error(const std::string& reason);           // the device went away
  void on_timer();                                         // the one-shot timer is due

 private:
  void finish(CycleEnd how, const std::string& status, bool restart_timer,
              const std::string& reason = {});
  void open_failed(Trigger trigger, const std::string& name, const std::string& reason);

  ScanWindow& window_;
  CycleLink& link_;
  OneShotTimer& timer_;
  const PortMap& ports_;
  std::function<Moment()> now_;
  CycleRules rules_;
  int baud_ = kDefaultBaudRate;
  std::chrono::milliseconds bound_{10000};
  std::string port_name_;                    // the running cycle's port name, for its texts
  std::map<std::string, bool> rmc_at_once_;  // port name -> its last cycle took an RMC
  std::unique_ptr<AdjustmentCycle> cycle_;   // the running cycle's working state; null when idle
  bool retry_pending_ = false;               // the timer runs for a retry, not for the bound
  bool feeding_ = false;                     // inside on_bytes' feed
  bool abort_requested_ = false;             // abort() came while feeding
};

}  // namespace kalvor
