#pragma once
// One line of text that, when it changes, repaints only where it changed: a clock caption or
// a receiver's sentence differs from the one before in a few characters, and a label would
// lay out, blend and hand to the display server the whole line every time. It paints as a
// QLabel with the same font, palette, alignment and geometry does (no frame, no margin).
#include <QRegion>
#include <QString>
#include <QWidget>

namespace kalvor {

class TextStrip final : public QWidget {
  Q_OBJECT
 public:
  explicit TextStrip(QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  // Shows `text`; a text equal to the one shown repaints nothing.
  void setText(const QString& text);
  Qt::Alignment alignment() const { return alignment_; }
  void setAlignment(Qt::Alignment alignment);

  // What setText(`text`) would repaint, in this widget's coordinates (empty when equal): for
  // left-aligned text each run of changed characters, from the first change to the right edge
  // once the characters after a run move; otherwise the whole line.
  QRegion changed_region(const QString& text) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace kalvor
