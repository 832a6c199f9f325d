// The main window: its form, first start, Connect and Disconnect with their
// failures, the key filters, whole cycles on a pseudo-terminal, closing with
// the settings file, and the error box. The window's zone is Tokyo's, so that
// local and UTC times differ whatever the machine's zone.
#include "app/form1.h"

#include <sys/stat.h>
#include <termios.h>

#include <QClipboard>
#include <QComboBox>
#include <QFrame>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QImage>
#include <QTest>
#include <QToolTip>
#include <QHelpEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>

#include "adjust/status_texts.h"
#include "app/adjust_timer.h"
#include "app/application.h"
#include "app/error_box.h"
#include "app/history_window.h"
#include "app/text_strip.h"
#include "platform/locale_settings.h"
#include "platform/port_facts.h"
#include "platform/serial_port.h"
#include "cycle_controller_peer.h"
#include "form_states.h"
#include "pty_fixture.h"
#include "recording_clock.h"
#include "test_files.h"
#include "test_zone.h"
#include "timer_peek.h"

namespace kalvor {
namespace {

using namespace std::chrono_literals;
using testing::nmea;
using testing::PtyPair;
using testing::RecordingClockSetter;
using testing::ScopedTimeZone;
using testing::expect_connected;
using testing::expect_idle;
using testing::no_step_limit;
using testing::read_file;
using testing::write_file;

constexpr int kGenerousMs = 5000;  // catches a hang, never a slow machine

// One second of a receiver: a ZDA of 2025-09-16 08:27:10 UTC and the GGA that follows it. The
// ZDA comes twice, so that it is confirmed at once (a ZDA agrees with itself).
std::string zda_then_gga() {
  const std::string zda = nmea("GPZDA,082710.00,16,09,2025,00,00");
  return zda + zda + nmea("GPGGA,082711.00,3540.0000,N,13945.0000,E,1,08,1.0,10.0,M,40.0,M,,");
}

// What an error box showed before the test pressed its OK button.
struct BoxSeen {
  int shown = 0;
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

// Runs `action`, answering every message box that it opens with OK.
BoxSeen answering_boxes(const std::function<void()>& action) {
  BoxSeen seen;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&seen] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box == nullptr || !box->isVisible()) continue;
      ++seen.shown;
      seen.title = box->windowTitle();
      seen.text = box->text();
      seen.icon = box->icon();
      seen.buttons = box->standardButtons();
      box->button(QMessageBox::Ok)->click();
    }
  });
  poll.start();
  action();
  return seen;
}

bool wait_for(const std::function<bool()>& condition) {
  return QTest::qWaitFor(condition, kGenerousMs);
}

// The status bar's text as painted (status_line() has a new text at once, before its paint).
QString shown_status(const TForm1& form) {
  const auto* strip = form.stbMain->findChild<TextStrip*>(QStringLiteral("stbMainText"));
  return strip == nullptr ? QString() : strip->text();
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_locale(LocaleSettings{});
    ASSERT_TRUE(dir_.isValid());
    clock_.result = Result::success();
    pty_.while_full([] { QTest::qWait(1); });
  }

  std::unique_ptr<TForm1> make_form() {
    auto form = std::make_unique<TForm1>(clock_, settings_);
    no_step_limit(*form);
    form->show();
    return form;
  }

  // The port `name` leads to the pseudo-terminal.
  void map_to_pty(TForm1& form, const std::string& name) {
    form.ports().set_override(name, pty_.slave_path());
    form.cboCommPort->setCurrentText(QString::fromStdString(name));
  }

  // Whether nobody holds the pseudo-terminal: a new exclusive open succeeds.
  bool pty_free() const {
    SerialPort probe;
    return probe.open(pty_.slave_path()).ok;
  }

  ScopedTimeZone zone_{"Asia/Tokyo"};
  QTemporaryDir dir_;
  std::filesystem::path settings_ = std::filesystem::path(dir_.path().toStdString()) / "kalvor.ini";
  RecordingClockSetter clock_;
  PtyPair pty_;
};

TEST_F(WindowTest, FirstStartWithoutASettingsFile) {
  const auto form = make_form();
  EXPECT_EQ(form->cboCommPort->currentIndex(), 0);
  EXPECT_EQ(form->cboCommPort->currentText(), "COM1");
  EXPECT_EQ(form->edtFrequency->text(), "1000");
  EXPECT_EQ(form->edtOffset->text(), "0");
  expect_idle(*form);
  EXPECT_EQ(form->status_line(), "");
  EXPECT_EQ(form->lblDateTime->text(), "----/--/-- --:--:--");
  EXPECT_EQ(form->FGpsTime(), std::nullopt);
  EXPECT_EQ(form->FClockTime(), SYSTEMTIME{});
  EXPECT_TRUE(form->timTimerAdjust->Enabled());
  EXPECT_EQ(form->timTimerAdjust->Interval(), 0u);
  EXPECT_FALSE(TimerPeek::remaining(*form->timTimerAdjust));
  EXPECT_FALSE(std::filesystem::exists(settings_)) << "start-up creates no file";
}

TEST_F(WindowTest, PortListHoldsCom1ToCom256WithTheirDevices) {
  const auto form = make_form();
  QComboBox& list = *form->cboCommPort;
  ASSERT_EQ(list.count(), 256);
  for (int index = 0; index < list.count(); ++index) {
    EXPECT_EQ(list.itemText(index), QStringLiteral("COM%1").arg(index + 1));
  }
  EXPECT_FALSE(list.isEditable());
  list.showPopup();  // the devices are looked up when the list opens
  list.hidePopup();
  EXPECT_TRUE(list.itemData(0, Qt::ToolTipRole).toString().startsWith("/dev/ttyS0"));
  EXPECT_TRUE(list.itemData(32, Qt::ToolTipRole).toString().startsWith("/dev/ttyUSB0"));
  EXPECT_EQ(list.itemData(199, Qt::ToolTipRole).toString(), "No device on this machine");
}

TEST_F(WindowTest, PortsSectionOfTheSettingsFileRedirectsAPortName) {
  write_file(settings_, "[PORTS]\nCOM5=" + pty_.slave_path() + "\n");
  const auto form = make_form();
  EXPECT_EQ(form->ports().device_for("COM5"), pty_.slave_path());
  form->cboCommPort->showPopup();
  form->cboCommPort->hidePopup();
  EXPECT_EQ(form->cboCommPort->itemData(4, Qt::ToolTipRole).toString().toStdString(),
            pty_.slave_path() + " (present)");
}

TEST_F(WindowTest, ControlsStandWhereTheFormPutsThem) {
  const auto form = make_form();
  struct Row {
    const char* name;
    QWidget* parent;
    QRect geometry;
    const char* text;  // nullptr: no caption to check
  };
  const Row rows[] = {
      {"stbMain", form.get(), {0, 154, 402, 19}, nullptr},
      {"Panel1", form.get(), {0, 0, 402, 154}, nullptr},
      {"lblCommPort", form->Panel1, {8, 16, 57, 12}, "Comm Port"},
      {"cboCommPort", form->Panel1, {72, 8, 73, 20}, nullptr},
      {"lblFrequency", form->Panel1, {160, 16, 103, 12}, "Frequency Milli Sec."},
      {"edtFrequency", form->Panel1, {272, 8, 57, 20}, nullptr},
      {"Label1", form->Panel1, {8, 40, 82, 12}, "Offset Milli Sec."},
      {"edtOffset", form->Panel1, {96, 32, 57, 20}, nullptr},
      {"btnConnect", form->Panel1, {8, 56, 105, 25}, "&Connect"},
      {"btnDisconnect", form->Panel1, {120, 56, 105, 25}, "&Disconnect"},
      {"lblGPSTime", form->Panel1, {8, 88, 53, 12}, "GPS Time:"},
      {"lblDateTime", form->Panel1, {8, 100, 383, 43}, "----/--/-- --:--:--"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto* widget = form->findChild<QWidget*>(row.name);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget(), row.parent);
    EXPECT_EQ(widget->geometry(), row.geometry);
    if (row.text == nullptr) continue;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      EXPECT_EQ(label->text(), row.text);
    } else if (auto* strip = qobject_cast<TextStrip*>(widget)) {
      EXPECT_EQ(strip->text(), row.text);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      EXPECT_EQ(button->text(), row.text);
    }
  }
  EXPECT_NE(form->findChild<AdjustTimer*>("timTimerAdjust"), nullptr);
}

TEST_F(WindowTest, WindowIsFixedWithAMinimizeBoxOnly) {
  const auto form = make_form();
  EXPECT_EQ(form->size(), QSize(402, 173));
  EXPECT_EQ(form->minimumSize(), QSize(402, 173));
  EXPECT_EQ(form->maximumSize(), QSize(402, 173));
  EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(form->windowTitle(), "Kalvor");
  EXPECT_FALSE(form->windowIcon().isNull());
  EXPECT_FALSE(form->stbMain->isSizeGripEnabled());
  EXPECT_EQ(form->Panel1->frameShadow(), QFrame::Raised);
  EXPECT_EQ(form->Panel1->lineWidth(), 1);
}

TEST_F(WindowTest, FontsAndTheTimeDisplayColours) {
  const auto form = make_form();
  EXPECT_EQ(form->font().families().value(0), QStringLiteral("ＭＳ Ｐゴシック"));
  EXPECT_EQ(form->font().families().value(1), "IPAPGothic");
  EXPECT_EQ(form->font().pixelSize(), 12);
  EXPECT_EQ(form->edtOffset->font().pixelSize(), 12);
  EXPECT_EQ(form->lblDateTime->font().pixelSize(), 43);
  EXPECT_EQ(form->lblDateTime->palette().color(QPalette::WindowText), QColor(0, 255, 0));
  EXPECT_EQ(form->lblDateTime->palette().color(QPalette::Window), QColor(Qt::black));
  EXPECT_TRUE(form->lblDateTime->autoFillBackground());
}

// Whatever face stands in for the form's own, the captions fit the sizes the form gives them.
TEST_F(WindowTest, CaptionsFitTheirLabels) {
  const auto form = make_form();
  for (const QLabel* label :
       {form->lblCommPort, form->lblFrequency, form->Label1, form->lblGPSTime}) {
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
        << label->objectName().toStdString();
  }
  for (const char* caption :
       {"----/--/-- --:--:--", "2026/12/15 12:59:03", "8888/88/88 88:88:88"}) {
    EXPECT_LE(form->lblDateTime->fontMetrics().horizontalAdvance(caption), 383) << caption;
  }
}

TEST_F(WindowTest, TabOrderFollowsTheForm) {
  const auto form = make_form();
  QWidget* expected[] = {form->cboCommPort, form->btnConnect, form->edtFrequency,
                         form->btnDisconnect, form->edtOffset};
  QWidget* at = expected[0];
  for (QWidget* next : std::span(expected).subspan(1)) {
    do at = at->nextInFocusChain();
    while (at->focusPolicy() == Qt::NoFocus || !at->isVisibleTo(form.get()));
    EXPECT_EQ(at, next) << at->objectName().toStdString();
  }
}

// The History button stands right of Disconnect, where the form had nothing, last in the tab
// order; it opens the history window, which a whole cycle's setting then shows.
TEST_F(WindowTest, TheHistoryButtonOpensTheHistoryOfThisRun) {
  const auto form = make_form();
  EXPECT_EQ(form->btnHistory->parentWidget(), form->Panel1);
  EXPECT_EQ(form->btnHistory->geometry(), QRect(232, 56, 105, 25));
  EXPECT_EQ(form->btnHistory->text(), "&History");
  for (QWidget* control : std::initializer_list<QWidget*>{form->btnDisconnect, form->edtFrequency,
                                                          form->lblDateTime}) {
    EXPECT_FALSE(form->btnHistory->geometry().intersects(control->geometry()));
  }
  QWidget* after = form->edtOffset->nextInFocusChain();
  while (after->focusPolicy() == Qt::NoFocus) after = after->nextInFocusChain();
  EXPECT_EQ(after, form->btnHistory);

  EXPECT_EQ(form->history_window(), nullptr);
  form->btnHistory->click();
  ASSERT_NE(form->history_window(), nullptr);
  EXPECT_TRUE(form->history_window()->isVisible());
  EXPECT_EQ(form->history_window()->summary()->text(), "Disconnected");

  map_to_pty(*form, "COM1");
  form->btnConnect->click();
  pty_.send(zda_then_gga());
  ASSERT_TRUE(wait_for([&] { return !clock_.calls.empty(); }));
  const History& history = form->logic().history();
  ASSERT_EQ(history.points().size(), 1u);
  EXPECT_EQ(history.points()[0].satellites, 8);
  EXPECT_EQ(history.points()[0].quality, 1);
  EXPECT_TRUE(form->history_window()->summary()->text().startsWith(
      "Set from the receiver's sentences - last correction "));

  // The next cycle, from the timer: a second point.
  ASSERT_TRUE(wait_for([&] { return form->controller().running(); }));
  pty_.send(zda_then_gga());
  ASSERT_TRUE(wait_for([&] { return clock_.calls.size() == 2; }));
  EXPECT_EQ(history.points().size(), 2u);
  EXPECT_EQ(history.state(), ClockState::Sentences);
}

TEST_F(WindowTest, ConnectRefusesAnIntervalThatIsNoNumber) {
  for (const char* interval : {"", "2147483648", "1.5"}) {
    SCOPED_TRACE(interval);
    const auto form = make_form();
    form->edtFrequency->setText(interval);
    form->btnConnect->click();
    EXPECT_EQ(form->status_line(), "error occured.");
    EXPECT_TRUE(form->timTimerAdjust->Enabled());
    EXPECT_EQ(form->timTimerAdjust->Interval(), 0u);
    EXPECT_FALSE(form->controller().running());
    expect_idle(*form);
  }
}

TEST_F(WindowTest, ConnectToAPortThatDoesNotOpen) {
  const auto form = make_form();
  form->ports().set_override("COM1", (dir_.path() + "/no-such-tty").toStdString());
  form->btnConnect->click();
  // With the system's reason, as --log gives it.
  EXPECT_EQ(form->status_line(), "COM1 could not open. No such file or directory");
  expect_idle(*form);
  EXPECT_FALSE(form->timTimerAdjust->Enabled());
  EXPECT_EQ(form->timTimerAdjust->Interval(), 1000u);
  EXPECT_FALSE(TimerPeek::remaining(*form->timTimerAdjust));
}

TEST_F(WindowTest, ConnectWithNoPortSelected) {
  const auto form = make_form();
  form->cboCommPort->setCurrentIndex(-1);
  form->btnConnect->click();
  EXPECT_EQ(form->status_line(), " could not open. No device for this port name");
  expect_idle(*form);
}

TEST_F(WindowTest, AWholeCycleSetsTheClockAndRearmsTheTimer) {
  const auto form = make_form();
  map_to_pty(*form, "COM1");
  form->edtOffset->setText("250");
  form->btnConnect->click();
  ASSERT_TRUE(form->controller().running());
  expect_connected(*form);
  EXPECT_FALSE(form->timTimerAdjust->Enabled()) << "a running cycle holds the timer";

  pty_.send(zda_then_gga());
  ASSERT_TRUE(wait_for([&] { return !clock_.calls.empty(); }));
  // The clock is set in UTC; the window shows and keeps Tokyo's time.
  EXPECT_EQ(clock_.utc_texts(), std::vector<std::string>{"2025-09-16 08:27:10.250"});
  EXPECT_EQ(format_system_time(form->FClockTime()), "2025-09-16 17:27:10.250");
  ASSERT_TRUE(form->FGpsTime());
  EXPECT_EQ(form->FGpsTime()->utc, clock_.calls.front());
  EXPECT_EQ(form->lblDateTime->text(), "2025/09/16 17:27:10");
  EXPECT_TRUE(form->status_line().startsWith("$GPZDA,082710.00,16,09,2025,00,00"));

  ASSERT_TRUE(wait_for([&] { return !form->controller().running(); }));
  EXPECT_TRUE(form->timTimerAdjust->Enabled());
  const auto next = TimerPeek::remaining(*form->timTimerAdjust);
  ASSERT_TRUE(next);
  EXPECT_LE(next->count(), 1000);
  expect_connected(*form);
  EXPECT_TRUE(pty_free()) << "the cycle closed its port";
}

// The settings' BAUD sets the line rate a cycle applies (read back from the terminal while the
// cycle runs); without one that the port offers the speed is searched, 38400 first.
TEST_F(WindowTest, TheSettingsBaudIsTheLineRate) {
  const struct {
    const char* baud;
    speed_t speed;
  } cases[] = {
      {"9600", B9600}, {"4800", B4800}, {"115200", B115200}, {"", B38400}, {"12345", B38400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    write_file(settings_, std::string("[KALVOR]\nBAUD=") + c.baud + "\n");
    const auto form = make_form();
    map_to_pty(*form, "COM1");
    form->btnConnect->click();
    ASSERT_TRUE(form->controller().running());
    const termios line = pty_.line_settings();
    EXPECT_EQ(cfgetispeed(&line), c.speed);
    EXPECT_EQ(cfgetospeed(&line), c.speed);
    form->btnDisconnect->click();
  }
}

// The status texts of a receiver that cannot be read, as the window shows them.
TEST_F(WindowTest, NoNmeaAtAnySpeedIsSaid) {
  const auto form = make_form();
  map_to_pty(*form, "COM1");
  form->controller().set_speed_step(20ms);  // 1.2 s at each rate in the program
  form->btnConnect->click();
  ASSERT_TRUE(form->controller().searching());
  ASSERT_TRUE(wait_for([&] {
    pty_.send("\xf8\x80$\x1e\xe0\n");  // framing garbage at every rate
    return !form->controller().running();
  }));
  EXPECT_EQ(form->status_line(), "No NMEA from COM1 at any speed.");
  expect_connected(*form);
  EXPECT_TRUE(form->timTimerAdjust->Enabled()) << "the next cycle searches again";
}

TEST_F(WindowTest, TimeSentencesWithoutAnyGgaAreSaid) {
  const auto form = make_form();
  map_to_pty(*form, "COM1");
  form->controller().set_bound(300ms);
  form->btnConnect->click();
  ASSERT_TRUE(wait_for([&] {
    pty_.send(nmea("GPZDA,082710.00,16,09,2025,00,00"));
    return !form->controller().running();
  }));
  EXPECT_EQ(form->status_line(), "COM1 sends no GGA sentence.");
  EXPECT_TRUE(clock_.calls.empty());
}

// A first run (no settings file): the USB devices present are searched for a receiver, the
// window goes on meanwhile, and the port found is selected and said.
TEST_F(WindowTest, AFirstRunFindsTheReceiversPort) {
  const auto form = make_form();
  form->ports().set_override("COM65", pty_.slave_path());
  const SerialDevice receiver{"COM65", pty_.slave_path(), pty_.slave_path(), true};
  ASSERT_TRUE(form->SearchForReceiver([&] { return std::vector<SerialDevice>{receiver}; }));
  EXPECT_EQ(form->cboCommPort->currentText(), "COM1") << "not before it is found";
  ASSERT_TRUE(wait_for([&] {
    pty_.send(zda_then_gga());  // a USB receiver: the same at every rate
    return form->status_line().startsWith("Receiver found");
  }));
  EXPECT_EQ(form->status_line().toStdString(),
            "Receiver found on COM65 (" + pty_.slave_path() + ", 38400 bit/s).");
  EXPECT_EQ(form->cboCommPort->currentText(), "COM65");
  EXPECT_TRUE(wait_for([&] { return pty_free(); })) << "the search let go of the port";
  expect_idle(*form);
  // The speed found is the cycles': Connect reads at once.
  form->btnConnect->click();
  EXPECT_FALSE(form->controller().searching());
  form->btnDisconnect->click();
}

// A first run with no USB receiver (none there, or only a built-in port): said at once, with
// what to do, and COM1 stays selected.
TEST_F(WindowTest, AFirstRunWithoutAUsbReceiverSaysSo) {
  for (const bool builtin_port : {false, true}) {
    SCOPED_TRACE(builtin_port ? "a built-in port" : "no device");
    const auto form = make_form();
    std::vector<SerialDevice> present;
    if (builtin_port)
      present.push_back(SerialDevice{"COM1", pty_.slave_path(), pty_.slave_path(), false});
    EXPECT_FALSE(form->SearchForReceiver([&] { return present; }));
    EXPECT_EQ(form->status_line().toStdString(),
              "No USB receiver found: choose its port (or map it in [PORTS]).");
    EXPECT_EQ(form->cboCommPort->currentText(), "COM1");
    expect_idle(*form);
  }
}

// A settings file whose port is there: no search. A search that runs gives way to Connect.
TEST_F(WindowTest, TheSearchRunsOnlyWhenNeededAndGivesWayToConnect) {
  const std::string ports = "[PORTS]\nCOM1=" + pty_.slave_path() +
                            "\nCOM2=" + (dir_.path() + "/no-such-tty").toStdString() + "\n";
  const SerialDevice receiver{"COM1", pty_.slave_path(), pty_.slave_path(), true};
  const auto present = [&] { return std::vector<SerialDevice>{receiver}; };
  write_file(settings_, "[KALVOR]\nCOMMPORT=0\n" + ports);
  {
    const auto form = make_form();
    EXPECT_FALSE(form->SearchForReceiver(present));
  }
  write_file(settings_, "[KALVOR]\nCOMMPORT=1\n" + ports);
  const auto form = make_form();
  ASSERT_TRUE(form->SearchForReceiver(present)) << "COM2 has no device";
  EXPECT_FALSE(pty_free()) << "the search holds the port";
  form->cboCommPort->setCurrentIndex(0);
  form->btnConnect->click();
  EXPECT_TRUE(form->controller().running()) << "Connect's cycle opened the port";
  EXPECT_FALSE(form->logic().searching_for_receiver());
  form->btnDisconnect->click();
}

TEST_F(WindowTest, ConnectingMovesTheFocusToDisconnect) {
  const auto form = make_form();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  map_to_pty(*form, "COM1");
  form->btnConnect->setFocus();
  ASSERT_TRUE(form->btnConnect->hasFocus());
  form->btnConnect->click();
  EXPECT_TRUE(form->btnDisconnect->hasFocus())
      << "not the offset field, whose blinking cursor keeps the program busy while it waits";
}

// What --connect runs: Connect pressed by the program. The focus goes to Disconnect as after a
// click, also when the port is not there yet (the window is connected and tries again).
TEST_F(WindowTest, AutoConnectLeavesTheFocusOnDisconnect) {
  for (const bool port_there : {true, false}) {
    SCOPED_TRACE(port_there ? "port there" : "port not there yet");
    const auto form = make_form();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    map_to_pty(*form, "COM1");
    if (!port_there) {
      form->ports().set_override("COM1", (dir_.path() + "/no-such-tty").toStdString());
    }
    form->cboCommPort->setFocus();
    form->AutoConnect();
    expect_connected(*form);
    EXPECT_TRUE(form->btnDisconnect->hasFocus());
    EXPECT_EQ(form->controller().running(), port_there);
    EXPECT_EQ(CycleControllerPeer::retry_pending(form->controller()), !port_there);
    form->btnDisconnect->click();
    EXPECT_FALSE(CycleControllerPeer::retry_pending(form->controller()));
  }
}

TEST_F(WindowTest, ConnectWithIntervalZeroRunsOneCycleOnly) {
  const auto form = make_form();
  map_to_pty(*form, "COM1");
  form->edtFrequency->setText("0");
  QSignalSpy timer_events(form->timTimerAdjust, &AdjustTimer::OnTimer);
  form->btnConnect->click();
  pty_.send(zda_then_gga());
  ASSERT_TRUE(wait_for([&] { return !form->controller().running(); }));
  EXPECT_EQ(clock_.calls.size(), 1u);
  EXPECT_TRUE(form->timTimerAdjust->Enabled());
  EXPECT_FALSE(TimerPeek::remaining(*form->timTimerAdjust)) << "Interval 0 arms nothing";
  QTest::qWait(200);
  EXPECT_EQ(timer_events.count(), 0);
  EXPECT_FALSE(form->controller().running());
  expect_connected(*form);
}

TEST_F(WindowTest, DisconnectAfterACycleOnCom3) {
  const auto form = make_form();
  map_to_pty(*form, "COM3");
  form->btnConnect->click();
  pty_.send(zda_then_gga());
  ASSERT_TRUE(wait_for([&] { return !form->controller().running(); }));
  form->btnDisconnect->click();
  EXPECT_EQ(form->status_line(), "COM3 closed.");
  expect_idle(*form);
  EXPECT_FALSE(form->timTimerAdjust->Enabled());
  EXPECT_FALSE(TimerPeek::remaining(*form->timTimerAdjust));
}

TEST_F(WindowTest, DisconnectDuringACycleClosesThePortAtOnce) {
  const auto form = make_form();
  map_to_pty(*form, "COM1");
  form->btnConnect->click();
  ASSERT_TRUE(form->controller().running());
  EXPECT_FALSE(pty_free()) << "the cycle holds its port";

  form->btnDisconnect->click();
  EXPECT_FALSE(form->controller().running());
  EXPECT_TRUE(pty_free());
  EXPECT_EQ(form->status_line(), "COM1 closed.");
  expect_idle(*form);
  EXPECT_FALSE(form->timTimerAdjust->Enabled());
  QTest::qWait(100);
  EXPECT_FALSE(form->controller().running()) << "no further cycle follows";
  EXPECT_TRUE(clock_.calls.empty());
}

// Every character code through the two KeyPress handlers.
TEST_F(WindowTest, KeyPressHandlersLetThroughOnlyTheirCharacters) {
  const auto form = make_form();
  for (int code = 0; code < 256; ++code) {
    const QChar typed(code);
    const bool number_key = code == 8 || code == 13 || (code >= '0' && code <= '9');
    QChar frequency_key = typed;
    form->edtFrequencyKeyPress(frequency_key);
    EXPECT_EQ(frequency_key, number_key ? typed : QChar(0)) << code;
    QChar offset_key = typed;
    form->edtOffsetKeyPress(offset_key);
    EXPECT_EQ(offset_key, number_key || code == '-' ? typed : QChar(0)) << code;
  }
}

// Real key presses into both fields, each starting from "12" with the cursor between the digits.
TEST_F(WindowTest, KeyFiltersActOnTypedKeys) {
  struct Row {
    const char* what;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString text;  // what the key press types, as the window system reports it
    const char* frequency_after;
    const char* offset_after;
  };
  const Row rows[] = {
      {"letter", Qt::Key_A, Qt::NoModifier, "a", "12", "12"},
      {"blank", Qt::Key_Space, Qt::NoModifier, " ", "12", "12"},
      {"plus", Qt::Key_Plus, Qt::NoModifier, "+", "12", "12"},
      {"point", Qt::Key_Period, Qt::NoModifier, ".", "12", "12"},
      {"minus", Qt::Key_Minus, Qt::NoModifier, "-", "12", "1-2"},
      {"digit", Qt::Key_7, Qt::NoModifier, "7", "172", "172"},
      {"backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", "2", "2"},
      {"delete", Qt::Key_Delete, Qt::NoModifier, "\x7f", "1", "1"},
      {"left arrow", Qt::Key_Left, Qt::NoModifier, "", "12", "12"},
  };
  const auto form = make_form();
  for (const Row& row : rows) {
    for (QLineEdit* field : {form->edtFrequency, form->edtOffset}) {
      SCOPED_TRACE(std::string(row.what) + " in " + field->objectName().toStdString());
      field->setText("12");
      field->setCursorPosition(1);
      QTest::sendKeyEvent(QTest::Click, field, row.key, row.text, row.modifiers);
      EXPECT_EQ(field->text(),
                field == form->edtFrequency ? row.frequency_after : row.offset_after);
    }
  }
  // Navigation keys still act.
  form->edtOffset->setText("12");
  form->edtOffset->setCursorPosition(2);
  QTest::keyClick(form->edtOffset, Qt::Key_Home);
  EXPECT_EQ(form->edtOffset->cursorPosition(), 0);
}

// Select all, copy, cut, paste and undo work in both fields (Ctrl+A types character 1 on X11,
// which the key rule refuses; the field's command runs all the same).
TEST_F(WindowTest, EditingCommandsWorkInBothFields) {
  const auto form = make_form();
  QClipboard& clipboard = *QApplication::clipboard();
  for (QLineEdit* field : {form->edtFrequency, form->edtOffset}) {
    SCOPED_TRACE(field->objectName().toStdString());
    field->setText("1234");
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_A, QString(QChar(1)), Qt::ControlModifier);
    EXPECT_EQ(field->selectedText(), "1234");
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_C, QString(QChar(3)), Qt::ControlModifier);
    EXPECT_EQ(clipboard.text(), "1234");
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_X, QString(QChar(24)), Qt::ControlModifier);
    EXPECT_EQ(field->text(), "");
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_V, QString(QChar(22)), Qt::ControlModifier);
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_V, QString(QChar(22)), Qt::ControlModifier);
    EXPECT_EQ(field->text(), "12341234");
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_Z, QString(QChar(26)), Qt::ControlModifier);
    EXPECT_EQ(field->text(), "1234");
    // Other control characters stay swallowed.
    QTest::sendKeyEvent(QTest::Click, field, Qt::Key_B, QString(QChar(2)), Qt::ControlModifier);
    EXPECT_EQ(field->text(), "1234");
  }
}

// Pasted text goes through the same key rule: the characters it refuses are dropped.
TEST_F(WindowTest, PastedTextGoesThroughTheKeyRule) {
  const auto form = make_form();
  QApplication::clipboard()->setText(" -2.5 s\n");
  const struct {
    QLineEdit* field;
    const char* after;  // "1|0" with the paste at "|"
  } rows[] = {{form->edtFrequency, "1250"}, {form->edtOffset, "1-250"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field->objectName().toStdString());
    row.field->setText("10");
    row.field->setCursorPosition(1);
    QTest::keyClick(row.field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(row.field->text(), row.after);
    row.field->setText("10");
    row.field->setCursorPosition(1);
    QTest::keyClick(row.field, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(row.field->text(), row.after);
  }
  // Typing keeps its rule: "." and a blank are swallowed.
  QTest::keyClicks(form->edtOffset, " .7");
  EXPECT_EQ(form->edtOffset->text(), "1-2570");  // at the cursor, after the paste
  EXPECT_FALSE(form->edtOffset->acceptDrops());
}

TEST_F(WindowTest, ClosingWritesTheChoicesAndANewWindowReadsThemBack) {
  {
    const auto form = make_form();
    form->cboCommPort->setCurrentIndex(5);
    form->edtFrequency->setText("250");
    form->edtOffset->setText("-30");
    EXPECT_TRUE(form->close());
  }
  EXPECT_TRUE(std::filesystem::exists(settings_));
  const auto again = make_form();
  EXPECT_EQ(again->cboCommPort->currentText(), "COM6");
  EXPECT_EQ(again->edtFrequency->text(), "250");
  EXPECT_EQ(again->edtOffset->text(), "-30");
}

TEST_F(WindowTest, ClosingWithNoPortSelectedWritesMinusOne) {
  const auto form = make_form();
  form->cboCommPort->setCurrentIndex(-1);
  EXPECT_TRUE(form->close());
  EXPECT_NE(read_file(settings_).find("COMMPORT=-1"), std::string::npos);
}

// The settings are written first and the cycle ended after, so that a write that fails would
// leave the window adjusting.
TEST_F(WindowTest, ClosingDuringACycleWritesTheSettingsThenEndsIt) {
  const auto form = make_form();
  map_to_pty(*form, "COM1");
  form->btnConnect->click();
  ASSERT_TRUE(form->controller().running());
  std::vector<bool> written_at_end;
  QObject::connect(form.get(), &TForm1::cycle_finished,
                   [&] { written_at_end.push_back(std::filesystem::exists(settings_)); });
  EXPECT_TRUE(form->close());
  EXPECT_EQ(written_at_end, std::vector<bool>{true});
  EXPECT_FALSE(form->controller().running());
  EXPECT_TRUE(pty_free());
}

// A close whose settings cannot be written is refused once: the error box names the file and
// says that closing again quits without saving; the window goes on as it was. The second close
// quits without writing, even where it now could.
TEST_F(WindowTest, ASettingsFileThatCannotBeWrittenRefusesOneCloseThenQuitsWithoutSaving) {
  enum class When { Idle, DuringACycle, BetweenCycles };
  for (const When when : {When::Idle, When::DuringACycle, When::BetweenCycles}) {
    SCOPED_TRACE(static_cast<int>(when));
    const std::string before = "[KALVOR]\nCOMMPORT=2\nFREQUENCY=500\nOFFSET=7\n";
    write_file(settings_, before);
    std::filesystem::permissions(settings_, std::filesystem::perms::owner_read);
    const auto form = make_form();
    map_to_pty(*form, "COM1");
    form->edtOffset->setText("99");
    if (when != When::Idle) form->btnConnect->click();
    if (when == When::BetweenCycles) {
      pty_.send(zda_then_gga());
      ASSERT_TRUE(wait_for([&] { return !form->controller().running(); }));
    }

    bool closed = true;
    const BoxSeen box = answering_boxes([&] { closed = form->close(); });
    EXPECT_FALSE(closed);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(box.shown, 1);
    EXPECT_EQ(box.title, "Kalvor");
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::Ok);
    EXPECT_TRUE(box.text.contains(QString::fromStdString(settings_.string())))
        << box.text.toStdString();
    EXPECT_TRUE(box.text.endsWith(QString::fromUtf8(texts::kCloseAgainToQuit)))
        << box.text.toStdString();
    EXPECT_EQ(read_file(settings_), before);

    switch (when) {
      case When::Idle:
        expect_idle(*form);
        break;
      case When::DuringACycle:
        // Still adjusting: the cycle goes on, sets the clock and starts the timer again.
        expect_connected(*form);
        EXPECT_TRUE(form->controller().running());
        EXPECT_FALSE(pty_free());
        pty_.send(zda_then_gga());
        ASSERT_TRUE(wait_for([&] { return !form->controller().running(); }));
        EXPECT_EQ(clock_.calls.size(), 1u);
        [[fallthrough]];
      case When::BetweenCycles:
        expect_connected(*form);
        EXPECT_TRUE(form->timTimerAdjust->Enabled());
        EXPECT_TRUE(TimerPeek::remaining(*form->timTimerAdjust)) << "the timer runs";
        break;
    }

    std::filesystem::permissions(settings_, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    bool closed_again = false;
    const BoxSeen no_box = answering_boxes([&] { closed_again = form->close(); });
    EXPECT_TRUE(closed_again);
    EXPECT_EQ(no_box.shown, 0);
    EXPECT_EQ(read_file(settings_), before) << "the second close does not save";
    EXPECT_FALSE(form->controller().running());
    EXPECT_FALSE(CycleControllerPeer::retry_pending(form->controller()));
    EXPECT_TRUE(pty_free());
    clock_.calls.clear();
  }
}

TEST_F(WindowTest, AnErrorThatEscapesAHandlerGoesToTheErrorBox) {
  const auto form = make_form();
  bool returned = true;
  const BoxSeen box = answering_boxes([&] {
    returned = run_handler(form.get(), [] { throw std::runtime_error("disk on fire"); });
  });
  EXPECT_FALSE(returned);
  EXPECT_EQ(box.shown, 1);
  EXPECT_EQ(box.text, "disk on fire");
  EXPECT_EQ(box.title, "Kalvor");
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  EXPECT_TRUE(form->isVisible()) << "the window goes on";
}

TEST_F(WindowTest, StatusAndDisplayTextsAreAnnounced) {
  const auto form = make_form();
  QSignalSpy status(form.get(), &TForm1::status_line_changed);
  QSignalSpy display(form.get(), &TForm1::time_display_changed);
  form->logic().set_status_line("COM9 closed.");
  form->logic().take_gps_time(Reading{UtcTime{std::chrono::seconds{1736064303}}, {}});
  form->logic().show_gps_time();
  ASSERT_EQ(status.count(), 1);
  EXPECT_EQ(status.front().front().toString(), "COM9 closed.");
  EXPECT_EQ(form->status_line(), "COM9 closed.");
  ASSERT_EQ(display.count(), 1);
  EXPECT_EQ(display.front().front().toString(), "2025/01/05 17:05:03");  // 08:05:03 UTC in Tokyo
  EXPECT_EQ(form->lblDateTime->text(), "2025/01/05 17:05:03");
}

// Paint events per widget, and the area they painted, counted from where the filter is
// installed.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(std::initializer_list<QWidget*> watched) {
    for (QWidget* widget : watched) {
      counts_[widget] = 0;
      widget->installEventFilter(this);
    }
  }
  int operator[](QWidget* widget) const { return counts_.at(widget); }
  QRect painted(QWidget* widget) const {
    const auto found = painted_.find(widget);
    return found == painted_.end() ? QRect() : found->second.boundingRect();
  }
  void reset() {
    for (auto& entry : counts_) entry.second = 0;
    painted_.clear();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* widget = static_cast<QWidget*>(watched);
      ++counts_[widget];
      painted_[widget] += static_cast<QPaintEvent*>(event)->region();
    }
    return false;
  }

 private:
  std::map<QWidget*, int> counts_;
  std::map<QWidget*, QRegion> painted_;
};

// Each cycle brings a new status text and a new time: only the two controls that show them
// are painted again, not the window or the panel beneath them, and of those only where the
// text changed; the same text again paints nothing.
TEST_F(WindowTest, ANewTextRepaintsOnlyItsOwnControl) {
  const auto form = make_form();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  QTest::qWait(50);  // the first paint is over
  PaintCounter paints{form.get(), form->Panel1, form->stbMain, form->lblDateTime};
  form->logic().set_status_line("$GPZDA,082710.00,16,09,2025,00,00*6F");
  form->logic().take_gps_time(Reading{UtcTime{std::chrono::seconds{1758011230}}, {}});
  form->logic().show_gps_time();
  ASSERT_TRUE(wait_for([&] { return paints[form->stbMain] > 0 && paints[form->lblDateTime] > 0; }));
  QTest::qWait(50);
  EXPECT_EQ(paints[form.get()], 0) << "the window beneath the status bar was painted";
  EXPECT_EQ(paints[form->Panel1], 0) << "the panel beneath the time was painted";

  paints.reset();
  form->logic().set_status_line("$GPZDA,082710.00,16,09,2025,00,00*6F");
  form->logic().show_gps_time();
  QTest::qWait(100);
  EXPECT_EQ(paints[form->stbMain], 0);
  EXPECT_EQ(paints[form->lblDateTime], 0);

  // Two seconds on: the time's last digit and the sentence's seconds and checksum.
  form->logic().set_status_line("$GPZDA,082712.00,16,09,2025,00,00*6D");
  form->logic().take_gps_time(Reading{UtcTime{std::chrono::seconds{1758011232}}, {}});
  form->logic().show_gps_time();
  ASSERT_TRUE(wait_for([&] { return paints[form->stbMain] > 0 && paints[form->lblDateTime] > 0; }));
  QTest::qWait(50);
  EXPECT_EQ(form->lblDateTime->text(), "2025/09/16 17:27:12");
  EXPECT_EQ(paints[form.get()], 0);
  EXPECT_EQ(paints[form->Panel1], 0);
  const QRect time = paints.painted(form->lblDateTime);
  EXPECT_LT(time.width(), form->lblDateTime->width() / 4) << "more than the last digit";
  EXPECT_GT(time.left(), form->lblDateTime->width() / 2);
  const QRect bar = paints.painted(form->stbMain);
  EXPECT_GT(bar.left(), form->stbMain->width() / 8) << "the sentence's unchanged head was painted";
  const auto* strip = form->stbMain->findChild<TextStrip*>(QStringLiteral("stbMainText"));
  const qreal text_end = strip->x() + QFontMetricsF(strip->font()).horizontalAdvance(strip->text());
  EXPECT_LE(bar.right(), text_end + 8) << "the background past the sentence's end was painted";
}

// A status text is painted as it comes, the same text again paints nothing.
TEST_F(WindowTest, TheStatusTextIsShownAsItComes) {
  const auto form = make_form();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  PaintCounter paints{form->stbMain};
  form->logic().set_status_line("$GPZDA,082712.00,16,09,2025,00,00*6D");
  EXPECT_EQ(form->status_line(), "$GPZDA,082712.00,16,09,2025,00,00*6D");
  EXPECT_EQ(shown_status(*form), "$GPZDA,082712.00,16,09,2025,00,00*6D");
  ASSERT_TRUE(wait_for([&] { return paints[form->stbMain] > 0; }));
  const int painted = paints[form->stbMain];
  form->logic().set_status_line("$GPZDA,082712.00,16,09,2025,00,00*6D");
  QTest::qWait(50);
  EXPECT_EQ(paints[form->stbMain], painted);
}

// A status text too long for the bar ends in "…" where it would be cut off; hovering over it
// shows the whole text. The window keeps its size. (Also run at 144 dpi: WindowTest.At144Dpi.)
TEST_F(WindowTest, ALongStatusTextEndsInAnEllipsisAndItsTooltipHoldsItWhole) {
  const auto form = make_form();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QSize size = form->size();
  const auto* strip = form->stbMain->findChild<TextStrip*>(QStringLiteral("stbMainText"));
  ASSERT_NE(strip, nullptr);
  const std::string refused =
      std::string(texts::kClockNotSet) + "Operation not permitted " + texts::kNotPermittedLinux;
  const std::string denied = "COM1" + std::string(texts::kCouldNotOpen) +
                             " Permission denied: add yourself to the dialout group";
  for (const std::string& text : {refused, denied}) {
    SCOPED_TRACE(text);
    const QString whole = QString::fromStdString(text);
    form->logic().set_status_line(text);
    EXPECT_EQ(form->status_line(), whole);
    ASSERT_TRUE(strip->elided());
    const QString shown = strip->shown_text();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(whole.startsWith(shown.chopped(1))) << shown.toStdString();
    EXPECT_GT(shown.size(), 20) << "cut much shorter than the bar";
    EXPECT_LE(QFontMetricsF(strip->font()).horizontalAdvance(shown), strip->width());
    EXPECT_EQ(form->stbMain->toolTip(), whole);

    const QPoint at(strip->width() / 2, strip->height() / 2);
    QHelpEvent hover(QEvent::ToolTip, at, strip->mapToGlobal(at));
    QApplication::sendEvent(const_cast<TextStrip*>(strip), &hover);
    EXPECT_EQ(QToolTip::text(), whole);
    QToolTip::hideText();
  }
  form->logic().set_status_line("COM1 closed.");
  EXPECT_FALSE(strip->elided());
  EXPECT_EQ(strip->shown_text(), "COM1 closed.");
  EXPECT_TRUE(form->stbMain->toolTip().isEmpty());
  EXPECT_EQ(form->size(), size);
}

TEST_F(WindowTest, ScreenshotAndExitAfterTheClockSetting) {
  const auto form = make_form();
  const QString picture = dir_.path() + "/window.png";
  auto* after =
      new AfterClockSetting(*form, nullptr, std::filesystem::path(picture.toStdString()), 1);
  map_to_pty(*form, "COM1");
  form->btnConnect->click();
  pty_.send(zda_then_gga());
  ASSERT_TRUE(wait_for([&] { return !form->isVisible(); }))
      << "the window closes after one setting";
  EXPECT_EQ(after->settings(), 1);
  const QImage image(picture, "PNG");
  EXPECT_EQ(image.size(), QSize(402, 173) * form->devicePixelRatio());
  EXPECT_TRUE(std::filesystem::exists(settings_)) << "closed as any close: settings written";
}

}  // namespace
}  // namespace kalvor
