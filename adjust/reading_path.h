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
// A door that may wait for another process (TimeSink::may_wait(): the clock service) runs on a
// worker thread once the front end gives the path a way to post back to the window's thread
// (answer_later): take() then returns at once, the cycle ends as a setting does, and the
// outcome reaches the watcher on the window's thread when the door has it, after the cycle
// has ended: made, refused with the door's reason, or that no answer came, said as unknown.
// One setting is out at a time: a reading that comes while one is out is not used (the cycle
// reads on for the next GGA, and the trace says why), so requests never pile up. Without a
// poster, or for a door that never waits, the door is called on the caller's thread.
//
// A slewing door (ADJUST=SLEW) says what it did with each reading (TimeSink::action()); the
// path turns that into the status line's text (action_status).
//
// Room to grow: a pulse is another kind of evidence (Reading::kind) on the same road.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "adjust/engine.h"
#include "adjust/reading_gate.h"
#include "platform/clock_steering.h"
#include "platform/reading.h"
#include "platform/result.h"

namespace kalvor {

class TimeSink;  // platform/time_sink.h

// The status line after a slewing door's reading: texts::kClockSlewing "+3.2 ms.",
// kClockStepped "+612 ms.", kReadingSetAside "+48.0 ms.", or kNothingSlewed.
std::string action_status(const ClockAction& action);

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
  // For a door that answers later (answer_later), this comes on the window's thread once the
  // answer is in, after the cycle has ended, followed by reading_answered().
  virtual void reading_made(const Reading& /*made*/, const Result& /*result*/,
                            UtcTime /*clock_at*/) {}
  // A late answer (answer_later) has been reported through reading_made(); `status` is the
  // status-line text for it: empty when the clock was set, else the reason (with its advice)
  // or, when the service never answered, that the outcome is not known.
  virtual void reading_answered(const Result& /*result*/, const std::string& /*status*/) {}
};

class ReadingPath final : public ReadingRoad {
 public:
  // Advice added to a failed door's reason for the status line (identity when none is given).
  using Advice = std::function<Result(Result)>;
  // Every reading that passes the gate goes to `sink`, which must outlive the path. `now`
  // reads the computer's clock, `boot_now` the boot clock.
  ReadingPath(TimeSink& sink, std::function<UtcTime()> now, std::function<Moment()> boot_now,
              Advice advice = {});
  // Waits for an exchange still out (at most the door's own bound, kClockServiceWait), so the
  // worker never outlives the door; its outcome is then not reported.
  ~ReadingPath() override;
  ReadingPath(const ReadingPath&) = delete;
  ReadingPath& operator=(const ReadingPath&) = delete;

  // Runs a task on the window's thread, later; callable from any thread.
  using Post = std::function<void(std::function<void()>)>;
  // From now on a door that may wait runs on a worker and answers through `post` (empty: the
  // door is called on the caller's thread again). Set it while no setting is out.
  void answer_later(Post post) { post_ = std::move(post); }
  // A setting went to a door that answers later and its outcome has not come back yet.
  bool answer_outstanding() const { return outstanding_; }

  void set_watcher(ReadingWatcher* watcher) { watcher_ = watcher; }  // null: none
  ReadingGate& gate() { return gate_; }  // its rules come from the settings
  const ReadingGate& gate() const { return gate_; }
  // Whether the door sets this computer's clock (false: it feeds another time service).
  bool sets_clock() const;

  void cycle_starts(const std::string& port) override { port_ = port; }
  void time_sentence(const TimeSentence& sentence, bool taken) override;
  SettingAnswer take(const Reading& fix, std::chrono::milliseconds offset, Moment gga) override;
  void time_unused(const std::string& why) override;

  // The status-line text for a door's failed outcome: the reason with its advice, after
  // "Clock could not be set: " for a door that sets the clock; for a clock service that did
  // not answer (Failure::Busy), that the outcome is not known.
  std::string failure_text(const Result& result) const;

 private:
  void answer(const Reading& made, const Result& result, UtcTime clock_at);

  TimeSink& sink_;
  std::function<UtcTime()> now_;
  std::function<Moment()> boot_now_;
  Advice advice_;
  ReadingGate gate_;
  ReadingWatcher* watcher_ = nullptr;
  std::string port_;          // the running cycle's port
  Post post_;                 // to the window's thread; empty: every door is called in place
  bool outstanding_ = false;  // a setting's answer is still out (window's thread only)
  std::thread worker_;        // the exchange of the last setting that went to a worker
  std::shared_ptr<int> alive_ = std::make_shared<int>();  // a posted answer finds the path gone
};

}  // namespace kalvor
