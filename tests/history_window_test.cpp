// The history window on Qt, as rendered: a known hour (a first large step, steps with a
// median's spread, no reading for ten minutes, slews, a disconnected stretch, then readings
// from the pulse) and the colours found at the places the plot says it drew them. Run at 96
// dpi and, with QT_SCALE_FACTOR=1.5, at 144 dpi (ctest runs both under Xvfb). With
// KALVOR_HISTORY_PICTURE set, the window's picture is saved there (scripts/screenshot
// --history).
#include "app/history_window.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_folder.h"
#include "test_zone.h"

namespace kalvor {
namespace {

using namespace std::chrono;
using testing::ScopedTimeZone;
namespace colours = history_colours;

const UtcTime kStart = sys_days{year{2027} / January / 4} + hours{16};
const UtcTime kNow = kStart + hours{1};
// The pulse's kind of evidence: any kind but the sentence's.
const Evidence kFromThePulse = static_cast<Evidence>(static_cast<int>(Evidence::Sentence) + 1);

HistoryPoint point(milliseconds after, milliseconds offset, HistoryMark mark, Evidence kind,
                   std::optional<std::uint8_t> satellites) {
  HistoryPoint p;
  p.utc = kStart + after;
  p.offset = offset;
  p.mark = mark;
  p.kind = kind;
  p.satellites = satellites;
  p.quality = 1;
  return p;
}

// The known hour.
void fill(History& history) {
  history.set_gap_after(seconds{12});
  history.set_connected(false, kStart - hours{1});
  history.set_connected(true, kStart);
  const auto each_two_seconds = [&](minutes from, minutes to, auto make) {
    for (milliseconds t = from + seconds{2}; t <= to; t += seconds{2}) history.add(make(t));
  };
  history.add(point(seconds{2}, milliseconds{2500}, HistoryMark::Stepped, Evidence::Sentence, 9));
  each_two_seconds(minutes{0}, minutes{10}, [](milliseconds t) {
    HistoryPoint p = point(t, milliseconds{(t / seconds{2}) % 2 ? 2 : -2}, HistoryMark::Stepped,
                           Evidence::Sentence, 9);
    p.spread = milliseconds{6};
    return p;
  });
  // 16:10 to 16:20: nothing.
  each_two_seconds(minutes{20}, minutes{30}, [](milliseconds t) {
    return point(t, milliseconds{3}, HistoryMark::Slewed, Evidence::Sentence, std::nullopt);
  });
  history.set_connected(false, kStart + minutes{30} + seconds{1});
  history.set_connected(true, kStart + minutes{40});
  each_two_seconds(minutes{40}, minutes{60}, [](milliseconds t) {
    return point(t, milliseconds{-1}, HistoryMark::Stepped, kFromThePulse, 11);
  });
}

bool near_colour(QRgb found, std::uint32_t expected) {
  const QColor a = QColor::fromRgb(found), b = QColor::fromRgb(static_cast<QRgb>(expected));
  return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
         std::abs(a.blue() - b.blue()) <= 8;
}

class HistoryWindowTest : public ::testing::Test {
 protected:
  HistoryWindowTest() {
    fill(history);
    window.resize(720, 400);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    picture = window.plot()->grab().toImage();
    ratio = picture.devicePixelRatio();
  }

  // Whether the picture holds `expected` at the device-independent place (x, y), or within a
  // pixel of it.
  bool shows(int x, int y, std::uint32_t expected) const {
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        const QPoint at(static_cast<int>((x + dx + 0.5) * ratio),
                        static_cast<int>((y + dy + 0.5) * ratio));
        if (picture.rect().contains(at) && near_colour(picture.pixel(at), expected)) return true;
      }
    }
    return false;
  }
  // The middle of a row (of the plot's geometry) at `instant`.
  bool row_shows(const QRect& row, UtcTime instant, std::uint32_t expected) const {
    return shows(plot().x_of(instant), row.center().y(), expected);
  }
  const HistoryPlot& plot() const { return *window.plot(); }
  const HistoryPlot::Geometry& drawn() const { return plot().geometry_drawn(); }

  ScopedTimeZone zone{"UTC"};
  History history;
  HistoryWindow window{history, nullptr, [] { return kNow; }};
  QImage picture;
  qreal ratio = 1;
};

TEST_F(HistoryWindowTest, MarksStandWhereTheStreamPutsThem) {
  const double expected_ratio = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                                    ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                                    : 1.0;
  EXPECT_DOUBLE_EQ(ratio, expected_ratio);
  EXPECT_EQ(picture.width(), qRound(plot().width() * ratio));
  const HistoryPlot::Geometry& g = drawn();
  ASSERT_GT(g.plot.width(), 400);
  EXPECT_EQ(g.view.low, milliseconds{-6});  // the 2.5 s step stays off the axis
  EXPECT_EQ(g.view.high, milliseconds{6});

  // Between two grid lines, so the bands are not hidden by them.
  const int band_y = plot().y_of(milliseconds{5});
  const struct {
    const char* what;
    QRect row;  // where, of the geometry; the plot's band for the offsets
    minutes at;
    std::optional<int> y;  // a height in the plot; none: the row's middle
    std::uint32_t colour;
  } cases[] = {
      {"a step's mark", g.marks, minutes{5}, {}, colours::kStepped},
      {"a slew's mark", g.marks, minutes{25}, {}, colours::kSlewed},
      {"a pulse reading's mark", g.marks, minutes{50}, {}, colours::kStepped},
      {"no mark in the gap", g.marks, minutes{15}, {}, colours::kBackground},
      {"no reading", g.plot, minutes{15}, band_y, colours::kNoReading},
      {"disconnected", g.plot, minutes{35}, band_y, colours::kOffline},
      {"no band while readings come", g.plot, minutes{25}, band_y, colours::kBackground},
      {"a slewed reading at +3 ms", g.plot, minutes{25}, plot().y_of(milliseconds{3}),
       colours::kReading},
      {"the median's spread above the steps", g.plot, minutes{5}, plot().y_of(microseconds{2500}),
       colours::kSpread},
      {"a pulse reading at -1 ms", g.plot, minutes{50}, plot().y_of(milliseconds{-1}),
       colours::kPulse},
      {"the pulse's row", g.pulse, minutes{50}, {}, colours::kPulse},
      {"no pulse before", g.pulse, minutes{5}, {}, colours::kBackground},
      {"satellites not known", g.satellites, minutes{25}, g.satellites.bottom() - 1,
       colours::kRefused},
      {"eleven satellites", g.satellites, minutes{50}, g.satellites.center().y(),
       colours::kAxisText},
  };
  for (const auto& c : cases) {
    const int y = c.y.value_or(c.row.center().y());
    EXPECT_TRUE(shows(plot().x_of(kStart + c.at), y, c.colour)) << c.what;
  }
  // The first step, beyond the axis: an arrow at its top edge.
  EXPECT_TRUE(shows(plot().x_of(kStart + seconds{2}) + 1, g.plot.top() + 2, colours::kReading));
  // The rows' order, top to bottom, and the time axis' ticks every ten minutes.
  EXPECT_LT(g.marks.bottom(), g.plot.top());
  EXPECT_LT(g.plot.bottom(), g.pulse.top());
  EXPECT_LT(g.pulse.bottom(), g.satellites.top());
  ASSERT_EQ(g.view.time_ticks.size(), 7u);
  EXPECT_EQ(g.view.time_ticks[3].label, "16:30");
  EXPECT_NEAR(plot().x_of(g.view.time_ticks[3].utc), g.plot.center().x(), 1);

  if (const char* file = std::getenv("KALVOR_HISTORY_PICTURE")) {
    EXPECT_TRUE(window.grab().save(QString::fromLocal8Bit(file), "PNG")) << file;
  }
}

TEST_F(HistoryWindowTest, TheLineAboveTellsTheLastReading) {
  EXPECT_EQ(window.summary()->text().toStdString(), history.summary());
  EXPECT_EQ(window.summary()->text(),
            "Locked to the pulse - last correction -1.0 ms at 17:00:00 - 11 satellites, fix GPS");
  // Readable: the summary's text fits the window at this scale.
  EXPECT_LE(window.summary()->fontMetrics().horizontalAdvance(window.summary()->text()),
            window.width());
}

TEST_F(HistoryWindowTest, TheDaySpanAndWhileHidden) {
  auto* day = window.findChild<QPushButton*>("historyDay");
  ASSERT_NE(day, nullptr);
  day->click();
  EXPECT_EQ(plot().span(), HistorySpan::LastDay);
  window.plot()->repaint();
  EXPECT_EQ(drawn().view.from, kNow - hours{24});
  EXPECT_EQ(drawn().view.points, history.view(HistorySpan::LastDay, kNow, 1).points);
  // The hour before 16:00 was disconnected: offline from the start of the known day's part.
  ASSERT_FALSE(drawn().view.gaps.empty());
  EXPECT_TRUE(drawn().view.gaps.front().offline);

  // Hidden, a change of the history draws nothing.
  window.hide();
  const QString before = window.summary()->text();
  history.add(point(minutes{61}, milliseconds{7}, HistoryMark::Refused, Evidence::Sentence, 4));
  window.history_changed();
  EXPECT_EQ(window.summary()->text(), before);
  window.show();
  EXPECT_NE(window.summary()->text(), before);
}

TEST_F(HistoryWindowTest, ExportsTheCsv) {
  testing::TempFolder folder("kalvor-history-");
  const std::filesystem::path file = folder.path() / "history.csv";
  ASSERT_TRUE(window.export_csv(QString::fromStdString(file.string())));
  std::ostringstream expected;
  history.write_csv(expected);
  std::ifstream in(file, std::ios::binary);
  std::ostringstream written;
  written << in.rdbuf();
  EXPECT_EQ(written.str(), expected.str());
  QString why;
  EXPECT_FALSE(
      window.export_csv(QString::fromStdString((folder.path() / "no" / "x.csv").string()), &why));
  EXPECT_TRUE(why.contains("could not be written")) << why.toStdString();
}

}  // namespace
}  // namespace kalvor
