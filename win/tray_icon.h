#pragma once
// The form's notification icon (Shell_NotifyIcon, version 4): one icon of the form's window,
// whose picture tells the clock's state (tray_picture) and whose tooltip holds the state, the
// last correction and the status line. A left click (or Enter on it) shows the form; a right
// click (or the menu key) opens its menu: Connect, Disconnect, History and Quit, each sent to
// the form as WM_COMMAND with the ids below.
//
// Explorer forgets every icon when it starts anew (after a crash, or when the shell is
// restarted): it then broadcasts the registered message "TaskbarCreated", at which the icon is
// added again with the picture and tooltip it had. The icon goes with the window (remove(), or
// the destructor).
#include <windows.h>

#include <cstdint>
#include <string>

#include "form/history.h"

namespace kalvor {

// The menu's commands, as WM_COMMAND ids to the owner.
namespace tray_commands {
inline constexpr int kConnect = 300;
inline constexpr int kDisconnect = 301;
inline constexpr int kHistory = 302;
inline constexpr int kQuit = 303;
}  // namespace tray_commands

// What a message of the icon asks of its owner.
enum class TrayRequest {
  None,  // not the icon's, or nothing to do
  Open,  // show the form
  Menu,  // open the menu (track_menu) at the point given
};

class TrayIcon {
 public:
  static constexpr UINT kCallbackMessage = WM_APP + 40;  // the icon's messages to its owner
  static constexpr UINT kIconId = 1;

  TrayIcon();
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Adds the icon of `owner` (again, when it was there), with the last picture and tooltip;
  // false when the shell refuses it (no notification area).
  bool add(HWND owner);
  void remove();
  bool added() const { return added_; }
  // A new state and tooltip (the first line the state's text); nothing is sent to the shell
  // when neither changed. The tooltip is cut to what the shell holds (127 characters).
  void show(ClockState state, const std::wstring& tip);
  ClockState state() const { return state_; }
  const std::wstring& tip() const { return tip_; }

  // The owner's window procedure passes each message here first. The registered
  // "TaskbarCreated" adds the icon again (None); the icon's callback tells what the user asked;
  // `at` is then the point on the screen for the menu.
  TrayRequest on_message(UINT message, WPARAM wParam, LPARAM lParam, POINT& at);
  // The menu at `at` (screen), Connect or Disconnect enabled as `connected` says; returns the
  // command chosen (a tray_commands id), 0 when none.
  int track_menu(POINT at, bool connected);
  // The menu itself (the caller destroys it).
  static HMENU make_menu(bool connected);
  // The registered message "TaskbarCreated".
  static UINT taskbar_created();

 private:
  bool notify(DWORD action);

  HWND owner_ = nullptr;
  bool added_ = false;
  bool version4_ = false;  // the shell took NOTIFYICON_VERSION_4: points come with the callback
  ClockState state_ = ClockState::Disconnected;
  std::wstring tip_;
  HICON icon_ = nullptr;  // of state_, at the small icon size of the owner's DPI
  UINT icon_dpi_ = 0;
};

// The picture of `state`, `size` px square, 32-bit with alpha, in the state's colour
// (clock_state_colour); the caller destroys it. The glyphs are the Linux tray's: locked to the
// pulse, a white dot in the middle; set from sentences, a tick; waiting or confirming, three
// dots; failing, an exclamation mark; disconnected, a ring.
HICON tray_picture(ClockState state, int size);

}  // namespace kalvor
