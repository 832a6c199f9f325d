// The reference reader; see polling_reader.h.
#include "bench/polling_reader.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace kalvor::bench {

int open_polled(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios line{};
  cfmakeraw(&line);
  cfsetspeed(&line, B38400);
  line.c_cflag |= CLOCAL | CREAD | CRTSCTS;
  line.c_cc[VMIN] = 0;  // with O_NONBLOCK a read returns at once anyway
  line.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &line);  // a refused setting is let pass
  tcflush(fd, TCIFLUSH);
  return fd;
}

Progress poll_cycle(int fd, AdjustmentCycle& cycle, const std::atomic<bool>& stop) {
  unsigned char byte = 0;
  while (cycle.progress() == Progress::Reading && !stop.load(std::memory_order_relaxed)) {
    if (::read(fd, &byte, 1) == 1) cycle.feed(byte, BootClock::now());
  }
  return cycle.progress();
}

}  // namespace kalvor::bench
