// Kalvor: sets the computer's clock from a GPS receiver on a serial port.
#include <QApplication>
#include <QIcon>

#include <xcb/xcb.h>

#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/calibration_runner.h"
#include "app/error_box.h"
#include "app/find_runner.h"
#include "form/command_line.h"
#include "form/settings_file.h"
#include "form/start_at_login.h"

namespace {

void name_application() {
  QCoreApplication::setOrganizationName(QString());
  QCoreApplication::setApplicationName(QString::fromUtf8(kalvor::kApplicationTitle));
  QCoreApplication::setApplicationVersion(QStringLiteral(KALVOR_VERSION));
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

// Whether the X display is out of reach, when X is the window system Qt will take: Qt ends the
// process with abort() when it cannot connect, so the connection is tried here first, the way
// Qt's X plugin makes it (DISPLAY, XAUTHORITY).
bool x_display_unreachable() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const bool x = platform.startsWith("xcb") ||
                 (platform.isEmpty() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
  if (!x || qEnvironmentVariableIsEmpty("DISPLAY")) return false;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool failed = xcb_connection_has_error(connection) != 0;
  xcb_disconnect(connection);
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  // A settings file that hits a file-size limit must fail as an error the window can show,
  // not end the process; a closed standard output (kalvor --dry-run | head -1) must make a
  // would-be setting fail, not end the process.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);

  // Read before any window system is touched, so that --help, --version, usage errors and
  // --calibrate work without a display.
  const kalvor::ParsedCommandLine parsed =
      kalvor::parse_command_line(std::vector<std::string>(argv, argv + argc));
  if (parsed.exit_code) {
    (*parsed.exit_code == 0 ? std::cout : std::cerr) << parsed.message;
    return *parsed.exit_code;
  }
  const kalvor::CommandLine& options = parsed.options;

  if (options.autostart) {
    const kalvor::StartAtLoginOutcome outcome = kalvor::switch_start_at_login(*options.autostart);
    (outcome.exit_code == 0 ? std::cout : std::cerr) << outcome.message;
    return outcome.exit_code;
  }
  if (options.calibrate) {
    const QCoreApplication console(argc, argv);
    name_application();
    return kalvor::run_calibration(kalvor::settings_file_for(options.settings_file),
                                   options.calibrate_seconds);
  }
  if (options.find) {
    const QCoreApplication console(argc, argv);
    name_application();
    return kalvor::run_find(kalvor::settings_file_for(options.settings_file));
  }

  if (const auto reason = missing_display()) {
    std::cerr << "kalvor: no display (" << *reason << ")\n";
    return 1;
  }
  if (x_display_unreachable()) {
    std::cerr << "kalvor: cannot open display " << qgetenv("DISPLAY").toStdString() << '\n';
    return 1;
  }
  QApplication app(argc, argv);
  name_application();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/kalvor/kalvor.svg")));
  return kalvor::run_kalvor(options);
}
