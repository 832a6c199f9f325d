#pragma once
// Runs one adjustment cycle off the event loop: stop the timer, open the
// port, report " could not open." (timer left stopped) or set the connected
// state, configure, feed every received byte to the engine as it arrives,
// end on the clock setting, a failure, a read error, the time bound or an
// abort, close the port, and restart the timer (not after an abort or a
// failed open). The window's thread never blocks while a cycle waits, and
// cycles never overlap.
#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>

#include "adjust/engine.h"
#include "platform/port_names.h"
#include "platform/serial_link.h"

namespace kalvor {

// The window's side of a cycle, beyond what the engine itself needs.
class ScanWindow : public CycleHost {
 public:
  virtual std::string port_name() const = 0;         // cboCommPort's text ("" when none is selected)
  virtual void set_timer_enabled(bool enabled) = 0;  // timTimerAdjust's Enabled
  virtual void set_connected_state() = 0;            // port list, interval, Connect off; Disconnect on
  virtual TDateTime& gps_time() = 0;                 // FGpsTime
  virtual SYSTEMTIME& clock_time() = 0;              // FClockTime
};

// How a cycle ended.
enum class CycleEnd {
  OpenFailed,  // " could not open."; timer left stopped
  ClockSet,    // normal end; timer restarted
  Failed,      // a step did not convert; timer restarted
  ReadError,   // device went away; " read error."; timer restarted
  TimedOut,    // no clock setting within the bound; "No GPS time from COMn."; timer restarted
  Aborted,     // abort(): port closed, timer left stopped
};

class CycleDriver : public QObject {
  Q_OBJECT
 public:
  CycleDriver(ScanWindow& window, const PortMap& ports, QObject* parent = nullptr);
  ~CycleDriver() override;

  // One cycle's steps up to the first read; the rest follows from the event loop.
  // Does nothing while a cycle is running.
  void start();
  bool running() const;
  // Ends a running cycle at once: port closed, timer not restarted. No-op when idle.
  void abort();
  // Longest time from the open to the clock setting; 10 s unless set otherwise.
  // Takes effect from the next cycle on.
  void set_bound(std::chrono::milliseconds bound);

 signals:
  void ended(kalvor::CycleEnd how);

 private:
  void on_received(const QByteArray& bytes);
  void on_read_failed();
  void on_bound_reached();
  // Ends the running cycle: port closed, state discarded, then the status line (unless
  // `status` is empty), the timer restart (if asked) and ended(how), in this order.
  void finish(CycleEnd how, const std::string& status, bool restart_timer);

  ScanWindow& window_;
  const PortMap& ports_;
  std::chrono::milliseconds bound_{10000};
  SerialLink link_;                        // open only while a cycle runs
  QTimer bound_timer_;                     // single shot, started at the open
  std::string port_name_;                  // the running cycle's port name, for its status texts
  std::unique_ptr<AdjustmentCycle> cycle_;  // the running cycle's working state; null when idle
};

}  // namespace kalvor
