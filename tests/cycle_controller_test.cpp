// The cycle rules against a fake link, a fake one-shot timer and a window that records every
// call in order: how each cycle ends, what the window sees, when the timer runs again, and the
// retries after a port that does not open.
#include "adjust/cycle_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "adjust/reading_path.h"
#include "adjust/status_texts.h"
#include "cycle_controller_peer.h"
#include "nmea_text.h"
#include "recording_clock.h"
#include "recording_window.h"

namespace kalvor {
namespace {

using namespace std::chrono_literals;
using testing::nmea;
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
  void set_line_rule(const LineRule& rule) override { holds_lines = static_cast<bool>(rule.wake); }
  void set_pulse_watch(const PulseWatch& pulses) override {
    watch = pulses;
    watch_set_before_configure = calls.size() == 1;  // right after the open
  }
  void close() override {
    if (is_open) calls.push_back("close");
    is_open = false;
  }

  bool opens = true;
  std::optional<PulseWatch> watch;  // the last one given
  bool watch_set_before_configure = false;
  std::optional<bool> holds_lines;  // whether the rule last given may hold lines back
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
  // The speed as the settings' BAUD sets it; the search has tests of its own below.
  CycleControllerTest() {
    ports.set_override("COM7", "/dev/gps7");
    controller.set_baud(kDefaultBaudRate);
  }

  PortMap ports;
  RecordingWindow window;
  FakeLink link;
  FakeTimer timer;
  CycleController controller{window, window, link, timer, ports, [] { return kT0; }};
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
      // No sentence at all at the speed set (BAUD): the speed may be wrong (with or without
      // bytes: a line feed is needed for any to be read). Sentences with a wrong checksum, or
      // without a time, are no sign of a wrong speed.
      {"Bound", [](CycleController& c) { c.on_timer(); }, CycleEnd::TimedOut,
       "No NMEA from COM7 at 38400 bit/s: the speed may be wrong.", true},
      {"BoundWithOnlyBytes",
       [](CycleController& c) {
         c.on_bytes(std::string("\xf8\x80$\x1e\xe0\n\x98\x00\xfe", 9), kT0);
         c.on_timer();
       },
       CycleEnd::TimedOut, "No NMEA from COM7 at 38400 bit/s: the speed may be wrong.", true},
      {"BoundWithBadChecksums",
       [](CycleController& c) {
         c.on_bytes("$GPZDA,123456.00,05,01,2025,00,00*00\r\n", kT0);
         c.on_timer();
       },
       CycleEnd::TimedOut, "No GPS time from COM7.", true},
      {"BoundWithoutATime",
       [](CycleController& c) {
         c.on_bytes(nmea("GPGSV,1,1,00"), kT0);
         c.on_timer();
       },
       CycleEnd::TimedOut, "No GPS time from COM7.", true},
      {"BoundWithTimeButNoGga",
       [](CycleController& c) {
         c.on_bytes(kZda + kZda, kT0);
         c.on_timer();
       },
       CycleEnd::TimedOut, "COM7 sends no GGA sentence.", true},
      {"Abort", [](CycleController& c) { c.abort(); }, CycleEnd::Aborted, "", false},
      // A receiver without a fix yet says so, in place of its blank sentence or of the bound's
      // text.
      {"NoFixFails", [](CycleController& c) { c.on_bytes("$GPZDA,,,,,,\n", kT0); },
       CycleEnd::Failed, "COM7: the receiver has no fix yet.", true},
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
    EXPECT_FALSE(CycleControllerPeer::retry_pending(controller));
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
  EXPECT_TRUE(CycleControllerPeer::retry_pending(controller));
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

// The bound's timer fired by a nested event loop inside a delivery: the cycle lives until the
// feed returns. A feed that sets the clock ends as set; one that does not, as timed out.
TEST_F(CycleControllerTest, TimerFromInsideADeliveryWaitsForTheFeed) {
  struct Case {
    const char* name;
    std::string bytes;
    CycleEnd end;
  };
  const std::vector<Case> cases = {
      {"SetsTheClock", kZda + kGga, CycleEnd::ClockSet},
      {"StillWaiting", kGga, CycleEnd::TimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window = RecordingWindow{};
    window.on_display = [this] {
      if (window.count("display") == 1) {
        controller.on_timer();
        EXPECT_TRUE(controller.running()) << "not in the middle of the feed";
      }
    };
    controller.start(Trigger::Connect);
    controller.on_bytes(c.bytes, kT0);
    EXPECT_EQ(window.ends, std::vector<CycleEnd>{c.end});
    EXPECT_FALSE(controller.running());
    EXPECT_FALSE(link.is_open);
    controller.on_timer();  // nothing is left due
    EXPECT_EQ(window.ends.size(), 1u);
  }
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
    EXPECT_EQ(window.calls, (std::vector<std::string>{
                                "timer off", "status " + name +
                                                 " could not open. No device for this port name"}));
    EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::OpenFailed});
  }
  EXPECT_TRUE(link.calls.empty());
}

// A port that does not open: Connect's own cycle stays idle and stopped; a timer's cycle or an
// automatic connect keeps (or sets) the connected state and tries again one interval later,
// at least 1 s, with the system's reason for the log.
TEST_F(CycleControllerTest, FailedOpenRetriesExceptAfterConnect) {
  // The status line says why, as the system put it.
  const std::string kBusy = "status COM7 could not open. Device or resource busy";
  const struct {
    Trigger trigger;
    std::uint32_t interval;
    std::vector<std::string> calls;
    std::optional<std::chrono::milliseconds> retry;
  } cases[] = {
      {Trigger::Connect, 1000, {"timer off", kBusy}, std::nullopt},
      {Trigger::Timer, 5000, {"timer off", kBusy}, 5000ms},
      {Trigger::Timer, 200, {"timer off", kBusy}, 1000ms},
      {Trigger::AutoConnect, 0, {"timer off", kBusy, "connected"}, 1000ms},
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
    EXPECT_EQ(CycleControllerPeer::retry_pending(controller), c.retry.has_value());
    if (!c.retry) continue;

    // Still unplugged at the retry: again, and again later.
    controller.on_timer();
    EXPECT_EQ(window.ends.size(), 2u);
    EXPECT_TRUE(CycleControllerPeer::retry_pending(controller));
    // Plugged in again: the next retry opens and the cycle runs.
    link.opens = true;
    controller.on_timer();
    EXPECT_TRUE(controller.running());
    EXPECT_FALSE(CycleControllerPeer::retry_pending(controller));
    controller.on_bytes(kZda + kGga, kT0);
    EXPECT_EQ(window.ends.back(), CycleEnd::ClockSet);
    EXPECT_TRUE(window.timer_enabled);
  }
}

TEST_F(CycleControllerTest, DisconnectCancelsAPendingRetry) {
  link.opens = false;
  controller.start(Trigger::Timer);
  ASSERT_TRUE(CycleControllerPeer::retry_pending(controller));
  controller.abort();
  EXPECT_FALSE(CycleControllerPeer::retry_pending(controller));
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
  EXPECT_FALSE(CycleControllerPeer::retry_pending(controller));
  EXPECT_EQ(timer.due, 10000ms) << "the bound, not the retry";
}

TEST_F(CycleControllerTest, ReadErrorCarriesTheSystemsReason) {
  controller.start(Trigger::Connect);
  controller.on_read_error("Input/output error");
  EXPECT_EQ(window.reasons, std::vector<std::string>{"Input/output error"});
  controller.on_read_error("again");  // idle: nothing
  EXPECT_EQ(window.ends.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// The speed search: no BAUD in the settings.

// What a UART set to the wrong rate makes of a receiver's line: bytes with "$" and line feeds
// among them, and "$...LF" without a checksum, but never a well-formed sentence.
const std::string kFramingGarbage = std::string("\xf8\x80$\x1e\xe0\n\x98\x00\xfe", 9) +
                                    "$GPZD\x81,1\xb2\x34\x56.00,0*\r\n" + "\x86$G\xe6P\n";
// One second of a receiver with checksums.
const std::string kSecond = nmea("GPZDA,123456.00,05,01,2025,00,00") +
                            nmea("GPGGA,123456.00,3539.123,N,13945.456,E,1,08,1.0,40.0,M,39.0,M,,");

class SpeedSearchTest : public CycleControllerTest {
 protected:
  SpeedSearchTest() { controller.set_baud(std::nullopt); }

  // The rates configured so far, in order.
  std::vector<int> rates() const {
    std::vector<int> seen;
    for (const std::string& call : link.calls) {
      if (call.starts_with("configure ")) seen.push_back(std::stoi(call.substr(10)));
    }
    return seen;
  }
  // The rate the port has now.
  int rate() const { return rates().empty() ? 0 : rates().back(); }
};

// A table of receivers: what arrives at each rate, step after step, until the search ends.
TEST_F(SpeedSearchTest, FindsTheRateAtWhichAWellFormedSentenceComes) {
  const auto at_rate = [](int right, std::string sent) {
    return [right, sent](int rate) { return rate == right ? sent : kFramingGarbage; };
  };
  const struct {
    const char* name;
    std::function<std::string(int)> arrives;  // one step's bytes as read at that rate
    std::vector<int> tried;                   // the rates configured, in order
    std::optional<int> found;
    std::string reason = "";  // of a search without a sentence, for the trace
  } cases[] = {
      {"RightRateFirst", at_rate(38400, kSecond), {38400}, 38400},
      {"WrongThenRight", at_rate(4800, kSecond), {38400, 9600, 4800}, 4800},
      {"LastRate",
       at_rate(230400, kSecond),
       {38400, 9600, 4800, 115200, 19200, 57600, 230400},
       230400},
      {"NoneEver",
       [](int) { return std::string(); },
       {38400, 9600, 4800, 115200, 19200, 57600, 230400},
       std::nullopt},
      {"GarbageWithDollarAndLineFeedButNoChecksum",
       [](int) { return kFramingGarbage; },
       {38400, 9600, 4800, 115200, 19200, 57600, 230400},
       std::nullopt},
      {"SentencesWithoutChecksumsDoNotCount",
       at_rate(9600, kZda + kGga),
       {38400, 9600, 4800, 115200, 19200, 57600, 230400},
       std::nullopt,
       "sentences without checksums came at 9600 bit/s: set BAUD=9600 in the settings"},
      {"CdcAcmIgnoresTheRate", [](int) { return kSecond; }, {38400}, 38400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window = RecordingWindow{};
    link = FakeLink{};
    // A program started afresh: no speed known yet.
    CycleController controller{window, window, link, timer, ports, [] { return kT0; }};
    controller.start(Trigger::Connect);
    EXPECT_TRUE(controller.searching());
    EXPECT_EQ(window.calls, (std::vector<std::string>{"timer off", "connected"}));
    for (int step = 0; controller.searching() && step < 10; ++step) {
      EXPECT_EQ(timer.due, 1200ms) << "each rate for 1.2 s";
      controller.on_bytes(c.arrives(rate()), kT0);
      if (controller.searching()) controller.on_timer();
    }
    EXPECT_EQ(rates(), c.tried);
    if (c.found) {
      EXPECT_EQ(window.count("speed " + std::to_string(*c.found)), 1);
      // The bytes of the step were the engine's: its ZDA and GGA set the clock at once.
      EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::ClockSet});
      EXPECT_EQ(window.count("set clock 2025-01-05 12:34:56.000"), 1);
      EXPECT_EQ(controller.known_speed("/dev/gps7"), c.found);
    } else {
      EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::NoNmea});
      EXPECT_EQ(window.status, "No NMEA from COM7 at any speed.");
      EXPECT_EQ(window.reasons, std::vector<std::string>{c.reason});
      EXPECT_TRUE(window.timer_enabled) << "the next cycle searches again after the interval";
      EXPECT_EQ(controller.known_speed("/dev/gps7"), std::nullopt);
    }
    EXPECT_FALSE(link.is_open);
  }
}

// The bound starts once the speed is found; until then only the search's steps run.
TEST_F(SpeedSearchTest, TheBoundStartsWhenTheSpeedIsFound) {
  controller.start(Trigger::Connect);
  controller.on_timer();                           // 38400: nothing
  controller.on_bytes(nmea("GPGSV,1,1,00"), kT0);  // 9600: a sentence, but no time yet
  EXPECT_FALSE(controller.searching());
  EXPECT_TRUE(controller.running());
  EXPECT_EQ(timer.due, 10000ms);
  EXPECT_EQ(rate(), 9600) << "not configured again: that would drop what comes";
  EXPECT_EQ(rates().size(), 2u);
  controller.on_bytes(kSecond, kT0);
  EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::ClockSet});
}

// Bytes that were read before the port took the rate tried belong to the rate before.
TEST_F(SpeedSearchTest, BytesReadBeforeTheStepAreIgnored) {
  Moment now = kT0;
  CycleController timed{window, window, link, timer, ports, [&now] { return now; }};
  timed.set_baud(std::nullopt);
  timed.start(Trigger::Connect);
  now += 1200ms;
  timed.on_timer();                    // 9600 from now on
  timed.on_bytes(kSecond, now - 5ms);  // read while the port was still at 38400
  EXPECT_TRUE(timed.searching());
  timed.on_bytes(kSecond, now);
  EXPECT_EQ(window.count("speed 9600"), 1);
}

// The speed found is kept for the port's device: the next cycle reads at once. A cycle that
// brings no well-formed sentence at it makes the one after search again.
TEST_F(SpeedSearchTest, TheSpeedIsKeptUntilACycleBringsNoSentence) {
  controller.start(Trigger::Connect);
  controller.on_timer();
  controller.on_bytes(kSecond, kT0);  // found at 9600, the clock set
  ASSERT_EQ(controller.known_speed("/dev/gps7"), 9600);

  link = FakeLink{};
  controller.start(Trigger::Timer);
  EXPECT_FALSE(controller.searching());
  EXPECT_EQ(link.calls, (std::vector<std::string>{"open /dev/gps7", "configure 9600"}));
  EXPECT_EQ(link.holds_lines, true) << "a known speed lets the link hold lines back";
  EXPECT_EQ(timer.due, 10000ms);
  controller.on_bytes(kFramingGarbage.substr(0, 9), kT0);  // the receiver was set to another rate
  controller.on_timer();
  EXPECT_EQ(window.status, "No NMEA from COM7 at 9600 bit/s: the speed may be wrong.");
  EXPECT_EQ(controller.known_speed("/dev/gps7"), std::nullopt);

  link = FakeLink{};
  controller.start(Trigger::Timer);
  EXPECT_TRUE(controller.searching());
  EXPECT_EQ(link.holds_lines, false) << "a search step must see each sentence as it comes";
  EXPECT_EQ(rate(), 38400);
  controller.abort();  // Disconnect keeps nothing and forgets nothing
  EXPECT_EQ(window.ends.back(), CycleEnd::Aborted);
}

TEST_F(SpeedSearchTest, ASpeedFromTheSettingsTurnsTheSearchOff) {
  controller.set_baud(4800);
  controller.start(Trigger::Connect);
  EXPECT_FALSE(controller.searching());
  EXPECT_EQ(rates(), std::vector<int>{4800});
  controller.on_timer();
  EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::TimedOut});
  EXPECT_EQ(window.count("speed 4800"), 0);
}

// The window may end the cycle as it learns the speed (a search for the port does).
TEST_F(SpeedSearchTest, TheWindowMayAbortAsTheSpeedIsFound) {
  window.on_speed = [this] { controller.abort(); };
  controller.start(Trigger::Connect);
  controller.on_bytes(kSecond, kT0);
  EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::Aborted});
  EXPECT_EQ(window.count("set clock 2025-01-05 12:34:56.000"), 0);
  EXPECT_EQ(controller.known_speed("/dev/gps7"), 38400) << "found all the same";
  EXPECT_FALSE(link.is_open);
}

TEST_F(SpeedSearchTest, AReadErrorEndsTheSearch) {
  controller.start(Trigger::Connect);
  controller.on_read_error("Input/output error");
  EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::ReadError});
  EXPECT_EQ(window.status, "COM7 read error.");
  EXPECT_FALSE(controller.running());
}

TEST(SentenceSpotter, WellFormedMeansLettersPrintableAndAMatchingChecksum) {
  const std::string good = nmea("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
  const auto line = [](std::string sentence) { return sentence.substr(0, sentence.size() - 2); };
  const struct {
    std::string text;  // without its line end
    bool well_formed;
  } cases[] = {
      {good.substr(0, good.size() - 2), true},
      {good.substr(0, good.size() - 1), true},  // CR kept
      {line(nmea("GNGGA,,,,,,0,00,99.99,,,,,,")), true},
      {"$GPZDA,123456.00,05,01,2025,00,00", false},     // no checksum
      {"$GPZDA,123456.00,05,01,2025,00,00*00", false},  // a wrong one
      {line(nmea("PUBX,00")), false},                   // a proprietary sentence: "P" and a maker
      {line(nmea("GP1DA,1")), false},
      {line(nmea("GPZDA,\xe9"
                 "1")),
       false},  // not printable
      {"$GPZDA*", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_well_formed_sentence(c.text), c.well_formed) << c.text;
  }
  EXPECT_TRUE(is_unchecked_sentence("$GPZDA,123456.00,05,01,2025,00,00\r"));
  EXPECT_FALSE(is_unchecked_sentence(good.substr(0, good.size() - 2)));
  SentenceSpotter spotter;
  EXPECT_FALSE(spotter.take(kFramingGarbage));
  EXPECT_FALSE(spotter.take(good.substr(0, 20)));
  EXPECT_TRUE(spotter.take(good.substr(20)));
  spotter.reset();
  EXPECT_FALSE(spotter.found());
}

// How soon the reader wakes a cycle for a chunk: a GGA at once, other sentences soon (within
// the wait that also holds an RMC back), and bytes the cycle passes over (no sentence begins
// in them) only with the next wake.
TEST(CycleLineRule, LineWakeFollowsWhatTheCycleNeeds) {
  const struct {
    std::string_view bytes;
    LineWake wake;
  } cases[] = {
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n", LineWake::Now},
      {"$GNGGA,123519.00,,,,,0,00,,,M,,M,,*7D\r\n", LineWake::Now},
      {"95448.00,A,3540.8470,N*5A\r\n$GPGGA,095449.00\r\n", LineWake::Now},
      {"$GPZDA,095449.00,18,12,2026,00,00*6F\r\n", LineWake::Soon},
      {"$GPRMC,095449.00,A,3540.8470,N,13945.5210,E,0.0,0.0,181226,,,A*66\r\n", LineWake::Soon},
      {"$GLGGA,095449.00*00\r\n", LineWake::Soon},  // a talker the cycle does not read
      {"95448.00,A,3540.8470,N,13945.5210,E,0.00,,181226,,,A*5A\r\n", LineWake::WithNext},
      {"\x7f\x03\xfe GPGGA\n", LineWake::WithNext},
  };
  for (const auto& c : cases) EXPECT_EQ(cycle_line_rule().wake(c.bytes), c.wake) << c.bytes;
  EXPECT_EQ(cycle_line_rule().soon, CycleRules{}.rmc_after);
}

// A whole session with a pulse on DCD, through the reading path: the links watch what the
// settings say, the edges reach the road before the bytes of their delivery, the first cycle
// ends at its third pulse, the next at its first; a cycle with pulses but no time ends on the
// bound as without them.
TEST(CycleControllerPulse, CyclesWithAPulseEndAtTheirPulsesSetting) {
  PortMap ports;
  ports.set_override("COM7", "/dev/gps7");
  RecordingWindow window;
  testing::RecordingClockSetter door;
  door.result = Result::success();
  Moment boot = kT0;
  const UtcTime noon = std::chrono::sys_days{std::chrono::year{2025} / 1 / 5} + std::chrono::hours{12};
  ReadingPath path(
      door, [&] { return noon + std::chrono::floor<std::chrono::milliseconds>(boot - kT0); },
      [&] { return boot; }, [&] { return RawMoment{boot.time_since_epoch()}; });
  FakeLink link;
  FakeTimer timer;
  CycleController controller{window, path, link, timer, ports, [&] { return boot; }};
  controller.set_baud(kDefaultBaudRate);
  controller.set_pulse_watch(pulse_watch_for(PulseRules{}));
  const auto second = [&](int s, bool with_time = true) {
    const Moment pulse = kT0 + std::chrono::seconds{s};
    boot = pulse + 120ms;
    char zda[64];
    std::snprintf(zda, sizeof zda, "GPZDA,12%02d%02d.00,05,01,2025,00,00", s / 60, s % 60);
    controller.on_pulses({LineEdge{pulse, PulseLine::Dcd, true},
                          LineEdge{pulse + 100ms, PulseLine::Dcd, false}},
                         {});
    if (controller.running()) {
      controller.on_bytes(with_time ? nmea(zda) + kGga : kGga, boot);
    }
  };
  const auto pulse_reading = [&](int s) {
    return Reading{noon + std::chrono::seconds{s}, kT0 + std::chrono::seconds{s}, Evidence::Pulse};
  };
  boot = kT0 - 500ms;
  controller.start(Trigger::Timer);
  EXPECT_EQ(link.watch, (PulseWatch{true, ""}));
  EXPECT_TRUE(link.watch_set_before_configure);
  second(0);
  second(1);
  EXPECT_TRUE(controller.running());
  second(2);
  EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::ClockSet});
  EXPECT_EQ(door.readings, std::vector<Reading>{pulse_reading(2)});

  boot = kT0 + 3500ms;
  controller.start(Trigger::Timer);
  second(4);
  EXPECT_EQ(window.ends, (std::vector<CycleEnd>{CycleEnd::ClockSet, CycleEnd::ClockSet}));
  EXPECT_EQ(door.readings, (std::vector<Reading>{pulse_reading(2), pulse_reading(4)}));

  boot = kT0 + 5500ms;
  controller.start(Trigger::Timer);
  for (int s = 6; s < 9; ++s) second(s, false);
  controller.on_timer();  // the bound
  EXPECT_EQ(window.ends.back(), CycleEnd::TimedOut);
  EXPECT_EQ(window.status, "No GPS time from COM7.");
  EXPECT_FALSE(link.is_open);
  EXPECT_EQ(door.readings.size(), 2u);
}

}  // namespace
}  // namespace kalvor
