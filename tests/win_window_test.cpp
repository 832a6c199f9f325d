// TForm1 on Win32, in this process (hidden; messages sent as the system would): the controls
// with their names, captions, places at 96 dpi and again after a move to 144 dpi (captions
// still fitting), the tab order, the states, the key filters on WM_CHAR (a swallowed character
// has no effect at all; pasting is not filtered), the 8-bit status line, and closing: WM_CLOSE
// and the end of the Windows session write the settings.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adjust/status_texts.h"
#include "recording_clock.h"
#include "temp_folder.h"
#include "test_files.h"
#include "win/form1.h"

namespace kalvor {
namespace {

using testing::read_file;
using testing::RecordingClockSetter;
using testing::TempFolder;

struct Expected {
  HWND TForm1::*control;
  const wchar_t* name;
  const wchar_t* window_class;
  const wchar_t* caption;  // null: not checked
  RECT at96;               // left, top, right, bottom in the client area
};

class WinWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
  }
  std::unique_ptr<TForm1> make_form() {
    auto form = std::make_unique<TForm1>(clock_, settings_);
    EXPECT_TRUE(form->Create(GetModuleHandleW(nullptr)));
    return form;
  }
  static std::wstring text_of(HWND control) {
    wchar_t text[256] = {};
    GetWindowTextW(control, text, 256);
    return text;
  }
  static RECT client_place(HWND form, HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    MapWindowPoints(HWND_DESKTOP, form, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
  }
  // Types `key` as WM_CHAR, as TranslateMessage would after a key press.
  static void type(HWND field, wchar_t key) { SendMessageW(field, WM_CHAR, key, 1); }

  RecordingClockSetter clock_;
  TempFolder folder_{"kalvor-window-"};
  std::filesystem::path settings_ = folder_.path() / "kalvor.ini";
};

const Expected kControls[] = {
    {&TForm1::stbMain, L"stbMain", STATUSCLASSNAMEW, nullptr, {0, 154, 402, 173}},
    {&TForm1::Panel1, L"Panel1", WC_STATICW, nullptr, {0, 0, 402, 154}},
    {&TForm1::cboCommPort, L"cboCommPort", WC_COMBOBOXW, nullptr, {72, 8, 145, 28}},
    {&TForm1::edtFrequency, L"edtFrequency", WC_EDITW, L"1000", {272, 8, 329, 28}},
    {&TForm1::edtOffset, L"edtOffset", WC_EDITW, L"0", {96, 32, 153, 52}},
    {&TForm1::btnConnect, L"btnConnect", WC_BUTTONW, L"&Connect", {8, 56, 113, 81}},
    {&TForm1::btnDisconnect, L"btnDisconnect", WC_BUTTONW, L"&Disconnect", {120, 56, 225, 81}},
    {&TForm1::lblDateTime, L"lblDateTime", WC_STATICW, L"----/--/-- --:--:--", {8, 100, 391, 143}},
    {&TForm1::btnHistory, L"btnHistory", WC_BUTTONW, L"&History", {232, 56, 337, 81}},
};

// Labels: left, right and bottom as the form has them; a stand-in face may make them taller.
const Expected kLabels[] = {
    {&TForm1::lblCommPort, L"lblCommPort", WC_STATICW, L"Comm Port", {8, 16, 65, 28}},
    {&TForm1::lblFrequency,
     L"lblFrequency",
     WC_STATICW,
     L"Frequency Milli Sec.",
     {160, 16, 263, 28}},
    {&TForm1::Label1, L"Label1", WC_STATICW, L"Offset Milli Sec.", {8, 40, 90, 52}},
    {&TForm1::lblGPSTime, L"lblGPSTime", WC_STATICW, L"GPS Time:", {8, 88, 61, 100}},
};

int id_of(const wchar_t* name) {
  const std::wstring n = name;
  if (n == L"stbMain") return ids::stbMain;
  if (n == L"Panel1") return ids::Panel1;
  if (n == L"lblCommPort") return ids::lblCommPort;
  if (n == L"lblFrequency") return ids::lblFrequency;
  if (n == L"lblDateTime") return ids::lblDateTime;
  if (n == L"cboCommPort") return ids::cboCommPort;
  if (n == L"btnConnect") return ids::btnConnect;
  if (n == L"edtFrequency") return ids::edtFrequency;
  if (n == L"btnDisconnect") return ids::btnDisconnect;
  if (n == L"lblGPSTime") return ids::lblGPSTime;
  if (n == L"Label1") return ids::Label1;
  if (n == L"edtOffset") return ids::edtOffset;
  if (n == L"btnHistory") return ids::btnHistory;
  return 0;
}

bool text_fits(HWND control, const std::wstring& text) {
  const HDC dc = GetDC(control);
  const HGDIOBJ old =
      SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  RECT client{};
  GetClientRect(control, &client);
  return extent.cx <= client.right;
}

TEST_F(WinWindowTest, TheFormHasItsControlsNamesCaptionsAndPlacesAt96Dpi) {
  const auto form = make_form();
  const HWND hwnd = form->Handle();
  wchar_t class_name[64] = {};
  GetClassNameW(hwnd, class_name, 64);
  EXPECT_STREQ(class_name, L"TForm1");
  EXPECT_EQ(text_of(hwnd), L"Kalvor");
  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);  // a fixed border
  RECT client{};
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 402);
  EXPECT_EQ(client.bottom, 173);
  RECT frame{};
  GetWindowRect(hwnd, &frame);
  EXPECT_EQ(frame.left, 200);
  EXPECT_EQ(frame.top, 111);

  for (const Expected& c : kControls) {
    SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
    const HWND control = form.get()->*c.control;
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(GetDlgItem(hwnd, id_of(c.name)), control);
    GetClassNameW(control, class_name, 64);
    EXPECT_EQ(_wcsicmp(class_name, c.window_class), 0) << class_name;
    if (c.caption != nullptr) {
      EXPECT_EQ(text_of(control), c.caption);
    }
    const RECT place = client_place(hwnd, control);
    EXPECT_EQ(place.left, c.at96.left);
    EXPECT_EQ(place.top, c.at96.top);
    EXPECT_EQ(place.right, c.at96.right);
    if (control != form->cboCommPort) {  // its list drops below
      EXPECT_EQ(place.bottom, c.at96.bottom);
    }
  }
  for (const Expected& c : kLabels) {
    SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
    const HWND control = form.get()->*c.control;
    EXPECT_EQ(GetDlgItem(hwnd, id_of(c.name)), control);
    EXPECT_EQ(text_of(control), c.caption);
    const RECT place = client_place(hwnd, control);
    EXPECT_EQ(place.left, c.at96.left);
    EXPECT_EQ(place.right, c.at96.right);
    EXPECT_EQ(place.bottom, c.at96.bottom);
    EXPECT_LE(place.top, c.at96.top);
    EXPECT_TRUE(text_fits(control, c.caption));
  }
  EXPECT_TRUE(text_fits(form->lblDateTime, L"0000/00/00 00:00:00"));
  // 256 ports; the first one selected when there is no settings file.
  EXPECT_EQ(SendMessageW(form->cboCommPort, CB_GETCOUNT, 0, 0), 256);
  EXPECT_EQ(SendMessageW(form->cboCommPort, CB_GETCURSEL, 0, 0), 0);
  EXPECT_NE(GetWindowLongW(form->cboCommPort, GWL_STYLE) & CBS_DROPDOWNLIST, 0);
}

TEST_F(WinWindowTest, AMoveTo144DpiScalesEveryPlaceAndTheCaptionsStillFit) {
  const auto form = make_form();
  const HWND hwnd = form->Handle();
  RECT suggested{300, 166, 300 + 620, 166 + 300};
  SendMessageW(hwnd, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(144, 144),
               reinterpret_cast<LPARAM>(&suggested));
  // Each place and size scaled on its own, rounded to the nearest pixel.
  const auto at144 = [](LONG value) { return MulDiv(value, 144, 96); };
  for (const Expected& c : kControls) {
    SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
    const RECT place = client_place(hwnd, form.get()->*c.control);
    EXPECT_EQ(place.left, at144(c.at96.left));
    EXPECT_EQ(place.top, at144(c.at96.top));
    EXPECT_EQ(place.right, at144(c.at96.left) + at144(c.at96.right - c.at96.left));
  }
  for (const Expected& c : kLabels) {
    SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
    const HWND control = form.get()->*c.control;
    const RECT place = client_place(hwnd, control);
    EXPECT_EQ(place.right, at144(c.at96.left) + at144(c.at96.right - c.at96.left));
    EXPECT_EQ(place.bottom, at144(c.at96.top) + at144(c.at96.bottom - c.at96.top));
    EXPECT_TRUE(text_fits(control, c.caption));
  }
  EXPECT_TRUE(text_fits(form->lblDateTime, L"8888/88/88 88:88:88"));
  // The fonts grew with the scale: 18 px for the form's 12, 64 px for the display's 43.
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form->btnConnect, WM_GETFONT, 0, 0)), sizeof font,
             &font);
  EXPECT_EQ(font.lfHeight, -18);
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form->lblDateTime, WM_GETFONT, 0, 0)),
             sizeof font, &font);
  EXPECT_EQ(font.lfHeight, -65);
}

TEST_F(WinWindowTest, TheTabOrderIsPortListConnectIntervalDisconnectOffsetThenHistory) {
  const auto form = make_form();
  std::vector<HWND> stops;
  for (HWND child = GetWindow(form->Handle(), GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (GetWindowLongW(child, GWL_STYLE) & WS_TABSTOP) stops.push_back(child);
  }
  EXPECT_EQ(stops, (std::vector<HWND>{form->cboCommPort, form->btnConnect, form->edtFrequency,
                                      form->btnDisconnect, form->edtOffset, form->btnHistory}));
}

TEST_F(WinWindowTest, IdleAndConnectedStatesEnableTheirControls) {
  const auto form = make_form();
  EXPECT_TRUE(IsWindowEnabled(form->cboCommPort));
  EXPECT_TRUE(IsWindowEnabled(form->edtFrequency));
  EXPECT_TRUE(IsWindowEnabled(form->btnConnect));
  EXPECT_FALSE(IsWindowEnabled(form->btnDisconnect));
  EXPECT_TRUE(IsWindowEnabled(form->edtOffset));
  form->logic().set_connected_state();
  EXPECT_FALSE(IsWindowEnabled(form->cboCommPort));
  EXPECT_FALSE(IsWindowEnabled(form->edtFrequency));
  EXPECT_FALSE(IsWindowEnabled(form->btnConnect));
  EXPECT_TRUE(IsWindowEnabled(form->btnDisconnect));
  EXPECT_TRUE(IsWindowEnabled(form->edtOffset));
}

TEST_F(WinWindowTest, KeyFiltersSwallowWhatTheyRefuseWithoutAnyEffect) {
  const struct {
    wchar_t key;
    const wchar_t* frequency_after;  // the field held "12", the caret after the "1"
    const wchar_t* offset_after;
  } rows[] = {
      {L'7', L"172", L"172"}, {L'a', L"12", L"12"},   {L'-', L"12", L"1-2"}, {L'+', L"12", L"12"},
      {L'.', L"12", L"12"},   {L' ', L"12", L"12"},   {8, L"2", L"2"},       {2, L"12", L"12"},
      {0x1b, L"12", L"12"},   {0xFF11, L"12", L"12"},  // a full-width digit
  };
  const auto form = make_form();
  for (const auto& row : rows) {
    for (HWND field : {form->edtFrequency, form->edtOffset}) {
      SCOPED_TRACE(std::to_string(row.key) + (field == form->edtOffset ? " offset" : " frequency"));
      SetWindowTextW(field, L"12");
      SendMessageW(field, EM_SETSEL, 1, 1);
      type(field, row.key);
      EXPECT_EQ(text_of(field),
                field == form->edtFrequency ? row.frequency_after : row.offset_after);
      DWORD start = 0, end = 0;
      SendMessageW(field, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                   reinterpret_cast<LPARAM>(&end));
      EXPECT_EQ(end - start, 0u);
    }
  }
}

// The edit control's commands reach it: copy, cut, paste and undo, typed as their control
// characters (Ctrl+C, Ctrl+X, Ctrl+V, Ctrl+Z); pasted text goes through the key rule, the
// characters it refuses dropped, however the paste comes (Ctrl+V, the menu, Shift+Insert).
TEST_F(WinWindowTest, EditCommandsWorkAndPastedTextGoesThroughTheKeyRule) {
  const auto form = make_form();
  for (HWND field : {form->edtFrequency, form->edtOffset}) {
    SCOPED_TRACE(field == form->edtOffset ? "offset" : "frequency");
    SetWindowTextW(field, L"1234");
    SendMessageW(field, EM_SETSEL, 0, -1);
    type(field, 0x03);  // copy
    type(field, 0x18);  // cut
    EXPECT_EQ(text_of(field), L"");
    type(field, 0x16);  // paste
    type(field, 0x16);
    EXPECT_EQ(text_of(field), L"12341234");
    type(field, 0x1A);  // undo
    EXPECT_NE(text_of(field), L"12341234");
  }
  // Text from elsewhere.
  ASSERT_TRUE(OpenClipboard(form->Handle()));
  EmptyClipboard();
  const std::wstring pasted = L" -2.5 s\r\n";
  const HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, (pasted.size() + 1) * sizeof(wchar_t));
  std::memcpy(GlobalLock(data), pasted.c_str(), (pasted.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(data);
  SetClipboardData(CF_UNICODETEXT, data);
  CloseClipboard();
  const struct {
    HWND field;
    const wchar_t* after;  // "1|0" with the paste at "|"
  } rows[] = {{form->edtFrequency, L"1250"}, {form->edtOffset, L"1-250"}};
  for (const auto& row : rows) {
    for (const bool menu : {false, true}) {
      SetWindowTextW(row.field, L"10");
      SendMessageW(row.field, EM_SETSEL, 1, 1);
      if (menu) {
        SendMessageW(row.field, WM_PASTE, 0, 0);  // what the context menu's Paste sends
      } else {
        type(row.field, 0x16);
      }
      EXPECT_EQ(text_of(row.field), row.after) << (menu ? "menu" : "Ctrl+V");
    }
  }
}

TEST_F(WinWindowTest, TheStatusLineShowsEachByteAsOneCharacter) {
  const auto form = make_form();
  form->logic().set_status_line("$GPZDA,\xe9\xb5\xff*\tend");
  const std::wstring expected = L"$GPZDA,\u00e9\u00b5\u00ff*\tend";
  EXPECT_EQ(form->status_line(), expected);
  wchar_t shown[64] = {};
  SendMessageW(form->stbMain, SB_GETTEXTW, 0,
               reinterpret_cast<LPARAM>(shown));  // 0: the simple part
  EXPECT_EQ(std::wstring(shown), expected);
}

// The tooltip control that the form owns.
HWND tooltip_of(HWND form) {
  struct Search {
    HWND form;
    HWND found = nullptr;
  } search{form};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (std::wstring(name) != TOOLTIPS_CLASSW || GetWindow(window, GW_OWNER) != s->form)
          return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The text the tooltip shows over `tool`, a child of `form`.
std::wstring tip_text(HWND tooltip, HWND form, HWND tool) {
  std::wstring text(1024, L'\0');
  TOOLINFOW info{};
  info.cbSize = sizeof info;
  info.hwnd = form;
  info.uId = reinterpret_cast<UINT_PTR>(tool);
  info.lpszText = text.data();
  SendMessageW(tooltip, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&info));
  text.resize(wcslen(text.c_str()));
  return text;
}

// A status text too long for the bar is shown ended in "…" where it would be cut off, and the
// bar's tooltip holds it whole, at 96 dpi and after a move to 144 dpi; the window keeps its
// size. A text that fits is shown whole, with no tooltip.
TEST_F(WinWindowTest, ALongStatusTextEndsInAnEllipsisAndItsTooltipHoldsItWhole) {
  const std::string text = std::string(texts::kClockNotSet) +
                           "A required privilege is not held by the client. " +
                           texts::kNotPermittedWindows;
  const std::wstring whole(text.begin(), text.end());
  for (const UINT dpi : {96u, 144u}) {
    SCOPED_TRACE(dpi);
    const auto form = make_form();
    const HWND hwnd = form->Handle();
    if (dpi != 96) {
      RECT suggested{300, 166, 300 + 620, 166 + 300};
      SendMessageW(hwnd, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(dpi, dpi),
                   reinterpret_cast<LPARAM>(&suggested));
    }
    RECT before{};
    GetWindowRect(hwnd, &before);
    const HWND tooltip = tooltip_of(hwnd);
    ASSERT_NE(tooltip, nullptr);

    form->logic().set_status_line(text);
    EXPECT_EQ(form->status_line(), whole);
    wchar_t buffer[512] = {};
    SendMessageW(form->stbMain, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(buffer));
    const std::wstring shown = buffer;
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), L'\u2026');
    EXPECT_EQ(whole.substr(0, shown.size() - 1), shown.substr(0, shown.size() - 1));
    EXPECT_GT(shown.size(), 30u) << "cut much shorter than the bar";
    EXPECT_TRUE(text_fits(form->stbMain, shown));
    EXPECT_EQ(tip_text(tooltip, hwnd, form->stbMain), whole);

    form->logic().set_status_line("COM1 closed.");
    SendMessageW(form->stbMain, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(buffer));
    EXPECT_EQ(std::wstring(buffer), L"COM1 closed.");
    EXPECT_EQ(tip_text(tooltip, hwnd, form->stbMain), L"");
    RECT after{};
    GetWindowRect(hwnd, &after);
    EXPECT_TRUE(EqualRect(&before, &after));
  }
}

TEST_F(WinWindowTest, ARefusedSettingShowsWindowsOwnReasonAsItsWords) {
  const auto form = make_form();
  // "Clock could not be set: " and, in UTF-8, the start of Japanese Windows' reason.
  form->logic().set_status_line("Clock could not be set: \xe3\x82\xaf\xe3\x83\xa9\xe3\x82\xa4");
  EXPECT_EQ(form->status_line(), L"Clock could not be set: \u30af\u30e9\u30a4");
}

TEST_F(WinWindowTest, ConnectOnAPortThatIsNotThereLeavesTheWindowIdle) {
  const auto form = make_form();
  form->logic().ports().set_override("COM1", R"(\\.\COM250)");
  SendMessageW(form->Handle(), WM_COMMAND, MAKEWPARAM(ids::btnConnect, BN_CLICKED),
               reinterpret_cast<LPARAM>(form->btnConnect));
  // With Windows' reason, as --log gives it.
  EXPECT_TRUE(form->status_line().starts_with(L"COM1 could not open. "))
      << form->status_line().size();
  EXPECT_GT(form->status_line().size(), std::wstring(L"COM1 could not open. ").size());
  EXPECT_TRUE(IsWindowEnabled(form->btnConnect));
  EXPECT_FALSE(form->timTimerAdjust.Enabled());
}

TEST_F(WinWindowTest, ClosingWritesTheChoicesAndANewWindowReadsThemBack) {
  {
    const auto form = make_form();
    SendMessageW(form->cboCommPort, CB_SETCURSEL, 5, 0);
    SetWindowTextW(form->edtFrequency, L"250");
    SetWindowTextW(form->edtOffset, L"-30");
    SendMessageW(form->Handle(), WM_CLOSE, 0, 0);
    EXPECT_EQ(form->Handle(), nullptr);  // destroyed
    MSG msg;
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));  // the loop ends
  }
  const std::string written = read_file(settings_);
  EXPECT_NE(written.find("COMMPORT=5"), std::string::npos) << written;
  EXPECT_NE(written.find("FREQUENCY=250"), std::string::npos) << written;
  EXPECT_NE(written.find("OFFSET=-30"), std::string::npos) << written;
  const auto again = make_form();
  EXPECT_EQ(SendMessageW(again->cboCommPort, CB_GETCURSEL, 0, 0), 5);
  EXPECT_EQ(text_of(again->edtFrequency), L"250");
  EXPECT_EQ(text_of(again->edtOffset), L"-30");
}

TEST_F(WinWindowTest, TheEndOfTheSessionWritesTheSettingsWithoutAsking) {
  const auto form = make_form();
  SetWindowTextW(form->edtOffset, L"-7");
  EXPECT_EQ(SendMessageW(form->Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  EXPECT_FALSE(std::filesystem::exists(settings_));  // only asked so far
  SendMessageW(form->Handle(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_NE(read_file(settings_).find("OFFSET=-7"), std::string::npos);
  EXPECT_EQ(form->Handle(), nullptr);
}

}  // namespace
}  // namespace kalvor
