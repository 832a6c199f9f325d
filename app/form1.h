#pragma once
// TForm1, Kalvor's main window on Qt, built in code from its form description:
// the port list, the interval and offset fields with their key filters,
// Connect and Disconnect, the large time display, the status line and the
// adjustment timer. What the handlers do is shared with the Windows window
// (FormLogic, which also holds FGpsTime and FClockTime); this class is the
// widgets and the adapters of the cycle controller to Qt's event loop.
// Idle state: port list, interval field and Connect enabled, Disconnect
// disabled; connected state: the reverse; the offset field stays enabled in
// both.
//
// Failures: Connect and Disconnect report any failure of their steps as
// "error occured."; an error that escapes a handler is shown in the error box
// and the window goes on; a close whose settings cannot be written leaves the
// window open once (the box says so), and the next close quits without saving.
#include <QString>
#include <QWidget>

#include <filesystem>
#include <string>
#include <vector>

#include "adjust/cycle_controller.h"
#include "app/qt_cycle_adapters.h"
#include "app/text_strip.h"
#include "form/form_logic.h"
#include "form/observer_chain.h"
#include "platform/port_facts.h"
#include "platform/time_sink.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

namespace kalvor {

class AdjustTimer;
class HistoryWindow;
class TrayIcon;

class TForm1 : public QWidget, private FormControls, private FormObserver {
  Q_OBJECT
 public:
  // Creates the window hidden and runs FormCreate. Every clock setting goes to `sink`; the
  // settings are read from and written to `settings_file`.
  TForm1(TimeSink& sink, std::filesystem::path settings_file, QWidget* parent = nullptr);
  ~TForm1() override;

  // The controls, in the order of the form description; each also carries its name as objectName.
  // Its one text is shown by a TextStrip of its own (status_line()): a text too long for it
  // ends in "…", and the bar's tooltip holds it whole.
  QStatusBar* stbMain;
  QFrame* Panel1;
  QLabel* lblCommPort;
  QLabel* lblFrequency;
  TextStrip* lblDateTime;  // a label that repaints only the characters that changed
  QComboBox* cboCommPort;
  QPushButton* btnConnect;
  QLineEdit* edtFrequency;
  QPushButton* btnDisconnect;
  QLabel* lblGPSTime;
  AdjustTimer* timTimerAdjust;
  QLabel* Label1;
  QLineEdit* edtOffset;
  // Beside the form's controls (form_layout::kHistoryButton): opens the history window.
  QPushButton* btnHistory;

  // The handlers; their logic is shared with the Windows window (form/form_logic.h).
  void Scan();                 // one adjustment cycle
  void FormCreate();           // port list, settings (with the PORTS overrides), idle state
  void btnConnectClick();      // interval := edtFrequency as unsigned ms, timer on, one cycle now
  void btnDisconnectClick();   // ends a running cycle, timer off, "<port> closed.", idle state
  void timTimerAdjustTimer();  // runs Scan
  void edtFrequencyKeyPress(QChar& Key);  // lets backspace, CR and digits through; else Key := 0
  void edtOffsetKeyPress(QChar& Key);     // the same and "-"
  // Writes the settings, then ends a running cycle; throws SettingsWriteError when it cannot
  // write (a second close request then closes without saving).
  void FormCloseQuery(bool& CanClose);

  FormLogic& logic() { return logic_; }
  CycleController& controller() { return logic_.controller(); }
  PortMap& ports() { return logic_.ports(); }
  const std::optional<Reading>& FGpsTime() const { return logic_.FGpsTime(); }
  const SYSTEMTIME& FClockTime() const { return logic_.FClockTime(); }
  QString status_line() const;  // stbMain's single text
  const std::filesystem::path& settings_file() const { return logic_.settings_file(); }
  // A second observer of the window's events (the --log trace); null: none.
  void set_trace(FormObserver* trace) { observers_.set_trace(trace); }
  // Connect pressed by the program at start-up (--connect): a port that is not there yet is
  // tried again every interval; the focus moves as for a click.
  void AutoConnect();
  // At start-up: on a first run, or when the chosen port has no device, looks for the receiver
  // on the USB devices that `present` lists, without holding up the window; selects the port
  // found and says so (form/form_logic.h).
  bool SearchForReceiver(std::function<std::vector<SerialDevice>()> present);

  // The history window (made on first use, as a window of this one), shown and raised.
  void show_history();
  HistoryWindow* history_window() const { return history_window_; }  // null until shown once
  // Shown, restored from a minimised state, raised and activated (a second start, the tray).
  void bring_to_front();
  // The tray icon the window may hide to (CLOSETOTRAY=1, while connected); null: none.
  void set_tray(TrayIcon* tray) { tray_ = tray; }
  // A close that never hides to the tray: the tray menu's Quit, the session's end.
  void close_for_good();

 signals:
  void status_line_changed(const QString& text);   // after every status-line text
  void time_display_changed(const QString& text);  // after every caption of lblDateTime
  void cycle_finished(kalvor::CycleEnd how);       // after every cycle, whatever its end
  void history_changed();  // after every change of the history or the clock's state
  void closed();           // the window closed for real (not hidden to the tray)

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void create_controls();
  void set_tab_order();
  void connect_handlers();
  void place_on_screen();
  void fill_port_tooltips();  // from the devices present now; when the port list opens

  // FormControls
  void set_port_items(const std::vector<std::string>& names) override;
  int port_index() const override;
  void set_port_index(int index) override;
  std::string port_text() const override;
  std::string frequency_text() const override;
  void set_frequency_text(const std::string& text) override;
  std::string offset_text() const override;
  void set_offset_text(const std::string& text) override;
  void set_status_text(const std::string& text) override;
  void set_display_text(const std::string& text) override;
  void set_connected_controls(bool connected) override;
  void set_timer_interval(std::uint32_t milliseconds) override;
  std::uint32_t timer_interval() const override;
  void set_timer_enabled(bool enabled) override;

  // FormObserver: the window's own events, as Qt signals (after the trace's).
  void status_shown(const std::string& text) override;
  void display_shown(const std::string& text) override;
  void cycle_ended(CycleEnd how, const std::string& port, const std::string& reason) override;

  QString status_line_;  // the status text
  HistoryWindow* history_window_ = nullptr;
  TrayIcon* tray_ = nullptr;
  bool closing_for_good_ = false;      // the next close does not hide to the tray
  TextStrip* status_strip_ = nullptr;  // stbMain's text
  QtCycleLink link_;
  QtOneShotTimer bound_timer_;
  ObserverChain observers_;  // the trace, then this window
  FormLogic logic_;
};

}  // namespace kalvor
