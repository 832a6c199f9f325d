// --calibrate without the event loop: the summary of the figures, and a run over a fake link
// that measures how late each taken time is, never sets the clock, and ends with the
// suggestion (or, when no time came, with the reason and exit code 1).
#include "form/calibration.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "adjust/status_texts.h"
#include "temp_folder.h"
#include "test_zone.h"

namespace kalvor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

TEST(CalibrationSummary, MedianSpreadAndSuggestion) {
  const struct {
    std::vector<double> figures;
    double median, lower, upper, min, max;
    long long suggested;
  } cases[] = {
      {{250.0}, 250, 250, 250, 250, 250, 250},
      {{262.4, 250.1, 270.0, 255.5}, 258.95, 254.15, 264.3, 250.1, 270, 259},
      {{100, 300, 200, 900, 400}, 300, 200, 400, 100, 900, 300},
      {{-20.5, -19.5}, -20, -20.25, -19.75, -20.5, -19.5, -20},
  };
  for (const auto& c : cases) {
    const LatenessSummary s = summarize(c.figures);
    EXPECT_EQ(s.count, c.figures.size());
    EXPECT_DOUBLE_EQ(s.median_ms, c.median);
    EXPECT_DOUBLE_EQ(s.lower_quartile_ms, c.lower);
    EXPECT_DOUBLE_EQ(s.upper_quartile_ms, c.upper);
    EXPECT_DOUBLE_EQ(s.min_ms, c.min);
    EXPECT_DOUBLE_EQ(s.max_ms, c.max);
    EXPECT_EQ(s.suggested_offset_ms, c.suggested);
  }
}

class FakeLink final : public CycleLink {
 public:
  Result open(const std::string& device) override {
    return opens ? Result::success() : Result::failure(device + ": No such file or directory");
  }
  void configure(int) override {}
  void close() override {}
  bool opens = true;
};

class FakeTimer final : public OneShotTimer {
 public:
  void start(milliseconds) override {}
  void stop() override {}
};

class CalibrationRun : public ::testing::Test {
 protected:
  CalibrationRun() {
    std::ofstream(folder / "kalvor.ini")
        << "[KALVOR]\nCOMMPORT=2\nFREQUENCY=1000\nOFFSET=500\nBAUD=38400\n[PORTS]\nCOM3=/dev/gps\n";
  }
  ~CalibrationRun() override { fs::remove_all(folder); }

  fs::path folder = testing::make_temp_folder("kalvor-calibration-");
  testing::ScopedTimeZone zone{"UTC"};
  UtcTime clock = sys_days{year{2025} / 6 / 1} + hours{12};
  std::uint32_t interval = 0;
  bool timer_on = false;
  std::ostringstream out;
  FakeLink link;  // before the run, which holds them until its end
  FakeTimer bound;
  Moment boot = Moment{} + hours{1};  // runs with `clock` in the test
  Calibration run{out, false, [this] { return clock; },
                  [this](std::uint32_t ms, bool enabled) {
                    interval = ms;
                    timer_on = enabled;
                  },
                  [this] { return boot; }};
};

TEST_F(CalibrationRun, MeasuresEachSettingAndSuggestsTheMedian) {
  FormLogic& logic = run.attach(link, bound, folder / "kalvor.ini");
  EXPECT_EQ(run.start(3), std::nullopt);
  EXPECT_EQ(interval, 1000u);
  const auto zda_of = [](UtcTime second) {
    char zda[64];
    std::snprintf(zda, sizeof zda, "$GPZDA,%02d%02d%02d.00,01,06,2025,00,00\r\n", 12, 0,
                  static_cast<int>(duration_cast<seconds>(second.time_since_epoch()).count() % 60));
    return std::string(zda);
  };
  const Moment started = boot;
  const UtcTime start = clock;
  const auto advance_to = [&](UtcTime when) {
    clock = when;
    boot = started + (when - start);
  };
  // The receiver's first second, which confirms the next one.
  advance_to(floor<seconds>(clock) + milliseconds{250});
  logic.controller().on_bytes(zda_of(floor<seconds>(clock)), boot);
  // Three seconds of a receiver whose GGA line ends 262, 250 and 255 ms after its second.
  for (const int late : {262, 250, 255}) {
    const UtcTime second = floor<seconds>(clock) + seconds{1};
    advance_to(second + milliseconds{late});
    logic.controller().on_bytes(zda_of(second) + "$GPGGA\r\n", boot);
    EXPECT_FALSE(logic.controller().running());
    run.timer_fired();
  }
  EXPECT_EQ(run.measurements(), 3u);
  EXPECT_EQ(run.finish(3), 0);
  const std::string text = out.str();
  EXPECT_NE(text.find("2025-06-01 12:00:01.000 UTC taken 0.262 s late\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), "suggested OFFSET=255\n") << text;
  EXPECT_FALSE(logic.controller().running());
  // The settings file is left as it was: a calibration writes nothing.
  std::ifstream in(folder / "kalvor.ini");
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_NE(kept.str().find("OFFSET=500"), std::string::npos);
}

// With a pulse the lateness is measured against it: the computer's clock (an hour off, and
// kept by nothing) plays no part, and the run says so. Without a pulse and with nothing
// keeping the clock, the run says plainly that the lateness cannot be known.
TEST_F(CalibrationRun, APulseMeasuresTheLatenessWithoutANetwork) {
  for (const bool pulse : {true, false}) {
    SCOPED_TRACE(pulse ? "with a pulse" : "without");
    out.str("");
    Calibration calibration{out, false, [this] { return clock; },
                            [this](std::uint32_t ms, bool enabled) {
                              interval = ms;
                              timer_on = enabled;
                            },
                            [this] { return boot; }};
    calibration.set_clock_kept([] { return false; });
    FormLogic& logic = calibration.attach(link, bound, folder / "kalvor.ini");
    ASSERT_EQ(calibration.start(8), std::nullopt);
    const Moment zero = boot + milliseconds{500};  // second 0's pulse
    const UtcTime receiver = sys_days{year{2025} / 6 / 1} + hours{12};
    for (int second = 0; second < 6; ++second) {
      const Moment at = zero + seconds{second};
      if (pulse) {
        logic.controller().on_pulses({LineEdge{at, PulseLine::Dcd, true},
                                      LineEdge{at + milliseconds{100}, PulseLine::Dcd, false}},
                                     {});
      }
      boot = at + milliseconds{240};
      clock = receiver + (pulse ? hours{1} : hours{0}) + seconds{second} + milliseconds{240};
      char zda[64];
      std::snprintf(zda, sizeof zda, "$GPZDA,1200%02d.00,01,06,2025,00,00\r\n", second);
      logic.controller().on_bytes(std::string(zda) + "$GPGGA\r\n", boot);
      if (!logic.controller().running()) calibration.timer_fired();
    }
    EXPECT_EQ(calibration.finish(8), 0);
    const std::string text = out.str();
    if (pulse) {
      EXPECT_NE(text.find(texts::kCalibratingAgainstPulse), std::string::npos) << text;
      EXPECT_NE(text.find(texts::kMeasuredAgainstPulse), std::string::npos) << text;
      EXPECT_EQ(text.find(texts::kCannotKnowLateness), std::string::npos) << text;
      EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), "suggested OFFSET=240\n")
          << text;
    } else {
      EXPECT_NE(text.find(texts::kCannotKnowLateness), std::string::npos) << text;
    }
  }
}

// A receiver a year off gets no suggestion: an offset beyond MAXSTEP (by default 1000 s)
// mends no delay.
TEST_F(CalibrationRun, AnOffsetBeyondTheStepLimitIsRefused) {
  FormLogic& logic = run.attach(link, bound, folder / "kalvor.ini");
  logic.FormCreate();
  logic.AutoConnect();
  clock += hours{24 * 365};  // the computer's clock a year on from the receiver's
  logic.controller().on_bytes("$GPZDA,120000.00,01,06,2025,00,00\r\n", boot);
  boot += seconds{1};
  clock += seconds{1};
  logic.controller().on_bytes("$GPZDA,120001.00,01,06,2025,00,00\r\n$GPGGA\r\n", boot);
  EXPECT_EQ(run.measurements(), 1u);
  EXPECT_EQ(run.finish(2), 1);
  EXPECT_NE(out.str().find("kalvor: the receiver's time is implausible: 31536000.000 s off the "
                           "computer's clock, more than MAXSTEP=1000 s; no offset suggested\n"),
            std::string::npos)
      << out.str();
}

TEST_F(CalibrationRun, NoTimeGivesTheReasonAndExitCode1) {
  link.opens = false;
  FormLogic& logic = run.attach(link, bound, folder / "kalvor.ini");
  logic.FormCreate();
  logic.AutoConnect();
  EXPECT_EQ(run.finish(60), 1);
  EXPECT_EQ(
      out.str(),
      "kalvor: no time from the receiver in 60 s (COM3: /dev/gps: No such file or directory)\n");
}

// The interval is the one Connect takes from what the window shows after reading the file,
// said before the run; one that Connect cannot take is the settings' fault, not the
// receiver's: said at once.
TEST(CalibrationInterval, IsTheWindowsAndIsSaid) {
  struct Case {
    const char* frequency;  // FREQUENCY in the settings
    const char* said;       // the first line
    std::optional<int> code;
  };
  const std::string error = "kalvor: FREQUENCY=";
  const std::string not_whole =
      " in the settings: the interval is not a whole number of milliseconds up to 2147483647 "
      "(Connect says \"error occured.\")\n";
  for (
      const Case& c : {
          Case{"1000",
               "Calibrating on COM3 for 60 s at an interval of 1000 ms; the clock is not set.\n",
               {}},
          Case{"2000",
               "Calibrating on COM3 for 60 s at an interval of 2000 ms; the clock is not set.\n",
               {}},
          // The window keeps its 1000 for a text that is no number to the settings' reader
          // (hexadecimal among them), or none.
          Case{"$7D0",
               "Calibrating on COM3 for 60 s at an interval of 1000 ms; the clock is not set.\n",
               {}},
          Case{"abc",
               "Calibrating on COM3 for 60 s at an interval of 1000 ms; the clock is not set.\n",
               {}},
          Case{"",
               "Calibrating on COM3 for 60 s at an interval of 1000 ms; the clock is not set.\n",
               {}},
          // Connect takes a negative interval as the unsigned count it wraps to.
          Case{"-5",
               "Calibrating on COM3 for 60 s at an interval of 4294967291 ms (longer than the run: "
               "one cycle only); the clock is not set.\n",
               {}},
          Case{
              "0",
              "Calibrating on COM3 for 60 s at an interval of 0 ms (the timer never fires: one cycle "
              "only); the clock is not set.\n",
              {}},
          Case{"2.5", nullptr, 1},
          Case{"99999999999", nullptr, 1},
      }) {
    SCOPED_TRACE(c.frequency);
    const fs::path folder = testing::make_temp_folder("kalvor-calibration-");
    std::ofstream(folder / "kalvor.ini")
        << "[KALVOR]\nCOMMPORT=2\nFREQUENCY=" << c.frequency << "\n[PORTS]\nCOM3=/dev/gps\n";
    std::ostringstream out;
    FakeLink link;
    FakeTimer bound;
    Calibration run{out, false, [] { return UtcTime{}; }, [](std::uint32_t, bool) {}};
    FormLogic& logic = run.attach(link, bound, folder / "kalvor.ini");
    EXPECT_EQ(run.start(60), c.code);
    const std::string text = out.str();
    if (c.said) {
      EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.said);
      EXPECT_TRUE(logic.controller().running());
      run.finish(60);
    } else {
      EXPECT_EQ(text, error + c.frequency + not_whole);
      EXPECT_FALSE(logic.controller().running());
    }
    fs::remove_all(folder);
  }
}

}  // namespace
}  // namespace kalvor
