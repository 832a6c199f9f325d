#pragma once
// What both windows share of TForm1, without any toolkit: the handlers' logic (FormCreate,
// Connect, Disconnect, the timer's event, the key filters, the close query), the window's own
// fields FGpsTime and FClockTime, and the window side of the adjustment cycles. Each front end
// implements FormControls over its widgets, adapts its event loop to the cycle controller's
// link and timer, and calls the handlers from its events.
//
// Idle state: port list, interval field and Connect enabled, Disconnect disabled; connected
// state: the reverse; the offset field stays enabled in both. Connect and Disconnect report
// any failure of their steps as "error occured."; an error that escapes a handler goes to the
// front end's error box.
//
// The cycles' readings go down the reading path (adjust/reading_path.h) to the sink: the gate
// confirms a time by the one before it, a step beyond MAXSTEP by three cycles, and SAMPLES > 1
// sets from the median of the last readings. The window only watches the path: its status
// texts, the trace, FGpsTime and FClockTime.
//
// A door that answers later (the clock service, once the front end has called
// ReadingPath::answer_later): the cycle ends when the reading has gone; the setting is traced
// (FormObserver::clock_set) and FClockTime set when its outcome comes back, a failure then goes
// on the status line (a service that never answered: that the outcome is not known), and a
// refused setting asks the time-service probe again as it does after any refused setting.
//
// Closing: the settings are written first, then a running cycle is ended, so a write that
// fails leaves the window as it was (connected and adjusting). After such a failure the front
// end shows the error box; a second close request in the same run closes without saving.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adjust/cycle_controller.h"
#include "adjust/engine.h"
#include "adjust/reading_gate.h"
#include "adjust/reading_path.h"
#include "form/receiver_search.h"
#include "form/settings_file.h"
#include "platform/time_sink.h"
#include "platform/port_names.h"
#include "platform/system_time.h"

namespace kalvor {

// The window's controls and its adjustment timer as the shared logic uses them.
class FormControls {
 public:
  virtual ~FormControls() = default;
  virtual void set_port_items(const std::vector<std::string>& names) = 0;  // replaces the list
  virtual int port_index() const = 0;              // ItemIndex; -1 when none is selected
  virtual void set_port_index(int index) = 0;      // -1 (or out of range) selects none
  virtual std::string port_text() const = 0;       // the selected name; "" when none
  virtual std::string frequency_text() const = 0;  // edtFrequency's text
  virtual void set_frequency_text(const std::string& text) = 0;
  virtual std::string offset_text() const = 0;  // edtOffset's text
  virtual void set_offset_text(const std::string& text) = 0;
  virtual void set_status_text(const std::string& text) = 0;   // 8-bit: each byte one character
  virtual void set_display_text(const std::string& text) = 0;  // lblDateTime's caption
  virtual void set_connected_controls(bool connected) = 0;     // connected or idle state
  // timTimerAdjust: OnTimer every Interval ms while enabled; Interval 0 never fires; a new
  // value of either starts the count afresh, the same value changes nothing.
  virtual void set_timer_interval(std::uint32_t milliseconds) = 0;
  virtual std::uint32_t timer_interval() const = 0;
  virtual void set_timer_enabled(bool enabled) = 0;
};

// What a trace (--log) or a test sees of the window, beyond the controls.
class FormObserver {
 public:
  virtual ~FormObserver() = default;
  virtual void status_shown(const std::string& /*text*/) {}   // every status-line text
  virtual void display_shown(const std::string& /*text*/) {}  // every caption of the display
  // Every clock setting: the instant (as at setting.received), the outcome, and the computer's
  // clock at that moment.
  virtual void clock_set(const Reading& /*setting*/, const Result& /*result*/,
                         UtcTime /*clock_before*/) {}
  // What the gate says of a reading: why it was refused, or the readings a median used.
  virtual void reading_noted(const std::string& /*text*/) {}
  // Every cycle's end; `reason` is the system's text for a port that did not open or failed,
  // or where a fruitless speed search saw sentences without checksums.
  virtual void cycle_ended(CycleEnd /*how*/, const std::string& /*port*/,
                           const std::string& /*reason*/) {}
  // A speed search found `baud` bit/s on `port`.
  virtual void line_speed_found(const std::string& /*port*/, int /*baud*/) {}
};

// Whether another time service keeps this computer's clock (the kernel clock synchronised by
// an NTP client; the Windows Time service with a source). Asked at each Connect, before the
// first setting, and again after a failed setting; never when the sink feeds another service.
class TimeServiceProbe {
 public:
  virtual ~TimeServiceProbe() = default;
  virtual bool another_service_adjusts_clock() = 0;
};

// The probe of this OS (platform/time_service.h).
class SystemTimeServiceProbe final : public TimeServiceProbe {
 public:
  bool another_service_adjusts_clock() override;
};

// What closing asks of the front end.
enum class CloseAnswer {
  Close,        // the settings were written (or must not be): close
  RefusedOnce,  // the settings could not be written: the error is thrown, the window stays
};

class FormLogic final : public ScanWindow, private ReadingWatcher {
 public:
  // Every clock setting goes to `sink`; `settings_file` is read in FormCreate and written at
  // close; `now` reads the computer's clock, `boot_now` the boot clock (the real ones unless a
  // test gives its own).
  FormLogic(
      FormControls& controls, CycleLink& link, OneShotTimer& bound_timer, TimeSink& sink,
      std::filesystem::path settings_file,
      std::function<UtcTime()> now =
          [] {
            return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
          },
      std::function<Moment()> boot_now = &BootClock::now);

  void set_observer(FormObserver* observer) { observer_ = observer; }       // null: none
  void set_time_service_probe(TimeServiceProbe* probe) { probe_ = probe; }  // null: none

  // The handlers.
  void FormCreate();       // fills the port list, reads the settings, sets the idle state
  void btnConnectClick();  // interval := edtFrequency as unsigned ms, timer on, one cycle now
  void AutoConnect();      // Connect pressed by the program (--connect): retries a port that is not
                           // there yet
  void btnDisconnectClick();   // ends a running cycle, timer off, "<port> closed.", idle state
  void timTimerAdjustTimer();  // runs Scan
  void Scan(Trigger trigger = Trigger::Timer);  // one adjustment cycle
  // The close query: writes the settings, then ends a running cycle. Throws
  // SettingsWriteError (its message says a second close quits without saving) when the file
  // cannot be written; after that, the next close query answers Close without writing.
  CloseAnswer FormCloseQuery();
  // Key filters: whether a typed character (its code) goes into the field.
  static bool edtFrequencyKeyPress(char32_t key);  // backspace, carriage return, digits
  static bool edtOffsetKeyPress(char32_t key);     // the same and "-"
  // Text pasted into a field (UTF-16): the characters its key filter `accepts`, control
  // characters (backspace and carriage return among them) dropped. Typed keys are not pasted.
  static std::u16string pasted_text(std::u16string_view text,
                                    const std::function<bool(char32_t)>& accepts);

  // The search for the receiver's port, at start-up: when the settings file was not there (a
  // first run) or the chosen port has no device on this machine, the USB devices that
  // `present` lists (present_serial_devices, asked only then) and that have a port name are
  // searched at once, over the front end's channels (form/receiver_search.h). The first that
  // sends NMEA is selected (the window is idle: Connect and closing stop a search) and said:
  // "Receiver found on COM65 (/dev/ttyACM0, 9600 bit/s)."; its speed is kept for the cycles.
  // No USB device, or none that sends, is said too, on an empty status line (kNoUsbReceiver).
  // Returns whether a search started.
  bool search_for_receiver(const std::function<std::vector<SerialDevice>()>& present,
                           ChannelMaker make);
  bool searching_for_receiver() const { return search_ && search_->running(); }
  void stop_receiver_search();  // closes the devices a search holds; no-op when none runs

  void set_idle_state();
  void set_connected_state() override;
  const std::optional<Reading>& FGpsTime() const {
    return gps_time_;
  }                                                             // none until a time is taken
  const SYSTEMTIME& FClockTime() const { return clock_time_; }  // local fields of the last setting
  const std::string& status_line() const { return status_line_; }
  const std::string& time_display() const { return time_display_; }
  CycleController& controller() { return controller_; }
  ReadingPath& path() { return path_; }         // where the cycles' readings go
  ReadingGate& gate() { return path_.gate(); }  // its rules come from the settings (FormCreate)
  const ReadingGate& gate() const { return path_.gate(); }
  PortMap& ports() { return ports_; }
  const std::filesystem::path& settings_file() const { return settings_file_; }

  // The window side of a cycle.
  std::string port_name() const override;
  void set_timer_enabled(bool enabled) override;
  std::uint32_t timer_interval() const override;
  void cycle_ended(CycleEnd how, const std::string& reason) override;
  void line_speed_found(int baud) override;
  void set_status_line(const std::string& text) override;
  void take_gps_time(const Reading& fix) override;
  void show_gps_time() override;
  std::string offset_text() const override;

 private:
  void connect(Trigger trigger);
  bool
  another_service_adjusts_clock();  // the probe's answer; false without one or for a feeder sink

  // What the window sees of the reading path.
  void reading_status(const std::string& text) override;
  void reading_noted(const std::string& text) override;
  void reading_made(const Reading& made, const Result& result, UtcTime clock_at) override;
  void reading_answered(const Result& result, const std::string& status) override;

  FormControls& controls_;
  std::filesystem::path settings_file_;
  PortMap ports_;
  ReadingPath path_;
  CycleController controller_;
  FormObserver* observer_ = nullptr;
  TimeServiceProbe* probe_ = nullptr;
  std::optional<Reading> gps_time_;  // FGpsTime
  SYSTEMTIME clock_time_{};          // FClockTime
  std::string status_line_;
  std::string time_display_;
  bool keep_settings_file_ = false;  // the file was not read: never overwrite it
  bool close_refused_ = false;       // a close failed to write: the next one quits
  bool other_service_seen_ = false;  // the probe said yes at Connect: shown after the first setting
  bool setting_failed_ = false;      // this cycle's setting failed: the probe is asked again
  bool first_run_ = false;           // FormCreate found no settings file
  bool adjust_ignored_ = false;      // ADJUST=SLEW with OUTPUT=CHRONY or SHM: said at Connect
  std::unique_ptr<ReceiverSearch> search_;  // the search for the receiver's port, once made
};

// The trace's note at Connect when ADJUST=SLEW meets OUTPUT=CHRONY or SHM.
inline constexpr const char* kAdjustIgnoredNote =
    "ADJUST=SLEW is ignored: OUTPUT=CHRONY or SHM hands each reading to a time service, which "
    "steers the clock itself";

// The display text of an instant: its local fields by the machine's zone as
// "yyyy/mm/dd hh:nn:ss" with the locale's separators (milliseconds not shown).
std::string local_time_text(UtcTime instant);

}  // namespace kalvor
