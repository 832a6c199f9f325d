// The window's own parts: the adjustment timer, the command line, the --log
// trace, the port tooltips and the text strip that repaints only what changed.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QScreen>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <sstream>
#include <vector>

#include "app/adjust_timer.h"
#include "app/port_tooltip.h"
#include "app/text_strip.h"
#include "form/event_log.h"
#include "test_zone.h"
#include "timer_peek.h"

namespace kalvor {
namespace {

constexpr int kGenerousMs = 5000;  // catches a hang, never a slow machine

// The pieces in which an interval is waited for, up to and including its end.
std::vector<std::uint32_t> pieces_of(std::uint32_t interval, std::uint32_t piece_max) {
  Countdown countdown(interval, piece_max);
  std::vector<std::uint32_t> pieces;
  bool over = false;
  while (!over) {
    pieces.push_back(countdown.piece());
    over = countdown.piece_elapsed();
  }
  return pieces;
}

// A strip shown on its own, with a face of digits of one width.
struct ShownStrip {
  TextStrip strip;
  explicit ShownStrip(const QString& text, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop) {
    strip.setGeometry(100, 100, 600, 43);  // room for every text below in any face
    QFont font = strip.font();
    font.setPixelSize(30);
    strip.setFont(font);
    strip.setAlignment(alignment);
    QPalette palette = strip.palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, QColor(0, 255, 0));
    strip.setPalette(palette);
    strip.setAutoFillBackground(true);
    strip.setText(text);
  }
  // What the strip repaints, shown, when `after` follows `before`: the region of the paint
  // events that setText(after) brings.
  QRegion repainted(const QString& before, const QString& after) {
    if (!strip.isVisible()) {
      strip.show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(&strip));
    }
    strip.setText(before);
    QCoreApplication::processEvents();
    struct Regions : QObject {
      QRegion painted;
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
        return false;
      }
    } regions;
    strip.installEventFilter(&regions);
    strip.setText(after);
    QCoreApplication::processEvents();
    strip.removeEventFilter(&regions);
    return regions.painted;
  }
  qreal x(const QString& text, qsizetype n) const {
    return QFontMetricsF(strip.font()).horizontalAdvance(text.left(n));
  }
  // What the display server was last handed for the strip.
  QImage on_screen() const {
    return strip.screen()
        ->grabWindow(strip.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }
};

// Where a new text repaints: each run of changed characters (a little wider, for glyphs that
// reach past their advance), the rest of the line once the characters after a change move,
// the longer text's tail, never the background past both texts, nothing for the same text.
TEST(TextStrip, RepaintsOnlyWhereTheTextChanged) {
  const QString before = QStringLiteral("2025/09/16 17:27:10");
  ShownStrip shown(before);
  const TextStrip& strip = shown.strip;
  EXPECT_TRUE(shown.repainted(before, before).isEmpty());

  struct Case {
    QString after;
    qsizetype first;  // the first changed character
    qsizetype end;    // one past the last changed character of the longer text; -1: its end
  };
  const Case cases[] = {
      {QStringLiteral("2025/09/16 17:27:12"), 18, 19},
      {QStringLiteral("2025/09/16 17:28:00"), 15, 18},  // the seconds' 0 stays
      {QStringLiteral("2025/09/16 W7:27:10"), 11, -1},  // a wider character: the rest moves
      {QStringLiteral("2025/09/16 1:27:10"), 12, 19},   // one fewer, the same width from 18 on
      {QStringLiteral("2025/09/16 17:27:10 and more"), 19, 28},
      {QStringLiteral("2025/09/16"), 10, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after.toStdString());
    const QRect bounds = shown.repainted(before, c.after).boundingRect();
    ASSERT_FALSE(bounds.isEmpty());
    const QString& longer = c.after.size() > before.size() ? c.after : before;
    const qreal left = std::min(shown.x(c.after, c.first), shown.x(before, c.first));
    EXPECT_GE(bounds.left(), left - 8);
    EXPECT_LE(bounds.left(), left);
    const qreal right =
        c.end < 0 ? std::max(shown.x(before, before.size()), shown.x(c.after, c.after.size()))
                  : shown.x(longer, c.end);
    EXPECT_GE(bounds.right(), right);
    EXPECT_LE(bounds.right(), right + 8);
  }
  // Two runs apart: two pieces, not the stretch between them.
  const QString two = QStringLiteral("2025/09/17 17:27:11");
  const QRegion region = shown.repainted(before, two);
  EXPECT_FALSE(region.contains(QPoint(static_cast<int>(shown.x(before, 14)), 20)));
  EXPECT_TRUE(region.contains(QPoint(static_cast<int>(shown.x(before, 9) + 2), 20)));

  // A right-to-left text has no left-to-right order of characters: the whole strip.
  EXPECT_EQ(shown.repainted(before, before + QString(QChar(0x05D0))).boundingRect(), strip.rect());
}

// After a partial repaint the screen shows what a whole repaint of the new text shows: no
// glyph of the old text is left and none of the new one is cut.
TEST(TextStrip, APartialRepaintLeavesWhatAWholeOneWould) {
  const QString before = QStringLiteral("2025/09/16 17:27:19");
  const QString afters[] = {
      QStringLiteral("2025/09/16 17:27:21"), QStringLiteral("2025/09/16 17:28:01"),
      QStringLiteral("2025/09/16 1:27:10"),  QStringLiteral("2025/09/16 17:27:10 Wy"),
      QStringLiteral("2025/09/16"),          QStringLiteral("WWWW/VAVA/fj 17:27:19"),
  };
  for (const Qt::Alignment alignment :
       {Qt::AlignLeft | Qt::AlignTop, Qt::AlignLeading | Qt::AlignVCenter}) {
    for (const QString& after : afters) {
      SCOPED_TRACE(after.toStdString());
      ShownStrip shown(before, alignment);
      shown.strip.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.strip));
      shown.strip.repaint();
      shown.strip.setText(after);
      QCoreApplication::processEvents();  // the repaint of what changed
      const QImage partial = shown.on_screen();
      shown.strip.repaint();
      const QImage whole = shown.on_screen();
      ASSERT_FALSE(whole.isNull());
      EXPECT_EQ(partial, whole);
    }
  }
}

// Drawn as a label draws the same text with the same font, palette and alignment.
TEST(TextStrip, PaintsAsALabelDoes) {
  for (const Qt::Alignment alignment :
       {Qt::AlignLeft | Qt::AlignTop, Qt::AlignLeading | Qt::AlignVCenter}) {
    ShownStrip shown(QStringLiteral("$GPZDA,082712.00,16,09,2025,00,00*6D"), alignment);
    QLabel label(shown.strip.text());
    label.setGeometry(shown.strip.geometry());
    label.setFont(shown.strip.font());
    label.setPalette(shown.strip.palette());
    label.setAutoFillBackground(true);
    label.setAlignment(alignment);
    EXPECT_EQ(shown.strip.grab().toImage(), label.grab().toImage());
  }
}

TEST(Countdown, CutsAnIntervalIntoPiecesQTimerCanTake) {
  struct Row {
    std::uint32_t interval;
    std::uint32_t piece_max;
    std::vector<std::uint32_t> pieces;
  };
  const std::uint32_t int_max = INT_MAX;
  const Row rows[] = {
      {1000, int_max, {1000}},
      {1, int_max, {1}},
      {int_max, int_max, {int_max}},
      {int_max + 1u, int_max, {int_max, 1}},
      {4294967295u, int_max, {int_max, int_max, 1}},
      {50, 20, {20, 20, 10}},
      {40, 20, {20, 20}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.interval);
    EXPECT_EQ(pieces_of(row.interval, row.piece_max), row.pieces);
  }
}

TEST(Countdown, StartsAfreshAfterEachInterval) {
  Countdown countdown(50, 20);
  for (int interval = 0; interval < 3; ++interval) {
    EXPECT_FALSE(countdown.piece_elapsed());
    EXPECT_FALSE(countdown.piece_elapsed());
    EXPECT_EQ(countdown.piece(), 10u);
    EXPECT_TRUE(countdown.piece_elapsed());
  }
}

TEST(AdjustTimer, StartsEnabledWithIntervalZeroAndNeverFires) {
  AdjustTimer timer;
  QSignalSpy events(&timer, &AdjustTimer::OnTimer);
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 0u);
  EXPECT_FALSE(TimerPeek::remaining(timer));
  timer.setEnabled(false);
  timer.setEnabled(true);
  QTest::qWait(100);
  EXPECT_EQ(events.count(), 0);
}

TEST(AdjustTimer, TheValueItAlreadyHasChangesNothing) {
  AdjustTimer timer;
  timer.setInterval(10000);
  QTest::qWait(50);
  const auto before = TimerPeek::remaining(timer);
  ASSERT_TRUE(before);
  timer.setInterval(10000);
  timer.setEnabled(true);
  const auto after = TimerPeek::remaining(timer);
  ASSERT_TRUE(after);
  EXPECT_LE(after->count(), before->count()) << "the count went on";
  EXPECT_LT(after->count(), 10000);
}

TEST(AdjustTimer, ANewValueRestartsTheCount) {
  AdjustTimer timer;
  timer.setInterval(20000);
  QTest::qWait(50);
  timer.setInterval(30000);
  EXPECT_GT(TimerPeek::remaining(timer)->count(), 29000);
  QTest::qWait(50);
  timer.setEnabled(false);
  EXPECT_FALSE(TimerPeek::remaining(timer));
  timer.setEnabled(true);
  EXPECT_GT(TimerPeek::remaining(timer)->count(), 29000);
  timer.setInterval(0);
  EXPECT_FALSE(TimerPeek::remaining(timer));
}

TEST(AdjustTimer, TakesTheWholeUnsignedRange) {
  AdjustTimer timer;
  timer.setInterval(4294967295u);
  EXPECT_EQ(timer.Interval(), 4294967295u);
  ASSERT_TRUE(TimerPeek::remaining(timer));
  EXPECT_GT(TimerPeek::remaining(timer)->count(), 4294967295LL - 1000);
}

TEST(AdjustTimer, RepeatsEveryInterval) {
  AdjustTimer timer;
  QSignalSpy events(&timer, &AdjustTimer::OnTimer);
  timer.setInterval(5);
  EXPECT_TRUE(QTest::qWaitFor([&] { return events.count() >= 3; }, kGenerousMs));
}

// With pieces of 20 ms an interval of 50 ms is waited for as 20 + 20 + 10: the event comes
// once per interval, not after the first piece.
TEST(AdjustTimer, AnIntervalLongerThanAPieceIsRearmedUntilItIsOver) {
  AdjustTimer timer(nullptr, 20);
  QSignalSpy events(&timer, &AdjustTimer::OnTimer);
  QElapsedTimer clock;
  clock.start();
  timer.setInterval(50);
  ASSERT_TRUE(QTest::qWaitFor([&] { return events.count() >= 1; }, kGenerousMs));
  EXPECT_GE(clock.elapsed(), 49);
  ASSERT_TRUE(QTest::qWaitFor([&] { return events.count() >= 2; }, kGenerousMs));
  EXPECT_GE(clock.elapsed(), 99);
}

TEST(EventLog, PrefixesEachLineWithTheLocalTimeToTheMillisecond) {
  std::ostringstream out;
  EventLog log(out, "would set");
  log.write("status", "COM3 closed.");
  log.write("display", "2025/01/05 08:05:03");
  const QStringList lines = QString::fromStdString(out.str()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2);
  const QRegularExpression stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
  EXPECT_TRUE(stamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].endsWith(" status: COM3 closed."));
  EXPECT_TRUE(lines[1].endsWith(" display: 2025/01/05 08:05:03"));
}

// A receiver's bytes cannot forge a log line or send terminal sequences.
TEST(EventLog, EscapesControlBytesAndBytesAbove126) {
  std::ostringstream out;
  EventLog log(out, "set");
  using namespace std::string_literals;
  log.status_shown("$GPZDA,1\r\n2026-01-01 00:00:00.000 clock: set\x1b[2J\\\x7f\xff\0"s);
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_TRUE(text.ends_with(
      " status: $GPZDA,1\\x0d\\x0a2026-01-01 00:00:00.000 clock: set\\x1b[2J\\\\\\x7f\\xff\\x00\n"))
      << text;
}

// Each setting: the local time and the UTC instant set (at the pulse, for one made from it),
// how far the clock was off just before, and the system's reason when it failed.
TEST(EventLog, LogsEachSettingWithItsOutcome) {
  const testing::ScopedTimeZone zone("Asia/Tokyo");
  using std::chrono::milliseconds;
  const UtcTime set{milliseconds{1736064303250}};  // 2025-01-05 08:05:03.250 UTC
  const UtcTime now = set + milliseconds{5000};
  std::ostringstream out;
  EventLog log(out, "would set", [now] { return now; });
  log.clock_set(Reading{set, {}}, Result::success(), set + milliseconds{328});
  log.clock_set(Reading{set, {}}, Result::failure("Operation not permitted"),
                set - milliseconds{1500});
  log.clock_set(Reading{set, {}, Evidence::Pulse}, Result::success(), set);
  EXPECT_EQ(out.str(),
            "2025-01-05 17:05:08.250 clock: would set 2025-01-05 17:05:03.250 (UTC 2025-01-05 "
            "08:05:03.250); clock was 0.328 s ahead\n"
            "2025-01-05 17:05:08.250 clock: would set 2025-01-05 17:05:03.250 (UTC 2025-01-05 "
            "08:05:03.250); clock was 1.500 s behind; failed: Operation not permitted\n"
            "2025-01-05 17:05:08.250 clock: would set 2025-01-05 17:05:03.250 (UTC 2025-01-05 "
            "08:05:03.250) at the pulse; clock was exactly right\n");
}

TEST(PortTooltip, SaysWhatTheNameOpensAndWhetherItIsThere) {
  EXPECT_EQ(port_tooltip("", false, std::nullopt), "No device on this machine");
  EXPECT_EQ(port_tooltip("/dev/ttyS9", false, std::nullopt), "/dev/ttyS9 (not present)");
  EXPECT_EQ(port_tooltip("/dev/pts/3", true, std::nullopt), "/dev/pts/3 (present)");
  EXPECT_EQ(port_tooltip("/dev/ttyACM0", true, PortFacts{"GNSS receiver", "Acme", "A1", true}),
            "/dev/ttyACM0 (present, USB)\nGNSS receiver\nManufacturer: Acme\nSerial number: A1");
  EXPECT_EQ(port_tooltip("/dev/ttyACM0", true, PortFacts{"GNSS receiver", "", "", true}, 9600),
            "/dev/ttyACM0 (present, USB)\nGNSS receiver\nNMEA at 9600 bit/s");
}

}  // namespace
}  // namespace kalvor
