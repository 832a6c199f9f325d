#pragma once
// Dots per inch and the fonts that follow them. The program is aware of each monitor's scale
// (PerMonitorV2 in its manifest): every position and font size of the form is given at 96 dpi
// and scaled to the DPI of the window's monitor. Functions that older Windows lacks are looked
// up at run time; without them the screen's DPI counts.
#include <windows.h>

#include <string>
#include <vector>

namespace kalvor {

inline constexpr UINT kFormDpi = 96;  // the DPI the form's sizes are given at

UINT dpi_for_window(HWND window);        // 96 = 100 %
UINT dpi_for_point(POINT screen_point);  // of the monitor that holds the point
int scaled(int value_at_96, UINT dpi);   // rounded to the nearest pixel

// The window rectangle for the client rectangle `client` at `dpi`.
RECT window_rect_for_client(RECT client, DWORD style, DWORD ex_style, UINT dpi);

// The system's fonts (message box text, status bar) at `dpi`.
NONCLIENTMETRICSW nonclient_metrics(UINT dpi);

// Whether a font family of this name is installed (EnumFontFamiliesExW).
bool font_family_installed(const wchar_t* face, BYTE charset);

// A text and the width (px at the window's DPI) the form gives it.
struct Caption {
  std::wstring text;
  int width;
};

// `font` as it is when every caption fits its width: the same font when they do, else a
// narrower one (lfWidth), never a wider one. The face and its height stay as they are.
HFONT fitted_font(LOGFONTW font, const std::vector<Caption>& captions);

}  // namespace kalvor
