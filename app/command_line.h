#pragma once
// The program's command line. Without options Kalvor behaves as a desktop
// program: the window opens and waits for Connect. The options serve
// unattended use, diagnosis, the demo and screenshots:
//   --dry-run         set nothing; print "would set ..." per setting on standard output
//   --connect         press Connect once the window is up
//   --settings FILE   read and write this settings file instead of the default one
//   --log             trace status texts, time display captions and settings on standard error
//   --screenshot FILE save a PNG picture of the window after every clock setting
//   --exit-after N    close the window after N clock settings
//   --help, --version
#include <QString>
#include <QStringList>

#include <optional>

namespace kalvor {

struct CommandLine {
  bool dry_run = false;
  bool connect = false;
  bool log = false;
  std::optional<QString> settings_file;
  std::optional<QString> screenshot_file;
  int exit_after = 0;  // clock settings before the window closes; 0: never
};

struct ParsedCommandLine {
  CommandLine options;
  // Set when the program is to end at once: 0 after --help or --version, 2 after a usage error.
  std::optional<int> exit_code;
  // What to print before ending: the help or version text (standard output) or the error
  // followed by a hint (standard error).
  QString message;
};

// Parses the full argument list (program name first). Never exits the process.
ParsedCommandLine parse_command_line(const QStringList& arguments);

}  // namespace kalvor
