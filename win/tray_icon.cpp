// The notification icon; see tray_icon.h.
#include "win/tray_icon.h"

#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "form/form_layout.h"
#include "platform/text_windows.h"
#include "win/dpi.h"

namespace kalvor {
namespace {

constexpr std::size_t kTipLength = 127;  // characters NOTIFYICONDATAW::szTip holds, less the end
constexpr int kSmallIcon = 16;           // px at 96 dpi: the notification area's icons
constexpr const wchar_t* kQuitCommand = L"&Quit";  // the menu's own; the rest are the buttons'

struct Argb {
  std::uint8_t a, r, g, b;
};

// How much of the pixel (x, y) lies inside `inside` (4 x 4 samples).
template <typename Inside>
double coverage(int x, int y, Inside inside) {
  int hits = 0;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      if (inside(x + (i + 0.5) / 4.0, y + (j + 0.5) / 4.0)) ++hits;
    }
  }
  return hits / 16.0;
}

// Shapes in fractions of the picture's side.
struct Point {
  double x, y;
};
bool in_circle(Point p, Point centre, double radius) {
  return std::hypot(p.x - centre.x, p.y - centre.y) <= radius;
}
// Within `half_width` of the segment from a to b (a stroke with round caps).
bool on_stroke(Point p, Point a, Point b, double half_width) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double t =
      std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy)) <= half_width;
}

// The coloured part of `state`'s picture, and its white glyph.
bool in_colour(ClockState state, Point p) {
  constexpr Point kCentre{0.5, 0.5};
  if (state == ClockState::Disconnected) {
    return in_circle(p, kCentre, 0.44) && !in_circle(p, kCentre, 0.30);  // a ring
  }
  return in_circle(p, kCentre, 0.44);
}
bool in_glyph(ClockState state, Point p) {
  constexpr double kStroke = 0.065;  // half a stroke's width
  switch (state) {
    case ClockState::Pulse:  // a dot in the middle
      return in_circle(p, {0.5, 0.5}, 0.18);
    case ClockState::Sentences:  // a tick
      return on_stroke(p, {0.28, 0.52}, {0.44, 0.68}, kStroke) ||
             on_stroke(p, {0.44, 0.68}, {0.72, 0.34}, kStroke);
    case ClockState::Waiting:  // three dots
      return in_circle(p, {0.3, 0.5}, 0.07) || in_circle(p, {0.5, 0.5}, 0.07) ||
             in_circle(p, {0.7, 0.5}, 0.07);
    case ClockState::Failing:  // an exclamation mark
      return on_stroke(p, {0.5, 0.26}, {0.5, 0.56}, kStroke) || in_circle(p, {0.5, 0.73}, 0.07);
    case ClockState::Disconnected:
      break;
  }
  return false;
}

std::wstring menu_text(form_layout::Control control) {
  return wide_from_utf8(form_layout::form_of(control).text);
}

}  // namespace

HICON tray_picture(ClockState state, int size) {
  size = std::max(size, 8);
  const std::uint32_t rgb = clock_state_colour(state);
  std::vector<Argb> pixels(static_cast<std::size_t>(size) * size);
  const double side = size;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const double colour = coverage(x, y, [&](double px, double py) {
        return in_colour(state, {px / side, py / side});
      });
      const double white = coverage(x, y, [&](double px, double py) {
        return in_colour(state, {px / side, py / side}) && in_glyph(state, {px / side, py / side});
      });
      const double mix = colour > 0 ? white / colour : 0;  // white within the coloured part
      const auto channel = [&](std::uint32_t shift) {
        const double c = static_cast<double>((rgb >> shift) & 0xFF);
        return static_cast<std::uint8_t>(std::lround(c + (255 - c) * std::min(mix, 1.0)));
      };
      pixels[static_cast<std::size_t>(y) * size + x] = {
          static_cast<std::uint8_t>(std::lround(255 * colour)), channel(16), channel(8),
          channel(0)};
    }
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = size;
  header.bV5Height = -size;  // rows from the top
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  const HDC screen = GetDC(nullptr);
  const HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header),
                                          DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (colour == nullptr) return nullptr;
  auto* out = static_cast<std::uint32_t*>(bits);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const Argb& p = pixels[i];
    if (p.a == 0) {
      out[i] = 0;  // clear
      continue;
    }
    out[i] =
        (std::uint32_t{p.a} << 24) | (std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) | p.b;
  }
  const HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  const HICON icon = CreateIconIndirect(&info);
  DeleteObject(colour);
  DeleteObject(mask);
  return icon;
}

UINT TrayIcon::taskbar_created() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

TrayIcon::TrayIcon() { taskbar_created(); }

TrayIcon::~TrayIcon() {
  remove();
  if (icon_ != nullptr) DestroyIcon(icon_);
}

bool TrayIcon::notify(DWORD action) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner_;
  data.uID = kIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kCallbackMessage;
  const UINT dpi = dpi_for_window(owner_);
  if (icon_ == nullptr || icon_dpi_ != dpi) {
    if (icon_ != nullptr) DestroyIcon(icon_);
    icon_ = tray_picture(state_, scaled(kSmallIcon, dpi));
    icon_dpi_ = dpi;
  }
  data.hIcon = icon_;
  lstrcpynW(data.szTip, tip_.c_str(), static_cast<int>(std::size(data.szTip)));
  if (!Shell_NotifyIconW(action, &data)) return false;
  if (action == NIM_ADD) {
    data.uVersion = NOTIFYICON_VERSION_4;
    version4_ = Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
  }
  return true;
}

bool TrayIcon::add(HWND owner) {
  if (owner_ != owner) {
    // Explorer runs without elevation: its message must reach a Kalvor run as administrator.
    ChangeWindowMessageFilterEx(owner, taskbar_created(), MSGFLT_ALLOW, nullptr);
  }
  owner_ = owner;
  if (added_) {
    // Explorer forgot it: remove what may be left, then add it anew.
    notify(NIM_DELETE);
    added_ = false;
  }
  added_ = notify(NIM_ADD);
  return added_;
}

void TrayIcon::remove() {
  if (!added_) return;
  notify(NIM_DELETE);
  added_ = false;
}

void TrayIcon::show(ClockState state, const std::wstring& tip) {
  std::wstring cut = tip;
  if (cut.size() > kTipLength) {
    std::size_t kept = kTipLength - 1;
    if (IS_HIGH_SURROGATE(cut[kept - 1])) --kept;  // never half a character
    cut = cut.substr(0, kept) + L"\u2026";
  }
  if (state == state_ && cut == tip_ && icon_ != nullptr) return;
  if (state != state_ && icon_ != nullptr) {
    DestroyIcon(icon_);
    icon_ = nullptr;
  }
  state_ = state;
  tip_ = std::move(cut);
  if (added_) notify(NIM_MODIFY);
}

TrayRequest TrayIcon::on_message(UINT message, WPARAM wParam, LPARAM lParam, POINT& at) {
  if (message == taskbar_created() && taskbar_created() != 0) {
    if (owner_ != nullptr) add(owner_);
    return TrayRequest::None;
  }
  if (message != kCallbackMessage) return TrayRequest::None;
  // Version 4: the event in the low word, the point in wParam, and a right click comes as
  // WM_RBUTTONUP and then WM_CONTEXTMENU, a left one as WM_LBUTTONUP and then NIN_SELECT: one
  // of each is taken, or the menu would open twice. Before version 4: the mouse message.
  const UINT event = LOWORD(lParam);
  if (version4_) {
    if (event == WM_CONTEXTMENU) {
      at = {GET_X_LPARAM(wParam), GET_Y_LPARAM(wParam)};
      return TrayRequest::Menu;
    }
    return event == NIN_SELECT || event == NIN_KEYSELECT ? TrayRequest::Open : TrayRequest::None;
  }
  if (event == WM_RBUTTONUP) {
    GetCursorPos(&at);
    return TrayRequest::Menu;
  }
  return event == WM_LBUTTONUP ? TrayRequest::Open : TrayRequest::None;
}

HMENU TrayIcon::make_menu(bool connected) {
  const HMENU menu = CreatePopupMenu();
  const auto item = [&](int id, const std::wstring& text, bool enabled) {
    AppendMenuW(menu, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED), static_cast<UINT_PTR>(id),
                text.c_str());
  };
  item(tray_commands::kConnect, menu_text(form_layout::Control::btnConnect), !connected);
  item(tray_commands::kDisconnect, menu_text(form_layout::Control::btnDisconnect), connected);
  item(tray_commands::kHistory, wide_from_utf8(form_layout::kHistoryButton.text), true);
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  item(tray_commands::kQuit, kQuitCommand, true);
  return menu;
}

int TrayIcon::track_menu(POINT at, bool connected) {
  const HMENU menu = make_menu(connected);
  // The menu closes when the user clicks elsewhere only while its owner is in front.
  SetForegroundWindow(owner_);
  const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
  const int chosen = static_cast<int>(TrackPopupMenuEx(
      menu, align | TPM_BOTTOMALIGN | TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y,
      owner_, nullptr));
  PostMessageW(owner_, WM_NULL, 0, 0);
  DestroyMenu(menu);
  return chosen;
}

}  // namespace kalvor
