// kalvor-bench-clock-service: what the hop through the clock service costs a setting.
//
// The service's own endpoint (clockd/socket_server_linux.h, the poll loop kalvor-clockd runs)
// serves a Unix socket in a scratch folder from a thread of this process, with a clock setter that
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
//   - the answer: the whole call of the client, from the request to the answer read.
// 20 requests are not counted; then --requests N (default 1000), 1 ms apart, so that the
// service sleeps in poll() before each as it does between settings. With --silent K, K more
// clients connect and send nothing, each connecting again as soon as the service drops it (a
// stuck or hostile client: the answers must not wait for them).
//
//   kalvor-bench-clock-service [--requests N] [--silent K]
// Prints key=value lines: hop_us_p50, hop_us_p99, hop_us_max, error_us_p50, error_us_p99,
// error_us_max, answer_us_p50, answer_us_p99, answer_us_max (nearest rank; the error as an
// absolute value), requests=N, silent=K and dropped (the silent clients that made way).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
  void dropped(const std::string&, const std::string&) override { ++drops; }
  void problem(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
  std::atomic<long> drops{0};  // clients dropped without a request (the silent ones)
};

// A connection to `endpoint` that sends nothing; -1 when none could be made.
int silent_connection(const std::string& endpoint) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Keeps `count` silent connections to `endpoint` until `done`, each made again once the
// service has dropped it.
void hold_silent(const std::string& endpoint, int count, const std::atomic<bool>& done) {
  std::vector<pollfd> held;
  for (int i = 0; i < count; ++i) held.push_back({silent_connection(endpoint), POLLIN, 0});
  while (!done) {
    if (::poll(held.data(), held.size(), 10) <= 0) continue;
    for (pollfd& entry : held) {
      if (entry.revents == 0) continue;
      ::close(entry.fd);
      entry.fd = silent_connection(endpoint);
      entry.revents = 0;
    }
  }
  for (const pollfd& entry : held) {
    if (entry.fd >= 0) ::close(entry.fd);
  }
}

double percentile_us(std::vector<std::int64_t> ns, double fraction) {
  std::sort(ns.begin(), ns.end());
  return static_cast<double>(kalvor::bench::nearest_rank(ns, fraction)) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  int requests = 1000;
  int silent = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--silent") == 0 && i + 1 < argc) {
      silent = std::max(0, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--requests") == 0 && i + 1 < argc) {
      requests = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: kalvor-bench-clock-service [--requests N] [--silent K]\n");
      return 2;
    }
  }
  if (requests < 1) {
    std::fprintf(stderr, "kalvor-bench-clock-service: --requests must be at least 1\n");
    return 2;
  }

  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("kalvor-bench-clockd-" + std::to_string(::getpid()));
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
  std::atomic<bool> done{false};
  std::thread holding([&] { hold_silent(endpoint, silent, done); });
  if (silent > 0) std::this_thread::sleep_for(chr::milliseconds{100});  // all of them held

  ClockServiceSink sink(endpoint);
  const UtcTime instant{chr::milliseconds{1'750'000'000'000}};
  std::vector<std::int64_t> hops, errors, answers;
  int failures = 0;
  for (int i = 0; i < kWarmup + requests; ++i) {
    std::this_thread::sleep_for(chr::milliseconds{1});
    const Reading reading{instant, BootClock::now()};
    const std::int64_t sent = monotonic_ns();
    if (!sink.take(reading).ok) {
      ++failures;
      continue;
    }
    const std::int64_t answered = monotonic_ns();
    if (i < kWarmup) continue;
    answers.push_back(answered - sent);
    const std::lock_guard lock(setter.mutex);
    hops.push_back(setter.last_called_ns - sent);
    const PreciseTime should =
        PreciseTime{instant} + chr::duration_cast<PreciseTicks>(setter.last_boot - reading.at);
    errors.push_back(
        std::llabs(chr::duration_cast<chr::nanoseconds>(setter.last_instant - should).count()));
  }
  done = true;
  holding.join();
  server.stop();
  serving.join();
  std::filesystem::remove_all(folder);
  if (failures > 0 || hops.empty()) {
    std::fprintf(stderr, "kalvor-bench-clock-service: %d requests failed\n", failures);
    return 1;
  }
  std::printf("hop_us_p50=%.1f\nhop_us_p99=%.1f\nhop_us_max=%.1f\n", percentile_us(hops, 0.5),
              percentile_us(hops, 0.99), percentile_us(hops, 1.0));
  std::printf("error_us_p50=%.3f\nerror_us_p99=%.3f\nerror_us_max=%.3f\n",
              percentile_us(errors, 0.5), percentile_us(errors, 0.99), percentile_us(errors, 1.0));
  std::printf("answer_us_p50=%.1f\nanswer_us_p99=%.1f\nanswer_us_max=%.1f\n",
              percentile_us(answers, 0.5), percentile_us(answers, 0.99),
              percentile_us(answers, 1.0));
  std::printf("requests=%zu\nsilent=%d\ndropped=%ld\n", hops.size(), silent, log.drops.load());
  return 0;
}
