// Kalvor: sets the computer's clock from a GPS receiver on a serial port.
#include <QApplication>
#include <QIcon>

#include <csignal>
#include <iostream>
#include <optional>
#include <string>

#include "app/application.h"
#include "app/command_line.h"
#include "app/error_box.h"

namespace {

void name_application() {
  QCoreApplication::setOrganizationName(QString());
  QCoreApplication::setApplicationName(QString::fromUtf8(kalvor::kApplicationTitle));
  QCoreApplication::setApplicationVersion(QStringLiteral(KALVOR_VERSION));
}

// The command line, read before any window system is touched, so that --help, --version and
// usage errors work without a display.
kalvor::ParsedCommandLine read_command_line(int argc, char** argv) {
  const QCoreApplication console(argc, argv);
  name_application();
  return kalvor::parse_command_line(QCoreApplication::arguments());
}

// Why no window can open, when the window system is the X or Wayland one and neither says
// where its display is; nullopt when one does or another platform was asked for.
std::optional<std::string> missing_display() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland")) {
    return std::nullopt;
  }
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    return std::string("DISPLAY is not set");
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // A settings file that hits a file-size limit must fail as an error the window can show,
  // not end the process; a closed standard output (kalvor --dry-run | head -1) must make a
  // would-be setting fail, not end the process.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);

  const kalvor::ParsedCommandLine parsed = read_command_line(argc, argv);
  if (parsed.exit_code) {
    (*parsed.exit_code == 0 ? std::cout : std::cerr) << parsed.message.toStdString();
    return *parsed.exit_code;
  }

  if (const auto reason = missing_display()) {
    std::cerr << "kalvor: no display (" << *reason << ")\n";
    return 1;
  }
  QApplication app(argc, argv);
  name_application();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/kalvor/kalvor.svg")));
  return kalvor::run_kalvor(parsed.options);
}
