// kalvor-bench-poller: adjustment cycles with the polling reference reader, for the CPU
// comparison. Each cycle opens the device, polls it one byte per non-blocking read() without
// ever waiting until the GGA after a ZDA has set the (stamping, never real) clock, closes it,
// and the next cycle starts `interval` ms after this one ended, as the adjustment timer
// starts it. Runs until SIGTERM or SIGINT; prints "set HH:MM:SS" per setting on stdout.
//
//   kalvor-bench-poller DEVICE [INTERVAL_MS]   (default 1000)
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/bench_host.h"
#include "bench/polling_reader.h"
#include "platform/locale_settings.h"

namespace {

std::atomic<bool> g_stop{false};
void request_stop(int) { g_stop = true; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: kalvor-bench-poller DEVICE [INTERVAL_MS]\n");
    return 2;
  }
  const std::string device = argv[1];
  const std::chrono::milliseconds interval(argc == 3 ? std::atoi(argv[2]) : 1000);
  std::signal(SIGTERM, request_stop);
  std::signal(SIGINT, request_stop);
  kalvor::set_current_locale(kalvor::system_locale_settings());

  kalvor::bench::StampingHost host;  // keeps FGpsTime from cycle to cycle, as the window does
  while (!g_stop) {
    const int fd = kalvor::bench::open_polled(device);
    if (fd < 0) {
      std::perror(device.c_str());  // a cycle that cannot open leaves the timer stopped
      return 1;
    }
    kalvor::AdjustmentCycle cycle(host);
    const kalvor::Progress progress = kalvor::bench::poll_cycle(fd, cycle, g_stop);
    ::close(fd);
    if (progress == kalvor::Progress::Done) {
      const kalvor::SYSTEMTIME set = kalvor::utc_fields(host.clock.last_setting);
      std::printf("set %02d:%02d:%02d\n", set.wHour, set.wMinute, set.wSecond);  // UTC
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(interval);  // the adjustment timer's wait
  }
  return 0;
}
