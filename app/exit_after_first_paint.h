#pragma once
// Ends the event loop right after the first paint of the widget it is installed on, without
// closing the widget (so no close handler runs and no settings are written). Used for
// --exit-when-shown, and by the start-up benchmark's bare window, so both are measured to the
// same point.
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>

namespace kalvor {

class ExitAfterFirstPaint : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      watched->removeEventFilter(this);
      // Queued, so the painted picture is flushed first.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
    return false;
  }
};

}  // namespace kalvor
