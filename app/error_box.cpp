#include "app/error_box.h"

#include <QMessageBox>

#include <exception>

#include "adjust/status_texts.h"

namespace kalvor {

void show_error_box(QWidget* parent, const QString& message) {
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kApplicationTitle), message,
                  QMessageBox::Ok, parent);
  box.exec();
}

bool run_handler(QWidget* parent, const std::function<void()>& handler) {
  try {
    handler();
    return true;
  } catch (const std::exception& e) {
    show_error_box(parent, QString::fromStdString(e.what()));
  } catch (...) {
    show_error_box(parent, QString::fromUtf8(texts::kErrorOccured));
  }
  return false;
}

}  // namespace kalvor
