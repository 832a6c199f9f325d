// The cycle driver against a small fake window, fed by a pseudo-terminal: the order of the
// window calls, the clock setting the engine decides, and every way a cycle ends.
#include "adjust/cycle_driver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "adjust/status_texts.h"
#include "platform/serial_link.h"
#include "pty_fixture.h"

namespace kalvor {

void PrintTo(const SYSTEMTIME& t, std::ostream* os) { *os << format_system_time(t); }

namespace {

using namespace std::chrono_literals;
using testing::cpu_time;
using testing::nmea;
using testing::PtyPair;

constexpr int kHangBoundMs = 5000;  // only catches hangs; the real waits are far shorter

// The window's side of a cycle; records every call in order.
class FakeWindow final : public ScanWindow {
 public:
  std::string port_name() const override { return port; }
  void set_timer_enabled(bool enabled) override {
    calls.push_back(enabled ? "timer on" : "timer off");
    timer_enabled = enabled;
  }
  void set_connected_state() override { calls.push_back("connected"); }
  TDateTime& gps_time() override { return FGpsTime; }
  SYSTEMTIME& clock_time() override { return FClockTime; }
  void set_status_line(const std::string& text) override {
    calls.push_back("status " + text);
    status = text;
  }
  void set_time_display(const std::string& text) override { display = text; }
  std::string offset_text() const override { return offset; }
  ClockResult SetLocalTime(const SYSTEMTIME& local) override {
    calls.push_back("set clock");
    return clock.SetLocalTime(local);
  }

  long count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }

  std::string port = "COM7";
  std::string offset = "0";
  bool timer_enabled = true;  // as after Connect or a timer event
  std::string status;
  std::string display;
  TDateTime FGpsTime = 0.0;
  SYSTEMTIME FClockTime{};
  RecordingClockSetter clock;
  std::vector<std::string> calls;
};

class CycleDriverTest : public ::testing::Test {
 protected:
  CycleDriverTest() {
    ports.set_override("COM7", pty.slave_path());
    QObject::connect(&driver, &CycleDriver::ended, [this](CycleEnd how) { ends.push_back(how); });
  }

  bool wait_for_end() {
    return QTest::qWaitFor([this] { return !ends.empty(); }, kHangBoundMs);
  }
  // True when the port is free again: this program can open it anew.
  bool port_is_free() {
    SerialLink other;
    return other.open(pty.slave_path()).ok;
  }

  PtyPair pty;
  PortMap ports;
  FakeWindow window;
  CycleDriver driver{window, ports};
  std::vector<CycleEnd> ends;
};

const std::string kZda = nmea("GPZDA,123456.00,05,01,2025,00,00");
const std::string kLaterZda = nmea("GPZDA,235959.00,06,01,2025,00,00");
const std::string kGga = nmea("GPGGA,123456.00,3539.123,N,13945.456,E,1,08,1.0,40.0,M,39.0,M,,");

TEST_F(CycleDriverTest, SetsTheTimeTheEngineDecidesFromAPtyStream) {
  window.offset = "250";
  driver.start();
  ASSERT_TRUE(driver.running());
  EXPECT_EQ(window.calls, (std::vector<std::string>{"timer off", "connected"}));

  pty.send("0.0,M,,*47\r\n");  // the tail of a sentence under way when the port opened
  pty.send(kGga);               // before any ZDA: only the display
  pty.send(kZda.substr(0, 12));  // a sentence split across two reads
  QTest::qWait(30);
  EXPECT_TRUE(ends.empty());
  pty.send(kZda.substr(12));
  // The GGA that sets the clock, and in the same write what must not be read any more.
  pty.send(kGga + kLaterZda + kGga);
  ASSERT_TRUE(wait_for_end());

  EXPECT_EQ(ends, std::vector<CycleEnd>{CycleEnd::ClockSet});
  EXPECT_FALSE(driver.running());
  ASSERT_EQ(window.clock.calls.size(), 1u);
  EXPECT_EQ(window.clock.calls[0], (SYSTEMTIME{2025, 1, 0, 5, 12, 34, 56, 250}));
  EXPECT_EQ(window.FClockTime, window.clock.calls[0]);
  EXPECT_EQ(window.status.rfind("$GPZDA,123456.00,05,01,2025", 0), 0u) << window.status;
  EXPECT_EQ(std::count_if(window.calls.begin(), window.calls.end(),
                          [](const std::string& call) { return call.rfind("status $GPZDA", 0) == 0; }),
            1)
      << "each sentence reaches the engine once";
  EXPECT_EQ(window.calls.front(), "timer off");
  EXPECT_EQ(window.calls[1], "connected");
  EXPECT_EQ(window.calls.back(), "timer on");
  EXPECT_EQ(window.count("timer on"), 1);
  EXPECT_TRUE(port_is_free());
}

TEST_F(CycleDriverTest, RealReceiverCapturesThroughThePty) {
  const std::filesystem::path folder = KALVOR_NMEA_DIR;
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no captures in " << folder;
  // The outcomes the captures' notes give, at offset 0; none: the receiver's year is rejected.
  const struct {
    const char* file;
    std::optional<SYSTEMTIME> set;
  } cases[] = {
      {"saab-r4.nmea", SYSTEMTIME{2011, 6, 0, 1, 12, 7, 11, 0}},
      {"navika-100-fix.nmea", SYSTEMTIME{2016, 4, 0, 21, 22, 32, 51, 0}},
      {"skytraq-fix.nmea", SYSTEMTIME{2016, 3, 0, 28, 23, 27, 12, 0}},
      {"mt3339.nmea", SYSTEMTIME{2015, 4, 0, 13, 20, 26, 40, 0}},
      {"furuno_gl_ga.nmea", SYSTEMTIME{2022, 7, 0, 31, 12, 2, 13, 0}},
      {"hp58534a.nmea", std::nullopt},
  };
  driver.set_bound(1000ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::ifstream in(folder / c.file, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << c.file;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ends.clear();
    window.clock.calls.clear();

    driver.start();
    ASSERT_TRUE(driver.running());
    // As a receiver sends it: in small pieces, the event loop running in between.
    for (std::size_t at = 0; at < bytes.size() && ends.empty(); at += 64) {
      pty.send(std::string_view(bytes).substr(at, 64));
      QCoreApplication::processEvents();
    }
    ASSERT_TRUE(wait_for_end());
    if (c.set) {
      EXPECT_EQ(ends, std::vector<CycleEnd>{CycleEnd::ClockSet});
      ASSERT_EQ(window.clock.calls.size(), 1u);
      EXPECT_EQ(window.clock.calls[0], *c.set);
    } else {
      EXPECT_EQ(ends, std::vector<CycleEnd>{CycleEnd::TimedOut});
      EXPECT_TRUE(window.clock.calls.empty());
    }
  }
}

TEST_F(CycleDriverTest, OpenFailureReportsAndLeavesTheTimerStopped) {
  SerialLink holder;  // another opener holds COM9's device
  PtyPair held;
  ASSERT_TRUE(holder.open(held.slave_path()).ok);
  ports.set_override("COM8", "/dev/kalvor-no-such-tty");
  ports.set_override("COM9", held.slave_path());

  for (const std::string name : {"COM200", "COM8", "COM9", ""}) {
    SCOPED_TRACE(name);
    window.calls.clear();
    window.timer_enabled = true;
    ends.clear();
    window.port = name;
    driver.start();
    EXPECT_EQ(window.calls, (std::vector<std::string>{"timer off", "status " + name + " could not open."}));
    EXPECT_FALSE(window.timer_enabled);
    EXPECT_EQ(ends, std::vector<CycleEnd>{CycleEnd::OpenFailed});
    EXPECT_FALSE(driver.running());
  }
}

TEST_F(CycleDriverTest, BoundEndsACycleThatGetsNoTime) {
  driver.set_bound(300ms);
  driver.start();
  pty.send(kGga);  // a receiver with ZDA switched off
  ASSERT_TRUE(wait_for_end());
  EXPECT_EQ(ends, std::vector<CycleEnd>{CycleEnd::TimedOut});
  EXPECT_EQ(window.status, "No GPS time from COM7.");
  EXPECT_EQ(window.calls.back(), "timer on");
  EXPECT_TRUE(window.clock.calls.empty());
  EXPECT_FALSE(driver.running());
  EXPECT_TRUE(port_is_free());
}

TEST_F(CycleDriverTest, FailedStepClosesThePortAndRestartsTheTimer) {
  driver.start();
  const std::string bad_zda = nmea("GPZDA,123456.00,0Q,01,2025,00,00");
  pty.send(bad_zda + kGga);
  ASSERT_TRUE(wait_for_end());
  EXPECT_EQ(ends, std::vector<CycleEnd>{CycleEnd::Failed});
  EXPECT_TRUE(window.clock.calls.empty());
  EXPECT_EQ(window.status.rfind("$GPZDA,123456.00,0Q", 0), 0u) << "the failed sentence stays shown";
  EXPECT_EQ(window.calls.back(), "timer on");
  EXPECT_FALSE(driver.running());
  EXPECT_TRUE(port_is_free());
}

TEST_F(CycleDriverTest, AbortClosesAtOnceAndLeavesTheTimerStopped) {
  driver.abort();  // idle: nothing happens
  EXPECT_TRUE(ends.empty());

  driver.start();
  pty.send(kZda);
  QTest::qWait(30);
  driver.abort();
  EXPECT_EQ(ends, std::vector<CycleEnd>{CycleEnd::Aborted});
  EXPECT_FALSE(driver.running());
  EXPECT_EQ(window.count("timer on"), 0);
  EXPECT_FALSE(window.timer_enabled);
  EXPECT_TRUE(port_is_free());

  pty.send(kGga);  // nothing reads it any more
  QTest::qWait(50);
  EXPECT_TRUE(window.clock.calls.empty());
  EXPECT_EQ(ends.size(), 1u);
}

TEST_F(CycleDriverTest, CyclesNeverOverlap) {
  driver.start();
  driver.start();
  EXPECT_EQ(window.count("timer off"), 1);
  EXPECT_EQ(window.count("connected"), 1);
  pty.send(kZda + kGga);
  ASSERT_TRUE(wait_for_end());
  QTest::qWait(50);
  EXPECT_EQ(ends, std::vector<CycleEnd>{CycleEnd::ClockSet});
  EXPECT_EQ(window.clock.calls.size(), 1u);
}

TEST_F(CycleDriverTest, NextCycleMayStartFromTheEndedSignal) {
  // As a timer with Interval 0 would not, but a window may: the driver is idle when it reports.
  QObject::connect(&driver, &CycleDriver::ended, [this] {
    if (ends.size() == 1) driver.start();
  });
  driver.start();
  pty.send(kZda + kGga);
  ASSERT_TRUE(wait_for_end());
  EXPECT_TRUE(driver.running()) << "the second cycle runs";
  pty.send(kLaterZda + kGga);
  ASSERT_TRUE(QTest::qWaitFor([this] { return ends.size() == 2; }, kHangBoundMs));
  ASSERT_EQ(window.clock.calls.size(), 2u);
  EXPECT_EQ(window.clock.calls[1], (SYSTEMTIME{2025, 1, 0, 6, 23, 59, 59, 0}));
}

TEST_F(CycleDriverTest, HangUpEndsTheCycleWithReadError) {
  driver.start();
  pty.send("$GPZDA,1234");
  QTest::qWait(30);

  QElapsedTimer since_hang_up;
  qint64 end_after_ns = 0;
  QObject::connect(&driver, &CycleDriver::ended, [&] { end_after_ns = since_hang_up.nsecsElapsed(); });
  QSignalSpy ended(&driver, &CycleDriver::ended);
  since_hang_up.start();
  pty.close_master();  // the receiver is unplugged
  ASSERT_TRUE(!ends.empty() || ended.wait(kHangBoundMs));
  RecordProperty("hang_up_to_end_us", static_cast<int>(end_after_ns / 1000));
  EXPECT_EQ(ends, std::vector<CycleEnd>{CycleEnd::ReadError});
  EXPECT_EQ(window.status, "COM7 read error.");
  EXPECT_EQ(window.calls.back(), "timer on");
  EXPECT_FALSE(driver.running());

  const auto before = cpu_time();
  QTest::qWait(1000);
  EXPECT_LT(cpu_time() - before, 100ms) << "the dead port must not be left open";

  // The timer's next cycle finds the device gone and stops there.
  window.calls.clear();
  driver.start();
  EXPECT_EQ(window.calls, (std::vector<std::string>{"timer off", "status COM7 could not open."}));
  EXPECT_EQ(ends.back(), CycleEnd::OpenFailed);
}

}  // namespace
}  // namespace kalvor
