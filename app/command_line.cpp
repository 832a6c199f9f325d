#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <utility>

#include "app/error_box.h"

namespace kalvor {
namespace {

constexpr int kUsageError = 2;

ParsedCommandLine usage_error(const QString& text) {
  ParsedCommandLine parsed;
  parsed.exit_code = kUsageError;
  parsed.message = text + QStringLiteral("\nTry --help for the options.\n");
  return parsed;
}

}  // namespace

ParsedCommandLine parse_command_line(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Sets the computer's clock from a GPS receiver on a serial port."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption dry_run(QStringLiteral("dry-run"),
                                   QStringLiteral("Set nothing; print each would-be setting."));
  const QCommandLineOption connect(QStringLiteral("connect"),
                                   QStringLiteral("Press Connect once the window is up."));
  const QCommandLineOption settings(QStringLiteral("settings"),
                                    QStringLiteral("Use <file> as the settings file."),
                                    QStringLiteral("file"));
  const QCommandLineOption log(
      QStringLiteral("log"),
      QStringLiteral("Trace status texts, time display and clock settings on standard error."));
  const QCommandLineOption screenshot(
      QStringLiteral("screenshot"),
      QStringLiteral("Save a PNG picture of the window to <file> after every clock setting."),
      QStringLiteral("file"));
  const QCommandLineOption exit_after(QStringLiteral("exit-after"),
                                      QStringLiteral("Close the window after <n> clock settings."),
                                      QStringLiteral("n"));
  parser.addOptions({dry_run, connect, settings, log, screenshot, exit_after});

  if (!parser.parse(arguments)) return usage_error(parser.errorText());

  ParsedCommandLine parsed;
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    parsed.exit_code = 0;
    parsed.message = parser.helpText();
    return parsed;
  }
  if (parser.isSet(version)) {
    parsed.exit_code = 0;
    parsed.message = QStringLiteral("%1 %2\n").arg(QString::fromUtf8(kApplicationTitle),
                                                  QStringLiteral(KALVOR_VERSION));
    return parsed;
  }
  if (!parser.positionalArguments().isEmpty()) {
    return usage_error(QStringLiteral("Unexpected argument: ") + parser.positionalArguments().front());
  }

  CommandLine& options = parsed.options;
  options.dry_run = parser.isSet(dry_run);
  options.connect = parser.isSet(connect);
  options.log = parser.isSet(log);
  for (const auto& [option, target] : {std::pair{&settings, &options.settings_file},
                                        std::pair{&screenshot, &options.screenshot_file}}) {
    if (!parser.isSet(*option)) continue;
    const QString file = parser.value(*option);
    if (file.isEmpty()) {
      return usage_error(QStringLiteral("--%1 needs a file name.").arg(option->names().front()));
    }
    *target = file;
  }
  if (parser.isSet(exit_after)) {
    bool ok = false;
    const int n = parser.value(exit_after).toInt(&ok);
    if (!ok || n < 1) {
      return usage_error(QStringLiteral("--exit-after needs a whole number of 1 or more, not \"%1\".")
                             .arg(parser.value(exit_after)));
    }
    options.exit_after = n;
  }
  return parsed;
}

}  // namespace kalvor
