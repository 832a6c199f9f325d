#pragma once
// The rules of the adjustment cycles, without any toolkit: stop the window's timer first,
// open the port (" could not open." on failure), set the connected state, configure the line,
// feed every chunk of bytes to the engine as it arrives, end on the clock setting, a failure,
// a read error, the 10 s bound or an abort, close the port, and restart the window's timer
// (not after an abort or a failed open). Cycles never overlap and nothing here ever waits:
// each front end adapts its event loop to the two small interfaces below and calls on_bytes,
// on_read_error and on_timer from it.
//
// The line speed: an explicit rate from the settings, or found. A port whose speed is not
// known is searched first (adjust/speed_search.h): configured at each rate of kBaudRates in
// turn, kSpeedStep at each, bytes that were read before the step ignored, until a well-formed
// sentence comes; only then does the cycle's bound start, with the bytes of that step fed to
// the engine. The speed found is kept for the port's device until a cycle on it ends without
// any well-formed sentence; the next cycle then searches again. No sentence at any rate ends
// the cycle with "No NMEA from COMn at any speed.".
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
#include <utility>
#include <vector>

#include "adjust/engine.h"
#include "adjust/pulse_lock.h"
#include "adjust/speed_search.h"
#include "platform/line_edge.h"
#include "platform/line_rule.h"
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
  // Applies the receiver's line settings at `baud` bit/s and drops what arrived before.
  virtual void configure(int baud) = 0;
  // Before a cycle's first configure(): how soon each line read is delivered, as the
  // controller decides (cycle_line_rule). A link that does not hold lines back ignores it and
  // delivers every line at once.
  virtual void set_line_rule(const LineRule& rule) { static_cast<void>(rule); }
  // Before a cycle's first configure(): what the reader watches besides the bytes (the modem
  // lines, a PPS device); the edges and the reader's notes are delivered through
  // CycleController::on_pulses, before the bytes read after them. A link without pulses
  // ignores it.
  virtual void set_pulse_watch(const PulseWatch& watch) { static_cast<void>(watch); }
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

// The line rule of a cycle that reads at a known speed: bytes with a GGA are delivered at once
// (the cycle sets the clock, as at the GGA's line feed); other sentences with it, or within
// kOneReportAndMore when none comes (a cycle needs them only before the next GGA, and each
// keeps its own stamp); bytes in which no sentence begins ("$") with the next delivery, since
// the cycle passes them over (the rest of a sentence that began before the port was opened).
// A cycle that searches its speed has every line at once (a search step ends on its timer).
LineRule cycle_line_rule();
LineWake cycle_line_wake(std::string_view bytes);  // the rule's answer for `bytes`

// How a cycle ended.
enum class CycleEnd {
  OpenFailed,  // " could not open." and the reason; timer left stopped (a retry may be due)
  ClockSet,    // normal end (the setting may have been refused); timer restarted
  Failed,      // a field or the offset did not convert; timer restarted
  ReadError,   // the device went away; " read error."; timer restarted
  TimedOut,    // no clock setting within the bound; "No GPS time from COMn." (or, when time
               // sentences but no GGA came, "COMn sends no GGA sentence."; when no sentence
               // came at BAUD's speed, or only bytes at one found before, that the speed may
               // be wrong); timer restarted
  NoNmea,      // the speed search found no sentence; "No NMEA from COMn at any speed."; timer
               // restarted; the reason says where sentences without checksums came, if anywhere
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
  virtual std::string port_name() const = 0;         // cboCommPort's text ("" when none)
  virtual void set_timer_enabled(bool enabled) = 0;  // timTimerAdjust's Enabled
  virtual std::uint32_t timer_interval() const = 0;  // timTimerAdjust's Interval, ms
  virtual void set_connected_state() = 0;  // port list, interval, Connect off; Disconnect on
  // The running cycle's speed search found `baud` bit/s. The window may abort() from here.
  virtual void line_speed_found(int /*baud*/) {}
  // After every cycle, whatever its end, once the controller is idle again. `reason` is the
  // system's text for OpenFailed and ReadError, the hint for NoNmea (or ""), else "".
  virtual void cycle_ended(CycleEnd how, const std::string& reason) = 0;
};

class CycleController {
 public:
  // The cycles' times go down `road` (the reading path); `now` reads the boot clock (the real
  // one unless a test gives its own). All but `now` must outlive the controller.
  CycleController(ScanWindow& window, ReadingRoad& road, CycleLink& link, OneShotTimer& timer,
                  const PortMap& ports, std::function<Moment()> now = &BootClock::now);
  ~CycleController();

  // Starts one cycle (Scan): its steps up to the first read; the rest follows from the event
  // loop. Does nothing while a cycle is running. Cancels a pending retry.
  void start(Trigger trigger);
  bool running() const;  // a cycle runs (its speed search included)
  // Ends a running cycle at once (port closed, timer not restarted) and cancels a pending
  // retry. Safe from inside a delivery; no-op when idle.
  void abort();

  // Rules from the settings, from the next cycle on.
  void set_rules(const CycleRules& rules) { rules_ = rules; }
  // The pulse's rules (PPS, PPSDEVICE): what the cycles' links watch, from the next cycle on.
  void set_pulse_watch(const PulseWatch& watch) { watch_ = watch; }
  const PulseWatch& pulse_watch() const { return watch_; }
  // The line speed in bit/s; nullopt: found by a search (the speeds found so far are kept).
  void set_baud(std::optional<int> baud) { baud_ = baud; }
  // From the speed found (or the open) to the setting, 10 s.
  void set_bound(std::chrono::milliseconds bound) { bound_ = bound; }
  // Reading time at each rate of a speed search, kSpeedStep.
  void set_speed_step(std::chrono::milliseconds step) { speed_step_ = step; }
  // The speed found on `device` (as the port names map it), or nullopt.
  std::optional<int> known_speed(const std::string& device) const;
  // Takes `baud` as found on `device` (by a search elsewhere): its next cycle searches not.
  void remember_speed(const std::string& device, int baud) { speeds_[device] = baud; }
  bool searching() const { return phase_ == Phase::Searching; }  // a cycle's speed search runs

  // From the front end's event loop.
  void on_bytes(std::string_view bytes, Moment received);  // bytes as read, in order
  void on_read_error(const std::string& reason);           // the device went away
  // The pulses the reader saw and its notes about them, before the bytes read after them.
  void on_pulses(const std::vector<LineEdge>& edges, const std::vector<std::string>& notes);
  void on_timer();                                         // the one-shot timer is due

 private:
  friend struct CycleControllerPeer;  // tests/cycle_controller_peer.h: what tests look into

  enum class Phase {
    Idle,       // no cycle runs
    Searching,  // the port is open; its speed is being searched
    Reading,    // the engine reads, under the bound
  };

  void begin_reading();  // the engine's working state and the bound, from now
  void next_speed();     // the search's next rate, or the end of the search
  void found_speed();    // a well-formed sentence came at the rate tried: read on at it
  void feed(std::string_view bytes, Moment received);  // to the engine, then the ends it may bring
  void finish(CycleEnd how, const std::string& status, bool restart_timer,
              const std::string& reason = {});
  void open_failed(Trigger trigger, const std::string& name, const std::string& reason);

  ScanWindow& window_;
  ReadingRoad& road_;
  CycleLink& link_;
  OneShotTimer& timer_;
  const PortMap& ports_;
  std::function<Moment()> now_;
  CycleRules rules_;
  std::optional<int> baud_;  // bit/s; nullopt: found
  PulseWatch watch_;         // what the links watch besides the bytes
  std::vector<LineEdge> search_edges_;     // Searching: edges, for the road once reading
  std::vector<std::string> search_notes_;  // Searching: the reader's notes, likewise
  std::chrono::milliseconds bound_{10000};
  std::chrono::milliseconds speed_step_ = kSpeedStep;
  std::map<std::string, int> speeds_;  // device -> bit/s found on it
  Phase phase_ = Phase::Idle;
  std::string port_name_;                    // the running cycle's port name, for its texts
  std::string device_;                       // the running cycle's device
  std::map<std::string, bool> rmc_at_once_;  // port name -> its last cycle took an RMC
  std::unique_ptr<AdjustmentCycle> cycle_;   // the engine's working state while Reading
  std::size_t rate_index_ = 0;               // Searching: the rate tried, in kBaudRates
  Moment step_started_{};                    // Searching: when the port took that rate
  std::vector<std::pair<std::string, Moment>> step_bytes_;  // Searching: chunks at that rate
  std::size_t step_size_ = 0;                               // their bytes
  SentenceSpotter spotter_;               // a well-formed sentence in this cycle yet?
  bool bytes_came_ = false;               // Reading: any byte in this cycle
  std::optional<int> unchecked_rate_;     // Searching: where sentences without checksums came
  unsigned long cycles_ = 0;              // cycles started, to tell one from the next
  bool retry_pending_ = false;            // the timer runs for a retry, not for the bound
  bool feeding_ = false;                  // inside on_bytes' feed
  bool abort_requested_ = false;          // abort() came while feeding
  bool timer_due_while_feeding_ = false;  // on_timer() came while feeding
};

}  // namespace kalvor
