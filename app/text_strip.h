#pragma once
// One line of text that, when it changes, repaints only where it changed. A clock caption or
// a receiver's sentence differs from the one before in a few characters; a label would shape
// the whole line again at every paint, blend every glyph and hand the whole line to the
// display server. The strip shapes each new text once, keeps that layout for its paints and
// repaints the changed characters alone. It paints as a QLabel with the same font, palette,
// alignment and geometry does (no frame, no margin, one line). A strip may cut a text too wide
// for it at its end with "…" (setElided); text() and what a screen reader reads stay whole.
#include <QPointF>
#include <QRegion>
#include <QString>
#include <QTextLayout>
#include <QWidget>

#include <memory>

namespace kalvor {

class TextStrip final : public QWidget {
  Q_OBJECT
 public:
  explicit TextStrip(QWidget* parent = nullptr);
  ~TextStrip() override;

  const QString& text() const { return text_; }
  // Shows `text`, repainting only what changed: for a left-to-right line each run of changed
  // characters, and from the first change to the end of the longer text once the characters
  // after a run move; otherwise the whole strip. The same text again repaints nothing.
  void setText(const QString& text);
  Qt::Alignment alignment() const { return alignment_; }
  void setAlignment(Qt::Alignment alignment);
  // Whether a text wider than the strip is shown cut at its end with "…" (off: cut off).
  void setElided(bool elided);
  // Whether the text shown is text() cut short.
  bool elided() const { return line_.shown != text_; }
  const QString& shown_text() const { return line_.shown; }  // as painted

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // A text laid out as the strip draws it.
  struct Line {
    QString shown;  // the text as painted: the whole text, or its elided form
    std::unique_ptr<QTextLayout> layout;
    QPointF origin;                 // where the layout is drawn, in widget coordinates
    bool left_to_right = false;     // each character stands to the right of the one before
    qreal edge(qsizetype i) const;  // x of the left edge of character i (i == size: the end)
  };
  Line lay_out(const QString& text) const;
  QRegion difference(const Line& before, const Line& after) const;

  QString text_;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
  bool elide_ = false;
  Line line_;
};

}  // namespace kalvor
