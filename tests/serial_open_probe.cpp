// A second program for the serial tests: tries to open the device given as its one argument
// with the serial link and says by its exit code what happened (0 opened, 1 refused, 2 misused).
#include <QCoreApplication>

#include "platform/serial_link.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return 2;
  kalvor::SerialLink link;
  return link.open(argv[1]).ok ? 0 : 1;
}
