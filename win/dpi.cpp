// DPI and fonts; see dpi.h.
#include "win/dpi.h"

#include <algorithm>

namespace kalvor {
namespace {

template <typename Function>
Function user32_function(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
                : nullptr;
}

UINT screen_dpi() {
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kFormDpi;
}

}  // namespace

UINT dpi_for_window(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get = user32_function<GetDpiForWindowFn>("GetDpiForWindow");
  if (get != nullptr && window != nullptr) {
    if (const UINT dpi = get(window); dpi > 0) return dpi;
  }
  return screen_dpi();
}

UINT dpi_for_point(POINT screen_point) {
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const auto get = [] {
    // From System32 only: never a shcore.dll from the program's or the current folder.
    const HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return shcore ? reinterpret_cast<GetDpiForMonitorFn>(
                        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                  : nullptr;
  }();
  if (get != nullptr) {
    UINT x = 0, y = 0;
    const HMONITOR monitor = MonitorFromPoint(screen_point, MONITOR_DEFAULTTOPRIMARY);
    if (SUCCEEDED(get(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && y > 0) return y;
  }
  return screen_dpi();
}

int scaled(int value_at_96, UINT dpi) {
  return MulDiv(value_at_96, static_cast<int>(dpi), kFormDpi);
}

RECT window_rect_for_client(RECT client, DWORD style, DWORD ex_style, UINT dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = user32_function<AdjustForDpiFn>("AdjustWindowRectExForDpi");
  RECT rect = client;
  if (adjust == nullptr || !adjust(&rect, style, FALSE, ex_style, dpi)) {
    rect = client;
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  }
  return rect;
}

NONCLIENTMETRICSW nonclient_metrics(UINT dpi) {
  using ForDpiFn = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);
  static const auto for_dpi = user32_function<ForDpiFn>("SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (for_dpi != nullptr && for_dpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
    return metrics;
  }
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  // Given at the screen's DPI: brought to `dpi`.
  const UINT from = screen_dpi();
  for (LOGFONTW* font : {&metrics.lfMessageFont, &metrics.lfStatusFont}) {
    font->lfHeight = MulDiv(font->lfHeight, static_cast<int>(dpi), static_cast<int>(from));
  }
  return metrics;
}

bool font_family_installed(const wchar_t* face, BYTE charset) {
  LOGFONTW wanted{};
  wanted.lfCharSet = charset;
  lstrcpynW(wanted.lfFaceName, face, LF_FACESIZE);
  bool found = false;
  const HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(
      screen, &wanted,
      [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) -> int {
        *reinterpret_cast<bool*>(found) = true;
        return 0;
      },
      reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

HFONT fitted_font(LOGFONTW font, const std::vector<Caption>& captions) {
  const HDC screen = GetDC(nullptr);
  const auto fits = [&](HFONT candidate) {
    const HGDIOBJ old = SelectObject(screen, candidate);
    bool all = true;
    for (const Caption& caption : captions) {
      SIZE extent{};
      GetTextExtentPoint32W(screen, caption.text.c_str(), static_cast<int>(caption.text.size()),
                            &extent);
      all = all && extent.cx <= caption.width;
    }
    SelectObject(screen, old);
    return all;
  };
  HFONT result = CreateFontIndirectW(&font);
  if (!fits(result)) {
    // Narrowed a step at a time from the face's own average width, down to half of it.
    TEXTMETRICW metrics{};
    const HGDIOBJ old = SelectObject(screen, result);
    GetTextMetricsW(screen, &metrics);
    SelectObject(screen, old);
    for (int width = metrics.tmAveCharWidth - 1; width >= std::max(1L, metrics.tmAveCharWidth / 2);
         --width) {
      font.lfWidth = width;
      const HFONT narrower = CreateFontIndirectW(&font);
      DeleteObject(result);
      result = narrower;
      if (fits(result)) break;
    }
  }
  ReleaseDC(nullptr, screen);
  return result;
}

}  // namespace kalvor
