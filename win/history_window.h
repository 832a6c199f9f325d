#pragma once
// The history window on Win32, drawn with GDI: the clock's offset at each reading over the
// last hour (above) and the last 24 hours (below), from the history the form keeps
// (form/history.h), in the colours both windows share (history_colours). At the top the
// history's summary (the clock's state, the last correction, the satellites and fix quality).
// Each plot: above it a row of marks (stepped, slewed, fed, refused), in it the offsets (blue
// from the sentences, green from the pulse) with the median's spread behind them, an arrow at
// the edge for an offset beyond the axis, gaps shaded (no reading; disconnected), the offset
// axis in ms on the left and local time below (the history's ticks, right across a change of
// daylight saving time); under that a row that is green where a reading came from the pulse
// and one with the satellites in use (a short red tick where the GGA gave no count). A legend
// at the foot.
//
// Sizes are given at 96 dpi and scaled to the window's DPI (moved to another monitor: again).
// The window is made when first shown and destroyed when closed, so a closed history costs
// nothing; shown, it repaints when the history changes and every 30 s (the axis moves on).
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "form/history.h"
#include "platform/system_time.h"

namespace kalvor {

inline constexpr const wchar_t* kHistoryClassName = L"Kalvor.History";
inline constexpr const wchar_t* kHistoryTitle = L"Kalvor \u2014 History";

// One span's plot and its strips, in client pixels.
struct HistoryPanel {
  HistorySpan span = HistorySpan::LastHour;
  RECT title{};       // the span's name and its readings
  RECT marks{};       // the row of marks above the plot
  RECT plot{};        // offsets against time
  RECT times{};       // the time labels, under the plot
  RECT pulse{};       // the pulse strip
  RECT satellites{};  // the satellites strip
  HistoryView view;   // what is drawn, one column per `column_width` px
  int column_width = 1;
};

// What one paint draws.
struct HistoryPicture {
  RECT summary{};                    // the history's summary line, at the top
  std::vector<HistoryPanel> panels;  // the last hour, then the last 24 h
  RECT legend{};
  std::wstring summary_text;
};

// The picture of `history` at `now` in a client area of `size` at `dpi`.
HistoryPicture history_picture(const History& history, UtcTime now, SIZE size, UINT dpi);
// Draws `picture` on `dc` (the whole client area).
void paint_history(HDC dc, const HistoryPicture& picture, SIZE size, UINT dpi);

// Where an instant and an offset fall in a panel's plot (x of the column that holds the
// instant, its middle; y of the offset, clamped to the axis).
int plot_x(const HistoryPanel& panel, UtcTime instant);
int plot_y(const HistoryPanel& panel, std::chrono::microseconds offset);
// The x range [first, last) of column `index`.
std::pair<int, int> column_span(const HistoryPanel& panel, int index);

class HistoryWindow {
 public:
  // Shows `history`, read at `now` (the computer's clock unless a test gives its own).
  explicit HistoryWindow(
      const History& history, std::function<UtcTime()> now = [] {
        return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
      });
  ~HistoryWindow();
  HistoryWindow(const HistoryWindow&) = delete;
  HistoryWindow& operator=(const HistoryWindow&) = delete;

  // Makes the window when it is not there, shows it and brings it to the front; false (with
  // GetLastError set) when it cannot be made.
  bool Show();
  void Close();  // destroys it; no-op when not shown
  HWND Handle() const { return hwnd_; }
  // The history changed: repainted when shown.
  void changed();
  UINT dpi() const { return dpi_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void paint();

  const History& history_;
  std::function<UtcTime()> now_;
  HWND hwnd_ = nullptr;
  UINT dpi_ = 96;
};

}  // namespace kalvor
