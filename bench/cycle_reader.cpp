// kalvor-bench-cycle-reader: the reference for the CPU a connected program needs at the least
// with the same cycle rules as Kalvor: each cycle opens the device, configures it (raw, 38400
// 8N1, RTS/CTS) with one tcsetattr(), sleeps in poll() until bytes arrive, reads what is there
// with one read() and feeds it to the engine, until the GGA after a ZDA has set the
// (stamping, never real) clock or 10 s have passed, then closes it; the next cycle starts
// `interval` ms after this one ended, as the adjustment timer starts it. No window, no event
// loop, no lock, nothing given back at the close. Runs until SIGTERM or SIGINT; prints
// "set HH:MM:SS" (UTC) per setting on stdout.
//
//   kalvor-bench-cycle-reader DEVICE [INTERVAL_MS]   (default 1000)
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "bench/bench_host.h"
#include "platform/locale_settings.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void request_stop(int) { g_stop = 1; }

constexpr auto kBound = std::chrono::seconds(10);  // a cycle without a setting ends after this

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: kalvor-bench-cycle-reader DEVICE [INTERVAL_MS]\n");
    return 2;
  }
  const std::chrono::milliseconds interval(argc == 3 ? std::atoi(argv[2]) : 1000);
  struct sigaction stop {};
  stop.sa_handler = request_stop;  // no SA_RESTART: poll() and the wait return at once
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGINT, &stop, nullptr);
  kalvor::set_current_locale(kalvor::system_locale_settings());

  kalvor::bench::StampingHost host;  // keeps FGpsTime from cycle to cycle, as the window does
  while (!g_stop) {
    const int fd = ::open(argv[1], O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      std::perror(argv[1]);
      return 1;
    }
    termios line{};
    cfmakeraw(&line);
    cfsetspeed(&line, B38400);
    line.c_cflag |= CLOCAL | CREAD | CRTSCTS;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &line);  // a refused setting is let pass
    tcflush(fd, TCIFLUSH);

    const auto started = kalvor::BootClock::now();
    kalvor::AdjustmentCycle cycle(host, host, {}, started);
    char buffer[4096];
    while (cycle.progress() == kalvor::Progress::Reading && !g_stop) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          started + kBound - kalvor::BootClock::now());
      if (left.count() <= 0) break;
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got == 0) break;  // hung up
      if (got < 0) continue;
      cycle.feed(std::string_view(buffer, static_cast<std::size_t>(got)), kalvor::BootClock::now());
    }
    ::close(fd);
    if (cycle.progress() == kalvor::Progress::Done) {
      const kalvor::SYSTEMTIME set = kalvor::utc_fields(host.clock.last_setting);
      std::printf("set %02d:%02d:%02d\n", set.wHour, set.wMinute, set.wSecond);
      std::fflush(stdout);
    }
    const timespec wait{static_cast<time_t>(interval.count() / 1000),
                        static_cast<long>(interval.count() % 1000) * 1'000'000};
    nanosleep(&wait, nullptr);  // the adjustment timer's wait; a signal ends it
  }
  return 0;
}
