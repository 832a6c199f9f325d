// A line of text that repaints only what changed; see text_strip.h.
#include "app/text_strip.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kalvor {

namespace {

// Antialiased glyphs may reach a pixel or two past their advance (and a kerned pair into its
// neighbour): each changed run is repainted this much wider on both sides.
constexpr int kGlyphOverhang = 3;

}  // namespace

TextStrip::TextStrip(QWidget* parent) : QWidget(parent) {}

void TextStrip::setAlignment(Qt::Alignment alignment) {
  if (alignment == alignment_) return;
  alignment_ = alignment;
  update();
}

QRegion TextStrip::changed_region(const QString& text) const {
  if (text == text_) return {};
  const QRect area = contentsRect();
  const bool left_aligned =
      (alignment_ & Qt::AlignLeft) || ((alignment_ & Qt::AlignLeading) && layoutDirection() == Qt::LeftToRight);
  if (!left_aligned || layoutDirection() != Qt::LeftToRight) return area;

  const QFontMetricsF metrics(font());
  const auto x_of = [&](const QString& line, qsizetype length) {
    return metrics.horizontalAdvance(line.left(length));
  };
  QRegion region;
  const qsizetype common = std::min(text.size(), text_.size());
  qsizetype i = 0;
  while (i < common) {
    if (text[i] == text_[i]) {
      ++i;
      continue;
    }
    qsizetype end = i;
    while (end < common && text[end] != text_[end]) ++end;
    const qreal left = std::min(x_of(text, i), x_of(text_, i));
    const qreal old_right = x_of(text_, end);
    const qreal new_right = x_of(text, end);
    const int from = area.left() + static_cast<int>(std::floor(left)) - kGlyphOverhang;
    if (old_right != new_right) {  // what follows moved: everything from here on
      return region + QRect(QPoint(from, area.top()), area.bottomRight());
    }
    const int to = area.left() + static_cast<int>(std::ceil(new_right)) + kGlyphOverhang;
    region += QRect(QPoint(from, area.top()), QPoint(to, area.bottom()));
    i = end;
  }
  if (text.size() != text_.size()) {  // a longer or shorter tail
    const int from =
        area.left() + static_cast<int>(std::floor(x_of(text_, common))) - kGlyphOverhang;
    region += QRect(QPoint(from, area.top()), area.bottomRight());
  }
  return region & area;
}

void TextStrip::setText(const QString& text) {
  if (text == text_) return;
  const QRegion changed = changed_region(text);
  text_ = text;
  update(changed);
}

void TextStrip::paintEvent(QPaintEvent* event) {
  if (text_.isEmpty()) return;
  QPainter painter(this);
  painter.setClipRegion(event->region());
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                 foregroundRole()));
  painter.drawText(contentsRect(), static_cast<int>(alignment_ | Qt::TextSingleLine), text_);
}

}  // namespace kalvor
