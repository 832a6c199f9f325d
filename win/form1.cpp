// TForm1 on Win32; see form1.h.
#include "win/form1.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "adjust/status_texts.h"
#include "form/form_layout.h"
#include "form/port_texts.h"
#include "platform/port_facts.h"
#include "platform/text_windows.h"
#include "win/console.h"
#include "win/dpi.h"

namespace kalvor {
namespace {

using form_layout::Control;
using form_layout::form_of;
using form_layout::kClientHeight;
using form_layout::kClientWidth;
using form_layout::kFormLeft;
using form_layout::kFormTop;
constexpr int kDropDownItems = 8;     // items the dropped port list shows at once
constexpr UINT kModalPollMs = 10;     // how often the port is polled while a modal loop runs
constexpr int kStatusTextInset = 12;  // px at 96 dpi the status bar's text keeps from its edges
// The name English Windows gives the form's typeface, after its own (form_layout::kFormFace).
constexpr const wchar_t* kFormFaceEnglish = L"MS PGothic";
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT;
constexpr UINT kDpiChanged = 0x02E0;  // WM_DPICHANGED

// Each control of the form (form/form_layout.h) and the window's handle of it.
struct Place {
  Control control;
  HWND TForm1::*handle;
};

const Place kPlaces[] = {
    {Control::stbMain, &TForm1::stbMain},
    {Control::Panel1, &TForm1::Panel1},
    {Control::lblCommPort, &TForm1::lblCommPort},
    {Control::lblFrequency, &TForm1::lblFrequency},
    {Control::lblDateTime, &TForm1::lblDateTime},
    {Control::cboCommPort, &TForm1::cboCommPort},
    {Control::btnConnect, &TForm1::btnConnect},
    {Control::edtFrequency, &TForm1::edtFrequency},
    {Control::btnDisconnect, &TForm1::btnDisconnect},
    {Control::lblGPSTime, &TForm1::lblGPSTime},
    {Control::Label1, &TForm1::Label1},
    {Control::edtOffset, &TForm1::edtOffset},
};

// A colour of the form (0xRRGGBB) as GDI takes it.
COLORREF colour(std::uint32_t rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// A control's first text.
std::wstring text_of(Control control) { return wide_from_utf8(form_of(control).text); }

// Receiver texts are 8-bit: each byte is one character (Latin-1 to UTF-16).
std::wstring from_latin1(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  std::transform(text.begin(), text.end(), wide.begin(),
                 [](char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); });
  return wide;
}

// A status-line text as shown: the program's own texts and receiver bytes each byte as one
// character; a refused setting's reason is Windows' own message in the user's language
// (UTF-8, platform/text_windows.h), shown as the words it is.
std::wstring status_shown_as(const std::string& text) {
  if (text.starts_with(texts::kClockNotSet)) return wide_from_utf8(text);
  return from_latin1(text);
}

std::wstring window_text(HWND control) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The clipboard's text; "" when it holds none.
std::wstring clipboard_text(HWND owner) {
  std::wstring text;
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(owner)) return text;
  if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// The characters the edit control takes as its commands: Ctrl+A (select all, on the key press
// in newer controls), Ctrl+C, Ctrl+V, Ctrl+X and Ctrl+Z.
bool is_edit_command(wchar_t key) {
  return key == 0x01 || key == 0x03 || key == 0x16 || key == 0x18 || key == 0x1A;
}

// The label texts of the form and the widths it gives them, for fitting a stand-in face.
std::vector<Caption> label_captions(UINT dpi) {
  std::vector<Caption> captions;
  for (const form_layout::ControlForm& form : form_layout::kControls) {
    if (form.label) captions.push_back({wide_from_utf8(form.text), scaled(form.width, dpi)});
  }
  return captions;
}

// Every caption the time display can show, each at the display's width.
std::vector<Caption> display_captions(UINT dpi) {
  const int width = scaled(form_of(Control::lblDateTime).width, dpi);
  std::vector<Caption> captions;
  for (const std::string& text : form_layout::time_display_captions()) {
    captions.push_back({from_latin1(text), width});
  }
  return captions;
}

// The form's font at `pixels` (at 96 dpi): MS PGothic where Windows has it, else the face of
// the system's message font.
LOGFONTW form_font(int pixels, UINT dpi) {
  LOGFONTW font{};
  static const wchar_t* const form_face = [] {
    static const std::wstring own = wide_from_utf8(form_layout::kFormFace);
    for (const wchar_t* face : {own.c_str(), kFormFaceEnglish}) {
      if (font_family_installed(face, SHIFTJIS_CHARSET)) return face;
    }
    return static_cast<const wchar_t*>(nullptr);
  }();
  if (form_face != nullptr) {
    lstrcpynW(font.lfFaceName, form_face, LF_FACESIZE);
    font.lfCharSet = SHIFTJIS_CHARSET;
  } else {
    const NONCLIENTMETRICSW metrics = nonclient_metrics(dpi);
    lstrcpynW(font.lfFaceName, metrics.lfMessageFont.lfFaceName, LF_FACESIZE);
    font.lfCharSet = metrics.lfMessageFont.lfCharSet;
  }
  font.lfHeight = -scaled(pixels, dpi);
  font.lfWeight = FW_NORMAL;
  return font;
}

// `text` as it fits `width` px in `font` on `control`: whole when it does, else cut at its end
// and ended with "…".
std::wstring elided(HWND control, HFONT font, const std::wstring& text, int width) {
  const HDC dc = GetDC(control);
  const HGDIOBJ old = SelectObject(dc, font);
  SIZE whole{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &whole);
  std::wstring shown = text;
  if (whole.cx > width) {
    constexpr wchar_t kEllipsis[] = L"\u2026";
    SIZE ellipsis{};
    GetTextExtentPoint32W(dc, kEllipsis, 1, &ellipsis);
    int fit = 0;
    SIZE ignored{};
    GetTextExtentExPointW(dc, text.c_str(), static_cast<int>(text.size()),
                          std::max(0, width - static_cast<int>(ellipsis.cx)), &fit, nullptr,
                          &ignored);
    auto kept = static_cast<std::size_t>(std::clamp(fit, 0, static_cast<int>(text.size())));
    if (kept > 0 && IS_HIGH_SURROGATE(text[kept - 1])) --kept;  // never half a character
    shown = text.substr(0, kept) + kEllipsis;
  }
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return shown;
}

int line_height(HFONT font) {
  const HDC screen = GetDC(nullptr);
  const HGDIOBJ old = SelectObject(screen, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(screen, &metrics);
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  return metrics.tmHeight;
}

}  // namespace

TForm1::TForm1(TimeSink& sink, std::filesystem::path settings_file)
    : logic_(*this, link_, bound_timer_, sink, std::move(settings_file)) {
  link_.deliver_to(&logic_.controller());
  bound_timer_.deliver_to(&logic_.controller());
  observers_.set_own(this);
  logic_.set_observer(&observers_);
  timTimerAdjust.set_handler([this] { run_handler([this] { timTimerAdjustTimer(); }); });
  logic_.history().set_listener([this] { history_changed(); });
}

TForm1::~TForm1() {
  logic_.history().set_listener(nullptr);
  logic_.controller().abort();
  logic_.set_observer(nullptr);
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  for (HFONT font : {window_font_, display_font_, status_font_}) {
    if (font != nullptr) DeleteObject(font);
  }
}

bool TForm1::Create(HINSTANCE instance) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  if (!GetClassInfoExW(instance, kFormClassName, &window_class)) {
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = WindowProc;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    window_class.hIconSm = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                   GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kFormClassName;
    if (RegisterClassExW(&window_class) == 0) return false;
  }
  const UINT dpi = dpi_for_point({kFormLeft, kFormTop});
  const RECT frame = window_rect_for_client(
      {0, 0, scaled(kClientWidth, dpi), scaled(kClientHeight, dpi)}, kFormStyle, kFormExStyle, dpi);
  hwnd_ = CreateWindowExW(kFormExStyle, kFormClassName, kApplicationTitle, kFormStyle, kFormLeft,
                          kFormTop, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                          nullptr, instance, this);
  if (hwnd_ == nullptr) return false;
  focus_ = cboCommPort;  // the first control of the tab order
  place_on_screen();
  run_handler([this] { FormCreate(); });
  return true;
}

void TForm1::Show(int show_command) {
  ShowWindow(hwnd_, show_command);
  UpdateWindow(hwnd_);
}

// ---------------------------------------------------------------------------------------------
// The window procedure.

LRESULT CALLBACK TForm1::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  TForm1* form = nullptr;
  if (message == WM_NCCREATE) {
    form = static_cast<TForm1*>(reinterpret_cast<LPCREATESTRUCTW>(lParam)->lpCreateParams);
    form->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  } else {
    form = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (form == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return form->HandleMessage(message, wParam, lParam);
}

LRESULT TForm1::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  const HWND hwnd = hwnd_;
  POINT at{};
  if (const TrayRequest request = tray_.on_message(message, wParam, lParam, at);
      request != TrayRequest::None) {
    OnTrayRequest(request, at);
    return 0;
  }
  static const UINT show_message = RegisterWindowMessageW(kShowMessage);
  if (message == show_message && show_message != 0) {
    ShowFromTray();
    return 0;
  }
  switch (message) {
    HANDLE_MSG(hwnd, WM_CREATE, OnCreate);
    HANDLE_MSG(hwnd, WM_DESTROY, OnDestroy);
    HANDLE_MSG(hwnd, WM_CLOSE, OnClose);
    HANDLE_MSG(hwnd, WM_COMMAND, OnCommand);
    HANDLE_MSG(hwnd, WM_TIMER, OnTimer);
    HANDLE_MSG(hwnd, WM_ACTIVATE, OnActivate);
    HANDLE_MSG(hwnd, WM_SETFOCUS, OnSetFocus);
    HANDLE_MSG(hwnd, WM_CTLCOLORSTATIC, OnCtlColorStatic);
    HANDLE_MSG(hwnd, WM_DRAWITEM, OnDrawItem);
    HANDLE_MSG(hwnd, WM_NOTIFY, OnNotify);
    HANDLE_MSG(hwnd, WM_QUERYENDSESSION, OnQueryEndSession);
    HANDLE_MSG(hwnd, WM_ENDSESSION, OnEndSession);
    case kDpiChanged:
      OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE && OnUserClose()) return 0;
      break;
    case WM_ENTERSIZEMOVE:
    case WM_ENTERMENULOOP:
      begin_modal();
      break;
    case WM_EXITSIZEMOVE:
    case WM_EXITMENULOOP:
      end_modal();
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

BOOL TForm1::OnCreate(HWND hwnd, LPCREATESTRUCT) {
  dpi_ = dpi_for_window(hwnd);
  create_controls();
  make_fonts();
  place_controls();
  create_tooltips();
  timTimerAdjust.attach(hwnd, ids::timTimerAdjust);
  bound_timer_.attach(hwnd, ids::tmrCycleBound);
  search_channels_.attach(hwnd);
  // A second start that is not elevated may still ask a first one that is to show itself.
  ChangeWindowMessageFilterEx(hwnd, RegisterWindowMessageW(kShowMessage), MSGFLT_ALLOW, nullptr);
  tray_.add(hwnd);
  show_tray_state();
  return TRUE;
}

void TForm1::OnDestroy(HWND hwnd) {
  logic_.stop_receiver_search();
  logic_.controller().abort();
  timTimerAdjust.attach(nullptr, 0);
  bound_timer_.attach(nullptr, 0);
  KillTimer(hwnd, ids::tmrModalPoll);
  tray_.remove();
  history_window_.Close();
  PostQuitMessage(0);
}

// WM_CLOSE alone, as another program asks (the installer, taskkill) or --exit-after: a close.
void TForm1::OnClose(HWND) { Quit(); }

// The user's close (the close box, Alt+F4, Close in the system or taskbar menu): with
// CLOSETOTRAY=1 while connected, with the icon there, the settings are written as a close
// writes them and the window hides while the cycles go on; else (and when the write fails,
// which the box says) the close goes on as WM_CLOSE.
bool TForm1::OnUserClose() {
  if (!logic_.close_to_tray() || !connected() || !tray_.added()) return false;
  if (run_handler([this] { logic_.FormHideQuery(); })) ShowWindow(hwnd_, SW_HIDE);
  return true;  // hidden, or the box said why and the next close quits
}

void TForm1::Quit() {
  const HWND hwnd = hwnd_;
  bool can_close = true;
  const bool written = run_handler([&] { FormCloseQuery(can_close); });
  if (written && can_close) DestroyWindow(hwnd);
}

void TForm1::OnCommand(HWND, int id, HWND, UINT code) {
  switch (id) {
    case ids::btnConnect:
      if (code == BN_CLICKED) run_handler([this] { btnConnectClick(); });
      break;
    case ids::btnDisconnect:
      if (code == BN_CLICKED) run_handler([this] { btnDisconnectClick(); });
      break;
    case ids::btnHistory:
      if (code == BN_CLICKED) ShowHistory();
      break;
    case ids::cboCommPort:
      // Asking the system about its ports takes a while: done when the list opens.
      if (code == CBN_DROPDOWN) fill_port_tooltips();
      if (code == CBN_CLOSEUP) hot_item_ = -1;
      break;
    // The icon's menu: Connect and Disconnect as the buttons would (when they may be pressed).
    case tray_commands::kConnect:
      if (IsWindowEnabled(btnConnect)) run_handler([this] { btnConnectClick(); });
      if (IsWindowEnabled(btnDisconnect)) move_focus(btnDisconnect);
      break;
    case tray_commands::kDisconnect:
      if (IsWindowEnabled(btnDisconnect)) run_handler([this] { btnDisconnectClick(); });
      break;
    case tray_commands::kHistory:
      ShowHistory();
      break;
    case tray_commands::kQuit:
      Quit();
      break;
    default:
      break;  // IDOK and IDCANCEL from the dialog keys (Enter, Esc) do nothing
  }
}

void TForm1::OnTrayRequest(TrayRequest request, POINT at) {
  if (request == TrayRequest::Open) {
    ShowFromTray();
    return;
  }
  begin_modal();  // the menu's loop: the port is still read
  const int command = tray_.track_menu(at, connected());
  end_modal();
  if (command != 0) PostMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(command, 0), 0);
}

// The state and the last correction from the history; the status line as the bar shows it.
void TForm1::show_tray_state() {
  const History& history = logic_.history();
  std::wstring tip = wide_from_utf8(history.tooltip(""));
  if (!status_shown_.empty()) tip += L"\n" + status_shown_;
  tray_.show(history.state(), tip);
}

void TForm1::history_changed() {
  show_tray_state();
  history_window_.changed();
}

void TForm1::ShowHistory() {
  run_handler([this] {
    if (!history_window_.Show()) throw std::runtime_error(system_error_text(GetLastError()));
  });
}

void TForm1::ShowFromTray() {
  if (hwnd_ == nullptr) return;
  ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(hwnd_);
}

bool TForm1::connected() const { return IsWindowEnabled(btnDisconnect) != FALSE; }

void TForm1::OnTimer(HWND, UINT id) {
  if (search_channels_.on_wm_timer(id)) return;
  if (id == ids::tmrModalPoll) {
    link_.poll();
    return;
  }
  if (timTimerAdjust.on_wm_timer(id)) return;
  bound_timer_.on_wm_timer(id);
}

// The focus comes back to the control that had it when the form was last active.
void TForm1::OnActivate(HWND, UINT state, HWND, BOOL minimized) {
  if (state == WA_INACTIVE) {
    const HWND focused = GetFocus();
    if (focused != nullptr && IsChild(hwnd_, focused)) focus_ = focused;
  } else if (!minimized) {
    OnSetFocus(hwnd_, nullptr);
  }
}

void TForm1::OnSetFocus(HWND, HWND) {
  HWND target = focus_;
  if (target == nullptr || !IsWindowEnabled(target))
    target = GetNextDlgTabItem(hwnd_, nullptr, FALSE);
  if (target != nullptr) SetFocus(target);
}

HBRUSH TForm1::OnCtlColorStatic(HWND, HDC dc, HWND control, int) {
  if (control == lblDateTime) {
    SetTextColor(dc, colour(form_layout::kDisplayText));
    SetBkColor(dc, colour(form_layout::kDisplayBackground));
    return static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  }
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  return GetSysColorBrush(COLOR_BTNFACE);
}

// Panel1: the button face with a raised bevel of one pixel.
void TForm1::OnDrawItem(HWND, const DRAWITEMSTRUCT* item) {
  if (item->hwndItem != Panel1) return;
  RECT area = item->rcItem;
  FillRect(item->hDC, &area, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(item->hDC, &area, BDR_RAISEDINNER, BF_RECT);
}

LRESULT TForm1::OnNotify(HWND, int, NMHDR* header) {
  if (header->code != TTN_GETDISPINFOW || header->hwndFrom != tooltip_) return 0;
  auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
  const auto tool = reinterpret_cast<HWND>(header->idFrom);
  int index = -1;
  if (tool == port_list_box_) {
    index = hot_item_;
  } else if (tool == cboCommPort) {
    index = port_index();
  }
  tip_text_ = index >= 0 ? port_tooltip(index) : std::wstring();
  info->lpszText = tip_text_.data();
  return 0;
}

// Logoff or shutdown: never refused, never held up by a box.
BOOL TForm1::OnQueryEndSession(HWND) { return TRUE; }

void TForm1::OnEndSession(HWND hwnd, BOOL ending) {
  if (!ending || ending_session_) return;
  ending_session_ = true;
  try {
    bool can_close = true;
    FormCloseQuery(can_close);
  } catch (const std::exception& error) {
    standard_error() << "kalvor: " << error.what() << '\n' << std::flush;
  }
  DestroyWindow(hwnd);
}

void TForm1::OnDpiChanged(UINT dpi, const RECT& suggested) {
  dpi_ = dpi;
  make_fonts();
  place_controls();
  show_status_line();  // another font and width: cut anew
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

// ---------------------------------------------------------------------------------------------
// The controls.

void TForm1::create_controls() {
  const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd_, GWLP_HINSTANCE));
  const auto make = [&](DWORD ex_style, const wchar_t* window_class, const wchar_t* text,
                        DWORD style, int id) {
    return CreateWindowExW(ex_style, window_class, text,
                           WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, 0, 0, 0, 0, hwnd_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  };
  // A new child goes below its older siblings: the tab order is the order made here, and
  // Panel1, made after every control it holds, lies beneath them.
  cboCommPort =
      make(0, WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, ids::cboCommPort);
  btnConnect = make(0, WC_BUTTONW, text_of(Control::btnConnect).c_str(), WS_TABSTOP | BS_PUSHBUTTON,
                    ids::btnConnect);
  edtFrequency = make(WS_EX_CLIENTEDGE, WC_EDITW, text_of(Control::edtFrequency).c_str(),
                      WS_TABSTOP | ES_AUTOHSCROLL, ids::edtFrequency);
  btnDisconnect = make(0, WC_BUTTONW, text_of(Control::btnDisconnect).c_str(),
                       WS_TABSTOP | BS_PUSHBUTTON, ids::btnDisconnect);
  edtOffset = make(WS_EX_CLIENTEDGE, WC_EDITW, text_of(Control::edtOffset).c_str(),
                   WS_TABSTOP | ES_AUTOHSCROLL, ids::edtOffset);
  btnHistory = make(0, WC_BUTTONW, wide_from_utf8(form_layout::kHistoryButton.text).c_str(),
                    WS_TABSTOP | BS_PUSHBUTTON, ids::btnHistory);
  constexpr DWORD kLabel = SS_LEFTNOWORDWRAP | SS_NOPREFIX;
  lblCommPort =
      make(0, WC_STATICW, text_of(Control::lblCommPort).c_str(), kLabel, ids::lblCommPort);
  lblFrequency =
      make(0, WC_STATICW, text_of(Control::lblFrequency).c_str(), kLabel, ids::lblFrequency);
  Label1 = make(0, WC_STATICW, text_of(Control::Label1).c_str(), kLabel, ids::Label1);
  lblGPSTime = make(0, WC_STATICW, text_of(Control::lblGPSTime).c_str(), kLabel, ids::lblGPSTime);
  display_shown_ = from_latin1(form_of(Control::lblDateTime).text);
  lblDateTime = make(0, WC_STATICW, display_shown_.c_str(), kLabel, ids::lblDateTime);
  Panel1 = make(0, WC_STATICW, L"", SS_OWNERDRAW, ids::Panel1);
  stbMain = make(0, STATUSCLASSNAMEW, L"", CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER,
                 ids::stbMain);
  SendMessageW(stbMain, SB_SIMPLE, TRUE, 0);

  SetWindowSubclass(edtFrequency, FieldProc, ids::edtFrequency, reinterpret_cast<DWORD_PTR>(this));
  SetWindowSubclass(edtOffset, FieldProc, ids::edtOffset, reinterpret_cast<DWORD_PTR>(this));
  // Input methods would bypass the key filters: these fields take digits typed one by one.
  for (HWND field : {edtFrequency, edtOffset}) ImmAssociateContextEx(field, nullptr, 0);
}

// Tooltips of the port list: the selected port's device, and each item's while it is open.
void TForm1::create_tooltips() {
  tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                             WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, nullptr, nullptr);
  if (tooltip_ == nullptr) return;
  SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, scaled(400, dpi_));
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  if (GetComboBoxInfo(cboCommPort, &info)) port_list_box_ = info.hwndList;
  for (HWND tool : {cboCommPort, port_list_box_}) {
    if (tool == nullptr) continue;
    TOOLINFOW tip{};
    tip.cbSize = sizeof tip;
    tip.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tip.hwnd = hwnd_;
    tip.uId = reinterpret_cast<UINT_PTR>(tool);
    tip.lpszText = LPSTR_TEXTCALLBACKW;
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tip));
  }
  if (port_list_box_ != nullptr) {
    SetWindowSubclass(port_list_box_, PortListProc, ids::cboCommPort,
                      reinterpret_cast<DWORD_PTR>(this));
  }
  // The status line's: the whole text while the bar shows it cut short, else none.
  TOOLINFOW tip{};
  tip.cbSize = sizeof tip;
  tip.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tip.hwnd = hwnd_;
  tip.uId = reinterpret_cast<UINT_PTR>(stbMain);
  tip.lpszText = status_tip_.data();
  SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tip));
}

void TForm1::make_fonts() {
  for (HFONT font : {window_font_, display_font_, status_font_}) {
    if (font != nullptr) DeleteObject(font);
  }
  window_font_ = fitted_font(form_font(form_layout::kWindowFontPixels, dpi_), label_captions(dpi_));
  display_font_ =
      fitted_font(form_font(form_layout::kDisplayFontPixels, dpi_), display_captions(dpi_));
  const NONCLIENTMETRICSW metrics = nonclient_metrics(dpi_);
  status_font_ = CreateFontIndirectW(&metrics.lfStatusFont);
  for (HWND control : {lblCommPort, lblFrequency, Label1, lblGPSTime, cboCommPort, btnConnect,
                       edtFrequency, btnDisconnect, edtOffset, btnHistory}) {
    SetWindowFont(control, window_font_, TRUE);
  }
  SetWindowFont(lblDateTime, display_font_, TRUE);
  SetWindowFont(stbMain, status_font_, TRUE);
  if (tooltip_ != nullptr) SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, scaled(400, dpi_));
}

void TForm1::place_controls() {
  const int line = line_height(window_font_);
  for (const Place& place : kPlaces) {
    const HWND control = this->*place.handle;
    const form_layout::ControlForm& form = form_of(place.control);
    int top = scaled(form.top, dpi_);
    int height = scaled(form.height, dpi_);
    if (form.label) {
      // A stand-in face may need more than the form's 12 px for a line: the label grows
      // upwards, so its text keeps its baseline and its descenders.
      const int label_line = std::max(height, line);
      top += height - label_line;
      height = label_line;
    }
    if (control == cboCommPort) {
      // The height of a drop-down list is that of its list when dropped; the closed field
      // is made as high as the form has it.
      const int field = scaled(form.height, dpi_);
      SendMessageW(control, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), std::max(1, field - 6));
      const int item = static_cast<int>(SendMessageW(control, CB_GETITEMHEIGHT, 0, 0));
      height = field + kDropDownItems * std::max(item, 1) + 2;
    }
    MoveWindow(control, scaled(form.left, dpi_), top, scaled(form.width, dpi_), height, TRUE);
  }
  SendMessageW(cboCommPort, CB_SETMINVISIBLE, kDropDownItems, 0);
  const form_layout::ExtraControl& history = form_layout::kHistoryButton;
  MoveWindow(btnHistory, scaled(history.left, dpi_), scaled(history.top, dpi_),
             scaled(history.width, dpi_), scaled(history.height, dpi_), TRUE);
}

// At left 200, top 111 on the screen, moved back only as far as needed for the whole window
// to be on the monitor's work area (a large scale factor on a small screen).
void TForm1::place_on_screen() {
  dpi_ = dpi_for_window(hwnd_);
  const RECT frame =
      window_rect_for_client({0, 0, scaled(kClientWidth, dpi_), scaled(kClientHeight, dpi_)},
                             kFormStyle, kFormExStyle, dpi_);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  int left = kFormLeft;
  int top = kFormTop;
  if (GetMonitorInfoW(MonitorFromPoint({kFormLeft, kFormTop}, MONITOR_DEFAULTTONEAREST),
                      &monitor)) {
    const RECT& work = monitor.rcWork;
    left =
        std::clamp(left, static_cast<int>(work.left), std::max<int>(work.left, work.right - width));
    top =
        std::clamp(top, static_cast<int>(work.top), std::max<int>(work.top, work.bottom - height));
  }
  SetWindowPos(hwnd_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm1::move_focus(HWND control) {
  focus_ = control;
  if (GetActiveWindow() == hwnd_) SetFocus(control);
}

void TForm1::begin_modal() {
  if (modal_depth_++ == 0) SetTimer(hwnd_, ids::tmrModalPoll, kModalPollMs, nullptr);
}

void TForm1::end_modal() {
  if (modal_depth_ > 0 && --modal_depth_ == 0) KillTimer(hwnd_, ids::tmrModalPoll);
}

bool TForm1::run_handler(const std::function<void()>& handler) {
  std::wstring message;
  try {
    handler();
    return true;
  } catch (const std::exception& error) {
    message = wide_from_utf8(error.what());
  } catch (...) {
    message = wide_from_utf8(texts::kErrorOccured);
  }
  begin_modal();
  MessageBoxW(hwnd_, message.c_str(), kApplicationTitle, MB_ICONERROR | MB_OK);
  end_modal();
  return false;
}

// The interval and offset fields: a swallowed character never reaches the edit control.
LRESULT CALLBACK TForm1::FieldProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                   UINT_PTR id, DWORD_PTR form_data) {
  auto* form = reinterpret_cast<TForm1*>(form_data);
  if (message == WM_PASTE) {
    form->paste_into(hwnd, id);
    return 0;
  }
  if (message == WM_KEYDOWN && wParam == VK_INSERT && GetKeyState(VK_SHIFT) < 0 &&
      GetKeyState(VK_CONTROL) >= 0) {
    SendMessageW(hwnd, WM_PASTE, 0, 0);  // some edit controls paste Shift+Insert directly
    return 0;
  }
  if (message == WM_CHAR && is_edit_command(static_cast<wchar_t>(wParam))) {
    return DefSubclassProc(hwnd, message, wParam, lParam);
  }
  if (message == WM_CHAR) {
    auto key = static_cast<wchar_t>(wParam);
    if (id == ids::edtFrequency) {
      form->edtFrequencyKeyPress(key);
    } else {
      form->edtOffsetKeyPress(key);
    }
    if (key == 0) return 0;
    wParam = key;
  } else if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(hwnd, FieldProc, id);
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

// The dropped port list: the tooltip follows the item under the mouse.
LRESULT CALLBACK TForm1::PortListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR id, DWORD_PTR form_data) {
  auto* form = reinterpret_cast<TForm1*>(form_data);
  if (message == WM_MOUSEMOVE) {
    const LRESULT hit = SendMessageW(hwnd, LB_ITEMFROMPOINT, 0, lParam);
    const int item = HIWORD(hit) == 0 ? LOWORD(hit) : -1;
    if (item != form->hot_item_) {
      form->hot_item_ = item;
      if (form->tooltip_ != nullptr) SendMessageW(form->tooltip_, TTM_UPDATE, 0, 0);
    }
  } else if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(hwnd, PortListProc, id);
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

void TForm1::paste_into(HWND field, UINT_PTR id) {
  const std::wstring text = clipboard_text(hwnd_);
  const std::u16string kept =
      FormLogic::pasted_text(std::u16string(text.begin(), text.end()), [this, id](char32_t c) {
        auto key = static_cast<wchar_t>(c);
        if (id == ids::edtFrequency) {
          edtFrequencyKeyPress(key);
        } else {
          edtOffsetKeyPress(key);
        }
        return key != 0;
      });
  const std::wstring shown(kept.begin(), kept.end());
  SendMessageW(field, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(shown.c_str()));
}

bool TForm1::SearchForReceiver(std::function<std::vector<SerialDevice>()> present) {
  return logic_.search_for_receiver(present, search_channels_.maker());
}

void TForm1::fill_port_tooltips() {
  const int count = static_cast<int>(SendMessageW(cboCommPort, CB_GETCOUNT, 0, 0));
  port_tips_.assign(static_cast<std::size_t>(std::max(count, 0)), std::wstring());
  for (int index = 0; index < count; ++index) port_tips_[index] = port_tooltip(index);
}

std::wstring TForm1::port_tooltip(int index) const {
  if (index >= 0 && index < static_cast<int>(port_tips_.size()) && !port_tips_[index].empty() &&
      SendMessageW(cboCommPort, CB_GETDROPPEDSTATE, 0, 0)) {
    return port_tips_[index];
  }
  wchar_t name[32] = {};
  if (SendMessageW(cboCommPort, CB_GETLBTEXTLEN, index, 0) >= 32) return {};
  SendMessageW(cboCommPort, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(name));
  FormLogic& logic = const_cast<TForm1*>(this)->logic_;
  const std::string device = logic.ports().device_for(utf8_from_wide(name));
  const bool present = !device.empty() && serial_device_present(device);
  return wide_from_utf8(port_tooltip_text(device, present,
                                          present ? port_facts(device) : std::nullopt,
                                          logic.controller().known_speed(device)));
}

// ---------------------------------------------------------------------------------------------
// The handlers.

void TForm1::Scan() { logic_.Scan(); }

void TForm1::FormCreate() { logic_.FormCreate(); }

void TForm1::btnConnectClick() { logic_.btnConnectClick(); }

void TForm1::AutoConnect() {
  logic_.AutoConnect();
  // As after a click: the focus on the one command left, not in a field whose caret blinks.
  if (IsWindowEnabled(btnDisconnect)) move_focus(btnDisconnect);
}

void TForm1::btnDisconnectClick() { logic_.btnDisconnectClick(); }

void TForm1::timTimerAdjustTimer() { logic_.timTimerAdjustTimer(); }

void TForm1::edtFrequencyKeyPress(wchar_t& Key) {
  if (!FormLogic::edtFrequencyKeyPress(static_cast<char32_t>(Key))) Key = 0;
}

void TForm1::edtOffsetKeyPress(wchar_t& Key) {
  if (!FormLogic::edtOffsetKeyPress(static_cast<char32_t>(Key))) Key = 0;
}

void TForm1::FormCloseQuery(bool& CanClose) {
  static_cast<void>(CanClose);  // left as it came in: a close that the user asked for goes ahead
  logic_.FormCloseQuery();
}

// ---------------------------------------------------------------------------------------------
// The controls as the shared logic sees them.

void TForm1::set_port_items(const std::vector<std::string>& names) {
  SendMessageW(cboCommPort, CB_RESETCONTENT, 0, 0);
  for (const std::string& name : names) {
    SendMessageW(cboCommPort, CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(wide_from_utf8(name).c_str()));
  }
}

int TForm1::port_index() const {
  const LRESULT index = SendMessageW(cboCommPort, CB_GETCURSEL, 0, 0);
  return index == CB_ERR ? -1 : static_cast<int>(index);
}

void TForm1::set_port_index(int index) {
  const int count = static_cast<int>(SendMessageW(cboCommPort, CB_GETCOUNT, 0, 0));
  SendMessageW(cboCommPort, CB_SETCURSEL, index >= 0 && index < count ? index : -1, 0);
}

std::string TForm1::port_text() const {
  const int index = port_index();
  if (index < 0) return {};
  std::wstring text(
      static_cast<std::size_t>(SendMessageW(cboCommPort, CB_GETLBTEXTLEN, index, 0)) + 1, L'\0');
  const LRESULT length =
      SendMessageW(cboCommPort, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
  text.resize(length == CB_ERR ? 0 : static_cast<std::size_t>(length));
  return utf8_from_wide(text);
}

std::string TForm1::frequency_text() const { return utf8_from_wide(window_text(edtFrequency)); }

void TForm1::set_frequency_text(const std::string& text) {
  SetWindowTextW(edtFrequency, wide_from_utf8(text).c_str());
}

std::string TForm1::offset_text() const { return utf8_from_wide(window_text(edtOffset)); }

void TForm1::set_offset_text(const std::string& text) {
  SetWindowTextW(edtOffset, wide_from_utf8(text).c_str());
}

// A text that is already shown is not set again, so the same sentence every cycle repaints
// nothing.
void TForm1::set_status_text(const std::string& text) {
  std::wstring shown = status_shown_as(text);
  if (shown == status_shown_) return;
  status_shown_ = std::move(shown);
  show_status_line();
  show_tray_state();
}

// The status text as it fits the bar, ended with "…" when it does not; the bar's tooltip then
// holds the whole text.
void TForm1::show_status_line() {
  if (stbMain == nullptr) return;
  RECT bar{};
  GetClientRect(stbMain, &bar);
  int borders[3] = {};  // horizontal, vertical, between parts
  SendMessageW(stbMain, SB_GETBORDERS, 0, reinterpret_cast<LPARAM>(borders));
  // The bar draws its text a few pixels in from its border; a few more keep the end clear.
  const int width = bar.right - bar.left - 2 * borders[0] - scaled(kStatusTextInset, dpi_);
  const std::wstring fitted = elided(stbMain, status_font_, status_shown_, width);
  SendMessageW(stbMain, SB_SETTEXTW, SB_SIMPLEID | SBT_NOBORDERS | SBT_NOTABPARSING,
               reinterpret_cast<LPARAM>(fitted.c_str()));
  std::wstring tip = fitted == status_shown_ ? std::wstring() : status_shown_;
  if (tip == status_tip_ || tooltip_ == nullptr) return;
  status_tip_ = std::move(tip);
  TOOLINFOW info{};
  info.cbSize = sizeof info;
  info.hwnd = hwnd_;
  info.uId = reinterpret_cast<UINT_PTR>(stbMain);
  info.lpszText = status_tip_.data();
  SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
}

void TForm1::set_display_text(const std::string& text) {
  std::wstring shown = from_latin1(text);
  if (shown == display_shown_) return;
  display_shown_ = std::move(shown);
  SetWindowTextW(lblDateTime, display_shown_.c_str());
}

void TForm1::set_connected_controls(bool connected) {
  const HWND focused = GetFocus() != nullptr && IsChild(hwnd_, GetFocus()) ? GetFocus() : focus_;
  if (!connected) {
    EnableWindow(cboCommPort, TRUE);
    EnableWindow(edtFrequency, TRUE);
    EnableWindow(btnConnect, TRUE);
    // As the focus leaves a disabled control: to the next control that takes it.
    if (focused == btnDisconnect) {
      const HWND next = GetNextDlgTabItem(hwnd_, btnDisconnect, FALSE);
      if (next != nullptr && next != btnDisconnect) move_focus(next);
    }
    EnableWindow(btnDisconnect, FALSE);
    return;
  }
  EnableWindow(btnDisconnect, TRUE);
  // The focus goes to Disconnect, the one command left, rather than to the offset field,
  // whose blinking caret would wake the program up all the time it is connected.
  if (focused == cboCommPort || focused == edtFrequency || focused == btnConnect) {
    move_focus(btnDisconnect);
  }
  EnableWindow(cboCommPort, FALSE);
  EnableWindow(edtFrequency, FALSE);
  EnableWindow(btnConnect, FALSE);
}

void TForm1::set_timer_interval(std::uint32_t milliseconds) {
  timTimerAdjust.setInterval(milliseconds);
}

std::uint32_t TForm1::timer_interval() const { return timTimerAdjust.Interval(); }

void TForm1::set_timer_enabled(bool enabled) { timTimerAdjust.setEnabled(enabled); }

// ---------------------------------------------------------------------------------------------
// The window's own event: the end handler.

void TForm1::cycle_ended(CycleEnd how, const std::string&, const std::string&) {
  if (on_cycle_end_) on_cycle_end_(how);
}

}  // namespace kalvor
