// kalvor-vm-time: a VM's clock read against its host's over a virtio-serial port, for the VM
// checks (scripts/lib/test-vm). Built static: the VM has no compiler and few libraries.
//
//   kalvor-vm-time serve SOCKET        on the host: listens on the Unix socket SOCKET (qemu's
//                                      chardev connects to it) and answers each request with
//                                      this machine's clock; reads the clock, never sets it
//   kalvor-vm-time offset [PORT]       in the VM: "+0.412 0.180": how far this clock is ahead of
//                                      the host's (ms, negative: behind) and the bound (ms, half
//                                      the shortest of 25 round trips)
//   kalvor-vm-time set [PORT]          in the VM: steps this clock onto the host's, then prints
//                                      the offset left as `offset` does
//   kalvor-vm-time shift SECONDS       in the VM: steps this clock by SECONDS (30: 30 s ahead;
//                                      0.3 too)
//   kalvor-vm-time line DEVICE LATENESS_MS BAUD COUNT
//                                      in the VM: reads COUNT ZDA lines from a receiver that
//                                      starts each second's burst with its ZDA LATENESS_MS after
//                                      the second and sends at BAUD (10 bits a byte), and prints
//                                      how much later than that schedule each line feed arrived:
//                                      "first min median max n" in ms, first: the first line after
//                                      the open (what waited while the port was closed), the rest
//                                      of COUNT lines read from 3 s after the open on: what the
//                                      path to DEVICE adds
//   kalvor-vm-time track SECONDS EVERY [PORT]
//                                      in the VM: `offset` every EVERY seconds for SECONDS, one
//                                      line each: "<seconds since the start> <offset> <bound>"
//   kalvor-vm-time steps SECONDS       in the VM: watches CLOCK_REALTIME against CLOCK_MONOTONIC
//                                      (every ms) for SECONDS; the two run at one rate whatever
//                                      the kernel's frequency, so their difference moves only
//                                      when the clock is stepped. Each step on standard error
//                                      ("<seconds> <ms>"), then "<back> <forward> <largest back
//                                      ms> <largest forward ms>": steps of more than 0.1 ms
//   kalvor-vm-time freq [PPM]          in the VM: the kernel's frequency adjustment (ppm), or
//                                      sets it (ADJ_FREQUENCY), as a frequency error to learn
// PORT is /dev/virtio-ports/bench.time unless given. Exit code 0, or 1 with the reason on
// standard error.
//
// A request is "<n>\n", its answer "<n> <host's clock, ns since 1970>\n"; an answer whose n
// is not the request's (left over from an earlier run) is skipped.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timex.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kDefaultPort = "/dev/virtio-ports/bench.time";
constexpr int kRoundTrips = 25;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "kalvor-vm-time: %s\n", why.c_str());
  std::exit(1);
}

std::string reason() { return std::strerror(errno); }

std::int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(std::size_t(n));
  }
  return true;
}

// One line from fd (without its line feed), waiting at most timeout_ms in all; nullopt on a
// timeout, an error or the end. `pending` keeps what came after the line.
std::optional<std::string> read_line(int fd, std::string& pending, int timeout_ms) {
  const std::int64_t deadline = now_ns() + std::int64_t(timeout_ms) * 1'000'000;
  for (;;) {
    if (const auto end = pending.find('\n'); end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return line;
    }
    const std::int64_t left_ms = (deadline - now_ns()) / 1'000'000;
    if (left_ms <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, int(left_ms));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return std::nullopt;
    pending.append(buffer, std::size_t(n));
  }
}

long long whole(std::string_view text, const char* what) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) {
    fail(std::string(what) + " wants a whole number, not '" + std::string(text) + "'");
  }
  return value;
}

int serve(const std::string& path) {
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) fail("socket: " + reason());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) fail("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str());
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail("bind " + path + ": " + reason());
  }
  if (listen(listener, 4) != 0) fail("listen: " + reason());
  for (;;) {
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) {
      if (errno == EINTR) continue;
      fail("accept: " + reason());
    }
    std::string pending;
    for (;;) {
      const auto request = read_line(peer, pending, 24 * 3600 * 1000);
      if (!request) break;
      // The clock is read as late as possible: right before the answer goes.
      const std::string answer = *request + ' ' + std::to_string(now_ns()) + '\n';
      if (!write_all(peer, answer)) break;
    }
    close(peer);
  }
}

struct Measure {
  double offset_ms;  // this clock less the host's
  double bound_ms;   // half the round trip of the sample taken
};

// The shortest of kRoundTrips round trips through `port`.
Measure measure(const std::string& port) {
  const int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + port + ": " + reason());
  std::string pending;
  std::optional<Measure> best;
  static long long next_request = std::time(nullptr) % 100000 * 1000;
  int answered = 0;
  for (int i = 0; i < kRoundTrips; ++i) {
    const std::string number = std::to_string(++next_request);
    const std::int64_t sent = now_ns();
    if (!write_all(fd, number + '\n')) fail("cannot write to " + port + ": " + reason());
    std::optional<std::string> line;
    while ((line = read_line(fd, pending, 2000))) {
      if (line->rfind(number + ' ', 0) == 0) break;
    }
    const std::int64_t received = now_ns();
    if (!line) continue;  // no answer in 2 s: try the next one
    ++answered;
    const std::int64_t host =
        whole(std::string_view(*line).substr(number.size() + 1), "the host's answer");
    const std::int64_t round_trip = received - sent;
    const Measure m{double(sent + round_trip / 2 - host) / 1e6, double(round_trip) / 2e6};
    if (!best || m.bound_ms < best->bound_ms) best = m;
  }
  close(fd);
  if (!best)
    fail("the host answered none of " + std::to_string(kRoundTrips) + " requests on " + port);
  if (answered < kRoundTrips / 2)
    fail("the host answered only " + std::to_string(answered) + " requests");
  return *best;
}

void print(const Measure& m) { std::printf("%+.3f %.3f\n", m.offset_ms, m.bound_ms); }

void step(std::int64_t by_ns) {
  timex t{};
  t.modes = ADJ_SETOFFSET | ADJ_NANO;
  const std::int64_t seconds =
      by_ns >= 0 ? by_ns / 1'000'000'000 : -((-by_ns + 999'999'999) / 1'000'000'000);
  t.time.tv_sec = time_t(seconds);
  t.time.tv_usec =
      suseconds_t(by_ns - seconds * 1'000'000'000);  // nanoseconds with ADJ_NANO, 0 to 1e9
  if (clock_adjtime(CLOCK_REALTIME, &t) < 0) fail("cannot step the clock: " + reason());
}

// Reads ZDA lines from `device` and prints how late each line feed came against the schedule.
int line_delay(const std::string& device, long long lateness_ms, long long baud, long long count) {
  const int fd = open(device.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + device + ": " + reason());
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&t, B38400);
    tcsetattr(fd, TCSANOW, &t);
    tcflush(fd, TCIFLUSH);  // what came before raw mode was cooked
  }
  std::vector<double> delays;
  std::optional<double> first;
  std::string line;
  const std::int64_t opened = now_ns();
  const std::int64_t settled = opened + 3'000'000'000LL;
  const std::int64_t give_up = opened + (count + 10) * 2'000'000'000LL;
  while (std::int64_t(delays.size()) < count && now_ns() < give_up) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    const std::int64_t at = now_ns();
    if (n <= 0) fail("read " + device + ": " + (n < 0 ? reason() : std::string("end")));
    for (ssize_t i = 0; i < n; ++i) {
      line += buffer[i];
      if (buffer[i] != '\n') continue;
      // $GPZDA,hhmmss.ss,dd,mm,yyyy,zh,zm*cs: the whole line (its \r\n too) went first.
      int hh, mm, ss, day, month, year;
      const auto zda = line.find("ZDA,");
      if (zda != std::string::npos &&
          std::sscanf(line.c_str() + zda + 4, "%2d%2d%2d%*[^,],%d,%d,%d", &hh, &mm, &ss, &day,
                      &month, &year) == 6) {
        std::tm fields{};
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        fields.tm_hour = hh;
        fields.tm_min = mm;
        fields.tm_sec = ss;
        const std::int64_t second = std::int64_t(timegm(&fields)) * 1'000'000'000;
        // The read returned with its last byte: due as many bytes' time after the line feed as
        // came after it.
        const std::int64_t bytes = std::int64_t(line.size()) + (n - 1 - i);
        const std::int64_t due = second + lateness_ms * 1'000'000 + bytes * 10'000'000'000LL / baud;
        if (!first) first = double(at - due) / 1e6;
        if (at >= settled) delays.push_back(double(at - due) / 1e6);
      }
      line.clear();
    }
  }
  close(fd);
  if (delays.empty()) fail("no ZDA line came from " + device);
  std::sort(delays.begin(), delays.end());
  std::printf("%.3f %.3f %.3f %.3f %zu\n", *first, delays.front(), delays[delays.size() / 2],
              delays.back(), delays.size());
  return 0;
}

std::int64_t clock_ns(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

int track(long long seconds, long long every, const std::string& port) {
  const std::int64_t start = clock_ns(CLOCK_MONOTONIC);
  for (long long n = 0; n * every <= seconds; ++n) {
    const std::int64_t due = start + n * every * 1'000'000'000;
    for (std::int64_t now; (now = clock_ns(CLOCK_MONOTONIC)) < due;) {
      const std::int64_t wait = due - now;
      const timespec pause{time_t(wait / 1'000'000'000), long(wait % 1'000'000'000)};
      nanosleep(&pause, nullptr);
    }
    const Measure m = measure(port);
    std::printf("%.1f %+.3f %.3f\n", double(clock_ns(CLOCK_MONOTONIC) - start) / 1e9, m.offset_ms,
                m.bound_ms);
    std::fflush(stdout);
  }
  return 0;
}

int steps(long long seconds) {
  constexpr std::int64_t kStep = 100'000;      // ns: a jump of the difference this large
  constexpr std::int64_t kCleanRead = 50'000;  // ns: a sample read within this counts
  const std::int64_t start = clock_ns(CLOCK_MONOTONIC);
  std::optional<std::int64_t> last;
  long long back = 0, forward = 0;
  double most_back = 0, most_forward = 0;
  for (;;) {
    const std::int64_t before = clock_ns(CLOCK_MONOTONIC);
    const std::int64_t real = clock_ns(CLOCK_REALTIME);
    const std::int64_t after = clock_ns(CLOCK_MONOTONIC);
    if (after - start > seconds * 1'000'000'000) break;
    if (after - before <= kCleanRead) {
      const std::int64_t difference = real - (before + after) / 2;
      if (last && std::llabs(difference - *last) > kStep) {
        const double ms = double(difference - *last) / 1e6;
        std::fprintf(stderr, "%.3f %+.3f\n", double(after - start) / 1e9, ms);
        if (ms < 0) {
          ++back;
          most_back = std::max(most_back, -ms);
        } else {
          ++forward;
          most_forward = std::max(most_forward, ms);
        }
      }
      last = difference;
    }
    const timespec pause{0, 1'000'000};
    nanosleep(&pause, nullptr);
  }
  std::printf("%lld %lld %.3f %.3f\n", back, forward, most_back, most_forward);
  return 0;
}

int frequency(const std::optional<std::string>& ppm_text) {
  timex t{};
  if (ppm_text) {
    double ppm = 0;
    const auto [end, error] =
        std::from_chars(ppm_text->data(), ppm_text->data() + ppm_text->size(), ppm);
    if (error != std::errc{} || end != ppm_text->data() + ppm_text->size() || ppm < -500 ||
        ppm > 500) {
      fail("freq wants ppm from -500 to 500, not '" + *ppm_text + "'");
    }
    t.modes = ADJ_FREQUENCY;
    t.freq = long(ppm * 65536.0);
  }
  if (clock_adjtime(CLOCK_REALTIME, &t) < 0) fail("adjtimex: " + reason());
  std::printf("%+.3f\n", double(t.freq) / 65536.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto port = [&] { return args.size() > 1 ? args[1] : std::string(kDefaultPort); };
  if (args.size() == 2 && args[0] == "serve") return serve(args[1]);
  if (!args.empty() && args.size() <= 2 && args[0] == "offset") {
    print(measure(port()));
    return 0;
  }
  if (!args.empty() && args.size() <= 2 && args[0] == "set") {
    const Measure before = measure(port());
    step(-std::int64_t(before.offset_ms * 1e6));
    print(measure(port()));
    return 0;
  }
  if (args.size() == 2 && args[0] == "shift") {
    double seconds = 0;
    const auto [end, error] =
        std::from_chars(args[1].data(), args[1].data() + args[1].size(), seconds);
    if (error != std::errc{} || end != args[1].data() + args[1].size())
      fail("shift wants seconds, not '" + args[1] + "'");
    step(std::int64_t(seconds * 1e9));
    return 0;
  }
  if (args.size() == 5 && args[0] == "line") {
    return line_delay(args[1], whole(args[2], "LATENESS_MS"), whole(args[3], "BAUD"),
                      whole(args[4], "COUNT"));
  }
  if ((args.size() == 3 || args.size() == 4) && args[0] == "track") {
    return track(whole(args[1], "SECONDS"), whole(args[2], "EVERY"),
                 args.size() == 4 ? args[3] : std::string(kDefaultPort));
  }
  if (args.size() == 2 && args[0] == "steps") return steps(whole(args[1], "SECONDS"));
  if (!args.empty() && args.size() <= 2 && args[0] == "freq") {
    return frequency(args.size() == 2 ? std::optional<std::string>(args[1]) : std::nullopt);
  }
  std::fprintf(stderr,
               "usage: kalvor-vm-time serve SOCKET | offset [PORT] | set [PORT] | shift SECONDS |\n"
               "       line DEVICE LATENESS_MS BAUD COUNT | track SECONDS EVERY [PORT] |\n"
               "       steps SECONDS | freq [PPM]\n");
  return 2;
}
