#include "app/key_filter.h"

#include <QEvent>
#include <QKeyEvent>

namespace kalvor {

std::optional<QChar> typed_character(const QKeyEvent& event) {
  switch (event.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
      return std::nullopt;
    default:
      break;
  }
  const QString text = event.text();
  if (text.isEmpty()) return std::nullopt;
  return text.front();
}

KeyPressFilter::KeyPressFilter(QObject* watched, Handler handler)
    : QObject(watched), handler_(std::move(handler)) {
  watched->installEventFilter(this);
}

bool KeyPressFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
  const auto* key_event = static_cast<QKeyEvent*>(event);
  // A key press that enters several characters at once (a compose sequence) passes only
  // when the handler lets every one of them through.
  if (!typed_character(*key_event)) return false;
  for (QChar c : key_event->text()) {
    QChar key = c;
    handler_(key);
    if (key.isNull()) return true;
  }
  return false;
}

}  // namespace kalvor
