// The history window on Win32 under Wine, with a known stream (in New York's zone): a step, a
// slew with its wobble, a reading fed on, a stretch disconnected, a stretch without readings, a
// step of seconds beyond the axis, a refused reading, and a run at the end of which the pulse
// was used. The picture is drawn at 96 and 144 dpi, and each mark is looked for in the pixels
// where the plot puts its instant and offset, in its colour; the window itself is shown, moved
// to 144 dpi and captured from the screen the same way (its pictures are left in the build
// folder as history.png and history-144dpi.png).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_zone.h"
#include "win/dpi.h"
#include "win/history_window.h"
#include "win/screenshot.h"

namespace kalvor {
namespace {

namespace chr = std::chrono;
namespace colours = history_colours;
using chr::microseconds;
using chr::milliseconds;
using chr::minutes;

// 2027-01-04 12:00:00 UTC, 07:00 in New York.
const UtcTime kNow{milliseconds{1'799'064'000'000}};

UtcTime ago(minutes m) { return kNow - m; }

HistoryPoint point(minutes before, microseconds offset, HistoryMark mark,
                   std::optional<std::uint8_t> satellites = 9) {
  HistoryPoint p;
  p.utc = ago(before);
  p.offset = offset;
  p.mark = mark;
  p.satellites = satellites;
  p.quality = satellites ? std::optional<std::uint8_t>(1) : std::nullopt;
  return p;
}

// The known stream.
History known_history() {
  History history;
  history.set_gap_after(minutes{2});  // a reading a minute is no gap
  history.set_connected(true, ago(minutes{60}));
  history.add(point(minutes{55}, milliseconds{5}, HistoryMark::Stepped));
  HistoryPoint slewed = point(minutes{50}, milliseconds{-3}, HistoryMark::Slewed);
  slewed.spread = milliseconds{2};
  history.add(slewed);
  history.add(point(minutes{45}, milliseconds{1}, HistoryMark::Fed));
  history.set_connected(false, ago(minutes{40}));
  history.set_connected(true, ago(minutes{30}));
  for (int m = 30; m >= 21; --m)
    history.add(point(minutes{m}, microseconds{300}, HistoryMark::Stepped));
  // Nothing from 21 to 10 minutes ago: no reading.
  history.add(point(minutes{10}, milliseconds{2500}, HistoryMark::Stepped, std::nullopt));
  history.add(point(minutes{5}, microseconds{500}, HistoryMark::Refused));
  for (int m = 4; m >= 0; --m)
    history.add(point(minutes{m}, microseconds{200}, HistoryMark::Stepped));
  return history;
}

// Pixels as 0xRRGGBB.
class Pixels {
 public:
  explicit Pixels(RgbImage image) : image_(std::move(image)) {}
  std::uint32_t at(int x, int y) const {
    if (x < 0 || y < 0 || x >= image_.width || y >= image_.height) return 0xFF000000;
    const std::size_t i = (static_cast<std::size_t>(y) * image_.width + x) * 3;
    return (std::uint32_t{image_.pixels[i]} << 16) | (std::uint32_t{image_.pixels[i + 1]} << 8) |
           image_.pixels[i + 2];
  }
  const RgbImage& image() const { return image_; }

 private:
  RgbImage image_;
};

// `picture` painted into a bitmap of `size`, as the window paints it.
Pixels painted(const HistoryPicture& picture, SIZE size, UINT dpi) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size.cx;
  info.bmiHeader.biHeight = -size.cy;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  paint_history(memory, picture, size, dpi);
  GdiFlush();
  RgbImage image;
  image.width = size.cx;
  image.height = size.cy;
  image.pixels.resize(static_cast<std::size_t>(size.cx) * size.cy * 3);
  const auto* bgrx = static_cast<const std::uint8_t*>(bits);
  for (std::size_t i = 0, n = static_cast<std::size_t>(size.cx) * size.cy; i < n; ++i) {
    image.pixels[i * 3] = bgrx[i * 4 + 2];
    image.pixels[i * 3 + 1] = bgrx[i * 4 + 1];
    image.pixels[i * 3 + 2] = bgrx[i * 4];
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  return Pixels(std::move(image));
}

// A y inside the plot between two offset ticks (no grid line), near the top.
int clear_y(const HistoryPanel& panel) {
  const auto& ticks = panel.view.offset_ticks;
  return (plot_y(panel, ticks[ticks.size() - 1].offset) +
          plot_y(panel, ticks[ticks.size() - 2].offset)) /
         2;
}

// Every mark of the known stream where the panel puts it, in its colour.
void expect_marks(const Pixels& pixels, const HistoryPanel& panel, bool hour) {
  SCOPED_TRACE(hour ? "last hour" : "last 24 h");
  const auto reading_at = [&](minutes before, microseconds offset) {
    return pixels.at(plot_x(panel, ago(before)), plot_y(panel, offset));
  };
  const auto mark_at = [&](minutes before) {
    return pixels.at(plot_x(panel, ago(before)), (panel.marks.top + panel.marks.bottom) / 2);
  };
  const auto row_at = [&](minutes before, const RECT& row, int from_top) {
    return pixels.at(plot_x(panel, ago(before)), row.top + from_top);
  };
  EXPECT_EQ(reading_at(minutes{55}, milliseconds{5}), colours::kReading);
  EXPECT_EQ(mark_at(minutes{55}), colours::kStepped);
  EXPECT_EQ(mark_at(minutes{5}), colours::kRefused);
  EXPECT_EQ(mark_at(minutes{25}), colours::kStepped);
  // The step of seconds: off the axis, an arrow at its top edge.
  EXPECT_EQ(pixels.at(plot_x(panel, ago(minutes{10})), panel.plot.top + 2), colours::kReading);
  // The last readings rest on the pulse: green in the plot and in the pulse's row.
  EXPECT_EQ(reading_at(minutes{1}, microseconds{200}), colours::kPulse);
  EXPECT_EQ(row_at(minutes{1}, panel.pulse, 1), colours::kPulse);
  EXPECT_EQ(row_at(minutes{25}, panel.pulse, 1), colours::kBackground);
  // Satellites: 9 of 12 in use (from the row's foot), none known for the big step (a tick).
  const RECT& sats = panel.satellites;
  EXPECT_EQ(row_at(minutes{25}, sats, sats.bottom - sats.top - 1), colours::kAxisText);
  EXPECT_EQ(row_at(minutes{25}, sats, 0), colours::kBackground);
  EXPECT_EQ(row_at(minutes{10}, sats, sats.bottom - sats.top - 1), colours::kRefused);
  EXPECT_EQ(row_at(minutes{10}, sats, 0), colours::kBackground);
  if (!hour) return;  // a day's columns are too wide for the marks 5 minutes apart
  EXPECT_EQ(reading_at(minutes{50}, milliseconds{-3}), colours::kReading);
  EXPECT_EQ(mark_at(minutes{50}), colours::kSlewed);
  // Its spread: 2 ms, 1 ms either side of it.
  EXPECT_EQ(reading_at(minutes{50}, microseconds{-3000 + 800}), colours::kSpread);
  EXPECT_EQ(mark_at(minutes{45}), colours::kFed);
  // The gaps, where no grid line crosses them.
  EXPECT_EQ(pixels.at(plot_x(panel, ago(minutes{35})), clear_y(panel)), colours::kOffline);
  EXPECT_EQ(pixels.at(plot_x(panel, ago(minutes{15})), clear_y(panel)), colours::kNoReading);
  EXPECT_EQ(pixels.at(plot_x(panel, ago(minutes{25})), clear_y(panel)), colours::kBackground);
  EXPECT_EQ(mark_at(minutes{35}), colours::kBackground);
}

// The pulse is not on the readings' road yet: its columns are marked in the view here.
void mark_pulse(HistoryPicture& picture) {
  for (HistoryPanel& panel : picture.panels) {
    for (int m = 3; m >= 0; --m) {
      const int x = plot_x(panel, ago(minutes{m}));
      for (std::size_t i = 0; i < panel.view.columns.size(); ++i) {
        const auto [first, last] = column_span(panel, static_cast<int>(i));
        if (x >= first && x < last) panel.view.columns[i].pulse = true;
      }
    }
  }
}

TEST(WinHistory, EachMarkIsDrawnWhereItsInstantAndOffsetFallAt96And144Dpi) {
  const testing::ScopedTimeZone zone("America/New_York");
  const History history = known_history();
  for (const UINT dpi : {96u, 144u}) {
    SCOPED_TRACE(dpi);
    const SIZE size{scaled(760, dpi), scaled(600, dpi)};
    HistoryPicture picture = history_picture(history, kNow, size, dpi);
    ASSERT_EQ(picture.panels.size(), 2u);
    mark_pulse(picture);
    const HistoryPanel& hour = picture.panels[0];
    // The layout scales: the offset labels' room, and the plots fill the height between them.
    EXPECT_EQ(hour.plot.left, scaled(72, dpi));
    EXPECT_EQ(hour.plot.right, size.cx - scaled(16, dpi));
    EXPECT_GT(picture.panels[1].plot.top, hour.satellites.bottom);
    EXPECT_LT(picture.legend.bottom, size.cy);
    EXPECT_EQ(picture.summary_text,
              L"Set from the receiver's sentences - last correction "
              L"+0.2 ms at 07:00:00 - 9 satellites, fix GPS");
    // The axes: ms, and local time (07:00 in New York is 12:00 UTC).
    EXPECT_EQ(hour.view.time_ticks.back().label, "07:00");
    EXPECT_EQ(
        hour.view.offset_ticks.back().label.substr(hour.view.offset_ticks.back().label.size() - 3),
        " ms");
    const Pixels pixels = painted(picture, size, dpi);
    expect_marks(pixels, hour, true);
    expect_marks(pixels, picture.panels[1], false);
  }
}

// The window on the screen: shown, captured, moved to 144 dpi and captured again; it follows
// the history while shown and is gone when closed.
TEST(WinHistory, TheWindowShowsTheHistoryOnTheScreenAt96And144Dpi) {
  const testing::ScopedTimeZone zone("America/New_York");
  History history = known_history();
  HistoryWindow window(history, [] { return kNow; });
  ASSERT_TRUE(window.Show());
  const HWND hwnd = window.Handle();
  ASSERT_NE(hwnd, nullptr);
  SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
  for (const UINT dpi : {96u, 144u}) {
    SCOPED_TRACE(dpi);
    if (dpi != window.dpi()) {
      const RECT frame = window_rect_for_client({0, 0, scaled(760, dpi), scaled(600, dpi)},
                                                WS_OVERLAPPEDWINDOW, 0, dpi);
      RECT suggested{0, 0, frame.right - frame.left, frame.bottom - frame.top};
      SendMessageW(hwnd, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(dpi, dpi),
                   reinterpret_cast<LPARAM>(&suggested));
    }
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    RECT client{};
    GetClientRect(hwnd, &client);
    EXPECT_NEAR(client.right, scaled(760, dpi), 4);  // Wine's frame at 144 dpi: a pixel or two
    const Pixels pixels(capture_window(hwnd));
    ASSERT_EQ(pixels.image().width, client.right);
    const HistoryPicture picture =
        history_picture(history, kNow, {client.right, client.bottom}, dpi);
    const HistoryPanel& hour = picture.panels[0];
    const auto mark_at = [&](minutes before) {
      return pixels.at(plot_x(hour, ago(before)), (hour.marks.top + hour.marks.bottom) / 2);
    };
    EXPECT_EQ(pixels.at(plot_x(hour, ago(minutes{55})), plot_y(hour, milliseconds{5})),
              colours::kReading);
    EXPECT_EQ(mark_at(minutes{55}), colours::kStepped);
    EXPECT_EQ(mark_at(minutes{50}), colours::kSlewed);
    EXPECT_EQ(mark_at(minutes{5}), colours::kRefused);
    EXPECT_EQ(pixels.at(plot_x(hour, ago(minutes{35})), clear_y(hour)), colours::kOffline);
    EXPECT_EQ(pixels.at(plot_x(hour, ago(minutes{10})), hour.plot.top + 2), colours::kReading);
    const std::filesystem::path file = std::filesystem::path(KALVOR_BINARY_DIR) /
                                       (dpi == 96 ? "history.png" : "history-144dpi.png");
    EXPECT_TRUE(save_screenshot(hwnd, file).ok) << file;
  }
  // A new reading shows at once (one late, where none was).
  history.add(point(minutes{15}, milliseconds{-4}, HistoryMark::Slewed));
  window.changed();
  UpdateWindow(hwnd);
  {
    RECT client{};
    GetClientRect(hwnd, &client);
    const HistoryPicture picture =
        history_picture(history, kNow, {client.right, client.bottom}, window.dpi());
    const Pixels pixels(capture_window(hwnd));
    const HistoryPanel& hour = picture.panels[0];
    EXPECT_EQ(pixels.at(plot_x(hour, ago(minutes{15})), plot_y(hour, milliseconds{-4})),
              colours::kReading);
    EXPECT_EQ(pixels.at(plot_x(hour, ago(minutes{15})), (hour.marks.top + hour.marks.bottom) / 2),
              colours::kSlewed);
  }
  // Closed (the close box, or Escape), it is gone: nothing left to paint or to time.
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(window.Handle(), nullptr);
  EXPECT_FALSE(IsWindow(hwnd));
  ASSERT_TRUE(window.Show());
  const HWND again = window.Handle();
  SendMessageW(again, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_EQ(window.Handle(), nullptr);
  EXPECT_FALSE(IsWindow(again));
}

}  // namespace
}  // namespace kalvor
