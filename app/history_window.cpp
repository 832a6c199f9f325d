// The history window on Qt; see history_window.h.
#include "app/history_window.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/error_box.h"

namespace kalvor {

namespace chr = std::chrono;
namespace colours = history_colours;

namespace {

QColor colour(std::uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(rgb)); }

constexpr int kMarkRow = 10;       // px: the row of marks above the plot
constexpr int kPulseRow = 6;       // px: the pulse's row below it
constexpr int kSatelliteRow = 18;  // px: the satellites' row
constexpr int kRowGap = 3;         // px between the rows
constexpr int kMostSatellitesDrawn = 12;


}  // namespace

HistoryPlot::HistoryPlot(const History& history, std::function<UtcTime()> now, QWidget* parent)
    : QWidget(parent), history_(history), now_(std::move(now)) {
  setObjectName(QStringLiteral("historyPlot"));
  setMinimumSize(360, 200);
  // With this set Qt does not clear the widget before a paint, so paintEvent has to cover the
  // whole rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void HistoryPlot::set_span(HistorySpan span) {
  if (span_ == span) return;
  span_ = span;
  update();
}

// Reads the offset ticks of drawn_.view, so the view has to be set first; x_of and y_of then
// measure with the rectangles left here.
void HistoryPlot::lay_out() {
  const QFontMetrics metrics(font());
  // The offset labels' widest, of the view drawn: the plot starts right of them.
  int label_width = 0;
  for (const OffsetTick& tick : drawn_.view.offset_ticks) {
    label_width =
        std::max(label_width, metrics.horizontalAdvance(QString::fromStdString(tick.label)));
  }
  const int left = label_width + 10;
  // Half a time label stays free on the right, because labels are centred under their ticks and
  // one may stand at the plot's edge.
  const int right = width() - metrics.horizontalAdvance(QStringLiteral("00:00")) / 2 - 4;
  const int top = 4;
  const int text_row = metrics.height() + 2;
  // Leaves room for all that lies below the plot. With b as this row, the pulse takes b + 4 to b +
  // 9, the satellites b + 13 to b + 30, and the time labels start at b + 34.
  const int bottom = height() - text_row - kSatelliteRow - kPulseRow - 3 * kRowGap;
  drawn_.marks = QRect(QPoint(left, top), QPoint(right, top + kMarkRow - 1));
  drawn_.plot = QRect(QPoint(left, drawn_.marks.bottom() + 1 + kRowGap), QPoint(right, bottom));
  drawn_.pulse = QRect(left, drawn_.plot.bottom() + 1 + kRowGap, drawn_.plot.width(), kPulseRow);
  drawn_.satellites =
      QRect(left, drawn_.pulse.bottom() + 1 + kRowGap, drawn_.plot.width(), kSatelliteRow);
}

// Scales the time since the view's start to the plot's width, multiplying before the integer
// division to keep precision. With left 50, width 600 and a view of one hour, an instant 30
// minutes in gives 350. Nothing is clamped: the view's end gives left + width, one pixel past the
// plot. An empty view gives the left edge.
int HistoryPlot::x_of(UtcTime instant) const {
  const QRect& plot = drawn_.plot;
  const auto length = (drawn_.view.to - drawn_.view.from).count();
  if (length <= 0) return plot.left();
  const auto into = (instant - drawn_.view.from).count();
  return plot.left() + static_cast<int>(into * plot.width() / length);
}

// Offsets beyond the axis are held at its ends. With low -100, high 100, height 101 and bottom
// 117, offset 0 gives 117 - 100 * 100 / 200 = 67 and offset 100 gives 17, the top row. A range of
// zero puts every offset on the middle row, which avoids a division by zero.
int HistoryPlot::y_of(chr::microseconds offset) const {
  const QRect& plot = drawn_.plot;
  const auto range = (drawn_.view.high - drawn_.view.low).count();
  if (range <= 0) return plot.center().y();
  const auto above_low =
      (std::clamp(offset, drawn_.view.low, drawn_.view.high) - drawn_.view.low).count();
  // The highest offset on the plot's top row, the lowest on its bottom row.
  return plot.bottom() - static_cast<int>(above_low * (plot.height() - 1) / range);
}

void HistoryPlot::paintEvent(QPaintEvent* /*event*/) {
  // Twice: the offset labels' width depends on the view, and the columns on the plot's width.
  const UtcTime now = now_();
  drawn_.view = history_.view(span_, now, 1);
  lay_out();
  // Columns are counted in device pixels: a plot 600 wide at a ratio of 1.5 asks for 900. The
  // lower bound of 1 covers a plot squeezed to no width.
  drawn_.view =
      history_.view(span_, now, std::max(qRound(drawn_.plot.width() * devicePixelRatioF()), 1));
  lay_out();
  const HistoryView& view = drawn_.view;
  const QRect& plot = drawn_.plot;

  QPainter painter(this);
  painter.fillRect(rect(), colour(colours::kBackground));
  const QFontMetrics metrics(font());

  // Gaps first, under the grid and the points.
  for (const HistoryGap& gap : view.gaps) {
    // `to` is exclusive, and at least one pixel is drawn however short the gap: over a day on 600
    // pixels each pixel stands for 144 seconds, so a gap of 10 seconds can start and end at the
    // same x.
    const int from = x_of(gap.from), to = std::max(x_of(gap.to), from + 1);
    painter.fillRect(QRect(QPoint(from, plot.top()), QPoint(to - 1, plot.bottom())),
                     colour(gap.offline ? colours::kOffline : colours::kNoReading));
  }

  // The grid and the axes' labels.
  painter.setPen(colour(colours::kGrid));
  for (const OffsetTick& tick : view.offset_ticks) {
    const int y = y_of(tick.offset);
    painter.drawLine(plot.left(), y, plot.right(), y);
  }
  for (const TimeTick& tick : view.time_ticks) {
    const int x = x_of(tick.utc);
    painter.drawLine(x, plot.top(), x, plot.bottom());
  }
  painter.setPen(colour(colours::kAxisText));
  // y_of holds zero at the nearer end when the axis does not include it, so this line then runs
  // along the plot's edge.
  painter.drawLine(plot.left(), y_of(chr::microseconds{0}), plot.right(),
                   y_of(chr::microseconds{0}));
  for (const OffsetTick& tick : view.offset_ticks) {
    const QString label = QString::fromStdString(tick.label);
    const int y = y_of(tick.offset);
    painter.drawText(QRect(0, y - metrics.height() / 2, plot.left() - 6, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, label);
  }
  const int text_top = drawn_.satellites.bottom() + 1 + kRowGap;
  for (const TimeTick& tick : view.time_ticks) {
    const QString label = QString::fromStdString(tick.label);
    const int w = metrics.horizontalAdvance(label);
    painter.drawText(QRect(x_of(tick.utc) - w / 2, text_top, w + 1, metrics.height()),
                     Qt::AlignCenter, label);
  }

  // One column per pixel of the device (half as many again as the plot's width at 144 dpi):
  // the spread, the offsets, the marks, the pulse and the satellites.
  const qreal column_width = plot.width() / static_cast<qreal>(view.columns.size());
  for (std::size_t i = 0; i < view.columns.size(); ++i) {
    const HistoryColumn& c = view.columns[i];
    // Columns without a reading are left alone, so the gap shading and the grid show through.
    if (c.count == 0) continue;
    const qreal x = plot.left() + static_cast<qreal>(i) * column_width;
    // Rows `top` to `bottom` (both drawn) of this column.
    const auto fill = [&](int top, int bottom, std::uint32_t rgb) {
      painter.fillRect(QRectF(x, top, column_width, bottom - top + 1), colour(rgb));
    };
    if (c.spread > chr::microseconds{0}) {
      const chr::microseconds middle = (c.low + c.high) / 2;
      // The band is centred between the lowest and highest offset, half the spread each way: low
      // 10, high 30 and spread 40 cover 0 to 40. It is painted before the offsets so that they
      // stay visible on it.
      fill(y_of(middle + c.spread / 2), y_of(middle - c.spread / 2), colours::kSpread);
    }
    const std::uint32_t point = c.pulse ? colours::kPulse : colours::kReading;
    const int top = y_of(c.high), bottom = y_of(c.low);
    fill(std::min(top, bottom - 1), bottom, point);  // at least two pixels: one reading shows
    // A column that reaches past both ends gets the upward arrow alone, as the top is tested
    // first.
    if (c.off_scale) {
      // A reading beyond the axis: an arrow at the edge, pointing out.
      const bool above = c.high >= view.high;
      const qreal edge = above ? plot.top() : plot.bottom() + 1;
      const qreal base = above ? edge + 6 : edge - 6;
      QPainterPath arrow;
      arrow.moveTo(x, edge);
      arrow.lineTo(x - 4, base);
      arrow.lineTo(x + 4, base);
      arrow.closeSubpath();
      painter.fillPath(arrow, colour(point));
    }
    if (const auto mark = mark_colour(c)) fill(drawn_.marks.top(), drawn_.marks.bottom(), *mark);
    if (c.pulse) fill(drawn_.pulse.top(), drawn_.pulse.bottom(), colours::kPulse);
    const QRect& row = drawn_.satellites;
    if (c.satellites) {
      const int shown = std::min<int>(*c.satellites, kMostSatellitesDrawn);
      // With the row 18 pixels high, 6 satellites fill 9 pixels and 12 or more fill all 18. The
      // lower bound keeps one pixel for a count of zero, which would otherwise look like a column
      // with no count.
      const int h = std::max(1, shown * row.height() / kMostSatellitesDrawn);
      fill(row.bottom() - h + 1, row.bottom(), colours::kAxisText);
    } else if (c.satellites_unknown) {
      fill(row.bottom() - 2, row.bottom(), colours::kRefused);
    }
  }

  // The rows' frames and names.
  painter.setPen(colour(colours::kGrid));
  // drawRect's outline reaches one pixel beyond the rectangle's width and height; the adjustment
  // keeps it inside the plot.
  painter.drawRect(plot.adjusted(0, 0, -1, -1));
  painter.setPen(colour(colours::kAxisText));
  QFont small = font();
  small.setPointSizeF(font().pointSizeF() * 0.8);
  painter.setFont(small);
  painter.drawText(QRect(0, drawn_.satellites.top(), plot.left() - 6, drawn_.satellites.height()),
                   Qt::AlignRight | Qt::AlignVCenter, tr("sats"));
  painter.drawText(QRect(0, drawn_.marks.top() - 2, plot.left() - 6, kMarkRow + 4),
                   Qt::AlignRight | Qt::AlignVCenter, tr("set"));
}

// The history is held by reference and has to outlive the window and its plot. The plot is given
// the member now_, since the parameter has already been moved from.
HistoryWindow::HistoryWindow(const History& history, QWidget* parent, std::function<UtcTime()> now)
    : QWidget(parent, Qt::Window), history_(history), now_(std::move(now)) {
  setObjectName(QStringLiteral("historyWindow"));
  setWindowTitle(tr("Kalvor - History"));
  plot_ = new HistoryPlot(history_, now_, this);
  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("historySummary"));
  summary_->setTextFormat(Qt::PlainText);
  hour_ = new QPushButton(tr("Last &hour"), this);
  day_ = new QPushButton(tr("Last &24 hours"), this);
  export_ = new QPushButton(tr("&Export CSV..."), this);
  hour_->setObjectName(QStringLiteral("historyHour"));
  day_->setObjectName(QStringLiteral("historyDay"));
  export_->setObjectName(QStringLiteral("historyExport"));
  for (QPushButton* button : {hour_, day_}) button->setCheckable(true);
  // Matches the plot's initial span; setChecked does not emit clicked, so set_span is not called
  // here.
  hour_->setChecked(true);
  auto* spans = new QButtonGroup(this);
  spans->addButton(hour_);
  spans->addButton(day_);
  spans->setExclusive(true);
  connect(hour_, &QPushButton::clicked, this, [this] { plot_->set_span(HistorySpan::LastHour); });
  connect(day_, &QPushButton::clicked, this, [this] { plot_->set_span(HistorySpan::LastDay); });
  connect(export_, &QPushButton::clicked, this, &HistoryWindow::ask_and_export);

  // What the colours mean, in the colours themselves.
  const struct {
    std::uint32_t rgb;
    const char* what;
  } legend_items[] = {
      {colours::kReading, "offset"},       {colours::kSpread, "spread of the median"},
      {colours::kPulse, "from the pulse"}, {colours::kStepped, "stepped"},
      {colours::kSlewed, "slewed"},        {colours::kFed, "fed"},
      {colours::kRefused, "refused"},      {colours::kNoReading, "no reading"},
      {colours::kOffline, "disconnected"},
  };
  QString legend;
  for (const auto& item : legend_items) {
    // The hard space keeps each coloured square on the same line as the start of its text; the
    // plain space at the end lets the legend wrap between items.
    legend += QStringLiteral("<span style=\"color:%1\">&#9632;</span>&nbsp;%2&nbsp;&nbsp; ")
                  .arg(colour(item.rgb).name(), tr(item.what));
  }
  auto* legend_label = new QLabel(legend, this);
  legend_label->setObjectName(QStringLiteral("historyLegend"));
  legend_label->setTextFormat(Qt::RichText);
  legend_label->setWordWrap(true);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(hour_);
  buttons->addWidget(day_);
  buttons->addStretch(1);
  buttons->addWidget(export_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(summary_);
  layout->addWidget(plot_, 1);
  layout->addWidget(legend_label);
  resize(720, 400);

  // Started in showEvent, not here. It repaints the plot alone, since passing time moves the span
  // without changing the history; the summary is left to refresh().
  tick_ = new QTimer(this);
  tick_->setInterval(chr::seconds{15});
  connect(tick_, &QTimer::timeout, plot_, qOverload<>(&QWidget::update));
  refresh();
}

void HistoryWindow::history_changed() {
  if (!isVisible()) return;
  refresh();
}

void HistoryWindow::refresh() {
  const QString text = QString::fromStdString(history_.summary());
  if (summary_->text() != text) summary_->setText(text);
  plot_->update();
}

void HistoryWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Changes that came while the window was hidden were passed over by history_changed, so the
  // summary and the plot catch up here.
  refresh();
  tick_->start();
}

void HistoryWindow::hideEvent(QHideEvent* event) {
  tick_->stop();
  QWidget::hideEvent(event);
}

bool HistoryWindow::export_csv(const QString& file, QString* why) const {
  // The name goes to the path as UTF-16, so characters outside the local code page are kept where
  // the system's paths can hold them. Binary mode writes line ends just as write_csv gives them.
  // An existing file is emptied on opening.
  std::ofstream out(std::filesystem::path(file.toStdU16String()), std::ios::binary);
  if (out) history_.write_csv(out);
  // Closed before the test below, because buffered data may reach the disk only now and a failure
  // then shows in the stream's state. A failed write can leave a partial file behind.
  out.close();
  if (out) return true;
  if (why) *why = tr("The history could not be written to %1.").arg(file);
  return false;
}

void HistoryWindow::ask_and_export() {
  const QString file =
      QFileDialog::getSaveFileName(this, tr("Export the history"),
                                   QStringLiteral("kalvor-history.csv"), tr("CSV files (*.csv)"));
  // An empty name means the dialog was cancelled, which is not reported as an error.
  if (file.isEmpty()) return;
  QString why;
  if (!export_csv(file, &why)) show_error_box(this, why);
}

}  // namespace kalvor
