// A line of text that repaints only what changed; see text_strip.h.
#include "app/text_strip.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyleOption>
#include <QTextLine>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace kalvor {

namespace {

// Whether each character of `text` lies to the right of the one before: no right-to-left
// script and no explicit embedding, in a left-to-right widget.
bool runs_left_to_right(const QString& text, Qt::LayoutDirection direction) {
  if (direction != Qt::LeftToRight) return false;
  return std::none_of(text.begin(), text.end(), [](QChar c) {
    switch (c.direction()) {
      case QChar::DirR:
      case QChar::DirAL:
      case QChar::DirAN:
      case QChar::DirRLE:
      case QChar::DirRLO:
      case QChar::DirRLI:
      case QChar::DirLRE:
      case QChar::DirLRO:
      case QChar::DirFSI:
        return true;
      default:
        return false;
    }
  });
}

}  // namespace

TextStrip::TextStrip(QWidget* parent) : QWidget(parent), line_(lay_out(text_)) {}

TextStrip::~TextStrip() = default;

void TextStrip::setElided(bool elided) {
  if (elided == elide_) return;
  elide_ = elided;
  line_ = lay_out(text_);
  update();
}

void TextStrip::setAlignment(Qt::Alignment alignment) {
  if (alignment == alignment_) return;
  alignment_ = alignment;
  line_ = lay_out(text_);
  update();
}

// As QPainter::drawText(contentsRect(), alignment() | Qt::TextSingleLine, text) lays it out,
// with the glyphs kept for the paints to come.
TextStrip::Line TextStrip::lay_out(const QString& text) const {
  Line line;
  const QRect area = contentsRect();
  line.shown = elide_ ? QFontMetricsF(font()).elidedText(text, Qt::ElideRight, area.width()) : text;
  line.layout = std::make_unique<QTextLayout>(line.shown, font(), this);
  QTextOption option(QStyle::visualAlignment(layoutDirection(), alignment_) &
                     Qt::AlignHorizontal_Mask);
  option.setWrapMode(QTextOption::NoWrap);
  option.setTextDirection(layoutDirection());
  option.setFlags(QTextOption::IncludeTrailingSpaces);
  line.layout->setTextOption(option);
  line.layout->setCacheEnabled(true);  // the shaped glyphs stay for every paint of this text

  line.layout->beginLayout();
  QTextLine text_line = line.layout->createLine();
  if (text_line.isValid()) {
    text_line.setLineWidth(area.width());
    text_line.setPosition(QPointF(0, 0));
  }
  line.layout->endLayout();
  if (!text_line.isValid()) return line;

  const qreal height = text_line.ascent() + text_line.descent();
  qreal top = 0;
  if (alignment_ & Qt::AlignBottom) {
    top = area.height() - height;
  } else if (alignment_ & Qt::AlignVCenter) {
    top = (area.height() - height) / 2;
  }
  line.origin = QPointF(area.left(), area.top() + top);
  line.left_to_right = runs_left_to_right(line.shown, layoutDirection());
  return line;
}

qreal TextStrip::Line::edge(qsizetype i) const {
  return origin.x() + layout->lineAt(0).cursorToX(static_cast<int>(i));
}

QRegion TextStrip::difference(const Line& before, const Line& after) const {
  const QString& old_text = before.shown;
  const QString& new_text = after.shown;
  if (old_text == new_text) return {};
  const QRect whole = rect();
  if (!before.left_to_right || !after.left_to_right || before.origin != after.origin) return whole;

  // Antialiased glyphs reach a little past their advance, and a kerned pair into its
  // neighbour: each changed run is repainted this much wider on both sides.
  const int overhang = 2 + static_cast<int>(std::ceil(QFontMetricsF(font()).height() / 10));
  const auto from = [&](qreal x) { return static_cast<int>(std::floor(x)) - overhang; };
  const auto to = [&](qreal x) { return static_cast<int>(std::ceil(x)) + overhang; };

  // Past the end of the longer text both show the background alone.
  const int line_end = to(std::max(before.edge(old_text.size()), after.edge(new_text.size())));
  QRegion region;
  const qsizetype common = std::min(old_text.size(), new_text.size());
  for (qsizetype i = 0; i < common;) {
    if (old_text[i] == new_text[i]) {
      ++i;
      continue;
    }
    qsizetype end = i + 1;
    while (end < common && old_text[end] != new_text[end]) ++end;
    const qreal left = std::min(before.edge(i), after.edge(i));
    const qreal right = after.edge(end);
    if (before.edge(end) != right) {  // what follows moved: the rest of the line
      return (region + QRect(QPoint(from(left), whole.top()), QPoint(line_end, whole.bottom()))) &
             whole;
    }
    region += QRect(QPoint(from(left), whole.top()), QPoint(to(right), whole.bottom()));
    i = end;
  }
  if (old_text.size() != new_text.size()) {  // the longer text's tail
    region +=
        QRect(QPoint(from(after.edge(common)), whole.top()), QPoint(line_end, whole.bottom()));
  }
  return region & whole;
}

void TextStrip::setText(const QString& text) {
  if (text == text_) return;
  Line next = lay_out(text);
  const QRegion changed = difference(line_, next);
  text_ = text;
  line_ = std::move(next);
  setAccessibleName(text_);  // what a screen reader reads, as it reads a label's text
  update(changed);
}

void TextStrip::paintEvent(QPaintEvent*) {
  if (text_.isEmpty()) return;
  QPainter painter(this);
  QStyleOption option;
  option.initFrom(this);
  painter.setPen(option.palette.color(foregroundRole()));
  line_.layout->draw(&painter, line_.origin);
}

void TextStrip::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutDirectionChange) {
    line_ = lay_out(text_);
    update();
  }
  QWidget::changeEvent(event);
}

void TextStrip::resizeEvent(QResizeEvent* event) {
  line_ = lay_out(text_);
  QWidget::resizeEvent(event);
}

}  // namespace kalvor
