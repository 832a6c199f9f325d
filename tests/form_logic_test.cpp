// The window logic both front ends share, over fake controls, a fake link and timer and a
// recording clock: Connect and Disconnect, the display until and after a time is taken, the
// close query (write first, then end the cycle; a second close after a failed write quits),
// another time service, and the --log trace.
#include "form/form_logic.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "adjust/status_texts.h"
#include "form/clock_advice.h"
#include "form/event_log.h"
#include "platform/locale_settings.h"
#include "temp_folder.h"
#include "test_zone.h"

namespace kalvor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::ScopedTimeZone;

class FakeControls final : public FormControls {
 public:
  void set_port_items(const std::vector<std::string>& names) override { items = names; }
  int port_index() const override { return index; }
  void set_port_index(int i) override { index = i >= 0 && i < static_cast<int>(items.size()) ? i : -1; }
  std::string port_text() const override { return index < 0 ? "" : items[static_cast<std::size_t>(index)]; }
  std::string frequency_text() const override { return frequency; }
  void set_frequency_text(const std::string& text) override { frequency = text; }
  std::string offset_text() const override { return offset; }
  void set_offset_text(const std::string& text) override { offset = text; }
  void set_status_text(const std::string& text) override { status = text; }
  void set_display_text(const std::string& text) override { display = text; }
  void set_connected_controls(bool c) override { connected = c; }
  void set_timer_interval(std::uint32_t ms) override { interval = ms; }
  std::uint32_t timer_interval() const override { return interval; }
  void set_timer_enabled(bool enabled) override { timer_enabled = enabled; }

  std::vector<std::string> items;
  int index = -1;
  std::string frequency = "1000", offset = "0", status, display = texts::kInitialDateTime;
  bool connected = false;
  std::uint32_t interval = 0;
  bool timer_enabled = true;
};

class FakeLink final : public CycleLink {
 public:
  Result open(const std::string&) override {
    is_open = opens;
    return opens ? Result::success() : Result::failure("No such file or directory");
  }
  void configure(int) override {}
  void close() override { is_open = false; }
  bool opens = true, is_open = false;
};

class FakeTimer final : public OneShotTimer {
 public:
  void start(milliseconds) override { running = true; }
  void stop() override { running = false; }
  bool running = false;
};

class RecordingClock final : public TimeSink {
 public:
  Result take(const Reading& reading) override {
    calls.push_back(reading.utc);
    return result;
  }
  std::string way() const override { return way_taken; }
  std::vector<UtcTime> calls;
  Result result;
  std::string way_taken = "recorded";
};

// A fresh folder, removed with everything in it at the end.
struct TempFolder : testing::TempFolder {
  TempFolder() : testing::TempFolder("kalvor-form-") {}
};

class FakeProbe final : public TimeServiceProbe {
 public:
  bool another_service_adjusts_clock() override {
    ++asked;
    return answer;
  }
  bool answer = true;
  int asked = 0;
};

const std::string kZda = "$GPZDA,150000.00,31,12,2024,00,00\r\n";
// The ZDA of the second before, which confirms kZda when it is read a second before it.
const std::string kZdaBefore = "$GPZDA,145959.00,31,12,2024,00,00\r\n";
const std::string kGga = "$GPGGA\r\n";
const UtcTime kClockNow = sys_days{year{2024} / 12 / 31} + hours{15} + milliseconds{183};

class FormLogicTest : public ::testing::Test {
 protected:
  FormLogicTest() {
    set_current_locale(LocaleSettings{});
    clock.result = Result::success();
    logic.FormCreate();
  }
  // Bytes as read at the boot clock's `boot`, which the test moves on.
  void feed(const std::string& bytes) { logic.controller().on_bytes(bytes, boot); }
  // kZdaBefore, then a second later `bytes`: a ZDA in them is confirmed.
  void feed_confirmed(const std::string& bytes) {
    feed(kZdaBefore);
    boot += seconds{1};
    feed(bytes);
  }

  ScopedTimeZone zone{"Asia/Tokyo"};
  TempFolder folder;
  fs::path settings = folder.path() / "kalvor.ini";
  FakeControls controls;
  FakeLink link;
  FakeTimer timer;
  RecordingClock clock;
  Moment boot = Moment{} + hours{1};
  FormLogic logic{controls, link, timer, clock, settings, [] { return kClockNow; }, [this] { return boot; }};
};

TEST_F(FormLogicTest, ConnectSetsTheClockAndShowsLocalTime) {
  EXPECT_EQ(controls.items.size(), 256u);
  EXPECT_EQ(controls.port_text(), "COM1");
  logic.ports().set_override("COM1", "/dev/gps");
  logic.btnConnectClick();
  EXPECT_TRUE(controls.connected);
  EXPECT_EQ(controls.interval, 1000u);
  feed(kGga);  // before any time: the dashes stay
  EXPECT_EQ(controls.display, texts::kInitialDateTime);
  feed_confirmed(kZda + kGga);
  // 15:00 UTC is midnight in Tokyo: the display and FClockTime are local, the clock gets UTC.
  EXPECT_EQ(controls.display, "2025/01/01 00:00:00");
  ASSERT_EQ(clock.calls.size(), 1u);
  EXPECT_EQ(format_utc(clock.calls[0]), "2024-12-31 15:00:00.000");
  EXPECT_EQ(format_system_time(logic.FClockTime()), "2025-01-01 00:00:00.000");
  ASSERT_TRUE(logic.FGpsTime());
  EXPECT_EQ(logic.FGpsTime()->utc, clock.calls[0]);
  EXPECT_TRUE(controls.timer_enabled);

  logic.btnDisconnectClick();
  EXPECT_FALSE(controls.connected);
  EXPECT_FALSE(controls.timer_enabled);
  EXPECT_EQ(controls.status, "COM1 closed.");
}

TEST_F(FormLogicTest, ConnectWithAnIntervalThatIsNoNumber) {
  for (const std::string text : {"", "2147483648", "1.5"}) {
    controls.frequency = text;
    controls.timer_enabled = false;
    logic.btnConnectClick();
    EXPECT_EQ(controls.status, texts::kErrorOccured);
    EXPECT_FALSE(controls.connected);
    EXPECT_FALSE(controls.timer_enabled);
  }
}

TEST_F(FormLogicTest, KeyFilters) {
  for (const char32_t key : {U'0', U'9', char32_t{8}, char32_t{13}}) {
    EXPECT_TRUE(FormLogic::edtFrequencyKeyPress(key));
    EXPECT_TRUE(FormLogic::edtOffsetKeyPress(key));
  }
  EXPECT_FALSE(FormLogic::edtFrequencyKeyPress(U'-'));
  EXPECT_TRUE(FormLogic::edtOffsetKeyPress(U'-'));
  for (const char32_t key : {U'a', U' ', U'+', U'.', char32_t{9}, char32_t{27}, U'\uff11'}) {
    EXPECT_FALSE(FormLogic::edtFrequencyKeyPress(key));
    EXPECT_FALSE(FormLogic::edtOffsetKeyPress(key));
  }
}

// Closing writes the settings first and ends the cycle after; a write that fails leaves the
// window connected and adjusting, and the next close quits without writing.
TEST_F(FormLogicTest, CloseWritesFirstAndASecondCloseQuitsAfterAFailure) {
  logic.ports().set_override("COM1", "/dev/gps");
  logic.btnConnectClick();
  ASSERT_TRUE(logic.controller().running());
  fs::create_directory(settings);  // a folder where the file should be: the write fails
  try {
    logic.FormCloseQuery();
    FAIL() << "the write did not fail";
  } catch (const SettingsWriteError& error) {
    EXPECT_NE(std::string(error.what()).find(texts::kCloseAgainToQuit), std::string::npos);
  }
  EXPECT_TRUE(logic.controller().running()) << "the refused close ended the cycle";
  EXPECT_TRUE(controls.connected);
  EXPECT_TRUE(link.is_open);

  EXPECT_EQ(logic.FormCloseQuery(), CloseAnswer::Close);
  EXPECT_FALSE(logic.controller().running());
  EXPECT_TRUE(fs::is_directory(settings)) << "nothing was written";
}

TEST_F(FormLogicTest, CloseWritesTheThreeChoices) {
  controls.index = 4;
  controls.frequency = "2000";
  controls.offset = "-250";
  EXPECT_EQ(logic.FormCloseQuery(), CloseAnswer::Close);
  const StoredChoices stored = read_settings(settings);
  EXPECT_EQ(stored.item_index, 4);
  EXPECT_EQ(stored.frequency_text, "2000");
  EXPECT_EQ(stored.offset_text, "-250");
}

TEST_F(FormLogicTest, AnotherTimeServiceIsReportedOnceAfterConnect) {
  FakeProbe probe;
  logic.set_time_service_probe(&probe);
  logic.ports().set_override("COM1", "/dev/gps");
  logic.btnConnectClick();
  feed_confirmed(kZda + kGga);
  EXPECT_EQ(controls.status, texts::kOtherTimeService);
  logic.timTimerAdjustTimer();
  boot += seconds{1};
  feed("$GPZDA,150001.00,31,12,2024,00,00\r\n" + kGga);  // confirmed by the last cycle's ZDA
  EXPECT_EQ(probe.asked, 1) << "once per Connect";
  EXPECT_EQ(controls.status, "$GPZDA,150001.00,31,12,2024,00,00");
  EXPECT_EQ(clock.calls.size(), 2u) << "settings go on";
}

TEST_F(FormLogicTest, LogShowsBothTimesHowFarTheClockWasOffAndEscapesReceiverBytes) {
  std::ostringstream out;
  EventLog log(out, "would set", [] { return kClockNow; });
  logic.set_observer(&log);
  logic.ports().set_override("COM1", "/dev/gps");
  logic.btnConnectClick();
  feed_confirmed("$GPZDA,150000.00,31,12,2024,00,00,\x1b[2J\r\n" + kGga);  // an eighth field is never read
  logic.set_observer(nullptr);
  const std::string text = out.str();
  EXPECT_NE(text.find("status: $GPZDA,150000.00,31,12,2024,00,00,\\x1b[2J\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(text.find("clock: would set 2025-01-01 00:00:00.000 (UTC 2024-12-31 15:00:00.000); "
                      "clock was 0.183 s ahead\n"),
            std::string::npos)
      << text;
}

// After a refused setting the status line gives the reason and, for a cause the user can do
// something about, what to do; the trace keeps the reason alone and names the way the
// setting went.
TEST_F(FormLogicTest, ARefusedSettingsAdviceFollowsItsReason) {
  struct Case {
    Result result;
    std::string status;
  };
  const std::string lead = texts::kClockNotSet;
  const Case cases[] = {
      {Result::failure("Operation not permitted", Failure::NotPermitted),
       lead + "Operation not permitted " + not_permitted_advice()},
      {Result::failure("too old", Failure::TooOld), lead + "too old " + texts::kTooOldAdvice},
      {Result::failure("clock service busy", Failure::Busy), lead + "clock service busy " + texts::kBusyAdvice},
      {Result::failure("Invalid argument"), lead + "Invalid argument"},
      {Result::failure("Operation not permitted"), lead + "Operation not permitted"},  // the service's own
  };
  std::ostringstream out;
  EventLog log(out, clock, [] { return kClockNow; });
  logic.set_observer(&log);
  logic.ports().set_override("COM1", "/dev/gps");
  clock.way_taken = "set through the clock service";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    clock.result = c.result;
    logic.btnConnectClick();
    feed_confirmed(kZda + kGga);
    EXPECT_EQ(controls.status, c.status);
    EXPECT_NE(out.str().find(" clock: set through the clock service 2025-01-01 00:00:00.000 (UTC 2024-12-31 "
                             "15:00:00.000); clock was 0.183 s ahead; failed: " + c.result.reason + "\n"),
              std::string::npos)
        << out.str();
    logic.btnDisconnectClick();
  }
  logic.set_observer(nullptr);
}

TEST(EventLogText, ClockOffsets) {
  const UtcTime t = sys_days{year{2025} / 1 / 1};
  EXPECT_EQ(clock_offset_text(t, t + milliseconds{183}), "clock was 0.183 s behind");
  EXPECT_EQ(clock_offset_text(t, t - milliseconds{12345}), "clock was 12.345 s ahead");
  EXPECT_EQ(clock_offset_text(t, t), "clock was exactly right");
  EXPECT_EQ(escaped_for_log("a\\b\x7f\xff\n"), "a\\\\b\\x7f\\xff\\x0a");
}

}  // namespace
}  // namespace kalvor
