// kalvor-bench-win-writer: the receiver's side of the Windows latency benchmark, native on
// Linux. It plays the receiver on a pseudo-terminal that a link makes a Wine COM port, starts
// the window's side (kalvor-bench-win-latency.exe under Wine) with pipes on its standard input
// and output, and leads it line by line (the requests are described in win_latency.cpp).
//
// For every cycle it sends a ZDA (twice, so that it confirms itself) and a GGA made by the
// simulator's sentence generator: everything but the GGA's last pacing chunk at once, then, one
// chunk's line time later (2.08 ms at 38400 bit/s), the last chunk, which carries the line feed
// that triggers the setting. The latency runs from CLOCK_MONOTONIC_RAW just before that write()
// to the window's performance counter at the clock setter's entry. Under Wine the performance
// counter is CLOCK_MONOTONIC_RAW in 100 ns units from the same origin; before the cycles the
// writer checks that, by stamping its clock between two counter readings of the window's side.
//
//   kalvor-bench-win-writer --link PATH --port COMn [--cycles N] [--warmup N] [--checks N]
//                           [--pause-us N] -- <command that starts the window's side>...
// --pause-us sets the pause before the last chunk (default: the chunk's line time), to see how
// much of the delay is the window still handling the sentences before the GGA.
// Prints key=value lines: win_cycles, win_p50_us, win_p99_us, win_max_us, win_min_us (nearest
// rank over the counted cycles); the same for the two parts of the way, win_serial_ (the line
// feed written -> the window's serial read that brought it returned, by the reading's own stamp)
// and win_window_ (that read -> the setter); win_clock_checks, win_clock_inside (checks whose
// writer stamp fell between the two counter readings), win_clock_bracket_us (the narrowest such
// bracket), win_clock_counter_mhz; win_monotonic_minus_raw_us (how far CLOCK_MONOTONIC is from the
// raw clock on this machine); win_probe_* (the window's side's timings of the pieces of its way,
// each alone, after the cycles). Exits 1, without the latency figures, when the clocks do not
// agree or a cycle did not end with its setting.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/cycle_bytes.h"
#include "bench/nearest_rank.h"
#include "tools/simulator.h"

extern char** environ;

namespace {

using namespace std::chrono;

// `clock` now, in nanoseconds.
std::int64_t now_ns(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

[[noreturn]] void die(const std::string& why) {
  std::cerr << "kalvor-bench-win-writer: " << why << '\n';
  std::exit(1);
}

// The window's side as a child process with a pipe each way.
class Child {
 public:
  explicit Child(const std::vector<std::string>& command) {
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0)
      die("pipe: " + std::string(strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to[0]);
    ::close(from[1]);
    if (spawned != 0) die("cannot start " + command[0] + ": " + strerror(spawned));
    to_ = fdopen(to[1], "w");
    from_ = fdopen(from[0], "r");
  }
  ~Child() {
    if (to_ != nullptr) fclose(to_);
    if (from_ != nullptr) fclose(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), to_);
    std::fflush(to_);
  }
  // The next line without its line end; dies when the child ended.
  std::string hear() {
    char* text = nullptr;
    std::size_t size = 0;
    const ssize_t got = getline(&text, &size, from_);
    std::string line = got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
    std::free(text);
    if (got <= 0) die("the window's side ended");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (written < 0 && errno == EAGAIN) {
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, 100);
    } else if (written < 0 && errno != EINTR) {
      die("write to the pty: " + std::string(strerror(errno)));
    }
  }
}

std::optional<std::string> option(const std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const auto dashes = std::find(args.begin(), args.end(), "--");
  if (dashes == args.end() || dashes + 1 == args.end()) {
    std::cerr << "usage: kalvor-bench-win-writer --link PATH --port COMn [--cycles N] [--warmup N] "
                 "[--checks N] [--pause-us N] -- COMMAND...\n";
    return 2;
  }
  const std::vector<std::string> command(dashes + 1, args.end());
  args.erase(dashes, args.end());
  const std::optional<std::string> link = option(args, "--link");
  const std::optional<std::string> port = option(args, "--port");
  if (!link || !port) die("--link and --port are needed");
  const int cycles = std::max(1, std::atoi(option(args, "--cycles").value_or("1000").c_str()));
  const int warmup = std::max(0, std::atoi(option(args, "--warmup").value_or("20").c_str()));
  const int checks = std::max(1, std::atoi(option(args, "--checks").value_or("50").c_str()));
  const std::optional<std::string> pause_us = option(args, "--pause-us");
  const nanoseconds pause = pause_us ? nanoseconds(microseconds(std::atoll(pause_us->c_str())))
                                     : kalvor::sim::line_time(kalvor::sim::kPaceChunk);

  kalvor::sim::Pty pty;
  if (const kalvor::Result opened = pty.open(); !opened.ok) die(opened.reason);
  std::error_code ignored;
  std::filesystem::remove(*link, ignored);
  std::filesystem::create_symlink(pty.slave_path(), *link);

  int status = 0;
  {
    Child child(command);
    child.say("hello");
    const std::string hello = child.hear();
    if (hello.rfind("frequency ", 0) != 0) die("the window's side said \"" + hello + "\"");
    const double ticks_per_s = std::stod(hello.substr(10));
    const auto counter_ns = [&](const std::string& ticks) {
      return static_cast<double>(std::stoll(ticks)) * (1e9 / ticks_per_s);
    };

    // The clocks: the raw clock, stamped between two counter readings of the window's side.
    int inside = 0;
    double bracket_us = 1e300;
    for (int i = 0; i < checks; ++i) {
      child.say("clock");
      const double before = counter_ns(child.hear());
      const auto raw = static_cast<double>(now_ns(CLOCK_MONOTONIC_RAW));
      child.say("ok");
      const double after = counter_ns(child.hear());
      // The counter counts whole 100 ns steps: `after` may be up to one step below the truth.
      if (before <= raw && raw < after + 1e9 / ticks_per_s) {
        ++inside;
        bracket_us = std::min(bracket_us, (after - before) / 1000.0);
      }
    }

    const std::int64_t raw_now = now_ns(CLOCK_MONOTONIC_RAW);
    const std::int64_t monotonic_now = now_ns(CLOCK_MONOTONIC);
    std::vector<double> samples, serial, window;
    int failures = 0;
    for (long long n = 0; n < warmup + cycles && failures <= 10; ++n) {
      const kalvor::bench::CycleBytes bytes = kalvor::bench::cycle_bytes(n);
      child.say("cycle " + std::to_string(bytes.utc.time_since_epoch().count()) + " " + *port);
      const std::string ready = child.hear();
      if (ready != "ready") {
        std::cerr << "cycle " << n << ": " << ready << '\n';
        ++failures;
        continue;
      }
      write_all(pty.master(), bytes.lead);
      std::this_thread::sleep_for(pause);
      const std::int64_t trigger = now_ns(CLOCK_MONOTONIC_RAW);
      write_all(pty.master(), bytes.tail);
      const std::string set = child.hear();
      if (set.rfind("set ", 0) != 0) {
        std::cerr << "cycle " << n << ": " << set << '\n';
        ++failures;
        continue;
      }
      if (n >= warmup) {
        // "set <counter> <reading's moment, ns>"
        const std::size_t space = set.find(' ', 4);
        const double called = counter_ns(set.substr(4, space - 4));
        const double read_at = std::stod(set.substr(space + 1));
        samples.push_back((called - static_cast<double>(trigger)) / 1000.0);
        serial.push_back((read_at - static_cast<double>(trigger)) / 1000.0);
        window.push_back((called - read_at) / 1000.0);
      }
    }
    child.say("probe");  // the pieces of the window's way, each alone (win_latency.cpp)
    for (std::string line = child.hear(); line != "done"; line = child.hear()) {
      std::printf("win_%s\n", line.c_str());
    }
    child.say("end");

    std::printf("win_clock_checks=%d\nwin_clock_inside=%d\n", checks, inside);
    if (inside > 0) std::printf("win_clock_bracket_us=%.1f\n", bracket_us);
    std::printf("win_clock_counter_mhz=%.3f\n", ticks_per_s / 1e6);
    std::printf("win_monotonic_minus_raw_us=%.1f\n",
                static_cast<double>(monotonic_now - raw_now) / 1000.0);
    if (inside != checks) {
      std::cerr << "kalvor-bench-win-writer: the raw clock fell outside the counter's readings in "
                << checks - inside << " of " << checks << " checks: no figures\n";
      status = 1;
    } else if (failures > 0) {
      std::cerr << "kalvor-bench-win-writer: " << failures
                << " cycles ended without their setting\n";
      status = 1;
    } else {
      std::printf("win_cycles=%zu\n", samples.size());
      for (auto [name, values] :
           {std::pair{"", &samples}, {"serial_", &serial}, {"window_", &window}}) {
        std::sort(values->begin(), values->end());
        std::printf("win_%sp50_us=%.1f\nwin_%sp99_us=%.1f\nwin_%smax_us=%.1f\nwin_%smin_us=%.1f\n",
                    name, kalvor::bench::nearest_rank(*values, 0.50), name,
                    kalvor::bench::nearest_rank(*values, 0.99), name, values->back(), name,
                    values->front());
      }
    }
  }
  std::filesystem::remove(*link, ignored);
  return status;
}
