// Prints, for each process id given, the CPU time its whole thread group has used so far, in
// nanoseconds: "<pid> <ns>" per line, or "<pid> -" when it cannot be read (gone, or not ours).
// The process's CPU clock counts threads that have already ended, which summing
// /proc/PID/task/*/schedstat misses (a program that starts a thread per cycle looks cheaper
// than it is).
#include <time.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <sys/types.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: kalvor-bench-cpu-time PID...\n", stderr);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    pid_t pid = 0;
    const char* end = argv[i] + std::strlen(argv[i]);
    const auto [last, error] = std::from_chars(argv[i], end, pid);
    clockid_t clock{};
    timespec used{};
    if (error != std::errc{} || last != end || pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 ||
        clock_gettime(clock, &used) != 0) {
      std::printf("%s -\n", argv[i]);
      status = 1;
      continue;
    }
    std::printf("%d %lld\n", static_cast<int>(pid),
                static_cast<long long>(used.tv_sec) * 1000000000LL + used.tv_nsec);
  }
  return status;
}
