// kalvor-bench-startup: start-up time and peak memory of two programs, run in turns (A B A B).
//
// Each run is timed from just before posix_spawn() to the end of wait4() (CLOCK_MONOTONIC);
// the programs are expected to end right after their window's first paint. wait4() also gives
// the child's peak resident set (ru_maxrss). The first `warmup` runs of each (font and
// library caches) are not counted. A run that fails or takes longer than 30 s ends it all.
//
//   kalvor-bench-startup [--runs N] [--warmup N] -- A_PROGRAM [ARG...] -- B_PROGRAM [ARG...]
// Prints key=value lines: a_ms, a_rss_kib, b_ms, b_rss_kib (medians), ms_ratio, rss_ratio
// (A over B, to three decimals so that 1.303 does not pass for 1.30) and runs=N. The
// children's output goes to /dev/null.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_host.h"

extern char** environ;

namespace {

struct Run {
  double ms;
  long rss_kib;
};

void on_alarm(int) {}  // only interrupts wait4()

// Runs `argv` once; nullopt when it could not start, failed or hung.
std::optional<Run> run_once(const std::vector<char*>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::int64_t start = kalvor::bench::monotonic_ns();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "kalvor-bench-startup: %s: %s\n", argv[0], std::strerror(spawned));
    return std::nullopt;
  }
  int status = 0;
  rusage usage{};
  alarm(30);
  const pid_t waited = wait4(pid, &status, 0, &usage);
  const std::int64_t end = kalvor::bench::monotonic_ns();
  alarm(0);
  if (waited != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::fprintf(stderr, "kalvor-bench-startup: %s did not end within 30 s\n", argv[0]);
    return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "kalvor-bench-startup: %s failed (status %d)\n", argv[0], status);
    return std::nullopt;
  }
  return Run{static_cast<double>(end - start) / 1e6, usage.ru_maxrss};
}

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  int warmup = 2;
  std::vector<std::vector<char*>> programs;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--warmup") == 0 && i + 1 < argc)
      warmup = std::max(0, std::atoi(argv[++i]));
  }
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0)
      programs.emplace_back();
    else if (!programs.empty())
      programs.back().push_back(argv[i]);
  }
  if (programs.size() != 2 || programs[0].empty() || programs[1].empty()) {
    std::fprintf(
        stderr,
        "usage: kalvor-bench-startup [--runs N] [--warmup N] -- A [ARG...] -- B [ARG...]\n");
    return 2;
  }
  for (auto& program : programs) program.push_back(nullptr);

  struct sigaction alarm_action {};
  alarm_action.sa_handler = on_alarm;  // no SA_RESTART: the alarm ends a hung wait4()
  sigaction(SIGALRM, &alarm_action, nullptr);

  std::vector<double> ms[2];
  std::vector<long> rss[2];
  for (int round = 0; round < warmup + runs; ++round) {
    for (int p = 0; p < 2; ++p) {
      const std::optional<Run> run = run_once(programs[static_cast<std::size_t>(p)]);
      if (!run) return 1;
      if (round < warmup) continue;
      ms[p].push_back(run->ms);
      rss[p].push_back(run->rss_kib);
    }
  }
  const double a_ms = median(ms[0]), b_ms = median(ms[1]);
  const long a_rss = median(rss[0]), b_rss = median(rss[1]);
  std::printf("runs=%d\n", runs);
  std::printf("a_ms=%.1f\na_rss_kib=%ld\nb_ms=%.1f\nb_rss_kib=%ld\n", a_ms, a_rss, b_ms, b_rss);
  std::printf("ms_ratio=%.3f\nrss_ratio=%.3f\n", a_ms / b_ms,
              static_cast<double>(a_rss) / static_cast<double>(b_rss));
  return 0;
}
