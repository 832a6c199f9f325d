#pragma once
// TForm1, Kalvor's main window, built in code from its form description:
// the port list, the interval and offset fields with their key filters,
// Connect and Disconnect, the large time display, the status line and the
// adjustment timer. It owns FGpsTime and FClockTime and is the window side
// of an adjustment cycle (ScanWindow); the cycle itself runs in the
// CycleDriver. Idle state: port list, interval field and Connect enabled,
// Disconnect disabled; connected state: the reverse; the offset field stays
// enabled in both.
//
// Failures: Connect and Disconnect report any failure of their steps as
// "error occured."; an error that escapes a handler is shown in the error box
// and the window goes on; a close whose settings cannot be written leaves the
// window open.
#include <QString>
#include <QWidget>

#include <filesystem>
#include <string>

#include "adjust/cycle_driver.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/port_names.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;

namespace kalvor {

class AdjustTimer;

class TForm1 : public QWidget, public ScanWindow {
  Q_OBJECT
 public:
  // Creates the window hidden and runs FormCreate. Every clock setting goes to `clock`; the
  // settings are read from and written to `settings_file`.
  TForm1(ClockSetter& clock, std::filesystem::path settings_file, QWidget* parent = nullptr);
  ~TForm1() override;

  // The controls, in the order of the form description; each also carries its name as objectName.
  QStatusBar* stbMain;
  QFrame* Panel1;
  QLabel* lblCommPort;
  QLabel* lblFrequency;
  QLabel* lblDateTime;
  QComboBox* cboCommPort;
  QPushButton* btnConnect;
  QLineEdit* edtFrequency;
  QPushButton* btnDisconnect;
  QLabel* lblGPSTime;
  AdjustTimer* timTimerAdjust;
  QLabel* Label1;
  QLineEdit* edtOffset;
  SYSTEMTIME FClockTime{};  // the fields of the last clock setting; all zero at first
  TDateTime FGpsTime = 0.0;  // the time taken from the receiver; 0.0 (1899-12-30 00:00) at first

  // Starts one adjustment cycle (the cycle driver stops the timer first and restarts it at
  // the end, except after a failed open or an abort).
  void Scan();
  // Fills the port list, reads the settings (with the PORTS overrides), sets the idle state.
  void FormCreate();
  // Interval := the interval field as an unsigned count of ms, timer on, one cycle at once.
  void btnConnectClick();
  // Ends a running cycle (port closed at once), timer off, "<port> closed.", idle state.
  void btnDisconnectClick();
  // Runs Scan and nothing else.
  void timTimerAdjustTimer();
  // Lets backspace, carriage return and digits through; sets any other character to 0.
  void edtFrequencyKeyPress(QChar& Key);
  // As edtFrequencyKeyPress, and "-" too.
  void edtOffsetKeyPress(QChar& Key);
  // Ends a running cycle, then writes the settings; throws SettingsWriteError when it cannot.
  void FormCloseQuery(bool& CanClose);

  // The window's side of a cycle.
  std::string port_name() const override;
  void set_timer_enabled(bool enabled) override;
  void set_connected_state() override;
  TDateTime& gps_time() override { return FGpsTime; }
  SYSTEMTIME& clock_time() override { return FClockTime; }
  void set_status_line(const std::string& text) override;
  void set_time_display(const std::string& text) override;
  std::string offset_text() const override;
  ClockResult SetLocalTime(const SYSTEMTIME& local) override;

  void set_idle_state();
  QString status_line() const;                 // stbMain's single text
  PortMap& ports() { return ports_; }          // port names -> devices, PORTS overrides applied
  CycleDriver& cycle_driver() { return driver_; }
  const std::filesystem::path& settings_file() const { return settings_file_; }

 signals:
  void status_line_changed(const QString& text);   // after every status-line text
  void time_display_changed(const QString& text);  // after every caption of lblDateTime
  void cycle_ended(kalvor::CycleEnd how);          // after every cycle, whatever its end

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void create_controls();
  void set_tab_order();
  void connect_handlers();
  void fill_port_tooltips();  // from the devices present now; when the port list opens

  ClockSetter& clock_;
  std::filesystem::path settings_file_;
  PortMap ports_;
  CycleDriver driver_;
};

}  // namespace kalvor
