// The cycle rules against a fake link, a fake one-shot timer and a window that records every
// call in order: how each cycle ends, what the window sees, when the timer runs again, and the
// retries after a port that does not open.
#include "adjust/cycle_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "adjust/status_texts.h"
#include "recording_window.h"

namespace kalvor {
namespace {

using namespace std::chrono_literals;
using testing::RecordingWindow;

const Moment kT0 = Moment{} + std::chrono::hours{1};

// Records the calls; opens as told.
class FakeLink final : public CycleLink {
 public:
  Result open(const std::string& device) override {
    calls.push_back("open " + device);
    if (!opens) return Result::failure("Device or resource busy");
    is_open = true;
    return Result::success();
  }
  void configure(int baud) override { calls.push_back("configure " + std::to_string(baud)); }
  void close() override {
    if (is_open) calls.push_back("close");
    is_open = false;
  }

  bool opens = true;
  bool is_open = false;
  std::vector<std::string> calls;
};

class FakeTimer final : public OneShotTimer {
 public:
  void start(std::chrono::milliseconds after) override { due = after; }
  void stop() override { due.reset(); }
  std::optional<std::chrono::milliseconds> due;  // set while running
};

class CycleControllerTest : public ::testing::Test {
 protected:
  CycleControllerTest() { ports.set_override("COM7", "/dev/gps7"); }

  PortMap ports;
  RecordingWindow window;
  FakeLink link;
  FakeTimer timer;
  CycleController controller{window, link, timer, ports, [] { return kT0; }};
};

const std::string kZda = "$GPZDA,123456.00,05,01,2025,00,00\r\n";
const std::string kGga = "$GPGGA,123456.00,3539.123,N,13945.456,E,1,08,1.0,40.0,M,39.0,M,,\r\n";

// How each cycle ends, from the same start: the window's calls after "connected", the end,
// whether the timer runs again, and the link's calls.
TEST_F(CycleControllerTest, EveryWayACycleEnds) {
  struct Case {
    const char* name;
    std::function<void(CycleController&)> act;
    CycleEnd end;
    std::string status;  // the status line at the end
    bool timer_on;       // the window's timer restarted
  };
  const std::vector<Case> cases = {
      {"ClockSet", [](CycleController& c) { c.on_bytes(kZda + kGga, kT0); }, CycleEnd::ClockSet,
       "$GPZDA,123456.00,05,01,2025,00,00", true},
      {"Failed", [](CycleController& c) { c.on_bytes("$GPZDA,123456.00,0Q,01,2025,00,00\n", kT0); },
       CycleEnd::Failed, "$GPZDA,123456.00,0Q,01,2025,00,00", true},
      {"ReadError", [](CycleController& c) { c.on_read_error("Input/output error"); },
       CycleEnd::ReadError, "COM7 read error.", true},
      {"Bound", [](CycleController& c) { c.on_timer(); }, CycleEnd::TimedOut,
       "No GPS time from COM7.", true},
      {"Abort", [](CycleController& c) { c.abort(); }, CycleEnd::Aborted, "", false},
      // A receiver without a fix yet says so, in place of its blank sentence or of the bound's text.
      {"NoFixFails", [](CycleController& c) { c.on_bytes("$GPZDA,,,,,,\n", kT0); }, CycleEnd::Failed,
       "COM7: the receiver has no fix yet.", true},
      {"NoFixBound",
       [](CycleController& c) {
         c.on_bytes("$GPRMC,,V,,,,,,,,,,N\n", kT0);
         c.on_timer();
       },
       CycleEnd::TimedOut, "COM7: the receiver has no fix yet.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window = RecordingWindow{};
    link = FakeLink{};
    controller.start(Trigger::Timer);
    ASSERT_TRUE(controller.running());
    EXPECT_EQ(window.calls, (std::vector<std::string>{"timer off", "connected"}));
    EXPECT_EQ(link.calls, (std::vector<std::string>{"open /dev/gps7", "configure 38400"}));
    EXPECT_EQ(timer.due, 10000ms) << "the bound runs from the open";
    c.act(controller);
    EXPECT_FALSE(controller.running());
    EXPECT_EQ(window.ends, std::vector<CycleEnd>{c.end});
    EXPECT_EQ(window.status, c.status);
    EXPECT_EQ(window.timer_enabled, c.timer_on);
    EXPECT_EQ(window.count("timer on"), c.timer_on ? 1 : 0);
    EXPECT_EQ(link.calls.back(), "close");
    EXPECT_FALSE(link.is_open);
    EXPECT_EQ(timer.due, std::nullopt);
    EXPECT_FALSE(controller.retry_pending());
  }
}

TEST_F(CycleControllerTest, SetsTheClockOnceAndReadsNothingAfter) {
  window.offset = "250";
  controller.start(Trigger::Connect);
  controller.on_bytes("0.0,M,,*47\r\n" + kGga, kT0);  // a tail, then a GGA before any ZDA
  controller.on_bytes(kZda.substr(0, 12), kT0);
  EXPECT_TRUE(window.ends.empty());
  controller.on_bytes(kZda.substr(12) + kGga + "$GPZDA,235959.00,06,01,2025,00,00\r\n" + kGga, kT0);
  EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::ClockSet});
  EXPECT_EQ(window.count("set clock 2025-01-05 12:34:56.250"), 1);
  EXPECT_EQ(window.count("display"), 2);
  EXPECT_EQ(window.calls.back(), "timer on");
  controller.on_bytes(kZda + kGga, kT0);  // after the end: nothing reads it
  EXPECT_EQ(window.ends.size(), 1u);
}

// A setting held back for a large step ends the cycle, and the next one is due at once, as a
// retry, without the window's timer.
TEST_F(CycleControllerTest, ASettingHeldForAnotherCycleStartsItAtOnce) {
  window.held = SettingAnswer::Next::Repeat;
  controller.start(Trigger::Timer);
  controller.on_bytes(kZda + kGga, kT0);
  EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::Repeat});
  EXPECT_FALSE(window.timer_enabled);
  EXPECT_TRUE(controller.retry_pending());
  EXPECT_EQ(timer.due, 0ms);
  controller.on_timer();
  EXPECT_TRUE(controller.running()) << "the next cycle";
  EXPECT_EQ(link.calls, (std::vector<std::string>{"open /dev/gps7", "configure 38400", "close",
                                                  "open /dev/gps7", "configure 38400"}));
}

// After a cycle that took its time from an RMC, the port's next cycles take one at once; a
// ZDA seen again brings the wait for a ZDA back.
TEST_F(CycleControllerTest, AfterAnRmcThePortsNextCyclesTakeOneAtOnce) {
  const std::string rmc = "$GPRMC,123457.00,A,3540.0000,N,13945.0000,E,0.0,0.0,050125,,,A\r\n";
  const auto early = kT0 + 100ms;  // the cycles start at kT0
  controller.start(Trigger::Timer);
  controller.on_bytes(rmc + kGga, early);
  EXPECT_TRUE(controller.running()) << "a first cycle waits 1.5 s for a ZDA";
  controller.on_bytes(rmc + kGga, kT0 + 1600ms);
  ASSERT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::ClockSet});

  controller.start(Trigger::Timer);
  controller.on_bytes(rmc + kGga, early);
  EXPECT_EQ(window.ends.size(), 2u) << "taken at once";

  controller.start(Trigger::Timer);
  controller.on_bytes(kZda + kGga, early);  // the receiver sends ZDA again
  controller.start(Trigger::Timer);
  controller.on_bytes(rmc + kGga, early);
  EXPECT_TRUE(controller.running()) << "the wait for a ZDA is back";
  EXPECT_EQ(window.ends.size(), 3u);
}

TEST_F(CycleControllerTest, RulesAndBaudFromTheSettings) {
  controller.set_baud(9600);
  controller.set_bound(300ms);
  controller.start(Trigger::Connect);
  EXPECT_EQ(link.calls.back(), "configure 9600");
  EXPECT_EQ(timer.due, 300ms);
}

TEST_F(CycleControllerTest, CyclesNeverOverlap) {
  controller.start(Trigger::Connect);
  controller.start(Trigger::Timer);
  EXPECT_EQ(window.count("timer off"), 1);
  EXPECT_EQ(link.calls.size(), 2u);
}

// Ending from inside a delivery: the window aborts while the engine is setting the clock (a
// close request handled there); the cycle ends once the feed has returned, and only once.
TEST_F(CycleControllerTest, AbortFromInsideADeliveryEndsAfterTheFeed) {
  window.on_set_clock = [this] {
    controller.abort();
    EXPECT_TRUE(controller.running()) << "not in the middle of the feed";
  };
  controller.start(Trigger::Connect);
  controller.on_bytes(kZda + kGga, kT0);
  EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::Aborted});
  EXPECT_EQ(window.count("timer on"), 0);
  EXPECT_FALSE(link.is_open);
}

TEST_F(CycleControllerTest, NextCycleMayStartFromTheEndReport) {
  window.on_end = [this] {
    if (window.ends.size() == 1) controller.start(Trigger::Timer);
  };
  controller.start(Trigger::Connect);
  controller.on_bytes(kZda + kGga, kT0);
  EXPECT_TRUE(controller.running()) << "the second cycle runs";
  controller.on_bytes("$GPZDA,235959.00,06,01,2025,00,00\r\n" + kGga, kT0);
  EXPECT_EQ(window.count("set clock 2025-01-06 23:59:59.000"), 1);
}

TEST_F(CycleControllerTest, PortNamesWithoutDeviceDoNotOpen) {
  for (const std::string name : {"COM999", "", "LPT1"}) {
    SCOPED_TRACE(name);
    window = RecordingWindow{};
    window.port = name;
    controller.start(Trigger::Connect);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"timer off", "status " + name + " could not open."}));
    EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::OpenFailed});
  }
  EXPECT_TRUE(link.calls.empty());
}

// A port that does not open: Connect's own cycle stays idle and stopped; a timer's cycle or an
// automatic connect keeps (or sets) the connected state and tries again one interval later,
// at least 1 s, with the system's reason for the log.
TEST_F(CycleControllerTest, FailedOpenRetriesExceptAfterConnect) {
  const struct {
    Trigger trigger;
    std::uint32_t interval;
    std::vector<std::string> calls;
    std::optional<std::chrono::milliseconds> retry;
  } cases[] = {
      {Trigger::Connect, 1000, {"timer off", "status COM7 could not open."}, std::nullopt},
      {Trigger::Timer, 5000, {"timer off", "status COM7 could not open."}, 5000ms},
      {Trigger::Timer, 200, {"timer off", "status COM7 could not open."}, 1000ms},
      {Trigger::AutoConnect, 0, {"timer off", "status COM7 could not open.", "connected"}, 1000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.trigger));
    window = RecordingWindow{};
    window.interval = c.interval;
    link = FakeLink{};
    link.opens = false;
    controller.start(c.trigger);
    EXPECT_EQ(window.calls, c.calls);
    EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::OpenFailed});
    EXPECT_EQ(window.reasons, std::vector<std::string>{"Device or resource busy"});
    EXPECT_FALSE(window.timer_enabled);
    EXPECT_EQ(timer.due, c.retry);
    EXPECT_EQ(controller.retry_pending(), c.retry.has_value());
    if (!c.retry) continue;

    // Still unplugged at the retry: again, and again later.
    controller.on_timer();
    EXPECT_EQ(window.ends.size(), 2u);
    EXPECT_TRUE(controller.retry_pending());
    // Plugged in again: the next retry opens and the cycle runs.
    link.opens = true;
    controller.on_timer();
    EXPECT_TRUE(controller.running());
    EXPECT_FALSE(controller.retry_pending());
    controller.on_bytes(kZda + kGga, kT0);
    EXPECT_EQ(window.ends.back(), CycleEnd::ClockSet);
    EXPECT_TRUE(window.timer_enabled);
  }
}

TEST_F(CycleControllerTest, DisconnectCancelsAPendingRetry) {
  link.opens = false;
  controller.start(Trigger::Timer);
  ASSERT_TRUE(controller.retry_pending());
  controller.abort();
  EXPECT_FALSE(controller.retry_pending());
  EXPECT_EQ(timer.due, std::nullopt);
  controller.on_timer();  // a late timer event changes nothing
  EXPECT_EQ(window.ends.size(), 1u);
  EXPECT_EQ(link.calls.size(), 1u);
}

TEST_F(CycleControllerTest, ConnectDuringAPendingRetryStartsAtOnce) {
  link.opens = false;
  controller.start(Trigger::Timer);
  link.opens = true;
  controller.start(Trigger::Connect);
  EXPECT_TRUE(controller.running());
  EXPECT_FALSE(controller.retry_pending());
  EXPECT_EQ(timer.due, 10000ms) << "the bound, not the retry";
}

TEST_F(CycleControllerTest, ReadErrorCarriesTheSystemsReason) {
  controller.start(Trigger::Connect);
  controller.on_read_error("Input/output error");
  EXPECT_EQ(window.reasons, std::vector<std::string>{"Input/output error"});
  controller.on_read_error("again");  // idle: nothing
  EXPECT_EQ(window.ends.size(), 1u);
}

}  // namespace
}  // namespace kalvor
