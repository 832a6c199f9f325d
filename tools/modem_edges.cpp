// kalvor-modem-edges: waits, with the port held open, for a receiver's pulses on a modem line
// and says whether they came once a second. For the VM checks (built static).
//
//   kalvor-modem-edges DEVICE COUNT [dcd|cts|dsr|ri]
//
// Opens DEVICE (raw, CLOCAL: a carrier that drops hangs nothing up), waits with TIOCMIWAIT
// for changes of the line (default dcd), and stamps each rise on this machine's clock. Prints
//   "<rises> rises, <run> in a row 1 s apart; woken <min> / <median> / <max> ms after the second"
// (a pulse meant for second S rises at S, so the wake-up's lateness after the whole second is
// what the path to this program adds) and, where the driver counts them (TIOCGICOUNT), the
// driver's count of the line's changes.
//
//   kalvor-modem-edges pps /dev/ppsN COUNT
//
// The same for a PPS source (e.g. the line discipline `ldattach PPS` puts on a port): the
// kernel's stamps of each assert (PPS_FETCH), their lateness after the whole second.
//
//   kalvor-modem-edges reader DEVICE SECONDS CYCLES [/dev/ppsN]
//
// Kalvor's own reader (platform/serial_reader.h) as a cycle runs it: CYCLES times the port
// opened, read for SECONDS with its pulses watched (the modem lines, and the PPS device when
// given), then stopped and closed. Per cycle it prints the edges' count and their stamps'
// lateness after the whole second (each edge's boot-clock moment carried to this machine's
// clock), the notes, and how long stop() took: one line per cycle,
//   "cycle N: DCD <rises> rises, <run> in a row 1 s apart; stamped <min> / <median> / <max> ms
//    after the second; falls: (the same); per second: <rises>/<falls> ...; pps ...;
//    notes: ...; stop() <ms> ms"
// Exit code 0 when every cycle had SECONDS - 1 rises or falls in a row 1 s apart on DCD (and
// asserts on the PPS device when given) and every stop() returned within a second.
//
// Exit code 0 when COUNT rises (asserts) in a row came 1 s apart (within 20 ms), 1 otherwise;
// gives up COUNT + 15 s after the start.
#include <fcntl.h>
#include <linux/pps.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/serial_reader.h"

namespace {

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void on_alarm(int) {}

// The longest run of rises 1 s apart (within 20 ms), and the rises' lateness after the
// whole second: "<rises> rises, <run> in a row 1 s apart; <verb> <min> / <median> / <max> ms
// after the second".
long report(const std::vector<std::int64_t>& rises, const char* verb, const char* noun = "rises") {
  long run = rises.empty() ? 0 : 1, best = run;
  for (std::size_t i = 1; i < rises.size(); ++i) {
    const std::int64_t gap = rises[i] - rises[i - 1];
    run = std::llabs(gap - 1'000'000'000) <= 20'000'000 ? run + 1 : 1;
    best = std::max(best, run);
  }
  std::vector<double> late;
  for (std::int64_t r : rises) late.push_back(double(r % 1'000'000'000) / 1e6);
  std::sort(late.begin(), late.end());
  std::printf("%zu %s, %ld in a row 1 s apart", rises.size(), noun, best);
  if (!late.empty()) {
    std::printf("; %s %.1f / %.1f / %.1f ms after the second", verb, late.front(),
                late[late.size() / 2], late.back());
  }
  return best;
}

int pps(const std::string& device, long count) {
  const int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "kalvor-modem-edges: cannot open %s: %s\n", device.c_str(),
                 std::strerror(errno));
    return 1;
  }
  std::vector<std::int64_t> asserts;
  std::uint32_t last = 0;
  bool first = true;
  const char* why = nullptr;
  const std::int64_t give_up = now_ns() + (count + 15) * 1'000'000'000LL;
  while (long(asserts.size()) < count + 1 && now_ns() < give_up) {
    pps_fdata fetch{};
    fetch.timeout.sec = 3;
    if (ioctl(fd, PPS_FETCH, &fetch) != 0) {
      if (errno == ETIMEDOUT || errno == EINTR) continue;
      why = std::strerror(errno);
      break;
    }
    if (!first && fetch.info.assert_sequence != last) {
      asserts.push_back(std::int64_t(fetch.info.assert_tu.sec) * 1'000'000'000 +
                        fetch.info.assert_tu.nsec);
    }
    first = false;
    last = fetch.info.assert_sequence;
  }
  const long best = report(asserts, "stamped");
  if (best < count) std::printf("; stopped: %s", why ? why : "gave up waiting");
  std::printf("\n");
  close(fd);
  return best >= count ? 0 : 1;
}

// The realtime clock's reading at a boot-clock moment (the two read side by side now).
std::int64_t realtime_at(kalvor::Moment at) {
  const std::int64_t before = now_ns();
  const kalvor::Moment boot = kalvor::BootClock::now();
  const std::int64_t after = now_ns();
  return (before + after) / 2 - (boot - at).count();
}

int reader(const std::string& device, long span, long cycles, const std::string& pps) {
  using namespace std::chrono;
  kalvor::SerialReader reader([] {});
  bool all_good = true;
  for (long cycle = 1; cycle <= cycles; ++cycle) {
    kalvor::SerialPort port;
    const kalvor::Result opened = port.open(device);
    if (!opened.ok) {
      std::printf("cycle %ld: %s does not open: %s\n", cycle, device.c_str(), opened.reason.c_str());
      return 1;
    }
    port.configure();
    reader.start(port, {}, kalvor::PulseWatch{true, pps});
    std::map<kalvor::PulseLine, std::vector<std::int64_t>> rises, falls;
    std::vector<std::string> notes;
    const auto end = steady_clock::now() + span * 1s;
    const auto take = [&] {
      kalvor::ReaderBatch batch = reader.take();
      for (const kalvor::LineEdge& edge : batch.edges)
        (edge.high ? rises : falls)[edge.line].push_back(realtime_at(edge.at));
      notes.insert(notes.end(), batch.pulse_notes.begin(), batch.pulse_notes.end());
    };
    while (steady_clock::now() < end) {
      std::this_thread::sleep_for(50ms);
      take();
    }
    // Stopped mid-second: the waits are blocked on the next change.
    std::this_thread::sleep_until(ceil<seconds>(system_clock::now()) + 500ms);
    take();
    const auto stop_begun = steady_clock::now();
    reader.stop();
    const double stop_ms = duration<double, std::milli>(steady_clock::now() - stop_begun).count();
    port.close();
    std::printf("cycle %ld:", cycle);
    bool good = stop_ms < 1000;
    const std::pair<kalvor::PulseLine, const char*> lines[] = {{kalvor::PulseLine::Dcd, "DCD"},
        {kalvor::PulseLine::Cts, "CTS"}, {kalvor::PulseLine::Dsr, "DSR"},
        {kalvor::PulseLine::Ri, "RI"}, {kalvor::PulseLine::Device, "pps"}};
    for (const auto& [line, name] : lines) {
      const bool wanted = line == kalvor::PulseLine::Dcd || (line == kalvor::PulseLine::Device && !pps.empty());
      if (rises[line].empty() && falls[line].empty() && !wanted) continue;
      std::printf(" %s ", name);
      const long run = report(rises[line], "stamped");
      if (line != kalvor::PulseLine::Device) {
        std::printf("; ");
        const long fall_run = report(falls[line], "stamped", "falls");
        // Rises/falls in each whole second, from the first to the last edge.
        std::map<std::int64_t, std::pair<int, int>> per_second;
        for (std::int64_t r : rises[line]) ++per_second[r / 1'000'000'000].first;
        for (std::int64_t f : falls[line]) ++per_second[f / 1'000'000'000].second;
        if (!per_second.empty()) {
          std::printf("; per second:");
          for (std::int64_t sec = per_second.begin()->first; sec <= per_second.rbegin()->first; ++sec)
            std::printf(" %d/%d", per_second[sec].first, per_second[sec].second);
        }
        if (wanted && std::max(run, fall_run) < span - 1) good = false;
      } else if (run < span - 1) {
        good = false;
      }
      std::printf(";");
    }
    std::printf(" notes: %s", notes.empty() ? "none" : "");
    for (std::size_t i = 0; i < notes.size(); ++i) std::printf("%s%s", i ? " | " : "", notes[i].c_str());
    std::printf("; stop() %.2f ms\n", stop_ms);
    std::fflush(stdout);
    all_good = all_good && good;
  }
  return all_good ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 5 || argc == 6) && std::string(argv[1]) == "reader") {
    return reader(argv[2], std::strtol(argv[3], nullptr, 10), std::strtol(argv[4], nullptr, 10),
                  argc == 6 ? argv[5] : "");
  }
  if (argc == 4 && std::string(argv[1]) == "pps")
    return pps(argv[2], std::strtol(argv[3], nullptr, 10));
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr,
                 "usage: kalvor-modem-edges DEVICE COUNT [dcd|cts|dsr|ri] | pps /dev/ppsN COUNT"
                 " | reader DEVICE SECONDS CYCLES [/dev/ppsN]\n");
    return 2;
  }
  const std::string device = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  const std::string line = argc == 4 ? argv[3] : "dcd";
  const int bit = line == "cts"   ? TIOCM_CTS
                  : line == "dsr" ? TIOCM_DSR
                  : line == "ri"  ? TIOCM_RNG
                                  : TIOCM_CD;
  if (count < 2) {
    std::fprintf(stderr, "kalvor-modem-edges: COUNT wants 2 or more\n");
    return 2;
  }

  const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "kalvor-modem-edges: cannot open %s: %s\n", device.c_str(),
                 std::strerror(errno));
    return 1;
  }
  fcntl(fd, F_SETFL, 0);
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &t);
  }
  tcflush(fd, TCIOFLUSH);

  struct sigaction action {};
  action.sa_handler = on_alarm;  // no SA_RESTART: the alarm ends the wait
  sigaction(SIGALRM, &action, nullptr);
  alarm(unsigned(count + 15));

  std::vector<std::int64_t> rises;
  int state = 0;
  ioctl(fd, TIOCMGET, &state);
  bool was_up = state & bit;
  const char* why = nullptr;
  for (;;) {
    if (ioctl(fd, TIOCMIWAIT, bit) != 0) {
      why = errno == EINTR ? "gave up waiting" : std::strerror(errno);
      break;
    }
    const std::int64_t at = now_ns();
    if (ioctl(fd, TIOCMGET, &state) != 0) {
      why = std::strerror(errno);
      break;
    }
    const bool up = state & bit;
    if (up && !was_up) rises.push_back(at);
    was_up = up;
    if (long(rises.size()) >= count + 1) break;  // the first may have come mid-second
  }

  const long best = report(rises, "woken");
  serial_icounter_struct counts{};
  if (ioctl(fd, TIOCGICOUNT, &counts) == 0) {
    const int changes = bit == TIOCM_CTS   ? counts.cts
                        : bit == TIOCM_DSR ? counts.dsr
                        : bit == TIOCM_RNG ? counts.rng
                                           : counts.dcd;
    std::printf("; the driver counted %d changes", changes);
  }
  if (why && best < count) std::printf("; stopped: %s", why);
  std::printf("\n");
  close(fd);
  return best >= count ? 0 : 1;
}
