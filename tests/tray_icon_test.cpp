// The tray icon and CLOSETOTRAY. Under Xvfb with an X tray host (tray_end_to_end.sh starts
// trayer): the icon's colour in the tray for each state of the clock, its tooltip, its menu
// driven from outside with xdotool (a right click on the icon, then the entry's access key),
// hiding to the tray while connected and a second start showing the hidden window. Without a
// tray (the offscreen run) the window closes as it always did, CLOSETOTRAY or not.
#include "app/tray_icon.h"

#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/adjust_timer.h"
#include "app/form1.h"
#include "app/history_window.h"
#include "app/single_instance.h"
#include "nmea_text.h"
#include "pty_fixture.h"
#include "recording_clock.h"
#include "test_zone.h"

namespace kalvor {
namespace {

using namespace std::chrono;
using testing::nmea;
using testing::PtyPair;
using testing::RecordingClockSetter;
using testing::ScopedTimeZone;

constexpr int kGenerousMs = 5000;

bool wait_for(const std::function<bool()>& condition) {
  return QTest::qWaitFor(condition, kGenerousMs);
}

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    clock_.result = Result::success();
    pty_.while_full([] { QTest::qWait(1); });
    std::ofstream(settings_) << "[KALVOR]\nBAUD=38400\nMAXSTEP=0\nCLOSETOTRAY=1\n[PORTS]\nCOM1="
                             << pty_.slave_path() << "\n";
    form_ = std::make_unique<TForm1>(clock_, settings_);
    tray_ = new TrayIcon(*form_);
    form_->set_tray(tray_);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  }
  void TearDown() override { form_.reset(); }

  History& history() { return form_->logic().history(); }

  ScopedTimeZone zone_{"UTC"};
  QTemporaryDir dir_;
  std::filesystem::path settings_ = std::filesystem::path(dir_.path().toStdString()) / "kalvor.ini";
  RecordingClockSetter clock_;
  PtyPair pty_;
  std::unique_ptr<TForm1> form_;
  TrayIcon* tray_ = nullptr;
};

// Without a tray nothing changes: no icon, and a close while connected closes.
TEST_F(TrayTest, WithoutATrayTheWindowClosesAsBefore) {
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "a tray is there";
  EXPECT_FALSE(tray_->shown());
  EXPECT_EQ(tray_->icon(), nullptr);
  EXPECT_TRUE(form_->logic().close_to_tray());
  form_->btnConnect->click();
  ASSERT_TRUE(history().connected());
  bool closed = false;
  QObject::connect(form_.get(), &TForm1::closed, [&closed] { closed = true; });
  EXPECT_TRUE(form_->close());
  EXPECT_TRUE(closed);
  EXPECT_FALSE(form_->controller().running());
}

class InTray : public TrayTest {
 protected:
  void SetUp() override {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "no tray on this display";
    TrayTest::SetUp();
    ASSERT_TRUE(tray_->shown());
    // The tray host has embedded the icon once it has a place on the screen.
    ASSERT_TRUE(wait_for([&] { return tray_->icon()->geometry().width() > 0; }));
  }

  // How many pixels of the icon, as the tray shows it on the screen, have `rgb`.
  int pixels_of(std::uint32_t rgb) {
    const QRect place = tray_->icon()->geometry();
    const QImage shot = QGuiApplication::primaryScreen()
                            ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
                            .toImage();
    const QColor want = QColor::fromRgb(static_cast<QRgb>(rgb));
    int count = 0;
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        if (std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) +
                std::abs(c.blue() - want.blue()) <=
            24) {
          ++count;
        }
      }
    }
    return count;
  }

  // A right click on the icon, then `key` in the menu that opens (xdotool, from outside). The
  // tray host may still be placing the icon when the first click comes: tried three times.
  void choose(const char* key) {
    bool open = false;
    for (int attempt = 0; attempt < 3 && !open; ++attempt) {
      const QPoint at = tray_->icon()->geometry().center();
      // From elsewhere each time, so no two clicks make a double click.
      QTest::qWait(400);
      ASSERT_EQ(QProcess::execute("xdotool",
                                  {"mousemove", "0", "400", "mousemove", QString::number(at.x()),
                                   QString::number(at.y()), "click", "3"}),
                0);
      open = QTest::qWaitFor([&] { return tray_->menu()->isVisible(); }, 1500);
    }
    ASSERT_TRUE(open) << "the menu did not open";
    QTest::qWait(100);
    ASSERT_EQ(QProcess::execute("xdotool", {"key", key}), 0);
    ASSERT_TRUE(wait_for([&] { return !tray_->menu()->isVisible(); }));
    QTest::qWait(50);
  }
};

TEST_F(InTray, TheIconsColourTellsTheState) {
  const Evidence pulse = static_cast<Evidence>(static_cast<int>(Evidence::Sentence) + 1);
  const UtcTime now = floor<milliseconds>(system_clock::now());
  HistoryPoint made;
  made.utc = now;
  made.offset = milliseconds{-183};
  const struct {
    const char* name;
    std::function<void()> step;
    ClockState state;
  } cases[] = {
      {"disconnected", [] {}, ClockState::Disconnected},
      {"connected, waiting", [&] { history().set_connected(true, now); }, ClockState::Waiting},
      {"set from the sentences", [&] { history().add(made); }, ClockState::Sentences},
      {"locked to the pulse",
       [&] {
         HistoryPoint p = made;
         p.kind = pulse;
         history().add(p);
       },
       ClockState::Pulse},
      {"failing", [&] { history().cycle_ended(CycleEnd::TimedOut); }, ClockState::Failing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.step();
    EXPECT_EQ(tray_->state_shown(), c.state);
    const std::uint32_t shown = clock_state_colour(c.state);
    ASSERT_TRUE(wait_for([&] { return pixels_of(shown) >= 20; }));
    for (const ClockState other : {ClockState::Disconnected, ClockState::Waiting,
                                   ClockState::Sentences, ClockState::Pulse, ClockState::Failing}) {
      if (other != c.state) {
        EXPECT_LT(pixels_of(clock_state_colour(other)), 3);
      }
    }
  }
  form_->logic().set_status_line("No GPS time from COM1.");
  const QString tip = tray_->icon()->toolTip();
  EXPECT_TRUE(tip.startsWith("Kalvor: Failing")) << tip.toStdString();
  EXPECT_TRUE(tip.contains("Last correction -183.0 ms at ")) << tip.toStdString();
  EXPECT_TRUE(tip.endsWith("\nNo GPS time from COM1.")) << tip.toStdString();
}

TEST_F(InTray, TheMenuConnectsShowsTheHistoryAndQuits) {
  choose("c");  // Connect
  ASSERT_TRUE(wait_for([&] { return history().connected(); }));
  EXPECT_TRUE(form_->btnDisconnect->isEnabled());
  const std::string zda = nmea("GPZDA,082710.00,16,09,2025,00,00");
  pty_.send(zda + zda + nmea("GPGGA,082711.00,3540.0000,N,13945.0000,E,1,08,1.0,10.0,M,,,,"));
  ASSERT_TRUE(wait_for([&] { return history().last() != nullptr; }));
  EXPECT_EQ(history().last()->satellites, 8);
  EXPECT_EQ(tray_->state_shown(), ClockState::Sentences);

  choose("h");  // History
  ASSERT_TRUE(
      wait_for([&] { return form_->history_window() && form_->history_window()->isVisible(); }));

  choose("d");  // Disconnect
  EXPECT_FALSE(history().connected());
  EXPECT_EQ(form_->status_line(), "COM1 closed.");

  bool closed = false;
  QObject::connect(form_.get(), &TForm1::closed, [&closed] { closed = true; });
  form_->edtOffset->setText("-42");
  choose("q");  // Quit
  EXPECT_TRUE(closed);
  EXPECT_FALSE(form_->isVisible());
  EXPECT_FALSE(form_->history_window()->isVisible());
  EXPECT_NE(read_all(settings_).find("OFFSET=-42"), std::string::npos);
}

TEST_F(InTray, ClosingWhileConnectedHidesAndASecondStartShowsIt) {
  // Connected: a close hides the window.
  bool closed = false;
  QObject::connect(form_.get(), &TForm1::closed, [&closed] { closed = true; });
  form_->btnConnect->click();
  ASSERT_TRUE(history().connected());
  form_->edtOffset->setText("125");
  EXPECT_FALSE(form_->close());
  EXPECT_FALSE(closed);
  EXPECT_FALSE(form_->isVisible());
  EXPECT_NE(read_all(settings_).find("OFFSET=125"), std::string::npos) << "written as a close";
  EXPECT_TRUE(history().connected());
  EXPECT_TRUE(form_->timTimerAdjust->Enabled() || form_->controller().running())
      << "the cycles go on";

  // A second start asks the first window to the front: the hidden window shows.
  const std::string name = "kalvor-tray-test-" + std::to_string(QCoreApplication::applicationPid());
  ASSERT_TRUE(listen_for_later_starts(name, form_.get(), [this] { form_->bring_to_front(); }));
  std::atomic<bool> asked{false};
  std::thread second([&] { asked = ask_first_window_to_raise(name); });
  EXPECT_TRUE(wait_for([&] { return form_->isVisible(); }));
  second.join();
  EXPECT_TRUE(asked);

  // Disconnected, a close closes.
  form_->btnDisconnect->click();
  EXPECT_TRUE(form_->close());
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace kalvor
