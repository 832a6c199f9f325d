// The window logic both front ends share, over fake controls, a fake link and timer and a
// recording clock: Connect and Disconnect, the display until and after a time is taken, the
// close query (write first, then end the cycle; a second close after a failed write quits),
// another time service, and the --log trace.
#include "form/form_logic.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adjust/status_texts.h"
#include "form/clock_advice.h"
#include "form/event_log.h"
#include "form/log_file.h"
#include "platform/clock_service.h"
#include "platform/locale_settings.h"
#include "cycle_controller_peer.h"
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
  void set_port_index(int i) override {
    index = i >= 0 && i < static_cast<int>(items.size()) ? i : -1;
  }
  std::string port_text() const override {
    return index < 0 ? "" : items[static_cast<std::size_t>(index)];
  }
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
    readings.push_back(reading);
    return result;
  }
  std::string way() const override { return way_taken; }
  bool sets_clock() const override { return !feeds; }
  bool feeds = false;  // true: a door to another time service
  std::vector<UtcTime> calls;
  std::vector<Reading> readings;
  Result result;
  std::string way_taken = "recorded";
};

// The names in `folder`, sorted.
std::vector<std::string> names_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder, removed with everything in it at the end.
struct TempFolder : testing::TempFolder {
  TempFolder() : testing::TempFolder("kalvor-form-") {}
};

class FakeProbe final : public TimeServiceProbe {
 public:
  bool another_service_adjusts_clock() override {
    ++asked;
    return answer ? answer() : true;
  }
  std::function<bool()> answer;  // unset: always yes
  int asked = 0;
};

const std::string kZda = "$GPZDA,150000.00,31,12,2024,00,00\r\n";
// The ZDA of the second before, which confirms kZda when it is read a second before it.
const std::string kZdaBefore = "$GPZDA,145959.00,31,12,2024,00,00\r\n";
const std::string kGga = "$GPGGA\r\n";
const UtcTime kClockNow = sys_days{year{2024} / 12 / 31} + hours{15} + milliseconds{183};

class FormLogicTest : public ::testing::Test {
 protected:
  // The receiver's speed from the settings, as BAUD sets it: the search is the cycle
  // controller's (tests of its own), and these receivers send no checksums.
  FormLogicTest() {
    set_current_locale(LocaleSettings{});
    clock.result = Result::success();
    std::ofstream(settings) << "[KALVOR]\nBAUD=38400\n";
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
  FormLogic logic{
      controls, link, timer, clock, settings, [] { return kClockNow; }, [this] { return boot; }};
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

// Each reading that went to the door is a point of the history, with its outcome, how far the
// clock was off and what its GGA said of the fix; the clock's state follows.
TEST_F(FormLogicTest, EachReadingGoesIntoTheHistory) {
  using Count = std::optional<std::uint8_t>;
  const struct {
    const char* name;
    bool feeds, refused;
    std::string gga;
    HistoryMark mark;
    Count satellites, quality;
    ClockState state;
  } cases[] = {
      {"set", false, false, "$GPGGA,150000,1,N,2,E,1,08,\r\n", HistoryMark::Stepped, 8, 1,
       ClockState::Sentences},
      {"fed to another service", true, false, kGga, HistoryMark::Fed, std::nullopt, std::nullopt,
       ClockState::Sentences},
      {"refused, satellites unreadable", false, true, "$GPGGA,150000,1,N,2,E,2,x,\r\n",
       HistoryMark::Refused, std::nullopt, 2, ClockState::Failing},
  };
  const History& history = logic.history();
  EXPECT_EQ(history.state(), ClockState::Disconnected);
  std::size_t points = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock.feeds = c.feeds;
    clock.result = c.refused ? Result::failure("Operation not permitted") : Result::success();
    logic.btnConnectClick();
    EXPECT_EQ(history.state(), ClockState::Waiting);
    EXPECT_EQ(history.gap_after(), milliseconds{1000} + logic.controller().bound());
    feed_confirmed(kZda + c.gga);
    ASSERT_EQ(history.points().size(), ++points);
    const HistoryPoint& p = *history.last();
    EXPECT_EQ(format_utc(p.utc), "2024-12-31 15:00:00.000");
    EXPECT_EQ(p.at, boot);
    EXPECT_EQ(p.offset, milliseconds{-183});  // the clock read 0.183 s ahead
    EXPECT_EQ(p.mark, c.mark);
    EXPECT_EQ(p.satellites, c.satellites);
    EXPECT_EQ(p.quality, c.quality);
    EXPECT_EQ(p.spread, std::nullopt);
    EXPECT_EQ(history.state(), c.state);
    logic.btnDisconnectClick();
    EXPECT_EQ(history.state(), ClockState::Disconnected);
    boot += seconds{30};
  }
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

// Pasted text goes through the field's key filter: what it refuses is dropped, and so are
// control characters, which only keys type.
TEST(PastedText, KeepsWhatTheKeyFilterLetsThrough) {
  const struct {
    std::u16string text;
    std::u16string frequency, offset;
  } cases[] = {
      {u"1500", u"1500", u"1500"},
      {u" -250 ms\r\n", u"250", u"-250"},
      {u"1,000.5", u"10005", u"10005"},
      {u"\b12\t3", u"123", u"123"},
      {u"\uff11\u00bd7", u"7", u"7"},  // a full-width digit, one half
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormLogic::pasted_text(c.text, &FormLogic::edtFrequencyKeyPress), c.frequency);
    EXPECT_EQ(FormLogic::pasted_text(c.text, &FormLogic::edtOffsetKeyPress), c.offset);
  }
}

// Closing writes the settings first and ends the cycle after; a write that fails leaves the
// window connected and adjusting, and the next close quits without writing.
TEST_F(FormLogicTest, CloseWritesFirstAndASecondCloseQuitsAfterAFailure) {
  logic.ports().set_override("COM1", "/dev/gps");
  logic.btnConnectClick();
  ASSERT_TRUE(logic.controller().running());
  fs::remove(settings);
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

// CLOSETOTRAY: hiding writes as a close does and the cycle goes on; a hide that cannot write
// is a refused close: no more hiding, and the next close quits without saving.
TEST_F(FormLogicTest, HidingWritesAsACloseAndAFailedHideMakesTheNextCloseQuit) {
  std::ofstream(settings) << "[KALVOR]\nCLOSETOTRAY=1\n";
  logic.FormCreate();
  ASSERT_TRUE(logic.close_to_tray());
  logic.ports().set_override("COM1", "/dev/gps");
  logic.btnConnectClick();
  controls.offset = "-40";
  logic.FormHideQuery();
  EXPECT_EQ(read_settings(settings).offset_text, "-40");
  EXPECT_TRUE(logic.controller().running()) << "hiding ended the cycle";
  fs::remove(settings);
  fs::create_directory(settings);
  try {
    logic.FormHideQuery();
    FAIL() << "the write did not fail";
  } catch (const SettingsWriteError& error) {
    EXPECT_NE(std::string(error.what()).find(texts::kCloseAgainToQuit), std::string::npos);
  }
  EXPECT_FALSE(logic.close_to_tray());
  EXPECT_EQ(logic.FormCloseQuery(), CloseAnswer::Close);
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

// A door to another time service: that service is meant to keep the clock, so it is no news;
// a failure is the door's own sentence, not "Clock could not be set".
TEST_F(FormLogicTest, AFeederDoorIsNotToldOfTheTimeServiceItFeeds) {
  FakeProbe probe;
  logic.set_time_service_probe(&probe);
  clock.feeds = true;
  logic.ports().set_override("COM1", "/dev/gps");
  logic.btnConnectClick();
  feed_confirmed(kZda + kGga);
  EXPECT_EQ(probe.asked, 0);
  EXPECT_EQ(controls.status, "$GPZDA,150000.00,31,12,2024,00,00");
  clock.result =
      Result::failure("chrony is not listening on /run/chrony.kalvor.sock.", Failure::NotListening);
  logic.timTimerAdjustTimer();
  boot += seconds{1};
  feed("$GPZDA,150001.00,31,12,2024,00,00\r\n" + kGga);
  EXPECT_EQ(controls.status, "chrony is not listening on /run/chrony.kalvor.sock.");
  EXPECT_EQ(clock.calls.size(), 2u);
}

// The kernel as an NTP client keeps it: synchronised until our own setting marks it
// unsynchronised. Asked at Connect, the notice shows after the first setting.
TEST_F(FormLogicTest, AnotherTimeServiceIsAskedBeforeTheFirstSetting) {
  FakeProbe probe;
  probe.answer = [this] { return clock.calls.empty(); };
  logic.set_time_service_probe(&probe);
  logic.ports().set_override("COM1", "/dev/gps");
  clock.result = Result::success();
  logic.btnConnectClick();
  EXPECT_EQ(probe.asked, 1) << "at Connect";
  feed_confirmed(kZda + kGga);
  EXPECT_EQ(clock.calls.size(), 1u);
  EXPECT_EQ(controls.status, texts::kOtherTimeService);
  EXPECT_EQ(probe.asked, 1) << "not after a successful setting";
}

// A refused setting leaves the kernel's state as it was: asked again, the notice follows the
// reason. A sink that feeds another time service never asks.
TEST_F(FormLogicTest, AnotherTimeServiceIsAskedAgainAfterAFailedSetting) {
  FakeProbe probe;
  probe.answer = [this] { return !clock.calls.empty(); };  // started after Connect
  logic.set_time_service_probe(&probe);
  logic.ports().set_override("COM1", "/dev/gps");
  clock.result = Result::failure("Invalid argument");
  logic.btnConnectClick();
  feed_confirmed(kZda + kGga);
  EXPECT_EQ(probe.asked, 2);
  EXPECT_EQ(controls.status,
            std::string(texts::kClockNotSet) + "Invalid argument " + texts::kOtherTimeService);
  logic.btnDisconnectClick();

  FakeProbe feeder_probe;
  logic.set_time_service_probe(&feeder_probe);
  clock.feeds = true;
  logic.btnConnectClick();
  feed_confirmed(kZda + kGga);
  EXPECT_EQ(clock.calls.size(), 2u) << "the feeder was handed the reading";
  EXPECT_EQ(feeder_probe.asked, 0);
}

TEST_F(FormLogicTest, LogShowsBothTimesHowFarTheClockWasOffAndEscapesReceiverBytes) {
  std::ostringstream out;
  EventLog log(out, "would set", [] { return kClockNow; });
  logic.set_observer(&log);
  logic.ports().set_override("COM1", "/dev/gps");
  logic.btnConnectClick();
  feed_confirmed("$GPZDA,150000.00,31,12,2024,00,00,\x1b[2J\r\n" +
                 kGga);  // an eighth field is never read
  logic.set_observer(nullptr);
  const std::string text = out.str();
  EXPECT_NE(text.find("status: $GPZDA,150000.00,31,12,2024,00,00,\\x1b[2J\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(text.find("clock: would set 2025-01-01 00:00:00.000 (UTC 2024-12-31 15:00:00.000); "
                      "clock was 0.183 s ahead\n"),
            std::string::npos)
      << text;
}

// The pulse's keys reach the controller's watch and the path's lock; a bad one turns the pulse
// off and is said at start-up and at each Connect, while the cycles go on from the sentences.
TEST_F(FormLogicTest, ThePulseKeysAndABadOneSaidAtConnect) {
  std::ofstream(settings, std::ios::trunc)
      << "[KALVOR]\nBAUD=38400\nPPS=CTS\nPPSDEVICE=/dev/pps1\nPPSOFFSET=-20\n";
  logic.FormCreate();
  EXPECT_EQ(logic.controller().pulse_watch(), (PulseWatch{true, "/dev/pps1"}));
  EXPECT_EQ(logic.path().pulse().rules().line, PulseChoice::Cts);
  EXPECT_EQ(logic.path().pulse().rules().offset, std::chrono::microseconds{-20});

  std::ofstream(settings, std::ios::trunc) << "[KALVOR]\nBAUD=38400\nPPS=DCX\n";
  logic.FormCreate();
  const std::string notice = std::string("PPS=DCX") + texts::kNotAPpsLine;
  EXPECT_EQ(controls.status, notice);
  EXPECT_EQ(logic.controller().pulse_watch(), (PulseWatch{false, ""}));
  logic.ports().set_override("COM1", "/dev/gps");
  controls.status.clear();
  logic.btnConnectClick();
  EXPECT_EQ(controls.status, notice);
  feed_confirmed(kZda + kGga);
  EXPECT_EQ(clock.calls.size(), 1u) << "set from the sentences";
}

// Without BAUD the speed is searched; the log says which it is.
TEST_F(FormLogicTest, LogSaysTheSpeedFound) {
  std::ofstream(settings, std::ios::trunc) << "[KALVOR]\nCOMMPORT=2\n";
  logic.FormCreate();
  std::ostringstream out;
  EventLog log(out, "would set", [] { return kClockNow; });
  logic.set_observer(&log);
  logic.ports().set_override("COM3", "/dev/gps");
  logic.btnConnectClick();
  EXPECT_TRUE(logic.controller().searching());
  feed("$GPZDA,150000.00,31,12,2024,00,00*67\r\n");
  logic.set_observer(nullptr);
  EXPECT_NE(out.str().find(" port: COM3: 38400 bit/s\n"), std::string::npos) << out.str();
  EXPECT_EQ(controls.status, "$GPZDA,150000.00,31,12,2024,00,00") << "the sentence found was read";
}

// A search over channels whose links the test plays: one device does not open, one stays
// silent, one talks at 4800 bit/s. All are opened at once; each is let go as it ends.
TEST(ReceiverSearch, SearchesEveryDeviceAtOnceAndTellsWhatBecameOfEach) {
  struct Channel final : SearchChannel {
    struct Link final : CycleLink {
      Result open(const std::string& device) override {
        opened = device != "/dev/missing";
        return opened ? Result::success() : Result::failure("No such file or directory");
      }
      void configure(int baud) override { rate = baud; }
      void close() override { opened = false; }
      bool opened = false;
      int rate = 0;
    } link_;
    FakeTimer timer_;
    CycleController* controller = nullptr;
    CycleLink& link() override { return link_; }
    OneShotTimer& timer() override { return timer_; }
    void deliver_to(CycleController& c) override { controller = &c; }
  };
  std::vector<Channel*> channels;
  ReceiverSearch search([&] {
    auto channel = std::make_unique<Channel>();
    channels.push_back(channel.get());
    return channel;
  });
  const std::vector<SerialDevice> devices = {
      {"COM1", "/dev/missing", "/dev/missing", false},
      {"COM2", "/dev/quiet", "/dev/quiet", true},
      {"", "/dev/serial/by-id/gps", "/dev/serial/by-id/gps", true}};
  std::vector<SearchOutcome> outcomes;
  search.start(devices, [&](const std::vector<SearchOutcome>& got) { outcomes = got; });
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_TRUE(channels[1]->link_.opened && channels[2]->link_.opened) << "at once";
  for (int step = 0; step < 10 && search.running(); ++step) {
    for (Channel* channel : {channels[1], channels[2]}) {
      if (!channel->link_.opened) continue;
      if (channel == channels[2] && channel->link_.rate == 4800) {
        channel->controller->on_bytes("$GPGGA,,,,,,0,00,99.99,,,,,,*48\r\n", BootClock::now());
      } else {
        channel->controller->on_timer();  // nothing came at this rate
      }
    }
  }
  EXPECT_FALSE(search.running());
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].failure, "No such file or directory");
  EXPECT_EQ(outcomes[1].baud, std::nullopt);
  EXPECT_EQ(outcomes[1].failure, "");
  EXPECT_EQ(outcomes[2].baud, 4800);
  EXPECT_EQ(outcomes[2].device, devices[2]);
  for (const Channel* channel : channels) EXPECT_FALSE(channel->link_.opened);
}

// What a cycle says of a time it cannot use: on the status line, and in the trace why.
TEST_F(FormLogicTest, ATimeThatCannotBeUsedIsSaid) {
  const struct {
    const char* name;
    std::string offset;
    std::string bytes;   // read a second after kZdaBefore, or alone where they hold an RMC
    std::string status;  // the last status text
    std::string trace;   // a line the trace must hold ("" none)
  } cases[] = {
      {"ALeapSecond", "0", "$GPZDA,235960.00,31,12,2024,00,00\r\n" + kGga,
       "$GPZDA,235960.00,31,12,2024,00,00",
       "reading: reading refused: the ZDA names 23:59:60, a leap second\n"},
      // Only RMCs (BAUD is set, so the wait for a ZDA is over once 1.5 s have passed).
      // 1979: too far back for the week rollover (a 99 is moved past it: reading_path_test).
      {"AnRmcOf79", "0", "$GPRMC,150000.00,A,3540.0,N,13945.0,E,0.0,0.0,311279,,,A\r\n" + kGga,
       texts::kDateTimeCannotGet, ""},
      {"AnRmcOf48", "0", "$GPRMC,150000.00,A,3540.0,N,13945.0,E,0.0,0.0,311248,,,A\r\n" + kGga,
       texts::kDateTimeCannotGet, ""},
      {"AnRmcAtALeapSecond", "0",
       "$GPRMC,235960.00,A,3540.0,N,13945.0,E,0.0,0.0,311224,,,A\r\n" + kGga, "",
       "reading: reading refused: the RMC names 23:59:60, a leap second\n"},
      {"AnOffsetTooLarge", "9223372036854", kZda + kGga, texts::kOffsetTooLarge, ""},
      {"AnOffsetThatIsNoNumber", "12a", kZda + kGga, texts::kOffsetNotNumber, ""},
  };
  logic.ports().set_override("COM1", "/dev/gps");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    EventLog log(out, clock, [] { return kClockNow; });
    logic.set_observer(&log);
    controls.offset = c.offset;
    controls.status.clear();
    logic.btnConnectClick();
    boot += seconds{2};  // past the wait for a ZDA
    if (c.bytes.starts_with("$GPRMC")) {
      feed(c.bytes);  // no ZDA in the cycle: its RMC is taken
    } else {
      feed_confirmed(c.bytes);
    }
    EXPECT_EQ(controls.status, c.status);
    if (!c.trace.empty()) {
      EXPECT_NE(out.str().find(c.trace), std::string::npos) << out.str();
    }
    EXPECT_TRUE(clock.calls.empty());
    logic.btnDisconnectClick();
    logic.set_observer(nullptr);
  }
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
      {Result::failure(kClockServiceBusy, Failure::Busy), texts::kNoAnswer},
      {Result::failure("Invalid argument"), lead + "Invalid argument"},
      {Result::failure("Operation not permitted"),
       lead + "Operation not permitted"},  // the service's own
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
    EXPECT_NE(out.str().find(
                  std::string(" clock: set through the clock service 2025-01-01 00:00:00.000 (UTC "
                              "2024-12-31 15:00:00.000); clock was 0.183 s ahead; ") +
                  std::string(c.result.why == Failure::Busy ? "outcome not known: " : "failed: ") +
                  c.result.reason + "\n"),
              std::string::npos)
        << out.str();
    logic.btnDisconnectClick();
  }
  logic.set_observer(nullptr);
}

// The trace's file stays near its limit: a line that takes it past moves it to FILE.1 (the one
// before is replaced) and the next line begins a new file.
TEST(LogFileLimit, AFullFileBecomesFileDotOne) {
  TempFolder folder;
  const fs::path file = folder.path() / "kalvor.log";
  LogFile log;
  ASSERT_TRUE(log.open(file, 100).ok);
  const std::string line(40, 'x');
  for (int i = 0; i < 3; ++i) log.stream() << line << i << std::endl;  // 123 bytes: past 100
  log.stream() << "next" << std::endl;
  for (int i = 0; i < 3; ++i) log.stream() << line << i << std::endl;
  log.stream() << "last" << std::endl;
  std::ifstream older(fs::path(file) += ".1"), newer(file);
  std::stringstream older_text, newer_text;
  older_text << older.rdbuf();
  newer_text << newer.rdbuf();
  EXPECT_EQ(older_text.str(), "next\n" + line + "0\n" + line + "1\n" + line + "2\n");
  EXPECT_EQ(newer_text.str(), "last\n");
  EXPECT_EQ(names_of(folder.path()), (std::vector<std::string>{"kalvor.log", "kalvor.log.1"}));
}

TEST(EventLogText, ClockOffsets) {
  const UtcTime t = sys_days{year{2025} / 1 / 1};
  EXPECT_EQ(clock_offset_text(t, t + milliseconds{183}), "clock was 0.183 s behind");
  EXPECT_EQ(clock_offset_text(t, t - milliseconds{12345}), "clock was 12.345 s ahead");
  EXPECT_EQ(clock_offset_text(t, t), "clock was exactly right");
}

// The trace reads back exactly, and a Windows path reads as it is.
TEST(EventLogText, EscapesOnlyWhatWouldMisread) {
  const struct {
    const char* text;
    const char* logged;
  } cases[] = {
      {"a\\b\x7f\xff\n", "a\\b\\x7f\\xff\\x0a"},
      {"C:\\Users\\Kalvor\\kalvor.log", "C:\\Users\\Kalvor\\kalvor.log"},
      {"C:\\xfer", "C:\\\\xfer"},  // else it would read as the byte 0xfe
      {"a\\\\b", "a\\\\\\b"},      // two backslashes: the first before another
      {"a\\\x1b", "a\\\\\\x1b"},   // before an escaped byte
      {"end\\", "end\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(escaped_for_log(c.text), c.logged);
  }
}

// ---------------------------------------------------------------------------------------------
// The gate on real streams: the engine, the cycle controller and the window logic, a receiver's
// bursts each read at a moment of the boot clock, a new cycle whenever the last one ended. The
// receiver's burst for second s of the run arrives 300 ms after that second; the computer's
// clock runs with the true time (or, for a dead clock battery, years behind it).

const UtcTime kRunStart = sys_days{year{2025} / 6 / 1} + hours{12};
constexpr milliseconds kLate{300};

std::string checksummed(const std::string& body) {
  unsigned char sum = 0;
  for (const char c : body) sum ^= static_cast<unsigned char>(c);
  static constexpr char kHex[] = "0123456789ABCDEF";
  return "$" + body + "*" + kHex[sum >> 4] + kHex[sum & 15] + "\r\n";
}

// The ZDA and the RMC of `t`, as a receiver writes them.
std::string zda(UtcTime t) {
  const SYSTEMTIME f = utc_fields(t);
  char body[64];
  std::snprintf(body, sizeof body, "GPZDA,%02u%02u%02u.%02u,%02u,%02u,%04u,00,00", f.wHour,
                f.wMinute, f.wSecond, f.wMilliseconds / 10u, f.wDay, f.wMonth, f.wYear);
  return checksummed(body);
}
std::string rmc(UtcTime t) {
  const SYSTEMTIME f = utc_fields(t);
  char body[96];
  std::snprintf(body, sizeof body,
                "GPRMC,%02u%02u%02u.00,A,3540.0000,N,13945.0000,E,0.0,0.0,%02u%02u%02u,,,A",
                f.wHour, f.wMinute, f.wSecond, f.wDay, f.wMonth, f.wYear % 100u);
  return checksummed(body);
}
const std::string kFixGga =
    checksummed("GPGGA,120000.00,3540.0000,N,13945.0000,E,1,08,1.0,10.0,M,40.0,M,,");

struct StreamChunk {
  milliseconds arrival;  // when its read returned, after the run's start
  std::string bytes;
  milliseconds held_up{0};  // how long after its arrival the window gets to it
};

struct StreamCase {
  const char* name;
  std::vector<StreamChunk> chunks;
  std::vector<milliseconds> settings_at;  // the arrivals of the GGAs that set the clock
  std::string status_seen;                // a status text the run must show ("" none)
  milliseconds clock_error{0};            // how far the computer's clock is off the true time
};

// The usual burst: the ZDA of second s (or `text`) and a GGA, arriving 300 ms after s.
StreamChunk burst(int s, std::string text = "") {
  if (text.empty()) text = zda(kRunStart + seconds{s});
  return {seconds{s} + kLate, text + kFixGga};
}

// What a stream did: the readings that reached the door and every status text shown.
struct StreamRun {
  Moment started{};
  std::vector<Reading> readings;
  std::vector<std::string> statuses;
};

// Plays `c` through the engine, the cycle controller and the window logic: a new cycle whenever
// the last one ended, each chunk read at its moment of the boot clock.
StreamRun run_stream(const StreamCase& c) {
  StreamRun run;
  TempFolder folder;
  FakeControls controls;
  FakeLink link;
  FakeTimer timer;
  RecordingClock sink;
  sink.result = Result::success();
  run.started = Moment{} + hours{1};
  const Moment started = run.started;
  Moment boot = started;
  FormLogic logic(
      controls, link, timer, sink, folder.path() / "kalvor.ini",
      [&] { return kRunStart + floor<milliseconds>(boot - started) + c.clock_error; },
      [&] { return boot; }, [&] { return RawMoment{boot.time_since_epoch()}; });
  logic.FormCreate();
  logic.ports().set_override("COM1", "/dev/gps");
  struct : FormObserver {
    std::vector<std::string>* statuses = nullptr;
    void status_shown(const std::string& text) override { statuses->push_back(text); }
  } observer;
  observer.statuses = &run.statuses;
  logic.set_observer(&observer);
  logic.btnConnectClick();
  for (const StreamChunk& chunk : c.chunks) {
    boot = started + chunk.arrival + chunk.held_up;
    if (!logic.controller().running()) {
      if (CycleControllerPeer::retry_pending(logic.controller())) {
        logic.controller().on_timer();
      } else {
        logic.timTimerAdjustTimer();
      }
    }
    logic.controller().on_bytes(chunk.bytes, started + chunk.arrival);
  }
  logic.set_observer(nullptr);
  run.readings = sink.readings;
  return run;
}

TEST(GateOnStreams, OnlyConfirmedPlausibleTimesAreSet) {
  const ScopedTimeZone zone("Asia/Tokyo");
  const auto second = [](int s) { return kRunStart + seconds{s}; };
  const auto at = [](int s) { return milliseconds{seconds{s}} + kLate; };
  // A ZDA with two digits of its time swapped: the checksum still matches.
  std::string swapped = zda(second(2));
  std::swap(swapped[11], swapped[12]);  // 120002 -> 120020
  const std::string years_2099 = checksummed("GPZDA,120002.00,01,06,2099,00,00");
  const std::string rmc_99 =
      checksummed("GPRMC,120001.00,A,3540.0000,N,13945.0000,E,0.0,0.0,010699,,,A");
  std::vector<StreamChunk> backlog = {burst(0), burst(1)};
  std::string stopped;  // seconds 2 to 6 waited in the driver while the process was stopped
  for (int s = 2; s <= 6; ++s) stopped += zda(second(s)) + kFixGga;
  backlog.push_back({at(6), stopped});
  backlog.push_back(burst(7));
  backlog.push_back(burst(8));

  // Bursts in the order ZDA, GGA, RMC, as many receivers send them.
  const auto zda_gga_rmc = [&](int s, UtcTime zda_time, UtcTime rmc_time) {
    return StreamChunk{at(s), zda(zda_time) + kFixGga + rmc(rmc_time)};
  };
  std::vector<StreamChunk> day_ahead, rmc_day_off, agree_again;
  for (int s = 0; s <= 12; ++s) {
    day_ahead.push_back(zda_gga_rmc(s, second(s) + days{1}, second(s)));
    rmc_day_off.push_back(zda_gga_rmc(s, second(s), second(s) - days{1}));
  }
  for (int s = 0; s <= 8; ++s)
    agree_again.push_back(zda_gga_rmc(s, second(s), second(s) - days{s < 5 ? 1 : 0}));

  const StreamCase cases[] = {
      {"ANormalReceiverIsSetFromItsSecondZda",
       {burst(0), burst(1), burst(2)},
       {at(1), at(2)},
       "",
       {}},
      {"AChunkTheWindowTakesLateKeepsItsMoment",
       {burst(0), burst(1), {at(2), zda(second(2)) + kFixGga, seconds{5}}, burst(8)},
       {at(1), at(2), at(8)},
       "",
       {}},
      {"ABacklogAfterAStopIsNeverSet", backlog, {at(1), at(7), at(8)}, "", {}},
      {"Year2099IsRefused",
       {burst(0), burst(1), burst(2, years_2099), burst(3)},
       {at(1), at(3)},
       texts::kDateTimeCannotGet,
       {}},
      {"SwappedDigitsBreakTheAdvance",
       {burst(0), burst(1), burst(2, swapped), burst(3), burst(4)},
       {at(1), at(4)},
       "",
       {}},
      {"AFiveHourJumpIsNotSet",
       {burst(0), burst(1), burst(2, zda(second(2) + hours{5})), burst(3), burst(4)},
       {at(1), at(4)},
       "",
       {}},
      {"ZdaAndRmcThatDisagreeSetNothing",
       {burst(0, zda(second(0)) + rmc(second(0))), burst(1, zda(second(1)) + rmc(second(1))),
        burst(2, zda(second(2)) + rmc(second(2) - days{1})),
        burst(3, zda(second(3)) + rmc(second(3)))},
       {at(1), at(3)},
       "COM1: ZDA and RMC disagree on the date or time.",
       {}},
      // The RMC after the GGA: every cycle after the first ends before it, but the port
      // remembers the disagreement.
      {"AZdaADayAheadIsNeverSetWhateverTheOrder",
       day_ahead,
       {},
       "COM1: ZDA and RMC disagree on the date or time.",
       {}},
      {"AnRmcADayOffLeavesTheZdaUnused",
       rmc_day_off,
       {},
       "COM1: ZDA and RMC disagree on the date or time.",
       {}},
      {"TheyAgreeAgainOnceTheRmcIsRight", agree_again, {at(6), at(7), at(8)}, "", {}},
      // A slow line: each burst's RMC comes 0.45 s after its ZDA, 0.55 s before the next ZDA.
      {"ASlowLineSpreadsTheBurst",
       {burst(0),
        {at(0) + 450ms, rmc(second(0))},
        burst(1),
        {at(1) + 450ms, rmc(second(1))},
        burst(2),
        {at(2) + 450ms, rmc(second(2))},
        burst(3)},
       {at(1), at(2), at(3)},
       "",
       {}},
      {"AnRmcOf99IsNineteenNinetyNine",
       {{at(0), rmc_99 + kFixGga}, {at(2), rmc_99 + kFixGga}, {at(4), rmc_99 + kFixGga}},
       {},
       "",
       {}},
      // A dead clock battery: the clock 1095 days behind. Three cycles in a row must agree (the
      // recording sink leaves the clock as it was, so the limit holds the next ones back again).
      {"AClockYearsOffIsSetAfterThreeCycles",
       {burst(0), burst(1), burst(2), burst(3)},
       {at(3)},
       "COM1: waiting to confirm a step of 1095 days 00 h.",
       -hours{24 * 1095}},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamRun run = run_stream(c);
    std::vector<milliseconds> settings_at;
    for (const Reading& r : run.readings) {
      settings_at.push_back(floor<milliseconds>(r.at - run.started));
      // What the receiver's time was when the GGA came, less the 300 ms it came late.
      EXPECT_EQ(r.utc, kRunStart + floor<milliseconds>(r.at - run.started) - kLate)
          << format_utc(r.utc);
    }
    EXPECT_EQ(settings_at, c.settings_at);
    if (!std::string(c.status_seen).empty()) {
      EXPECT_NE(std::find(run.statuses.begin(), run.statuses.end(), c.status_seen),
                run.statuses.end());
    }
  }
}

// A receiver whose time runs 1 % fast: each sentence agrees with the one before it, but its
// time drifts from the boot clock's. It is followed for the first minute, then refused, and
// the status line says why.
TEST(GateOnStreams, AReceiverThatRunsFastIsRefusedWithinTwoMinutes) {
  const ScopedTimeZone zone("Asia/Tokyo");
  StreamCase fast{"OnePercentFast", {}, {}, "", {}};
  for (int s = 0; s <= 150; ++s) {
    fast.chunks.push_back(burst(s, zda(kRunStart + seconds{s} + milliseconds{10 * s})));
  }
  const StreamRun run = run_stream(fast);
  ASSERT_FALSE(run.readings.empty());
  const milliseconds last = floor<milliseconds>(run.readings.back().at - run.started);
  EXPECT_LE(last, seconds{120}) << "still set after two minutes";
  EXPECT_GE(last, seconds{59}) << "refused before a minute of sentences could show a rate";
  EXPECT_NE(std::find(run.statuses.begin(), run.statuses.end(),
                      "COM1: the receiver's time runs 1.00 % fast; nothing is set from it."),
            run.statuses.end());
}

}  // namespace
}  // namespace kalvor
