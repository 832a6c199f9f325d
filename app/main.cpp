// Kalvor: sets the computer's clock from a GPS receiver on a serial port.
#include <QApplication>
#include <QIcon>

#include <iostream>

#include "app/application.h"
#include "app/command_line.h"
#include "app/error_box.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QString());
  QCoreApplication::setApplicationName(QString::fromUtf8(kalvor::kApplicationTitle));
  QCoreApplication::setApplicationVersion(QStringLiteral(KALVOR_VERSION));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/kalvor/kalvor.svg")));

  const kalvor::ParsedCommandLine parsed = kalvor::parse_command_line(QCoreApplication::arguments());
  if (parsed.exit_code) {
    (*parsed.exit_code == 0 ? std::cout : std::cerr) << parsed.message.toStdString();
    return *parsed.exit_code;
  }
  return kalvor::run_kalvor(parsed.options);
}
