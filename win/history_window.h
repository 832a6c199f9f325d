#pragma once
// The history window on Win32, drawn with GDI: the clock's offset at each reading over the
// last hour (above) and the last 24 hours (below), from the history the form keeps
// (form/history.h). Each plot: the offset axis in ms on the left, local time below (the
// history's ticks, right across a change of daylight saving time), gaps shaded (grey while
// disconnected, pale yellow where no reading came), the receiver's wobble (the spread of a
// median) as a pale band behind each column's readings, the readings coloured by what became
// of them (stepped, slewed, fed to another time service, refused), an orange triangle at the
// edge for an offset beyond the axis, a green strip under the time labels where the pulse was used,
// and the satellites in use as grey bars (a pale orange bar where the GGA gave no count).
// Under the plots: the last reading's satellites and fix quality, and a legend.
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

// The colours of the picture, 0xRRGGBB.
namespace history_colours {
inline constexpr std::uint32_t kBackground = 0xFFFFFF;
inline constexpr std::uint32_t kGrid = 0xE4E4E4;
inline constexpr std::uint32_t kZero = 0x707070;
inline constexpr std::uint32_t kFrame = 0x909090;
inline constexpr std::uint32_t kText = 0x202020;
inline constexpr std::uint32_t kStepped = 0x1F5FBF;
inline constexpr std::uint32_t kSlewed = 0x00A0A0;
inline constexpr std::uint32_t kFed = 0x7B3FA0;
inline constexpr std::uint32_t kRefused = 0xD0312D;
inline constexpr std::uint32_t kSpread = 0xC9D9F2;
inline constexpr std::uint32_t kOffScale = 0xE07000;
inline constexpr std::uint32_t kPulse = 0x2E9E44;
inline constexpr std::uint32_t kNoReading = 0xFFF0C0;
inline constexpr std::uint32_t kOffline = 0xE0E0E0;
inline constexpr std::uint32_t kSatellites = 0x8A8A8A;
inline constexpr std::uint32_t kSatellitesUnknown = 0xF5C08A;
}  // namespace history_colours

// One span's plot and its strips, in client pixels.
struct HistoryPanel {
  HistorySpan span = HistorySpan::LastHour;
  RECT title{};       // the span's name and its readings
  RECT plot{};        // offsets against time
  RECT times{};       // the time labels, under the plot
  RECT pulse{};       // the pulse strip
  RECT satellites{};  // the satellites strip
  HistoryView view;   // what is drawn, one column per `column_width` px
  int column_width = 1;
};

// What one paint draws.
struct HistoryPicture {
  std::vector<HistoryPanel> panels;  // the last hour, then the last 24 h
  RECT summary{};                    // the last reading's satellites and fix quality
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

// Sats and quality as the summary line says them: "Satellites in use: 9 · Fix quality: 1",
// "unknown" for a field the GGA did not give.
std::wstring satellites_text(const HistoryPoint* last);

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
