#pragma once
// TForm1, Kalvor's main window on plain Win32 and comctl32 (no framework): the port list, the
// interval and offset fields with their key filters, Connect and Disconnect, the large time
// display, the status line and the adjustment timer. What the handlers do is shared with the
// Linux window (form/form_logic.h, which also holds FGpsTime and FClockTime); this class is
// the window, its controls and the adapters of the cycle controller to the message loop.
//
// One window procedure (message crackers of windowsx.h) serves the form; the controls are its
// children, each with its name as its identifier (ids::cboCommPort, ...), in the tab order
// port list, Connect, interval, Disconnect, offset, and then btnHistory, which opens the
// history window. The two fields are subclassed for their key
// filters, which let the edit control's commands through (select all, copy, cut, paste, undo)
// and put pasted text through the same rule. Positions and fonts are those of the form at 96 dpi,
// scaled to the window's DPI and scaled again when it moves to a monitor of another DPI
// (WM_DPICHANGED).
//
// The status line shows receiver bytes each as one character (Latin-1), and a refused
// setting's reason as the words of Windows' own message.
//
// Idle state: port list, interval field and Connect enabled, Disconnect disabled; connected
// state: the reverse; the offset field stays enabled in both. After Connect the focus is on
// Disconnect, never in a field.
//
// Failures: Connect and Disconnect report any failure of their steps as "error occured."; an
// error that escapes a handler is shown in the error box (MessageBoxW) and the window goes on;
// a close whose settings cannot be written leaves the window open once (the box says so), and
// the next close quits without saving. At the end of the Windows session (logoff, shutdown)
// the settings are written without any box and the window closes.
//
// The notification icon (win/tray_icon.h) shows the clock's state from the history
// (form/history.h); its menu's Connect and Disconnect are the buttons', History opens the
// history window, Quit closes the window as a close does. With CLOSETOTRAY=1, the user's close
// (SC_CLOSE: the close box, Alt+F4) while connected hides the window instead (the settings
// written as a close writes them, the cycles going on); the icon, or a second start of the
// program (kShowMessage), shows it again. WM_CLOSE from elsewhere (the installer, taskkill),
// the end of the session and Quit close for real. Without a notification area (the shell
// refuses the icon) closing closes.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adjust/cycle_controller.h"
#include "form/form_logic.h"
#include "form/observer_chain.h"
#include "platform/time_sink.h"
#include "platform/port_facts.h"
#include "win/adjust_timer.h"
#include "win/history_window.h"
#include "win/search_channel.h"
#include "win/tray_icon.h"
#include "win/win32_cycle_adapters.h"

namespace kalvor {

inline constexpr const wchar_t* kApplicationTitle = L"Kalvor";  // caption, error box title
inline constexpr const wchar_t* kFormClassName = L"TForm1";     // the window class
// Registered message that a second start posts to the first window: show yourself.
inline constexpr const wchar_t* kShowMessage = L"Kalvor.ShowWindow";

// The identifiers of the form's controls and timers, named as the controls.
namespace ids {
inline constexpr int stbMain = 100;
inline constexpr int Panel1 = 101;
inline constexpr int lblCommPort = 102;
inline constexpr int lblFrequency = 103;
inline constexpr int lblDateTime = 104;
inline constexpr int cboCommPort = 105;
inline constexpr int btnConnect = 106;
inline constexpr int edtFrequency = 107;
inline constexpr int btnDisconnect = 108;
inline constexpr int lblGPSTime = 109;
inline constexpr int Label1 = 110;
inline constexpr int edtOffset = 111;
inline constexpr int btnHistory = 112;           // beside the form's own controls (form_layout.h)
inline constexpr UINT_PTR timTimerAdjust = 1;    // SetTimer ids of the form
inline constexpr UINT_PTR tmrCycleBound = 2;     // the cycle controller's one-shot timer
inline constexpr UINT_PTR tmrModalPoll = 3;      // polls the port while a modal loop runs
inline constexpr UINT_PTR tmrSearchFirst = 100;  // the search for the receiver: from here on
}  // namespace ids

class TForm1 final : private FormControls, private FormObserver {
 public:
  // Every clock setting goes to `clock`; the settings are read from and written to
  // `settings_file`. The window is made by Create().
  TForm1(TimeSink& sink, std::filesystem::path settings_file);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Registers the class, creates the window hidden at its place and runs FormCreate; false
  // (with GetLastError set) when the window cannot be made.
  bool Create(HINSTANCE instance);
  void Show(int show_command);  // nCmdShow of wWinMain
  HWND Handle() const { return hwnd_; }

  // The controls, in the order of the form description.
  HWND stbMain = nullptr;
  HWND Panel1 = nullptr;
  HWND lblCommPort = nullptr;
  HWND lblFrequency = nullptr;
  HWND lblDateTime = nullptr;
  HWND cboCommPort = nullptr;
  HWND btnConnect = nullptr;
  HWND edtFrequency = nullptr;
  HWND btnDisconnect = nullptr;
  HWND lblGPSTime = nullptr;
  AdjustTimer timTimerAdjust;
  HWND Label1 = nullptr;
  HWND edtOffset = nullptr;
  // Beside them, in Panel1's room right of Disconnect, last in the tab order: the history.
  HWND btnHistory = nullptr;

  // The handlers; their logic is shared with the Linux window (form/form_logic.h).
  void Scan();                 // one adjustment cycle
  void FormCreate();           // port list, settings (with the PORTS overrides), idle state
  void btnConnectClick();      // interval := edtFrequency as unsigned ms, timer on, one cycle now
  void btnDisconnectClick();   // ends a running cycle, timer off, "<port> closed.", idle state
  void timTimerAdjustTimer();  // runs Scan
  void edtFrequencyKeyPress(wchar_t& Key);  // lets backspace, CR and digits through; else Key := 0
  void edtOffsetKeyPress(wchar_t& Key);     // the same and "-"
  // Writes the settings, then ends a running cycle; throws SettingsWriteError when it cannot
  // write (a second close request then closes without saving).
  void FormCloseQuery(bool& CanClose);
  // Connect pressed by the program at start-up (--connect): a port that is not there yet is
  // tried again every interval; the focus moves as for a click.
  void AutoConnect();
  // At start-up: on a first run, or when the chosen port has no device, looks for the receiver
  // on the USB devices that `present` lists, without holding up the window; selects the port
  // found and says so (form/form_logic.h).
  bool SearchForReceiver(std::function<std::vector<SerialDevice>()> present);

  FormLogic& logic() { return logic_; }
  Win32CycleLink& link() { return link_; }
  const std::optional<Reading>& FGpsTime() const { return logic_.FGpsTime(); }
  const SYSTEMTIME& FClockTime() const { return logic_.FClockTime(); }
  // stbMain's text, whole; the bar shows it ended in "…" when it is too long for it, and its
  // tooltip then holds it whole.
  std::wstring status_line() const { return status_shown_; }
  // A second observer of the window's events (the --log trace); null: none.
  void set_trace(FormObserver* trace) { observers_.set_trace(trace); }
  // Called after every cycle, whatever its end, once the controller is idle again.
  void set_cycle_end_handler(std::function<void(CycleEnd)> handler) {
    on_cycle_end_ = std::move(handler);
  }
  // Runs `handler`; an error that escapes it is shown in the error box. False when one did.
  bool run_handler(const std::function<void()>& handler);

  TrayIcon& tray() { return tray_; }
  // Shows the window again (from the icon, or a second start), in front.
  void ShowFromTray();
  // Opens the history window (or brings it to the front).
  void ShowHistory();
  HistoryWindow& history_window() { return history_window_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK FieldProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                    UINT_PTR id, DWORD_PTR form);
  static LRESULT CALLBACK PortListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR form);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  // Message handlers (windowsx.h signatures).
  BOOL OnCreate(HWND hwnd, LPCREATESTRUCT create);
  void OnDestroy(HWND hwnd);
  void OnClose(HWND hwnd);
  bool OnUserClose();  // SC_CLOSE: true when handled here (hidden, or refused with the box)
  void OnCommand(HWND hwnd, int id, HWND control, UINT code);
  void OnTimer(HWND hwnd, UINT id);
  void OnActivate(HWND hwnd, UINT state, HWND other, BOOL minimized);
  void OnSetFocus(HWND hwnd, HWND old_focus);
  HBRUSH OnCtlColorStatic(HWND hwnd, HDC dc, HWND control, int type);
  void OnDrawItem(HWND hwnd, const DRAWITEMSTRUCT* item);
  LRESULT OnNotify(HWND hwnd, int id, NMHDR* header);
  BOOL OnQueryEndSession(HWND hwnd);
  void OnEndSession(HWND hwnd, BOOL ending);
  void OnDpiChanged(UINT dpi, const RECT& suggested);
  void OnTrayRequest(TrayRequest request, POINT at);

  void create_controls();
  void create_tooltips();
  void make_fonts();
  void place_controls();
  void place_on_screen();
  void move_focus(HWND control);  // now when the form is active, else when it next is
  void begin_modal();             // a modal loop of the system's starts: poll the port
  void end_modal();
  void fill_port_tooltips();  // from the devices present now; when the list opens
  std::wstring port_tooltip(int index) const;
  void paste_into(HWND field, UINT_PTR id);  // the clipboard's text through the field's key filter
  void show_status_line();                   // status_shown_ as it fits the bar, and its tooltip
  void show_tray_state();                    // the history's state and tooltip on the icon
  void history_changed();                    // the icon and an open history window follow it
  void Quit();                               // a close that never hides
  bool connected() const;                    // Disconnect is enabled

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

  // FormObserver: the window's own event, the end handler (after the trace's).
  void cycle_ended(CycleEnd how, const std::string& port, const std::string& reason) override;

  HWND hwnd_ = nullptr;
  HWND tooltip_ = nullptr;               // the port list's tooltips
  HWND port_list_box_ = nullptr;         // the dropped list of cboCommPort
  int hot_item_ = -1;                    // the dropped list's item under the mouse
  std::vector<std::wstring> port_tips_;  // per item, filled when the list opens
  std::wstring tip_text_;                // the text a tooltip asked for last
  UINT dpi_ = 96;
  HFONT window_font_ = nullptr;
  HFONT display_font_ = nullptr;
  HFONT status_font_ = nullptr;
  HWND focus_ = nullptr;  // the control to focus when the form is next active
  int modal_depth_ = 0;
  bool ending_session_ = false;
  std::wstring status_shown_;
  std::wstring status_tip_;  // the status bar's tooltip: "" while the whole text shows
  std::wstring display_shown_;

  Win32CycleLink link_;
  Win32OneShotTimer bound_timer_;
  Win32SearchChannels search_channels_{ids::tmrSearchFirst};  // outlives the logic's search
  ObserverChain observers_;                                   // the trace, then this window
  FormLogic logic_;
  std::function<void(CycleEnd)> on_cycle_end_;
  TrayIcon tray_;
  HistoryWindow history_window_{logic_.history()};
};

}  // namespace kalvor
