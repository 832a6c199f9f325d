// kalvor-bench-clock-service: what the hop through the clock service costs a setting.
//
// The service's own endpoint (clockd/socket_server_linux.h, the poll loop kalvor-clockd runs) serves
// a Unix socket in a scratch folder from a thread of this process, with a clock setter that
// stamps the moment it is called and sets nothing. The window's own client
// (platform/clock_service.h) sends each request, one connection each, as a setting does.
// Per request:
//   - the hop: CLOCK_MONOTONIC just before the client is called (the request leaves the
//     window) to CLOCK_MONOTONIC as the setter is entered in the service;
//   - the instant's error: the instant the setter is handed, less the instant it should read
//     at that very moment (the reading's instant plus the boot clock's time elapsed since the
//     reading's moment, both read as the setter is entered). It is what the service's
//     correction misses: the time between its own reading of the boot clock and the call, and
//     the 100 ns steps of the instant.
// 20 requests are not counted; then --requests N (default 1000), 1 ms apart, so that the
// service sleeps in poll() before each as it does between settings.
//
//   kalvor-bench-clock-service [--requests N]
// Prints key=value lines: hop_us_p50, hop_us_p99, hop_us_max, error_us_p50, error_us_p99,
// error_us_max (nearest rank; the error as an absolute value) and requests=N.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/nearest_rank.h"
#include "clockd/socket_server_linux.h"
#include "platform/clock_service.h"

namespace {

using namespace kalvor;
namespace chr = std::chrono;

constexpr int kWarmup = 20;

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Stamps the moment it is called (both clocks) and keeps the instant; sets nothing.
class StampingSetter final : public ClockSetter {
 public:
  Result SetSystemTime(PreciseTime instant) override {
    const std::int64_t called = monotonic_ns();
    const Moment boot = BootClock::now();
    const std::lock_guard lock(mutex);
    last_called_ns = called;
    last_boot = boot;
    last_instant = instant;
    return Result::success();
  }
  std::mutex mutex;
  std::int64_t last_called_ns = 0;
  Moment last_boot{};
  PreciseTime last_instant{};
};

class NoLog final : public clockd::ServerLog {
 public:
  void served(const std::string&, const clockd::Served&) override {}
  void dropped(const std::string&, const std::string& why) override { std::fprintf(stderr, "dropped: %s\n", why.c_str()); }
  void problem(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

double percentile_us(std::vector<std::int64_t> ns, double fraction) {
  std::sort(ns.begin(), ns.end());
  return static_cast<double>(kalvor::bench::nearest_rank(ns, fraction)) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  int requests = 1000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--requests") == 0 && i + 1 < argc) {
      requests = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: kalvor-bench-clock-service [--requests N]\n");
      return 2;
    }
  }
  if (requests < 1) {
    std::fprintf(stderr, "kalvor-bench-clock-service: --requests must be at least 1\n");
    return 2;
  }

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kalvor-bench-clockd-" + std::to_string(::getpid()));
  std::filesystem::create_directory(folder);
  const std::string endpoint = (folder / "clock.sock").string();
  int listener = -1;
  if (const Result made = clockd::listen_at(endpoint, std::nullopt, listener); !made.ok) {
    std::fprintf(stderr, "kalvor-bench-clock-service: %s\n", made.reason.c_str());
    return 1;
  }
  StampingSetter setter;
  NoLog log;
  clockd::SocketServer server(listener, setter, &BootClock::now, log);
  std::thread serving([&] { server.run(); });

  ClockServiceSink sink(endpoint);
  const UtcTime instant{chr::milliseconds{1'750'000'000'000}};
  std::vector<std::int64_t> hops, errors;
  int failures = 0;
  for (int i = 0; i < kWarmup + requests; ++i) {
    std::this_thread::sleep_for(chr::milliseconds{1});
    const Reading reading{instant, BootClock::now()};
    const std::int64_t sent = monotonic_ns();
    if (!sink.take(reading).ok) {
      ++failures;
      continue;
    }
    if (i < kWarmup) continue;
    const std::lock_guard lock(setter.mutex);
    hops.push_back(setter.last_called_ns - sent);
    const PreciseTime should = PreciseTime{instant} + chr::duration_cast<PreciseTicks>(setter.last_boot - reading.at);
    errors.push_back(std::llabs(chr::duration_cast<chr::nanoseconds>(setter.last_instant - should).count()));
  }
  server.stop();
  serving.join();
  std::filesystem::remove_all(folder);
  if (failures > 0 || hops.empty()) {
    std::fprintf(stderr, "kalvor-bench-clock-service: %d requests failed\n", failures);
    return 1;
  }
  std::printf("hop_us_p50=%.1f\nhop_us_p99=%.1f\nhop_us_max=%.1f\n", percentile_us(hops, 0.5),
              percentile_us(hops, 0.99), percentile_us(hops, 1.0));
  std::printf("error_us_p50=%.3f\nerror_us_p99=%.3f\nerror_us_max=%.3f\n", percentile_us(errors, 0.5),
              percentile_us(errors, 0.99), percentile_us(errors, 1.0));
  std::printf("requests=%zu\n", hops.size());
  return 0;
}
