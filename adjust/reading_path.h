#pragma once
// The road of a reading below the windows: from the engine, through the gate, to the door.
// The engine hands it every plausible time sentence as it comes and, at a GGA, the time it took
// with the offset; the gate (reading_gate.h) confirms the time, holds a large step back and
// takes the median; the time sink of the run (platform/time_sink.h) takes what passes. The
// window learns what it shows of it (status texts, the trace, FGpsTime and FClockTime)
// through a ReadingWatcher and has no part in the decision.
//
// The computer's clock at a reading's moment is the clock's reading now less the time since
// that moment, so a window held up meanwhile changes nothing. The step limit applies only to
// a door that sets this computer's clock.
//
// Room to grow: a pulse is another kind of evidence (Reading::kind) on the same road; a door
// that slews is another time sink.
#include <chrono>
#include <functional>
#include <string>

#include "adjust/engine.h"
#include "adjust/reading_gate.h"
#include "platform/reading.h"
#include "platform/result.h"

namespace kalvor {

class TimeSink;  // platform/time_sink.h

// What the window sees of the road.
class ReadingWatcher {
 public:
  virtual ~ReadingWatcher() = default;
  // A status-line text of the gate's (the receiver's times disagree, a step waits for cycles).
  virtual void reading_status(const std::string& /*text*/) {}
  // For the trace: why a reading was refused, or the readings a median used.
  virtual void reading_noted(const std::string& /*text*/) {}
  // `made` went to the door (the instant as at its GGA's line feed), with the door's outcome
  // and the computer's clock at that moment.
  virtual void reading_made(const Reading& /*made*/, const Result& /*result*/,
                            UtcTime /*clock_at*/) {}
};

class ReadingPath final : public ReadingRoad {
 public:
  // Advice added to a failed door's reason for the status line (identity when none is given).
  using Advice = std::function<Result(Result)>;
  // Every reading that passes the gate goes to `sink`, which must outlive the path. `now`
  // reads the computer's clock, `boot_now` the boot clock.
  ReadingPath(TimeSink& sink, std::function<UtcTime()> now, std::function<Moment()> boot_now,
              Advice advice = {});

  void set_watcher(ReadingWatcher* watcher) { watcher_ = watcher; }  // null: none
  ReadingGate& gate() { return gate_; }  // its rules come from the settings
  const ReadingGate& gate() const { return gate_; }
  // Whether the door sets this computer's clock (false: it feeds another time service).
  bool sets_clock() const;

  void cycle_starts(const std::string& port) override { port_ = port; }
  void time_sentence(const TimeSentence& sentence, bool taken) override;
  SettingAnswer take(const Reading& fix, std::chrono::milliseconds offset, Moment gga) override;
  void time_unused(const std::string& why) override;

 private:
  TimeSink& sink_;
  std::function<UtcTime()> now_;
  std::function<Moment()> boot_now_;
  Advice advice_;
  ReadingGate gate_;
  ReadingWatcher* watcher_ = nullptr;
  std::string port_;  // the running cycle's port
};

}  // namespace kalvor
