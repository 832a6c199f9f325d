// The Qt adapters (a socket-notifier link and a one-shot QTimer) driving the real cycle
// controller on a real pseudo-terminal with the real event loop, for a small fake window:
// a stream through the pty sets the clock, real receiver captures, the bound, a failed step,
// an abort, a hang-up, and the port free again after each end. The rules themselves, against
// fakes, are in cycle_controller_test.cpp.
#include "app/qt_cycle_adapters.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "adjust/cycle_controller.h"
#include "platform/serial_port.h"
#include "cycle_controller_peer.h"
#include "pty_fixture.h"
#include "recording_window.h"

namespace kalvor {
namespace {

using namespace std::chrono_literals;
using testing::cpu_time;
using testing::nmea;
using testing::PtyPair;
using testing::RecordingWindow;

constexpr int kHangBoundMs = 5000;  // only catches hangs; the real waits are far shorter

class QtCycleTest : public ::testing::Test {
 protected:
  QtCycleTest() {
    pty.while_full([] { QTest::qWait(1); });
    ports.set_override("COM7", pty.slave_path());
    link.deliver_to(&controller);
    timer.deliver_to(&controller);
  }

  bool wait_for_end() {
    return QTest::qWaitFor([this] { return !window.ends.empty(); }, kHangBoundMs);
  }
  // True when the port is free again: this program can open it anew.
  bool port_is_free() {
    SerialPort other;
    return other.open(pty.slave_path()).ok;
  }

  PtyPair pty;
  PortMap ports;
  RecordingWindow window;
  QtCycleLink link;
  QtOneShotTimer timer;
  CycleController controller{window, window, link, timer, ports};
};

const std::string kZda = nmea("GPZDA,123456.00,05,01,2025,00,00");
const std::string kLaterZda = nmea("GPZDA,235959.00,06,01,2025,00,00");
const std::string kGga = nmea("GPGGA,123456.00,3539.123,N,13945.456,E,1,08,1.0,40.0,M,39.0,M,,");

TEST_F(QtCycleTest, SetsTheTimeTheEngineDecidesFromAPtyStream) {
  window.offset = "250";
  controller.start(Trigger::Connect);
  ASSERT_TRUE(controller.running());
  EXPECT_EQ(window.calls, (std::vector<std::string>{"timer off", "connected"}));
  EXPECT_TRUE(link.is_open());
  EXPECT_TRUE(timer.is_active()) << "the bound runs";

  pty.send("0.0,M,,*47\r\n");    // the tail of a sentence under way when the port opened
  pty.send(kGga);                // before any ZDA: nothing to set
  pty.send(kZda.substr(0, 12));  // a sentence split across two reads
  QTest::qWait(30);
  EXPECT_TRUE(window.ends.empty());
  pty.send(kZda.substr(12));
  // The GGA that sets the clock, and in the same write what must not be read any more.
  pty.send(kGga + kLaterZda + kGga);
  ASSERT_TRUE(wait_for_end());

  EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::ClockSet});
  EXPECT_FALSE(controller.running());
  EXPECT_FALSE(timer.is_active()) << "the bound stops with the cycle";
  EXPECT_EQ(window.clock.utc_texts(), std::vector<std::string>{"2025-01-05 12:34:56.250"});
  EXPECT_EQ(window.status.rfind("$GPZDA,123456.00,05,01,2025", 0), 0u) << window.status;
  const auto zda_shown = [](const std::string& call) {
    return call.rfind("status $GPZDA", 0) == 0;
  };
  EXPECT_EQ(std::count_if(window.calls.begin(), window.calls.end(), zda_shown), 1)
      << "each sentence reaches the engine once";
  EXPECT_EQ(window.count("set clock 2025-01-05 12:34:56.250"), 1);
  EXPECT_EQ(window.calls.back(), "timer on");
  EXPECT_EQ(window.count("timer on"), 1);
  EXPECT_FALSE(link.is_open());
  EXPECT_TRUE(port_is_free());
}

// The captures' time fields are UTC whatever their zone fields say (saab-r4's ZDA sends zone
// 01,00 with UTC times).
TEST_F(QtCycleTest, RealReceiverCapturesThroughThePty) {
  const std::filesystem::path folder = KALVOR_NMEA_DIR;
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no captures in " << folder;
  // The instants the captures name, at offset 0. The decoder alone (no gate here) takes
  // hp58534a's 2010 moved 1024 weeks on, past the week rollover, from this build date.
  CycleRules rules;
  rules.build_date = std::chrono::year{2026} / 6 / 1;
  controller.set_rules(rules);
  const struct {
    const char* file;
    const char* set;  // UTC; nullptr: none
  } cases[] = {
      {"saab-r4.nmea", "2011-06-01 13:07:11.000"},
      {"navika-100-fix.nmea", "2016-04-21 22:32:51.000"},
      {"skytraq-fix.nmea", "2016-03-28 23:27:12.000"},
      {"mt3339.nmea", "2015-04-13 20:26:40.000"},
      {"furuno_gl_ga.nmea", "2022-07-31 12:02:13.000"},
      {"hp58534a.nmea", "2030-06-10 22:24:49.000"},
  };
  controller.set_bound(1000ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::ifstream in(folder / c.file, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << c.file;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    window.ends.clear();
    window.clock.calls.clear();

    controller.start(Trigger::Timer);
    ASSERT_TRUE(controller.running());
    // As a receiver sends it: in small pieces, the event loop running in between.
    for (std::size_t at = 0; at < bytes.size() && window.ends.empty(); at += 64) {
      pty.send(std::string_view(bytes).substr(at, 64));
      QCoreApplication::processEvents();
    }
    ASSERT_TRUE(wait_for_end());
    if (c.set != nullptr) {
      EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::ClockSet});
      EXPECT_EQ(window.clock.utc_texts(), std::vector<std::string>{c.set});
    } else {
      EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::TimedOut});
      EXPECT_TRUE(window.clock.calls.empty());
    }
    EXPECT_TRUE(port_is_free());
  }
}

// Opens that fail in the real link: a device that is not there and one that another opener
// holds. Connect's own cycle reports it with the system's reason and stops.
TEST_F(QtCycleTest, OpenFailureReportsTheReasonAndLeavesTheTimerStopped) {
  SerialPort holder;  // another opener holds COM9's device
  PtyPair held;
  ASSERT_TRUE(holder.open(held.slave_path()).ok);
  ports.set_override("COM8", "/dev/kalvor-no-such-tty");
  ports.set_override("COM9", held.slave_path());

  const struct {
    const char* port;
    int error;
    const char* advice;
  } cases[] = {{"COM8", ENOENT, ""}, {"COM9", EBUSY, ": held by another program"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    window.calls.clear();
    window.timer_enabled = true;
    window.ends.clear();
    window.reasons.clear();
    window.port = c.port;
    controller.start(Trigger::Connect);
    const std::string reason = std::generic_category().message(c.error) + c.advice;
    const std::string could_not_open = "status " + window.port + " could not open. " + reason;
    EXPECT_EQ(window.calls, (std::vector<std::string>{"timer off", could_not_open}));
    EXPECT_FALSE(window.timer_enabled);
    EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::OpenFailed});
    EXPECT_EQ(window.reasons, std::vector<std::string>{reason});
    EXPECT_FALSE(controller.running());
    EXPECT_FALSE(link.is_open());
    EXPECT_FALSE(timer.is_active()) << "no retry after Connect";
  }
}

TEST_F(QtCycleTest, BoundEndsACycleThatGetsNoTime) {
  controller.set_bound(300ms);
  controller.start(Trigger::Timer);
  pty.send(kGga);  // a receiver with ZDA switched off
  ASSERT_TRUE(wait_for_end());
  EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::TimedOut});
  EXPECT_EQ(window.status, "No GPS time from COM7.");
  EXPECT_EQ(window.calls.back(), "timer on");
  EXPECT_TRUE(window.clock.calls.empty());
  EXPECT_FALSE(controller.running());
  EXPECT_TRUE(port_is_free());
}

TEST_F(QtCycleTest, FailedStepClosesThePortAndRestartsTheTimer) {
  controller.start(Trigger::Timer);
  const std::string bad_zda = nmea("GPZDA,123456.00,0Q,01,2025,00,00");
  pty.send(bad_zda + kGga);
  ASSERT_TRUE(wait_for_end());
  EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::Failed});
  EXPECT_TRUE(window.clock.calls.empty());
  EXPECT_EQ(window.status.rfind("$GPZDA,123456.00,0Q", 0), 0u) << "the failed sentence stays shown";
  EXPECT_EQ(window.calls.back(), "timer on");
  EXPECT_FALSE(controller.running());
  EXPECT_FALSE(timer.is_active());
  EXPECT_TRUE(port_is_free());
}

TEST_F(QtCycleTest, AbortClosesAtOnceAndLeavesTheTimerStopped) {
  controller.abort();  // idle: nothing happens
  EXPECT_TRUE(window.ends.empty());

  controller.start(Trigger::Timer);
  pty.send(kZda);
  QTest::qWait(30);
  controller.abort();
  EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::Aborted});
  EXPECT_FALSE(controller.running());
  EXPECT_EQ(window.count("timer on"), 0);
  EXPECT_FALSE(window.timer_enabled);
  EXPECT_FALSE(timer.is_active());
  EXPECT_TRUE(port_is_free());

  pty.send(kGga);  // nothing reads it any more
  QTest::qWait(50);
  EXPECT_TRUE(window.clock.calls.empty());
  EXPECT_EQ(window.ends.size(), 1u);
}

// The window may start the next cycle from the end report, from inside the delivery that
// ended the last one: the new cycle's link watches the device afresh.
TEST_F(QtCycleTest, NextCycleMayStartFromTheEndReport) {
  window.on_end = [this] {
    if (window.ends.size() == 1) controller.start(Trigger::Timer);
  };
  controller.start(Trigger::Connect);
  pty.send(kZda + kGga);
  ASSERT_TRUE(wait_for_end());
  EXPECT_TRUE(controller.running()) << "the second cycle runs";
  EXPECT_TRUE(link.is_open());
  pty.send(kLaterZda + kGga);
  ASSERT_TRUE(QTest::qWaitFor([this] { return window.ends.size() == 2; }, kHangBoundMs));
  EXPECT_EQ(window.ends, (std::vector<CycleEnd>{CycleEnd::ClockSet, CycleEnd::ClockSet}));
  EXPECT_EQ(window.clock.utc_texts(),
            (std::vector<std::string>{"2025-01-05 12:34:56.000", "2025-01-06 23:59:59.000"}));
  EXPECT_TRUE(port_is_free());
}

TEST_F(QtCycleTest, HangUpIsReportedOnceWithoutSpinning) {
  controller.start(Trigger::Connect);
  pty.send("$GPZDA,1234");
  QTest::qWait(30);

  QElapsedTimer since_hang_up;
  qint64 end_after_ns = 0;
  window.on_end = [&] { end_after_ns = since_hang_up.nsecsElapsed(); };
  since_hang_up.start();
  pty.close_master();  // the receiver is unplugged
  ASSERT_TRUE(wait_for_end());
  RecordProperty("hang_up_to_end_us", static_cast<int>(end_after_ns / 1000));
  EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::ReadError});
  EXPECT_FALSE(window.reasons.front().empty()) << "the system's reason, for the log";
  EXPECT_EQ(window.status, "COM7 read error.");
  EXPECT_EQ(window.calls.back(), "timer on");
  EXPECT_FALSE(controller.running());
  EXPECT_FALSE(link.is_open()) << "the dead port must not be left open";

  const auto before = cpu_time();
  QTest::qWait(1000);
  EXPECT_LT(cpu_time() - before, 100ms) << "the event loop spins on the dead port";
  EXPECT_EQ(window.ends.size(), 1u) << "reported once";

  // The timer's next cycle finds the device gone: the window stays connected and a retry is due.
  window.calls.clear();
  controller.start(Trigger::Timer);
  EXPECT_EQ(window.calls,
            (std::vector<std::string>{"timer off",
                                      "status COM7 could not open. No such file or directory"}));
  EXPECT_EQ(window.ends.back(), CycleEnd::OpenFailed);
  EXPECT_TRUE(CycleControllerPeer::retry_pending(controller));
  EXPECT_TRUE(timer.is_active());
  controller.abort();
  EXPECT_FALSE(timer.is_active());
}

}  // namespace
}  // namespace kalvor
