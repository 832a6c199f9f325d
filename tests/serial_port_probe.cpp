// A second program for the serial port tests: tries to open the device given as its one
// argument and says by its exit code what happened (0 opened, 1 refused, 2 misused); the
// reason for a refusal goes to stderr.
#include <cstdio>

#include "platform/serial_port.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  kalvor::SerialPort port;
  const kalvor::Result opened = port.open(argv[1]);
  if (!opened.ok) {
    std::fprintf(stderr, "serial_port_probe: %s: %s\n", argv[1], opened.reason.c_str());
  }
  return opened.ok ? 0 : 1;
}
