// The history window; see history_window.h.
#include "win/history_window.h"

#include <windowsx.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/text_windows.h"
#include "win/dpi.h"

namespace kalvor {
namespace {

namespace chr = std::chrono;
namespace colours = history_colours;

// The layout at 96 dpi.
constexpr int kClientWidth = 760, kClientHeight = 600;  // the window's first size
// The least client size, turned into a window size under WM_GETMINMAXINFO. At a height of 360 the
// fixed rows take 232, so each plot gets (360 - 232) / 2 = 64 px, just above kMinPlot; raising a
// row height means checking this sum again.
constexpr int kMinWidth = 420, kMinHeight = 360;
constexpr int kLeft = 72;  // room for the offset labels
constexpr int kRight = 16, kTop = 8, kBottom = 6;
constexpr int kSummary = 22, kTitle = 20, kMarks = 10, kTimes = 17, kPulse = 8, kSatellites = 14;
constexpr int kRowGap = 3, kPanelGap = 10, kLegend = 20;
constexpr int kMinPlot = 60;
constexpr int kColumnWidth = 2;      // px per column
constexpr int kMinBar = 2;           // the least height of a column's readings
constexpr int kArrow = 3;            // half the width of an off-scale arrow
constexpr int kUnknownTick = 3;      // the height of the tick for satellites not known
constexpr int kMostSatellites = 12;  // the satellites strip's full height
constexpr UINT_PTR kRepaintTimer = 1;
constexpr UINT kRepaintMs = 30'000;
constexpr UINT kDpiChanged = 0x02E0;  // WM_DPICHANGED
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;

// Takes 0xRRGGBB, while a COLORREF holds red in its lowest byte: 0x112233 becomes 0x00332211.
// Passing the number on unconverted would swap red and blue.
COLORREF colour(std::uint32_t rgb) {
  return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Uses the stock DC brush, so there is no brush to create or delete per call. FillRect leaves out
// the right and bottom edges, which is why callers add 1 to a bottom that comes from plot_y.
void fill(HDC dc, RECT area, std::uint32_t rgb) {
  SetDCBrushColor(dc, colour(rgb));
  FillRect(dc, &area, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

// LineTo leaves out the end point, so a line to plot.right stops at the last pixel inside the
// plot.
void line(HDC dc, int x0, int y0, int x1, int y1, std::uint32_t rgb) {
  SetDCPenColor(dc, colour(rgb));
  const HGDIOBJ old = SelectObject(dc, GetStockObject(DC_PEN));
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  SelectObject(dc, old);
}

// DT_VCENTER works only with DT_SINGLELINE, hence its place here. DT_NOCLIP lets words run past an
// area that is too small instead of being cut.
void text(HDC dc, const std::wstring& words, RECT area, UINT format, std::uint32_t rgb) {
  SetTextColor(dc, colour(rgb));
  DrawTextW(dc, words.c_str(), static_cast<int>(words.size()), &area,
            format | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
}

std::wstring wide(const std::string& s) { return wide_from_utf8(s); }


std::wstring span_title(HistorySpan span) {
  return span == HistorySpan::LastHour ? L"Last hour" : L"Last 24 hours";
}

}  // namespace

// Gives the centre pixel of the column that holds the instant; instants outside the view go to the
// first or last column. With 336 columns on a plot from 72 to 744, the middle of the span is index
// 168, pixels 408 and 409, and the result is 408.
int plot_x(const HistoryPanel& panel, UtcTime instant) {
  const auto& view = panel.view;
  // At least 1, so that an empty span cannot divide by zero.
  const long long length = std::max<long long>((view.to - view.from).count(), 1);
  const auto columns = static_cast<long long>(std::max<std::size_t>(view.columns.size(), 1));
  const long long index =
      std::clamp<long long>((instant - view.from).count() * columns / length, 0, columns - 1);
  const auto [first, last] = column_span(panel, static_cast<int>(index));
  return (first + last - 1) / 2;
}

// view.high falls on plot.top and view.low on plot.bottom - 1, the last row inside; offsets beyond
// the axis stick to its ends. For a view of +100 to -100 us and a plot 184 px high, offset 0 lies
// 100 * 183 / 200 = 91 px below the top. The view's low must not exceed its high, as std::clamp
// requires.
int plot_y(const HistoryPanel& panel, chr::microseconds offset) {
  const auto& view = panel.view;
  const long long range = std::max<long long>((view.high - view.low).count(), 1);
  const long long from_top = (view.high - std::clamp(offset, view.low, view.high)).count();
  const int height = panel.plot.bottom - 1 - panel.plot.top;
  return panel.plot.top + static_cast<int>(from_top * height / range);
}

// Returns left and exclusive right. Each column's right is computed as the next one's left, so
// rounding leaves neither seams nor overlaps: with 336 columns on 673 px, the first covers 0 to 2
// and the last 670 to 673, taking up the remainder.
std::pair<int, int> column_span(const HistoryPanel& panel, int index) {
  const int width = panel.plot.right - panel.plot.left;
  const int columns = std::max(static_cast<int>(panel.view.columns.size()), 1);
  return {panel.plot.left + index * width / columns,
          panel.plot.left + (index + 1) * width / columns};
}

// Only computes places and fetches the data, drawing nothing; paint_history takes the result with
// the same size and dpi. Rows are stacked from the top through y, and the two plots share the
// height that the fixed rows leave.
HistoryPicture history_picture(const History& history, UtcTime now, SIZE size, UINT dpi) {
  const auto s = [dpi](int value) { return scaled(value, dpi); };
  HistoryPicture picture;
  // The right edge stays at least one pixel beyond the left, so a very narrow window still has a
  // plot with one column.
  const int left = s(kLeft), right = std::max(left + 1, static_cast<int>(size.cx) - s(kRight));
  // Must add up the same rows and gaps that the loop below lays out, or the legend ends up off the
  // bottom. At 96 dpi it is 8 + 22 + 2 * 88 + 20 + 6 = 232, which leaves plots of 184 px in a
  // client height of 600.
  const int fixed = s(kTop) + s(kSummary) +
                    2 * (s(kTitle) + s(kMarks) + s(kTimes) + s(kPulse) + s(kSatellites) +
                         3 * s(kRowGap) + s(kPanelGap)) +
                    s(kLegend) + s(kBottom);
  const int plot_height = std::max(s(kMinPlot), (static_cast<int>(size.cy) - fixed) / 2);
  int y = s(kTop);
  picture.summary = {s(8), y, right, y + s(kSummary)};
  picture.summary_text = wide_from_utf8(history.summary());
  y += s(kSummary);
  for (const HistorySpan span : {HistorySpan::LastHour, HistorySpan::LastDay}) {
    HistoryPanel panel;
    panel.span = span;
    panel.column_width = std::max(1, s(kColumnWidth));
    // Places one row at y and moves y past it and its gap, so the order of the calls is the order
    // on screen.
    const auto row = [&](RECT& place, int height, int gap) {
      place = {left, y, right, y + height};
      y += height + gap;
    };
    row(panel.title, s(kTitle), 0);
    row(panel.marks, s(kMarks), s(kRowGap));
    row(panel.plot, plot_height, 0);
    row(panel.times, s(kTimes), s(kRowGap));
    row(panel.pulse, s(kPulse), s(kRowGap));
    row(panel.satellites, s(kSatellites), s(kPanelGap));
    // The history is asked for as many columns as fit: 672 px at 2 px each gives 336. A remainder
    // is spread by column_span.
    panel.view = history.view(span, now, std::max(1, (right - left) / panel.column_width));
    picture.panels.push_back(std::move(panel));
  }
  picture.legend = {s(8), y, static_cast<int>(size.cx) - s(kRight), y + s(kLegend)};
  return picture;
}

namespace {

// Later drawing covers earlier, so the order matters: gaps, grid and labels, then each column's
// spread, readings and arrow, and the frame at the end. Text relies on the font and transparent
// background that paint_history sets.
void paint_panel(HDC dc, const HistoryPanel& panel, UINT dpi) {
  const auto s = [dpi](int value) { return scaled(value, dpi); };
  const HistoryView& view = panel.view;
  const RECT& plot = panel.plot;
  // Unlike plot_x, this is exact to the pixel rather than to the column, and does not clamp:
  // view.to gives plot.right, one past the last pixel inside.
  const auto x_of = [&](UtcTime t) {
    const long long length = std::max<long long>((view.to - view.from).count(), 1);
    return plot.left +
           static_cast<int>((t - view.from).count() * (plot.right - plot.left) / length);
  };

  // The title: the span, and what came in it.
  std::wstring counts = std::to_wstring(view.points) + L" readings";
  if (view.pulse_points > 0)
    counts += L", " + std::to_wstring(view.pulse_points) + L" from the pulse";
  text(dc, span_title(panel.span), panel.title, DT_LEFT | DT_VCENTER, colours::kAxisText);
  text(dc, counts, panel.title, DT_RIGHT | DT_VCENTER, colours::kAxisText);

  // Gaps behind everything.
  fill(dc, plot, colours::kBackground);
  for (const HistoryGap& gap : view.gaps) {
    // At least one pixel wide, so that a short gap still shows. Over 24 hours on 672 px a pixel is
    // about 129 seconds, and a gap of one minute could otherwise have no width.
    RECT band{x_of(gap.from), plot.top, std::max(x_of(gap.to), x_of(gap.from) + 1), plot.bottom};
    fill(dc, band, gap.offline ? colours::kOffline : colours::kNoReading);
  }
  // The grid, the offset labels, the zero line.
  for (const OffsetTick& tick : view.offset_ticks) {
    const int y = plot_y(panel, tick.offset);
    // Zero offset gets the stronger axis colour, the other ticks the grid's.
    line(dc, plot.left, y, plot.right, y,
         tick.offset == chr::microseconds{0} ? colours::kAxisText : colours::kGrid);
    RECT label{0, y - s(8), plot.left - s(6), y + s(8)};
    text(dc, wide(tick.label), label, DT_RIGHT | DT_VCENTER, colours::kAxisText);
  }
  for (const TimeTick& tick : view.time_ticks) {
    const int x = x_of(tick.utc);
    line(dc, x, plot.top, x, plot.bottom, colours::kGrid);
    line(dc, x, panel.times.top, x, panel.times.top + s(3), colours::kGrid);
    RECT label{x - s(30), panel.times.top + s(2), x + s(30), panel.times.bottom};
    text(dc, wide(tick.label), label, DT_CENTER | DT_TOP, colours::kAxisText);
  }

  // The rows' names, where the offset labels stand.
  const auto row_name = [&](const wchar_t* name, const RECT& row) {
    // The area is 3 px taller than the row at both ends, because a row such as the 8 px pulse
    // strip is lower than the text centred on it.
    text(dc, name, {0, row.top - s(3), plot.left - s(6), row.bottom + s(3)}, DT_RIGHT | DT_VCENTER,
         colours::kAxisText);
  };
  row_name(L"set", panel.marks);
  row_name(L"pulse", panel.pulse);
  row_name(L"sats", panel.satellites);

  // The columns: the spread behind, the readings, the marks, the pulse, the satellites.
  const int arrow = s(kArrow);
  for (std::size_t i = 0; i < view.columns.size(); ++i) {
    const HistoryColumn& c = view.columns[i];
    const auto [x0, x1] = column_span(panel, static_cast<int>(i));
    // A column without readings is left as painted so far, so the gap band behind it stays
    // visible.
    if (c.count == 0) continue;
    // The spread is centred between the lowest and highest reading: with low -40, high 60 and
    // spread 200 us, the middle is 10 and the band runs from 110 to -90. plot_y cuts it at the
    // axis.
    if (c.spread > chr::microseconds{0}) {
      const chr::microseconds middle = (c.low + c.high) / 2;
      fill(dc,
           {x0, plot_y(panel, middle + c.spread / 2), x1, plot_y(panel, middle - c.spread / 2) + 1},
           colours::kSpread);
    }
    const std::uint32_t point = c.pulse ? colours::kPulse : colours::kReading;
    int top = plot_y(panel, c.high), bottom = plot_y(panel, c.low) + 1;
    // The bar is widened around its middle, then held inside the plot. At 96 dpi a reading at y =
    // 100 has top 100 and bottom 101, and becomes 99 to 101; on the plot's first row it is moved
    // down instead of crossing the frame.
    if (bottom - top < s(kMinBar)) {  // a single reading shows
      top = std::max(static_cast<int>(plot.top), (top + bottom) / 2 - s(kMinBar) / 2);
      bottom = std::min(static_cast<int>(plot.bottom), top + s(kMinBar));
    }
    fill(dc, {x0, top, x1, bottom}, point);
    if (c.off_scale) {
      // A reading beyond the axis: an arrow at the edge, pointing out.
      const bool above = c.high >= view.high;
      const int mid = (x0 + x1) / 2;
      const int edge = above ? plot.top : plot.bottom - 1;
      // The base lies inside the plot, so the arrow points outwards without leaving it: 6 px deep
      // and 6 px wide at 96 dpi.
      const int base = above ? edge + 2 * arrow : edge - 2 * arrow;
      const POINT corners[] = {{mid, edge}, {mid - arrow, base}, {mid + arrow, base}};
      SetDCBrushColor(dc, colour(point));
      SetDCPenColor(dc, colour(point));
      const HGDIOBJ old_brush = SelectObject(dc, GetStockObject(DC_BRUSH));
      const HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
      Polygon(dc, corners, 3);
      SelectObject(dc, old_brush);
      SelectObject(dc, old_pen);
    }
    if (const auto mark = mark_colour(c)) {
      fill(dc, {x0, panel.marks.top, x1, panel.marks.bottom}, *mark);
    }
    if (c.pulse) fill(dc, {x0, panel.pulse.top, x1, panel.pulse.bottom}, colours::kPulse);
    const RECT& sats = panel.satellites;
    // The bar is proportional up to 12 satellites: at 96 dpi 6 give 14 * 6 / 12 = 7 px, and 12 or
    // more fill the 14 px. A known count of 0 still draws 1 px, which sets it apart from no
    // information. The tick for an unknown count appears only if the column has no known one.
    if (c.satellites) {
      const int shown = std::min<int>(*c.satellites, kMostSatellites);
      const int height =
          std::max(1, static_cast<int>(sats.bottom - sats.top) * shown / kMostSatellites);
      fill(dc, {x0, sats.bottom - height, x1, sats.bottom}, colours::kAxisText);
    } else if (c.satellites_unknown) {
      fill(dc, {x0, sats.bottom - s(kUnknownTick), x1, sats.bottom}, colours::kRefused);
    }
  }
  // The frame last, over the edges.
  SetDCPenColor(dc, colour(colours::kGrid));
  const HGDIOBJ old_pen = SelectObject(dc, GetStockObject(DC_PEN));
  // The hollow brush keeps Rectangle from filling over the plot just drawn.
  const HGDIOBJ old_brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  // Rectangle leaves out its right and bottom edges, so these corners put the frame one pixel
  // outside the plot on all four sides.
  Rectangle(dc, plot.left - 1, plot.top - 1, plot.right + 1, plot.bottom + 1);
  SelectObject(dc, old_brush);
  SelectObject(dc, old_pen);
}

// Entries go on one line from left to right, without wrapping; in a narrow window the last ones
// run past the edge.
void paint_legend(HDC dc, RECT area, UINT dpi) {
  const auto s = [dpi](int value) { return scaled(value, dpi); };
  const struct {
    std::uint32_t rgb;
    const wchar_t* what;
  } entries[] = {
      {colours::kReading, L"from sentences"}, {colours::kPulse, L"from the pulse"},
      {colours::kSpread, L"spread"},          {colours::kStepped, L"stepped"},
      {colours::kSlewed, L"slewed"},          {colours::kFed, L"fed"},
      {colours::kRefused, L"refused"},        {colours::kNoReading, L"no reading"},
      {colours::kOffline, L"disconnected"},
  };
  int x = area.left;
  const int middle = (area.top + area.bottom) / 2;
  for (const auto& entry : entries) {
    fill(dc, {x, middle - s(5), x + s(10), middle + s(5)}, entry.rgb);
    x += s(14);
    SIZE extent{};
    // Measured with the font now selected in dc, so the caller must select the one used for
    // drawing first, or the entries are spaced wrongly.
    GetTextExtentPoint32W(dc, entry.what, lstrlenW(entry.what), &extent);
    text(dc, entry.what, {x, area.top, x + extent.cx, area.bottom}, DT_LEFT | DT_VCENTER,
         colours::kAxisText);
    x += extent.cx + s(12);
  }
}

}  // namespace

// Paints the whole of size, background included, since the window erases nothing itself. The
// picture must have been made for the same size and dpi.
void paint_history(HDC dc, const HistoryPicture& picture, SIZE size, UINT dpi) {
  fill(dc, {0, 0, size.cx, size.cy}, colours::kBackground);
  NONCLIENTMETRICSW metrics = nonclient_metrics(dpi);
  // Made anew for each paint, so a change of DPI or of the system's message font needs no other
  // step.
  const HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
  const HGDIOBJ old_font = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  for (const HistoryPanel& panel : picture.panels) paint_panel(dc, panel, dpi);
  text(dc, picture.summary_text, picture.summary, DT_LEFT | DT_VCENTER, colours::kAxisText);
  paint_legend(dc, picture.legend, dpi);
  // The font has to leave the DC before it is deleted.
  SelectObject(dc, old_font);
  DeleteObject(font);
}

// ---------------------------------------------------------------------------------------------
// The window.

HistoryWindow::HistoryWindow(const History& history, std::function<UtcTime()> now)
    : history_(history), now_(std::move(now)) {}

// The window holds a plain pointer to this object, so it must be gone before the object is.
HistoryWindow::~HistoryWindow() { Close(); }

// Creates the window if there is none, whether on first use or after a close, and otherwise brings
// the present one forward. False means that the class or the window could not be made, and a later
// call tries again.
bool HistoryWindow::Show() {
  if (hwnd_ == nullptr) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    // The class outlives the window, so on a later creation it is found here; registering the same
    // name twice would fail.
    if (!GetClassInfoExW(instance, kHistoryClassName, &window_class)) {
      window_class.cbSize = sizeof window_class;
      window_class.lpfnWndProc = WindowProc;
      window_class.hInstance = instance;
      window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
      window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      window_class.lpszClassName = kHistoryClassName;
      if (RegisterClassExW(&window_class) == 0) return false;
    }
    POINT cursor{};
    GetCursorPos(&cursor);
    // The size is needed before the window exists, so the DPI is that of the pointer's monitor;
    // WM_CREATE then replaces it with the window's own.
    dpi_ = dpi_for_point(cursor);
    const RECT frame = window_rect_for_client(
        {0, 0, scaled(kClientWidth, dpi_), scaled(kClientHeight, dpi_)}, kStyle, 0, dpi_);
    // In the middle of the work area of the monitor the pointer is on (where the user just
    // clicked: the form's button or the notification icon).
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    int left = CW_USEDEFAULT, top = CW_USEDEFAULT;
    if (GetMonitorInfoW(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
      const RECT& work = monitor.rcWork;
      // The lower limit keeps the title bar reachable when the window is larger than the work
      // area: a height of 640 in a work area of 0 to 600 would give -20, and becomes 0.
      left = std::max<int>(work.left, (work.left + work.right - width) / 2);
      top = std::max<int>(work.top, (work.top + work.bottom - height) / 2);
    }
    // The object travels in the last argument to WM_NCCREATE, where WindowProc ties it to the
    // window. Messages are thus handled, and hwnd_ is set, before this call returns.
    hwnd_ = CreateWindowExW(0, kHistoryClassName, kHistoryTitle, kStyle, left, top, width, height,
                            nullptr, nullptr, instance, this);
    if (hwnd_ == nullptr) return false;
    // The picture depends on the present time, so it has to be redrawn even while no reading
    // arrives.
    SetTimer(hwnd_, kRepaintTimer, kRepaintMs, nullptr);
  }
  // SW_SHOW would leave a minimized window minimized.
  ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
  SetForegroundWindow(hwnd_);
  UpdateWindow(hwnd_);
  return true;
}

// hwnd_ is cleared by WM_NCDESTROY during DestroyWindow, so a second call does nothing.
void HistoryWindow::Close() {
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

// Cheap to call often: it only marks the window, and several calls before the next WM_PAINT lead
// to one paint. A closed or hidden window is skipped.
void HistoryWindow::changed() {
  if (hwnd_ != nullptr && IsWindowVisible(hwnd_)) InvalidateRect(hwnd_, nullptr, FALSE);
}

LRESULT CALLBACK HistoryWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  HistoryWindow* self = nullptr;
  if (message == WM_NCCREATE) {
    self = static_cast<HistoryWindow*>(reinterpret_cast<LPCREATESTRUCTW>(lParam)->lpCreateParams);
    // Set here because HandleMessage works with hwnd_ while CreateWindowExW is still running.
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<HistoryWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  // No object is attached before WM_NCCREATE (WM_GETMINMAXINFO can come earlier) nor after
  // WM_NCDESTROY; such messages get the default handling.
  if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT HistoryWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // A copy, because WM_NCDESTROY clears the member and the default handling at the end still needs
  // the handle.
  const HWND hwnd = hwnd_;
  switch (message) {
    case WM_CREATE:
      dpi_ = dpi_for_window(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the paint covers everything
    case WM_PAINT:
      paint();
      return 0;
    case WM_SIZE:
      // The whole layout depends on the size, so repainting just the newly uncovered strip would
      // leave old and new layout side by side.
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_TIMER:
      if (wParam == kRepaintTimer) InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
      const RECT frame = window_rect_for_client(
          {0, 0, scaled(kMinWidth, dpi_), scaled(kMinHeight, dpi_)}, kStyle, 0, dpi_);
      limits->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
      return 0;
    }
    case kDpiChanged: {
      // Set before SetWindowPos, whose size messages already use it for the least size and the
      // layout.
      dpi_ = HIWORD(wParam);
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    case WM_KEYDOWN:
      // Closes for good rather than hiding; the next Show builds a new window.
      if (wParam == VK_ESCAPE) DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd, kRepaintTimer);
      return 0;
    case WM_NCDESTROY:
      // The last message of the window: both links between window and object are cut here, which
      // lets Show create another.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Drawn off screen, then copied: no flicker when the history changes every second.
void HistoryWindow::paint() {
  PAINTSTRUCT paint_info;
  // BeginPaint also marks the area as painted; without it Windows would send WM_PAINT again and
  // again.
  const HDC dc = BeginPaint(hwnd_, &paint_info);
  RECT client{};
  GetClientRect(hwnd_, &client);
  const SIZE size{client.right, client.bottom};
  // A client area without width or height has nothing to draw, but EndPaint must still follow.
  if (size.cx > 0 && size.cy > 0) {
    const HDC memory = CreateCompatibleDC(dc);
    // Made compatible with the window's dc, not with memory: a new memory DC holds a monochrome
    // bitmap, and the picture would lose its colours.
    const HBITMAP bitmap = CreateCompatibleBitmap(dc, size.cx, size.cy);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    paint_history(memory, history_picture(history_, now_(), size, dpi_), size, dpi_);
    BitBlt(dc, 0, 0, size.cx, size.cy, memory, 0, 0, SRCCOPY);
    // A bitmap cannot be deleted while selected, so the old one goes back first; skipping this
    // would leak a bitmap per paint.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
  }
  EndPaint(hwnd_, &paint_info);
}

}  // namespace kalvor
