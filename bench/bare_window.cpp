// kalvor-bench-bare-window: the floor for the start-up comparison. A bare Qt Widgets window,
// shown and left at its first paint as Kalvor is left with KALVOR_EXIT_AFTER_FIRST_PAINT:
// the event loop ends right after the first paint, without closing the window.
#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

class ExitAfterFirstPaint : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      watched->removeEventFilter(this);
      // Queued, so the painted picture is flushed first.
      QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Floor"));
  window.installEventFilter(new ExitAfterFirstPaint(&window));
  window.show();
  return QApplication::exec();
}
