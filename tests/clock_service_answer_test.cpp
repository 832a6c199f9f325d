// The clock service's answer as the window learns it: whole cycles through the engine, the
// reading path and the real client, to a clock service served from a thread of this test
// whose clock setter takes its time (0.8 s, 3 s, or until the test lets it go). The exchange
// runs off the "window's" thread, a small task loop here: the cycle ends while the answer is
// out, the loop keeps running (a cycle on it reads on and sets nothing meanwhile), and what
// comes back is what happened: made, refused with the service's reason, or, when no answer
// came while the service could still act, that the outcome is not known.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adjust/engine.h"
#include "adjust/reading_path.h"
#include "adjust/status_texts.h"
#include "platform/boot_clock.h"
#include "platform/clock_service.h"
#include "platform/raw_clock.h"
#include "platform/system_time.h"
#include "clockd_fixture.h"

namespace kalvor {
namespace {

using namespace std::chrono;

// The window's thread: tasks posted from any thread, run here one at a time.
class TaskLoop {
 public:
  void post(std::function<void()> task) {
    {
      const std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }
  // Runs posted tasks until `done` holds (or, so that a fault cannot hang the suite, 20 s
  // pass); counts each turn of the loop for which `counted` held before it.
  bool run_until(const std::function<bool()>& done, const std::function<bool()>& counted = {}) {
    const auto give_up = steady_clock::now() + seconds{20};
    while (!done()) {
      if (steady_clock::now() > give_up) return false;
      if (counted && counted()) ++turns;
      std::unique_lock lock(mutex_);
      ready_.wait_for(lock, milliseconds{10}, [this] { return !tasks_.empty(); });
      if (tasks_.empty()) continue;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
    }
    return true;
  }
  int turns = 0;

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

// The service's clock setter: records each instant after `delay`, or holds it until
// release() when there is no delay, then answers `answer`.
class SlowSetter final : public ClockSetter {
 public:
  SlowSetter(std::optional<milliseconds> delay, Result answer)
      : delay_(delay), answer_(std::move(answer)) {}
  Result SetSystemTime(PreciseTime instant) override {
    std::unique_lock lock(mutex_);
    released_.wait_for(lock, delay_.value_or(seconds{30}), [this] { return let_go_; });
    instants_.push_back(instant);
    return answer_;
  }
  void release() {
    {
      const std::lock_guard lock(mutex_);
      let_go_ = true;
    }
    released_.notify_all();
  }
  std::size_t settings() const {
    const std::lock_guard lock(mutex_);
    return instants_.size();
  }

 private:
  std::optional<milliseconds> delay_;
  Result answer_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool let_go_ = false;
  std::vector<PreciseTime> instants_;
};

// What the window sees of cycles and of the road.
class Window final : public CycleHost, public ReadingWatcher {
 public:
  void set_status_line(const std::string& text) override { status = text; }
  void take_gps_time(const Reading& /*fix*/) override {}
  void show_gps_time() override {}
  std::string offset_text() const override { return "0"; }
  void reading_status(const std::string& text) override { status = text; }
  void reading_noted(const std::string& text) override { notes.push_back(text); }
  void reading_made(const Reading& /*made*/, const Result& result, UtcTime /*clock_at*/) override {
    outcomes.push_back(result);
  }
  void reading_answered(const Result& /*result*/, const std::string& text) override {
    if (!text.empty()) status = text;
  }
  std::string status;
  std::vector<std::string> notes;
  std::vector<Result> outcomes;
};

// A receiver whose time runs with the boot clock and agrees with the computer's clock: each
// burst is a ZDA and a GGA read now.
struct Session {
  explicit Session(TimeSink& door)
      : path(
            door, [] { return floor<milliseconds>(system_clock::now()); }, &BootClock::now,
            &RawClock::now) {
    path.set_watcher(&window);
    path.answer_later([this](std::function<void()> task) { loop.post(std::move(task)); });
  }
  Progress burst() {
    if (!cycle) {
      path.cycle_starts("COM3");
      cycle.emplace(window, path);
    }
    const Moment at = BootClock::now();
    const SYSTEMTIME t = utc_fields(utc_base + floor<milliseconds>(at - boot_base));
    char zda[64];
    std::snprintf(zda, sizeof zda, "$GPZDA,%02d%02d%02d.%02d,%02d,%02d,%04d,00,00\n", t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds / 10, t.wDay, t.wMonth, t.wYear);
    cycle->feed(zda, at);
    const Progress progress = cycle->feed("$GPGGA\n", BootClock::now());
    if (progress != Progress::Reading) cycle.reset();
    return progress;
  }
  // Cycles until one hands a setting on (the first of a session waits for a ZDA before it).
  Progress setting() {
    Progress progress = burst();
    if (progress == Progress::Reading) progress = burst();
    return progress;
  }

  const Moment boot_base = BootClock::now();
  const UtcTime utc_base = floor<milliseconds>(system_clock::now());
  Window window;
  TaskLoop loop;
  ReadingPath path;
  std::optional<AdjustmentCycle> cycle;
};

struct Case {
  const char* name;
  std::optional<milliseconds> delay;  // none: the service never answers (until the test ends)
  Result answer;                      // the service's clock call
  bool made;                          // the outcome is that the clock was set
  std::string status;                 // the status line after the answer ("" : none)
};

TEST(ClockServiceAnswer, TheWindowIsToldWhatHappenedWithoutWaitingForIt) {
  static_assert(kClockServiceWait > seconds{2}, "the client waits while the service may still set");
  const Case cases[] = {
      {"answers after 0.8 s: set", milliseconds{800}, Result::success(), true, ""},
      {"answers after 0.8 s: refused", milliseconds{800},
       Result::failure("Operation not permitted"), false,
       std::string(texts::kClockNotSet) + "Operation not permitted"},
      {"answers after 3 s: too late to know", milliseconds{3000}, Result::success(), false,
       texts::kNoAnswer},
      {"never answers", std::nullopt, Result::success(), false, texts::kNoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlowSetter setter(c.delay, c.answer);
    testing::TestClockService service(setter);
    ClockServiceSink door(service.endpoint());
    Session session(door);

    ASSERT_EQ(session.setting(), Progress::Done) << "the cycle ends when the reading has gone";
    EXPECT_TRUE(session.path.answer_outstanding());
    EXPECT_TRUE(session.window.outcomes.empty()) << "nothing is said before the service answers";

    // The next cycle while the answer is out: it reads on and hands nothing to the service.
    EXPECT_EQ(session.burst(), Progress::Reading);
    EXPECT_EQ(session.window.notes.back(),
              "not used: the answer to the last setting has not come yet");

    ASSERT_TRUE(session.loop.run_until([&] { return !session.path.answer_outstanding(); },
                                       [&] { return session.path.answer_outstanding(); }));
    EXPECT_GT(session.loop.turns, 0) << "the window's loop ran while the answer was out";
    ASSERT_EQ(session.window.outcomes.size(), 1u);
    const Result& outcome = session.window.outcomes[0];
    EXPECT_EQ(outcome.ok, c.made) << outcome.reason;
    if (c.status == texts::kNoAnswer) {
      EXPECT_EQ(outcome.why, Failure::Busy);
    }
    if (c.delay) {
      // The service did act on the reading, whatever the window could learn of it.
      EXPECT_TRUE(session.loop.run_until([&] { return setter.settings() == 1; }));
    }
    if (c.made) {
      EXPECT_EQ(session.window.status.find(texts::kClockNotSet), std::string::npos)
          << session.window.status;
    } else {
      EXPECT_EQ(session.window.status, c.status);
    }

    if (c.delay && *c.delay < kClockServiceWait) {
      // The session goes on: the running cycle's next GGA sets again, through the service.
      session.cycle.reset();
      ASSERT_EQ(session.setting(), Progress::Done);
      ASSERT_TRUE(session.loop.run_until([&] { return !session.path.answer_outstanding(); }));
      ASSERT_EQ(session.window.outcomes.size(), 2u);
      EXPECT_EQ(session.window.outcomes[1].ok, c.made);
      EXPECT_EQ(setter.settings(), 2u);
    }
    setter.release();  // before the service stops: its thread may be in the setter
  }
}

}  // namespace
}  // namespace kalvor
