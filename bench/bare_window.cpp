// kalvor-bench-bare-window: the floor for the start-up comparison. A bare Qt Widgets window,
// shown and left at its first paint as Kalvor is left with --exit-when-shown:
// the event loop ends right after the first paint, without closing the window.
#include <QApplication>
#include <QWidget>

#include "app/exit_after_first_paint.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Floor"));
  window.installEventFilter(new kalvor::ExitAfterFirstPaint(&window));
  window.show();
  return QApplication::exec();
}
