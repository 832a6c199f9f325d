#pragma once
// The cycle controller's serial link and one-shot timer on Qt's event loop: the platform's
// serial port read on its own thread (platform/serial_reader.h: each chunk stamped as its read
// returns, the event loop woken once per line through a queued call), and a single-shot
// QTimer. Deliveries go to the controller from the event loop, each chunk with its own stamp,
// the pulses the reader saw before the chunks; the controller may close the link from inside
// one.
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "adjust/cycle_controller.h"
#include "platform/serial_port.h"
#include "platform/serial_reader.h"

namespace kalvor {

class QtCycleLink final : public QObject, public CycleLink {
  Q_OBJECT
 public:
  explicit QtCycleLink(QObject* parent = nullptr);
  ~QtCycleLink() override;
  void deliver_to(CycleController* controller) { controller_ = controller; }

  Result open(const std::string& device) override;
  // Applies the line settings; the first call starts the reader, so nothing is read before
  // the line is set up.
  void configure(int baud) override;
  void set_line_rule(const LineRule& rule) override { rule_ = rule; }
  void set_pulse_watch(const PulseWatch& watch) override { watch_ = watch; }
  void close() override;
  bool is_open() const { return port_.is_open(); }

 private:
  void deliver();  // the queued chunks, then a failure, to the controller

  SerialPort port_;
  SerialReader reader_;       // reads the port while it is open and configured (reading_)
  bool reading_ = false;      // the reader was started on the port and not stopped since
  LineRule rule_;             // the controller's, for the reader
  PulseWatch watch_;          // the controller's, for the reader
  unsigned long closes_ = 0;  // how often the link was closed (a delivery stops at one)
  CycleController* controller_ = nullptr;
};

class QtOneShotTimer final : public QObject, public OneShotTimer {
  Q_OBJECT
 public:
  explicit QtOneShotTimer(QObject* parent = nullptr);
  void deliver_to(CycleController* controller) { controller_ = controller; }
  void start(std::chrono::milliseconds after) override;
  void stop() override;
  bool is_active() const { return timer_.isActive(); }

 private:
  friend struct TimerPeek;  // tests/timer_peek.h
  QTimer timer_;
  CycleController* controller_ = nullptr;
};

}  // namespace kalvor
