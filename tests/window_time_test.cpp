// The times the real window takes from a receiver on a pseudo-terminal: the instant handed to
// the clock setter and the local time shown in lblDateTime, in zones with every kind of
// offset and change (set per case with TZ), under both zone rules; the same decoding under
// any locale; and the dashes that stay until a ZDA has been taken.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"
#include "platform/locale_settings.h"
#include "pty_fixture.h"
#include "recording_clock.h"
#include "test_files.h"
#include "test_zone.h"

namespace kalvor {
namespace {

using namespace std::chrono_literals;
using testing::nmea;
using testing::PtyPair;
using testing::RecordingClockSetter;
using testing::ScopedTimeZone;
using testing::write_file;

constexpr int kGenerousMs = 5000;  // catches a hang, never a slow machine

const std::string kGga = nmea("GPGGA,120000.00,3540.0000,N,13945.0000,E,1,08,1.0,10.0,M,40.0,M,,");

class WindowTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_locale(LocaleSettings{});
    ASSERT_TRUE(dir_.isValid());
    clock_.result = Result::success();
    pty_.while_full([] { QTest::qWait(1); });
  }
  void TearDown() override { set_current_locale(LocaleSettings{}); }

  // A shown window whose COM1 leads to the pty, with `extra` lines in its settings section
  // (and no step limit: the tests' dates are fixed ones).
  std::unique_ptr<TForm1> make_form(const std::string& extra = "") {
    write_file(settings_, "[KALVOR]\nCOMMPORT=0\nFREQUENCY=1000\nOFFSET=0\nMAXSTEP=0\n" + extra +
                              "[PORTS]\nCOM1=" + pty_.slave_path() + "\n");
    auto form = std::make_unique<TForm1>(clock_, settings_);
    form->show();
    return form;
  }

  // Connects, sends `zda` twice (it confirms itself) and a GGA, and waits for the setting.
  void take_time(TForm1& form, const std::string& zda) {
    form.btnConnect->click();
    ASSERT_TRUE(form.controller().running()) << form.status_line().toStdString();
    pty_.send(zda + zda + kGga);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !clock_.calls.empty(); }, kGenerousMs));
  }

  QTemporaryDir dir_;
  std::filesystem::path settings_ = std::filesystem::path(dir_.path().toStdString()) / "kalvor.ini";
  RecordingClockSetter clock_;
  PtyPair pty_;
};

// Each row: the machine's zone, the zone rule, the ZDA's fields, the instant the clock is set
// to (UTC) and the local time the window shows. Under the UTC rule the ZDA's time fields are
// UTC and its zone fields are ignored; under ZONE=SENTENCE the zone fields move the time into
// local time, which the machine's zone reads (the earlier of a repeated wall time, a skipped
// one with the offset from before the gap).
TEST_F(WindowTimeTest, InstantSetAndLocalTimeShownInEachZone) {
  const struct {
    const char* zone;
    bool sentence_rule;
    const char* zda;  // "hhmmss.ss,dd,mm,yyyy,zh,zm"
    const char* utc;
    const char* shown;
  } cases[] = {
      {"Asia/Tokyo", false, "082710.00,16,09,2025,00,00", "2025-09-16 08:27:10.000",
       "2025/09/16 17:27:10"},
      {"America/New_York", false, "082710.00,16,09,2025,00,00", "2025-09-16 08:27:10.000",
       "2025/09/16 04:27:10"},
      // Winter, and the local date is the day before.
      {"America/New_York", false, "020000.00,05,01,2025,00,00", "2025-01-05 02:00:00.000",
       "2025/01/04 21:00:00"},
      {"Asia/Kathmandu", false, "120000.00,01,06,2025,00,00", "2025-06-01 12:00:00.000",
       "2025/06/01 17:45:00"},
      // The zone fields say Tokyo; the time fields are UTC all the same.
      {"Asia/Kathmandu", false, "120000.00,01,06,2025,-09,00", "2025-06-01 12:00:00.000",
       "2025/06/01 17:45:00"},
      // London's repeated hour: 01:30 is shown twice, for two instants an hour apart.
      {"Europe/London", false, "003000.00,26,10,2025,00,00", "2025-10-26 00:30:00.000",
       "2025/10/26 01:30:00"},
      {"Europe/London", false, "013000.00,26,10,2025,00,00", "2025-10-26 01:30:00.000",
       "2025/10/26 01:30:00"},
      // Lord Howe Island turns its clocks forward by 30 minutes at 02:00.
      {"Australia/Lord_Howe", false, "152959.00,04,10,2025,00,00", "2025-10-04 15:29:59.000",
       "2025/10/05 01:59:59"},
      {"Australia/Lord_Howe", false, "153000.00,04,10,2025,00,00", "2025-10-04 15:30:00.000",
       "2025/10/05 02:30:00"},
      // Moscow in 2011: +3 in winter, then +4 for good from March on.
      {"Europe/Moscow", false, "120000.00,15,01,2011,00,00", "2011-01-15 12:00:00.000",
       "2011/01/15 15:00:00"},
      {"Europe/Moscow", false, "120000.00,01,12,2011,00,00", "2011-12-01 12:00:00.000",
       "2011/12/01 16:00:00"},
      // ZONE=SENTENCE: the zone fields give local time.
      {"Asia/Tokyo", true, "120000.00,01,06,2025,-09,00", "2025-06-01 12:00:00.000",
       "2025/06/01 21:00:00"},
      {"America/New_York", true, "120000.00,01,06,2025,-09,00", "2025-06-02 01:00:00.000",
       "2025/06/01 21:00:00"},
      {"Asia/Kathmandu", true, "120000.00,01,06,2025,-05,45", "2025-06-01 12:00:00.000",
       "2025/06/01 17:45:00"},
      {"Europe/London", true, "013000.00,26,10,2025,00,00", "2025-10-26 00:30:00.000",
       "2025/10/26 01:30:00"},
      {"Australia/Lord_Howe", true, "021500.00,05,10,2025,00,00", "2025-10-04 15:45:00.000",
       "2025/10/05 02:45:00"},
      {"Europe/Moscow", true, "120000.00,01,12,2011,-04,00", "2011-12-01 12:00:00.000",
       "2011/12/01 16:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + (c.sentence_rule ? " ZONE=SENTENCE " : " ") + c.zda);
    const ScopedTimeZone zone(c.zone);
    clock_.calls.clear();
    const auto form = make_form(c.sentence_rule ? "ZONE=SENTENCE\n" : "");
    take_time(*form, nmea(std::string("GPZDA,") + c.zda));
    EXPECT_EQ(clock_.utc_texts(), std::vector<std::string>{c.utc});
    EXPECT_EQ(form->lblDateTime->text().toStdString(), c.shown);
    // FClockTime: the local fields of the setting, as shown (offset 0).
    std::string local = format_system_time(form->FClockTime());
    std::replace(local.begin(), local.end(), '-', '/');
    EXPECT_EQ(local, std::string(c.shown) + ".000");
  }
}

// The ZDA's numbers are read as numbers: a locale that writes dates month first (or day first,
// with other separators) takes the same instant. Only the display uses the locale's separators.
TEST_F(WindowTimeTest, EveryLocaleDecodesTheSameZda) {
  const ScopedTimeZone zone("Asia/Tokyo");
  const struct {
    LocaleSettings locale;
    const char* shown;
  } cases[] = {
      {LocaleSettings{}, "2025/01/05 17:27:10"},
      {LocaleSettings{"M/d/yyyy", '/', ':', '.'}, "2025/01/05 17:27:10"},
      {LocaleSettings{"dd.MM.yyyy", '.', ':', ','}, "2025.01.05 17:27:10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale.short_date_format);
    set_current_locale(c.locale);
    clock_.calls.clear();
    const auto form = make_form();
    take_time(*form, nmea("GPZDA,082710.00,05,01,2025,00,00"));
    EXPECT_EQ(clock_.utc_texts(), std::vector<std::string>{"2025-01-05 08:27:10.000"});
    EXPECT_EQ(form->lblDateTime->text().toStdString(), c.shown);
  }
}

// A GGA shows FGpsTime; until a ZDA has been taken there is none, and the display keeps its
// dashes: through a whole cycle of GGAs only, and up to the GGA after the first ZDA.
TEST_F(WindowTimeTest, UntilAZdaHasBeenTakenAGgaLeavesTheDashes) {
  const ScopedTimeZone zone("Asia/Tokyo");
  const auto form = make_form();
  QSignalSpy display(form.get(), &TForm1::time_display_changed);
  QSignalSpy status(form.get(), &TForm1::status_line_changed);

  // A receiver with ZDA switched off, until the cycle's bound.
  form->controller().set_bound(300ms);
  form->btnConnect->click();
  ASSERT_TRUE(form->controller().running());
  pty_.send(kGga + kGga + kGga);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->controller().running(); }, kGenerousMs));
  EXPECT_EQ(form->status_line(), "No GPS time from COM1.");
  EXPECT_EQ(form->lblDateTime->text(), "----/--/-- --:--:--");
  EXPECT_EQ(display.count(), 0);
  EXPECT_EQ(form->FGpsTime(), std::nullopt);
  form->btnDisconnect->click();

  // A GGA, then a ZDA (twice: confirmed): the ZDA's status text shows that both were read;
  // the dashes stay.
  form->controller().set_bound(10s);
  form->btnConnect->click();
  ASSERT_TRUE(form->controller().running());
  status.clear();
  pty_.send(kGga + nmea("GPZDA,082710.00,16,09,2025,00,00") +
            nmea("GPZDA,082710.00,16,09,2025,00,00"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return status.count() > 0; }, kGenerousMs));
  EXPECT_TRUE(form->status_line().startsWith("$GPZDA,082710.00"))
      << form->status_line().toStdString();
  EXPECT_EQ(form->lblDateTime->text(), "----/--/-- --:--:--");
  EXPECT_EQ(display.count(), 0);
  ASSERT_TRUE(form->FGpsTime()) << "the ZDA's time is taken";
  EXPECT_EQ(format_utc(form->FGpsTime()->utc), "2025-09-16 08:27:10.000");
  EXPECT_TRUE(clock_.calls.empty());

  // The next GGA shows it and sets the clock.
  pty_.send(kGga);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !clock_.calls.empty(); }, kGenerousMs));
  EXPECT_EQ(form->lblDateTime->text(), "2025/09/16 17:27:10");
  EXPECT_EQ(display.count(), 1);
}

}  // namespace
}  // namespace kalvor
