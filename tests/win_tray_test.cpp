// The notification icon of the Win32 window, in this process under Wine: with no X tray host
// on the display, Wine's explorer keeps the icons in its own "Wine System Tray" window, which
// answers Shell_NotifyIcon as the taskbar does. The icon is there when NIM_MODIFY on it
// succeeds. Explorer never restarts here, so the test forgets the icon for it and sends the
// registered "TaskbarCreated" itself; Wine cannot click the icon from here, so the test sends
// the icon's callback messages as the shell would. Also: the pictures of the states, the menu,
// its commands, and hiding to the icon on close (CLOSETOTRAY) against closing for real.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "recording_clock.h"
#include "temp_folder.h"
#include "test_files.h"
#include "win/form1.h"
#include "win/tray_icon.h"

namespace kalvor {
namespace {

using testing::read_file;
using testing::RecordingClockSetter;
using testing::TempFolder;

class WinTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
  }
  // With CLOSETOTRAY=1 in the settings file when `to_tray`.
  std::unique_ptr<TForm1> make_form(bool to_tray = false) {
    if (to_tray) testing::write_file(settings_, "[KALVOR]\r\nCLOSETOTRAY=1\r\n");
    auto form = std::make_unique<TForm1>(clock_, settings_);
    EXPECT_TRUE(form->Create(GetModuleHandleW(nullptr)));
    return form;
  }
  // The shell's callback for the form's icon: `event` as version 4 sends it, at (10, 20).
  static void icon_event(TForm1& form, UINT event) {
    SendMessageW(form.Handle(), TrayIcon::kCallbackMessage, MAKEWPARAM(10, 20),
                 MAKELPARAM(event, TrayIcon::kIconId));
  }
  // The close box or Alt+F4, as DefWindowProc hands them on.
  static void user_close(TForm1& form) { SendMessageW(form.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); }
  static void command(TForm1& form, int id) {
    SendMessageW(form.Handle(), WM_COMMAND, MAKEWPARAM(id, 0), 0);
  }
  // Runs the posted messages (a menu's command comes posted).
  static void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // kept for the test to see
        return;
      }
      DispatchMessageW(&msg);
    }
  }

  RecordingClockSetter clock_;
  TempFolder folder_{"kalvor-tray-"};
  std::filesystem::path settings_ = folder_.path() / "kalvor.ini";
};

// Whether the shell holds an icon of `owner`.
bool icon_there(HWND owner) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = TrayIcon::kIconId;
  data.uFlags = 0;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// The picture's pixels, 0xAARRGGBB, rows from the top.
std::vector<std::uint32_t> pixels_of(HICON icon, int size) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {};
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = size;
  format.bmiHeader.biHeight = -size;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * size);
  const HDC screen = GetDC(nullptr);
  GetDIBits(screen, info.hbmColor, 0, size, pixels.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return pixels;
}

TEST(TrayPicture, EachStateHasItsColourAndGlyph) {
  constexpr int kSize = 32;
  constexpr std::uint32_t kWhite = 0xFFFFFFFF, kClear = 0;
  constexpr std::uint32_t kState = 1;  // stands for the state's own colour
  // Four places, each white on some glyphs and in the state's colour on the others, so that
  // every picture differs from every other one.
  const POINT kProbes[] = {{16, 12}, {9, 16}, {16, 23}, {22, 16}};
  const struct {
    ClockState state;
    std::uint32_t probes[4];
  } cases[] = {
      {ClockState::Pulse, {kWhite, kState, kState, kState}},         // the dot in the middle
      {ClockState::Sentences, {kState, kWhite, kState, kState}},     // the tick's short stroke
      {ClockState::Waiting, {kState, kWhite, kState, kWhite}},       // the outer dots
      {ClockState::Failing, {kWhite, kState, kWhite, kState}},       // the stroke and its dot
      {ClockState::Disconnected, {kClear, kClear, kClear, kClear}},  // a ring: clear inside
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(clock_state_text(c.state));
    const HICON icon = tray_picture(c.state, kSize);
    ASSERT_NE(icon, nullptr);
    const std::vector<std::uint32_t> pixels = pixels_of(icon, kSize);
    DestroyIcon(icon);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(kSize * kSize));
    const auto at = [&](int x, int y) { return pixels[static_cast<std::size_t>(y) * kSize + x]; };
    const std::uint32_t colour = 0xFF000000 | clock_state_colour(c.state);
    const auto expected = [&](std::uint32_t e) { return e == kState ? colour : e; };
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(at(kProbes[i].x, kProbes[i].y), expected(c.probes[i])) << "probe " << i;
    }
    EXPECT_EQ(at(16, 4), colour);  // near the top: the disc, or the ring
    EXPECT_EQ(at(0, 0), kClear);   // the corners are clear
  }
}

TEST_F(WinTrayTest, TheIconComesWithTheWindowAndAgainWhenTheTaskbarIsMadeAnew) {
  auto form = make_form();
  const HWND hwnd = form->Handle();
  ASSERT_TRUE(form->tray().added());
  EXPECT_TRUE(icon_there(hwnd));
  // As when Explorer starts anew: its icons are gone, then "TaskbarCreated" goes to every
  // top-level window.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd;
  data.uID = TrayIcon::kIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  EXPECT_FALSE(icon_there(hwnd));
  SendMessageW(hwnd, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(icon_there(hwnd));
  EXPECT_TRUE(form->tray().added());
  // It goes with the window.
  form.reset();
  EXPECT_FALSE(icon_there(hwnd));
}

TEST_F(WinTrayTest, TheTooltipFollowsTheStatusLineAndIsCutToWhatTheShellHolds) {
  const auto form = make_form();
  form->logic().set_status_line("COM3 closed.");
  EXPECT_NE(form->tray().tip().find(L"COM3 closed."), std::wstring::npos) << form->tray().tip();
  form->logic().set_status_line(std::string(300, 'x'));
  EXPECT_EQ(form->tray().tip().size(), 127u);
  EXPECT_EQ(form->tray().tip().back(), L'\u2026');
  EXPECT_TRUE(icon_there(form->Handle()));
}

TEST_F(WinTrayTest, TheIconShowsTheHistorysStateAndLastCorrection) {
  const auto form = make_form();
  EXPECT_EQ(form->tray().state(), ClockState::Disconnected);
  form->logic().set_connected_state();
  EXPECT_EQ(form->tray().state(), ClockState::Waiting);
  HistoryPoint made;
  made.utc = UtcTime{std::chrono::milliseconds{1'799'064'000'000}};
  made.offset = std::chrono::milliseconds{183};
  form->logic().history().add(made);
  EXPECT_EQ(form->tray().state(), ClockState::Sentences);
  EXPECT_NE(form->tray().tip().find(L"Last correction +183.0 ms at "), std::wstring::npos)
      << form->tray().tip();
  form->logic().history().cycle_ended(CycleEnd::TimedOut);
  EXPECT_EQ(form->tray().state(), ClockState::Failing);
  EXPECT_TRUE(icon_there(form->Handle()));
  // The menu's History opens the history window; closing the form closes it too.
  command(*form, tray_commands::kHistory);
  const HWND history = form->history_window().Handle();
  ASSERT_NE(history, nullptr);
  EXPECT_TRUE(IsWindowVisible(history));
  form->logic().set_idle_state();
  EXPECT_EQ(form->tray().state(), ClockState::Disconnected);
  SendMessageW(form->Handle(), WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(history));
}

TEST(TrayMenu, ConnectAndDisconnectAreEnabledAsTheButtons) {
  for (const bool connected : {false, true}) {
    SCOPED_TRACE(connected);
    const HMENU menu = TrayIcon::make_menu(connected);
    struct Item {
      int id;
      std::wstring text;
      bool enabled;
    };
    std::vector<Item> items;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      wchar_t text[64] = {};
      GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
      const UINT state = GetMenuState(menu, i, MF_BYPOSITION);
      if (state & MF_SEPARATOR) continue;
      items.push_back({static_cast<int>(GetMenuItemID(menu, i)), text, !(state & MF_GRAYED)});
    }
    DestroyMenu(menu);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].id, tray_commands::kConnect);
    EXPECT_EQ(items[0].text, L"&Connect");
    EXPECT_EQ(items[0].enabled, !connected);
    EXPECT_EQ(items[1].id, tray_commands::kDisconnect);
    EXPECT_EQ(items[1].text, L"&Disconnect");
    EXPECT_EQ(items[1].enabled, connected);
    EXPECT_EQ(items[2].id, tray_commands::kHistory);
    EXPECT_EQ(items[2].text, L"&History");
    EXPECT_TRUE(items[2].enabled);
    EXPECT_EQ(items[3].id, tray_commands::kQuit);
    EXPECT_EQ(items[3].text, L"&Quit");
    EXPECT_TRUE(items[3].enabled);
  }
}

// What the menu showed while it was open, seen from a timer inside its loop, which then
// chooses an item with the keys (or closes it).
struct MenuSeen {
  int items = -1;
  int choose = 0;  // items to go down before Enter; 0: Escape
};
MenuSeen* g_menu = nullptr;

void CALLBACK look_at_menu(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  const HWND popup = FindWindowW(L"#32768", nullptr);
  if (popup == nullptr || !IsWindowVisible(popup)) {
    EndMenu();
    return;
  }
  const auto menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
  g_menu->items = menu != nullptr ? GetMenuItemCount(menu) : -1;
  if (g_menu->choose == 0) {
    EndMenu();
    return;
  }
  for (int i = 0; i < g_menu->choose; ++i) PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
  PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
}

TEST_F(WinTrayTest, ARightClickOpensTheMenuAndItsChoiceIsCarriedOut) {
  const auto form = make_form();
  form->logic().ports().set_override("COM1", R"(\\.\COM250)");
  MenuSeen seen;
  g_menu = &seen;
  SetTimer(nullptr, 0, 300, look_at_menu);
  icon_event(*form, WM_CONTEXTMENU);
  EXPECT_EQ(seen.items, 5);  // four commands and a separator
  // Down once from the first: Connect, which tries COM1 as the button does.
  seen = MenuSeen{-1, 1};
  SetTimer(nullptr, 0, 300, look_at_menu);
  icon_event(*form, WM_CONTEXTMENU);
  pump();
  EXPECT_TRUE(form->status_line().starts_with(L"COM1 could not open.")) << form->status_line();
  g_menu = nullptr;
}

TEST_F(WinTrayTest, TheMenusCommandsDoWhatTheButtonsAndACloseDo) {
  {
    const auto form = make_form();
    form->logic().ports().set_override("COM1", R"(\\.\COM250)");
    command(*form, tray_commands::kConnect);
    EXPECT_TRUE(form->status_line().starts_with(L"COM1 could not open.")) << form->status_line();
    form->logic().set_connected_state();
    command(*form, tray_commands::kConnect);  // not while connected
    EXPECT_TRUE(IsWindowEnabled(form->btnDisconnect));
    command(*form, tray_commands::kDisconnect);
    EXPECT_EQ(form->status_line(), L"COM1 closed.");
    EXPECT_TRUE(IsWindowEnabled(form->btnConnect));
  }
  // Quit closes for real, connected and with CLOSETOTRAY as well, and writes the settings.
  const auto form = make_form(true);
  form->logic().set_connected_state();
  SetWindowTextW(form->edtOffset, L"-9");
  command(*form, tray_commands::kQuit);
  EXPECT_EQ(form->Handle(), nullptr);
  EXPECT_NE(read_file(settings_).find("OFFSET=-9"), std::string::npos);
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(WinTrayTest, TheUsersCloseHidesToTheIconOnlyWhenAskedAndConnected) {
  const struct {
    bool close_to_tray;
    bool connected;
    bool by_user;  // SC_CLOSE; else WM_CLOSE alone, as the installer or taskkill sends it
    bool hidden;   // else closed
  } cases[] = {
      {false, false, true, false}, {false, true, true, false}, {true, false, true, false},
      {true, true, true, true},    {true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.close_to_tray << c.connected << c.by_user);
    std::filesystem::remove(settings_);
    const auto form = make_form(c.close_to_tray);
    form->Show(SW_SHOWNOACTIVATE);
    if (c.connected) form->logic().set_connected_state();
    SetWindowTextW(form->edtOffset, L"-12");
    if (c.by_user) {
      user_close(*form);
    } else {
      SendMessageW(form->Handle(), WM_CLOSE, 0, 0);
    }
    // Either way the settings are written, as a close writes them.
    EXPECT_NE(read_file(settings_).find("OFFSET=-12"), std::string::npos);
    MSG msg;
    const bool quit = PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
    if (!c.hidden) {
      EXPECT_EQ(form->Handle(), nullptr);
      EXPECT_TRUE(quit);
      continue;
    }
    ASSERT_NE(form->Handle(), nullptr);
    EXPECT_FALSE(quit);
    EXPECT_FALSE(IsWindowVisible(form->Handle()));
    EXPECT_TRUE(IsWindowEnabled(form->btnDisconnect));  // still connected
    EXPECT_TRUE(icon_there(form->Handle()));
  }
}

TEST_F(WinTrayTest, TheIconOrASecondStartShowsTheHiddenWindowAndLogoffClosesIt) {
  const auto form = make_form(true);
  form->Show(SW_SHOWNOACTIVATE);
  form->logic().set_connected_state();
  const struct {
    const char* how;
    std::function<void()> show;
  } ways[] = {
      {"left click", [&] { icon_event(*form, NIN_SELECT); }},
      {"Enter on the icon", [&] { icon_event(*form, NIN_KEYSELECT); }},
      {"second start",
       [&] {
         PostMessageW(form->Handle(), RegisterWindowMessageW(kShowMessage), 0, 0);
         pump();
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    user_close(*form);
    ASSERT_FALSE(IsWindowVisible(form->Handle()));
    way.show();
    EXPECT_TRUE(IsWindowVisible(form->Handle()));
  }
  // Hidden, the end of the session still writes the settings and closes.
  user_close(*form);
  SetWindowTextW(form->edtOffset, L"-3");
  EXPECT_EQ(SendMessageW(form->Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  SendMessageW(form->Handle(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(form->Handle(), nullptr);
  EXPECT_NE(read_file(settings_).find("OFFSET=-3"), std::string::npos);
}

TEST_F(WinTrayTest, AHideWhoseSettingsCannotBeWrittenStaysAndTheNextCloseQuits) {
  const auto form = make_form(true);
  // The file can be read, and then a folder takes its place: it cannot be written.
  std::filesystem::remove(settings_);
  std::filesystem::create_directory(settings_);
  form->Show(SW_SHOWNOACTIVATE);
  form->logic().set_connected_state();
  // The error box comes up: Enter closes it (from a timer inside its loop).
  SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM) -> BOOL {
          wchar_t name[16] = {};
          GetClassNameW(window, name, 16);
          if (std::wstring(name) == L"#32770") PostMessageW(window, WM_COMMAND, IDOK, 0);
          return TRUE;
        },
        0);
  });
  user_close(*form);
  ASSERT_NE(form->Handle(), nullptr);
  EXPECT_TRUE(IsWindowVisible(form->Handle()));  // neither hidden nor closed
  user_close(*form);                             // as the box said: quits without saving
  EXPECT_EQ(form->Handle(), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(settings_));
}

}  // namespace
}  // namespace kalvor
