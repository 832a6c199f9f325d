#pragma once
// Looking for a receiver on several serial devices at once, without any toolkit. Each device
// gets a cycle controller of its own, on a link and a one-shot timer of the front end, whose
// speed search (adjust/cycle_controller.h) runs as for the window's cycles: each rate of
// kBaudRates for kSpeedStep until a well-formed sentence comes. A device is let go as soon as
// its speed is found, at the latest after the last rate. Nothing waits: the front end's event
// loop delivers bytes and timer events as for the window's cycle.
//
// Used by kalvor --find (every device that is present) and by the window at start-up (the USB
// devices only: opening a port raises DTR, which resets some boards, and a Bluetooth port can
// block for tens of seconds).
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adjust/cycle_controller.h"
#include "platform/port_facts.h"

namespace kalvor {

// The front end's link and one-shot timer for one device.
class SearchChannel {
 public:
  virtual ~SearchChannel() = default;
  virtual CycleLink& link() = 0;
  virtual OneShotTimer& timer() = 0;
  // From now on the link's bytes and read errors and the timer's events go to `controller`.
  virtual void deliver_to(CycleController& controller) = 0;
};

// Makes a channel; called once per device of a search.
using ChannelMaker = std::function<std::unique_ptr<SearchChannel>()>;

// What became of one device.
struct SearchOutcome {
  SerialDevice device;
  std::optional<int> baud;  // bit/s at which a well-formed sentence came; nullopt: none did
  std::string failure;      // why the device did not open, with its hint; "" when it did
};

class ReceiverSearch {
 public:
  explicit ReceiverSearch(ChannelMaker make);
  ~ReceiverSearch();  // closes every device still open
  ReceiverSearch(const ReceiverSearch&) = delete;
  ReceiverSearch& operator=(const ReceiverSearch&) = delete;

  // Opens every device of `devices` and searches them all at once. Once each has ended, `done`
  // gets the outcomes in the order of `devices`, from the event loop's delivery or timer event
  // that ended the last one (or at once, with no devices). `done` may stop() but must neither
  // destroy the search nor start it again. A search that runs is stopped first.
  void start(const std::vector<SerialDevice>& devices,
             std::function<void(const std::vector<SearchOutcome>&)> done);
  // Ends every device's search at once and closes it; `done` does not run.
  void stop();
  bool running() const;
  // The reading time at each rate, kSpeedStep (tests make it short).
  void set_speed_step(std::chrono::milliseconds step) { speed_step_ = step; }

 private:
  class Probe;
  void probe_ended();

  ChannelMaker make_;
  std::chrono::milliseconds speed_step_ = kSpeedStep;
  std::vector<std::unique_ptr<Probe>> probes_;
  std::function<void(const std::vector<SearchOutcome>&)> done_;
  std::size_t ended_ = 0;  // probes that have ended
  bool running_ = false;
};

// kalvor --find over the front end's channels: searches `devices` and writes to `out` a line
// for each one that sends NMEA ("COM65 (/dev/ttyACM0): 9600 bit/s"), to `err` why a device did
// not open, and "kalvor: no receiver found" when none sends. `finished` gets the exit code, 0
// with a receiver and 1 without, from the event loop. Writes no settings.
class FindRun {
 public:
  FindRun(std::ostream& out, std::ostream& err, ChannelMaker make);
  void start(const std::vector<SerialDevice>& devices, std::function<void(int exit_code)> finished);
  void set_speed_step(std::chrono::milliseconds step) { search_.set_speed_step(step); }

 private:
  std::ostream& out_;
  std::ostream& err_;
  ReceiverSearch search_;
};

}  // namespace kalvor
