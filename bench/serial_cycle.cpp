// kalvor-bench-serial-cycle: what the serial port costs each adjustment cycle besides reading:
// open + configure + close of a device, here the slave of a pseudo-terminal that nobody else
// holds open (as a receiver's device is).
//
// Each cycle is timed with CLOCK_PROCESS_CPUTIME_ID (this process's CPU time, user and system,
// so the kernel's terminal work is in it) and with CLOCK_MONOTONIC. The first 20 cycles
// (caches) are not counted. A cycle whose open fails ends it all. The same cycles, in turns,
// are also run bare, as the reference reader (cycle_reader.cpp) does them: open(), one
// tcsetattr() of a raw line, tcflush(), close(); no lock, no check, nothing given back.
//
//   kalvor-bench-serial-cycle [--cycles N]     (default 1000)
// Prints key=value lines: cpu_us_p50, cpu_us_p99, wall_us_p50, wall_us_p99 (median and 99th
// percentile by nearest rank, microseconds per cycle), bare_cpu_us_p50, bare_cpu_us_p99 and
// cycles=N.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/serial_port.h"

namespace {

constexpr int kWarmupCycles = 20;

// The clock's reading in nanoseconds.
std::int64_t now_ns(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The value at `fraction` (0.5, 0.99) of the sorted values, by nearest rank; microseconds.
double percentile_us(std::vector<std::int64_t> ns, double fraction) {
  std::sort(ns.begin(), ns.end());
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(ns.size())));
  return static_cast<double>(ns[std::max<std::size_t>(rank, 1) - 1]) / 1000.0;
}

// One bare cycle on `device`: what the least a per-cycle reader needs does. False when the
// open fails.
bool bare_cycle(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  termios line{};
  cfmakeraw(&line);
  cfsetspeed(&line, B38400);
  line.c_cflag |= CLOCAL | CREAD | CRTSCTS;
  line.c_cc[VMIN] = 1;
  tcsetattr(fd, TCSANOW, &line);
  tcflush(fd, TCIFLUSH);
  ::close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int cycles = 1000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) {
      cycles = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: kalvor-bench-serial-cycle [--cycles N]\n");
      return 2;
    }
  }
  if (cycles < 1) {
    std::fprintf(stderr, "kalvor-bench-serial-cycle: --cycles must be at least 1\n");
    return 2;
  }

  int master = -1;
  int slave = -1;
  char name[256] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("kalvor-bench-serial-cycle: openpty");
    return 1;
  }
  ::close(slave);  // the port is the device's only user, as with a receiver
  const std::string device = name;

  std::vector<std::int64_t> cpu_ns;
  std::vector<std::int64_t> wall_ns;
  std::vector<std::int64_t> bare_cpu_ns;
  cpu_ns.reserve(static_cast<std::size_t>(cycles));
  wall_ns.reserve(static_cast<std::size_t>(cycles));
  bare_cpu_ns.reserve(static_cast<std::size_t>(cycles));
  kalvor::SerialPort port;
  for (int i = 0; i < kWarmupCycles + cycles; ++i) {
    const std::int64_t wall_start = now_ns(CLOCK_MONOTONIC);
    const std::int64_t cpu_start = now_ns(CLOCK_PROCESS_CPUTIME_ID);
    const kalvor::Result opened = port.open(device);
    if (opened.ok) {
      port.configure();
      port.close();
    }
    const std::int64_t cpu_end = now_ns(CLOCK_PROCESS_CPUTIME_ID);
    const std::int64_t wall_end = now_ns(CLOCK_MONOTONIC);
    if (!opened.ok) {
      std::fprintf(stderr, "kalvor-bench-serial-cycle: %s: %s\n", device.c_str(),
                   opened.reason.c_str());
      return 1;
    }
    const std::int64_t bare_start = now_ns(CLOCK_PROCESS_CPUTIME_ID);
    if (!bare_cycle(device)) {
      std::perror("kalvor-bench-serial-cycle: bare open");
      return 1;
    }
    const std::int64_t bare_end = now_ns(CLOCK_PROCESS_CPUTIME_ID);
    if (i < kWarmupCycles) continue;
    cpu_ns.push_back(cpu_end - cpu_start);
    wall_ns.push_back(wall_end - wall_start);
    bare_cpu_ns.push_back(bare_end - bare_start);
  }
  ::close(master);

  std::printf("cpu_us_p50=%.1f\n", percentile_us(cpu_ns, 0.50));
  std::printf("cpu_us_p99=%.1f\n", percentile_us(cpu_ns, 0.99));
  std::printf("wall_us_p50=%.1f\n", percentile_us(wall_ns, 0.50));
  std::printf("wall_us_p99=%.1f\n", percentile_us(wall_ns, 0.99));
  std::printf("bare_cpu_us_p50=%.1f\n", percentile_us(bare_cpu_ns, 0.50));
  std::printf("bare_cpu_us_p99=%.1f\n", percentile_us(bare_cpu_ns, 0.99));
  std::printf("cycles=%d\n", cycles);
  return 0;
}
