#pragma once
// The history window on Qt: the clock's offset at each reading over the last hour or the last
// day (form/history.h), drawn with QPainter. Above the plot a row of marks (stepped, slewed,
// fed, refused), in it the offsets with the median's spread, gaps shaded (no reading; offline),
// below it a row that is green where a reading came from the pulse and one with the
// satellites in use (a short red tick: not known), then the local time. A line above it all
// says the clock's state, the last correction, the satellites and the fix quality. It draws
// only while shown: while hidden a change in the history costs a test of visibility.
#include <QWidget>

#include <chrono>
#include <functional>

#include "form/history.h"

class QLabel;
class QPushButton;
class QTimer;

namespace kalvor {

// The plot alone. Places are device-independent pixels in the widget.
class HistoryPlot : public QWidget {
  Q_OBJECT
 public:
  HistoryPlot(const History& history, std::function<UtcTime()> now, QWidget* parent = nullptr);
  void set_span(HistorySpan span);
  HistorySpan span() const { return span_; }

  // Where it draws, as of the last paint (the view it drew and its rows).
  struct Geometry {
    QRect plot;        // the offsets, the gaps and the grid
    QRect marks;       // the row of marks above the plot
    QRect pulse;       // the row below it: green where a reading came from the pulse
    QRect satellites;  // the row of satellites in use
    HistoryView view;
  };
  const Geometry& geometry_drawn() const { return drawn_; }
  // The column of `instant` and the height of `offset` in the last paint's plot.
  int x_of(UtcTime instant) const;
  int y_of(std::chrono::microseconds offset) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void lay_out();

  const History& history_;
  std::function<UtcTime()> now_;
  HistorySpan span_ = HistorySpan::LastHour;
  Geometry drawn_;
};

class HistoryWindow : public QWidget {
  Q_OBJECT
 public:
  // `now` reads the computer's clock (the real one unless a test gives its own).
  HistoryWindow(
      const History& history, QWidget* parent = nullptr, std::function<UtcTime()> now = [] {
        return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
      });

  HistoryPlot* plot() const { return plot_; }
  QLabel* summary() const { return summary_; }
  // Called on every change of the history: redraws when shown, else does nothing.
  void history_changed();
  // Writes the history as CSV to `file`; false (with the reason in `why`) when it cannot.
  bool export_csv(const QString& file, QString* why = nullptr) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();
  void ask_and_export();

  const History& history_;
  std::function<UtcTime()> now_;
  HistoryPlot* plot_;
  QLabel* summary_;
  QPushButton* hour_;
  QPushButton* day_;
  QPushButton* export_;
  QTimer* tick_;  // while shown: the span moves on with the clock
};

}  // namespace kalvor
