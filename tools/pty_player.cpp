// The pseudo-terminal and the player that paces bursts onto it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <random>
#include <utility>

#include "tools/simulator.h"

namespace kalvor::sim {

using namespace std::chrono;

std::chrono::nanoseconds line_time(std::size_t bytes, int rate) {
  const long long bits = static_cast<long long>(bytes) * kBitsPerByte;
  return nanoseconds(bits * 1'000'000'000LL / rate);
}

std::vector<PacedChunk> pace_schedule(std::string_view burst, const PlayOptions& options) {
  std::vector<PacedChunk> chunks;
  for (std::size_t begin = 0; begin < burst.size();) {
    std::size_t end = std::min(begin + kPaceChunk, burst.size());
    const std::size_t lf = burst.substr(begin, end - begin).find('\n');
    if (lf != std::string_view::npos) end = begin + lf + 1;
    chunks.push_back({end, options.lateness + line_time(end, options.line_rate)});
    begin = end;
  }
  return chunks;
}

Misread misread(std::string_view sent, int sent_rate, int read_rate) {
  // Time in units of 1 / (2 * sent_rate * read_rate) s: a sent bit lasts 2 * read_rate units,
  // half a bit of the reader sent_rate units; everything stays whole.
  const long long sent_bit = 2LL * read_rate;
  const long long half_read_bit = sent_rate;
  const long long bits = static_cast<long long>(sent.size()) * kBitsPerByte;
  const auto level = [&](long long time) {  // the line at `time`: 1 idle or mark, 0 space
    if (time < 0) return 1;
    const long long k = time / sent_bit;
    if (k >= bits) return 1;
    const long long bit = k % kBitsPerByte;  // 0 start, 1..8 data (LSB first), 9 stop
    if (bit == 0) return 0;
    if (bit == 9) return 1;
    return (static_cast<unsigned char>(sent[static_cast<std::size_t>(k / kBitsPerByte)]) >>
            (bit - 1)) &
           1;
  };
  Misread got;
  long long from = 0;  // the receiver looks for a falling edge from here on
  for (long long k = (from + sent_bit - 1) / sent_bit; k < bits;
       k = (from + sent_bit - 1) / sent_bit) {
    // The next falling edge: a space bit after a mark (or after the idle line).
    while (k < bits && !(level(k * sent_bit) == 0 && level(k * sent_bit - 1) == 1)) ++k;
    if (k >= bits) break;
    const long long edge = k * sent_bit;
    if (level(edge + half_read_bit) != 0) {  // a glitch, not a start bit
      from = edge + half_read_bit;
      continue;
    }
    unsigned value = 0;
    for (int bit = 0; bit < 8; ++bit) {
      value |= static_cast<unsigned>(level(edge + (2LL * bit + 3) * half_read_bit)) << bit;
    }
    const long long stop = edge + 19 * half_read_bit;  // the stop bit's middle
    got.bytes.push_back(static_cast<char>(value));
    const long double seconds = static_cast<long double>(stop) / (2.0L * sent_rate * read_rate);
    got.done.push_back(std::chrono::nanoseconds(static_cast<long long>(seconds * 1e9L)));
    from = stop;
  }
  return got;
}

// ---------------------------------------------------------------- Pty

namespace {

Result system_error(const std::string& what) {
  return Result::failure(what + ": " + std::strerror(errno));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

termios raw_line() {
  termios raw{};
  cfmakeraw(&raw);
  cfsetspeed(&raw, B38400);
  raw.c_cflag |= CLOCAL | CREAD;
  return raw;
}

}  // namespace

Pty::~Pty() {
  close_fd(watch_);
  close_fd(master_);
}

Result Pty::open() {
  termios raw = raw_line();
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, &raw, nullptr) != 0) return system_error("openpty");
  char name[PATH_MAX];
  const bool named = ttyname_r(slave, name, sizeof name) == 0;
  // The slave stays closed until a reader opens it: the master's hang-up then tells
  // whether anyone holds it.
  close_fd(slave);
  if (!named) return system_error("ttyname_r");
  path_ = name;
  if (fcntl(master_, F_SETFD, FD_CLOEXEC) != 0 ||
      fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) {
    return system_error("fcntl");
  }
  make_raw();
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ >= 0 && inotify_add_watch(watch_, name, IN_OPEN) < 0) close_fd(watch_);
  return Result::success();
}

namespace {

// Reads the pending events of an inotify descriptor; returns how many there were.
int take_events(int watch) {
  int count = 0;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t length = ::read(watch, buffer, sizeof buffer);
    if (length <= 0) return count;
    for (ssize_t at = 0; at < length; ++count) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace

bool Pty::reader_came() {
  if (watch_ >= 0 && take_events(watch_) > 0) reader_came_ = true;
  const bool came = reader_came_;
  reader_came_ = false;
  return came;
}

// The simulator's own look at the slave is no reader: of the opens seen after it, one
// was its own when it succeeded. (Two opens in a row can reach the watch as one event;
// a reader's open in the same microsecond then goes unnoticed, and is seen by its
// hang-up later.)
void Pty::forget_own_open(bool opened) {
  if (watch_ >= 0 && take_events(watch_) > (opened ? 1 : 0)) reader_came_ = true;
}

void Pty::make_raw() {
  // On Linux the master's termios are the slave's: raw on both ends, nothing translated.
  const termios raw = raw_line();
  tcsetattr(master_, TCSANOW, &raw);
}

bool Pty::reader_present() const {
  pollfd p{master_, POLLOUT, 0};
  return poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP) == 0;
}

namespace {

// The slave opened by the simulator for a moment, to look at or flush its queue.
class SlaveGlance {
 public:
  explicit SlaveGlance(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~SlaveGlance() { close_fd(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::size_t> Pty::unread() {
  if (watch_ >= 0 && take_events(watch_) > 0) reader_came_ = true;
  int bytes = -1;
  bool opened = false;
  {
    const SlaveGlance slave(path_);
    opened = slave.fd() >= 0;
    if (opened && ioctl(slave.fd(), FIONREAD, &bytes) != 0) bytes = -1;
  }
  forget_own_open(opened);
  if (bytes < 0) return std::nullopt;
  return static_cast<std::size_t>(bytes);
}

void Pty::discard_unread() {
  if (watch_ >= 0 && take_events(watch_) > 0) reader_came_ = true;
  bool opened = false;
  {
    const SlaveGlance slave(path_);
    opened = slave.fd() >= 0;
    if (opened) tcflush(slave.fd(), TCIFLUSH);
  }
  forget_own_open(opened);
}

std::optional<int> Pty::reader_rate() const {
  termios line{};
  if (tcgetattr(master_, &line) != 0) return std::nullopt;
  switch (cfgetispeed(&line)) {
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    case B230400:
      return 230400;
    default:
      return std::nullopt;
  }
}

void Pty::discard_input() {
  char buffer[1024];
  while (::read(master_, buffer, sizeof buffer) > 0) {
  }
}

// ---------------------------------------------------------------- player

namespace {

timespec to_timespec(nanoseconds since_epoch) {
  const auto whole = duration_cast<seconds>(since_epoch);
  return {static_cast<time_t>(whole.count()), static_cast<long>((since_epoch - whole).count())};
}

nanoseconds monotonic_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
}

// Sleeps until the absolute `deadline` of `clock`; false when `stop` was set meanwhile.
bool sleep_until(clockid_t clock, nanoseconds deadline, const std::atomic<bool>& stop) {
  const timespec at = to_timespec(deadline);
  while (!stop) {
    const int rc = clock_nanosleep(clock, TIMER_ABSTIME, &at, nullptr);
    if (rc != EINTR) return !stop;
  }
  return false;
}

// Follows whether a reader holds the pty and decides when the other side has closed.
class ReaderTracker {
 public:
  ReaderTracker(Pty& pty, const PlayOptions& options) : pty_(pty), options_(options) {}

  void update() {
    const bool was_present = present_;
    const bool came = pty_.reader_came();
    present_ = pty_.reader_present();
    if (present_ || came) {
      connected_once_ = true;
      alone_since_.reset();
    }
    if (present_ || !connected_once_ || alone_since_) return;
    // A reader has just gone.
    alone_since_ = monotonic_now();
    if (!options_.fast && (was_present || came)) {
      // What it left is stale by the time the next one comes.
      pty_.discard_unread();
      pty_.make_raw();
    }
  }
  bool present() const { return present_; }
  bool connected_once() const { return connected_once_; }
  // A reader was there, and none for the grace since.
  bool other_side_closed() const {
    return options_.close_grace && alone_since_ &&
           monotonic_now() - *alone_since_ >= *options_.close_grace;
  }

 private:
  Pty& pty_;
  const PlayOptions& options_;
  bool present_ = false;
  bool connected_once_ = false;
  std::optional<nanoseconds> alone_since_;
};

constexpr seconds kPacedDrain{2};  // how long a paced line waits for its last bytes to be taken

class Player {
 public:
  Player(Pty& pty, BurstSource& source, const PlayOptions& options, const std::atomic<bool>& stop)
      : pty_(pty),
        source_(source),
        options_(options),
        stop_(stop),
        readers_(pty, options),
        random_(options.jitter_seed) {}

  PlayResult run() {
    if (options_.wait_for_reader && !wait_for_reader()) return end(PlayEnd::Stopped);
    Epoch fast_epoch = floor<seconds>(system_clock::now());
    for (;;) {
      if (stop_) return end(PlayEnd::Stopped);
      if (options_.max_bursts > 0 && result_.bursts >= options_.max_bursts) {
        return drained(PlayEnd::BurstLimit);
      }
      const Epoch second = options_.fast ? std::exchange(fast_epoch, fast_epoch + options_.period)
                                         : wait_for_boundary();
      if (stop_) return end(PlayEnd::Stopped);
      readers_.update();
      if (readers_.other_side_closed()) return end(PlayEnd::ReaderClosed);
      pty_.discard_input();
      std::optional<std::string> burst = source_.next_burst(second);
      if (!burst) return drained(PlayEnd::SourceEnded);
      ++result_.bursts;
      shift_ = next_shift();
      std::optional<PlayEnd> broken;
      if (const std::optional<Misread> garbled = misread_by_reader(*burst)) {
        broken = options_.fast ? write_all(garbled->bytes) : write_misread(second, *garbled);
      } else {
        broken = options_.fast ? write_all(*burst) : write_paced(second, *burst);
      }
      if (broken) return end(*broken);
    }
  }

 private:
  PlayResult end(PlayEnd how) {
    result_.end = how;
    return result_;
  }

  // Waits until a reader holds the port, then for the settle time; false when stopped.
  bool wait_for_reader() {
    while (!stop_) {
      readers_.update();
      if (readers_.present()) {
        return sleep_until(CLOCK_MONOTONIC, monotonic_now() + options_.reader_settle, stop_);
      }
      sleep_until(CLOCK_MONOTONIC, monotonic_now() + milliseconds(20), stop_);
    }
    return false;
  }

  // The epoch E whose burst is due next (the first multiple E of the period whose
  // E + lateness - jitter lies in the future: the earliest its burst may go); sleeps until then.
  Epoch wait_for_boundary() {
    const auto now = system_clock::now();
    const milliseconds earliest = options_.lateness - options_.jitter;
    const milliseconds since = floor<milliseconds>(now - earliest).time_since_epoch();
    const Epoch epoch{(since / options_.period + 1) * options_.period};
    sleep_until(CLOCK_REALTIME, (epoch + earliest).time_since_epoch(), stop_);
    return epoch;
  }

  // This burst's shift from S + lateness: uniform in [-jitter, +jitter], to the microsecond.
  nanoseconds next_shift() {
    if (options_.jitter <= milliseconds::zero()) return nanoseconds::zero();
    const auto most = duration_cast<microseconds>(options_.jitter).count();
    return microseconds(std::uniform_int_distribution<long long>(-most, most)(random_));
  }

  // Paced: each chunk goes out when the line would have delivered its last byte, counted
  // from the boundary of `second` (pace_schedule). Bytes the line sends while no reader
  // holds the port are lost, as on a real line.
  std::optional<PlayEnd> write_paced(Epoch second, std::string_view bytes) {
    // The boundary on the monotonic clock, so that a late wake-up delays nothing after it.
    const nanoseconds since_boundary = system_clock::now() - second;
    const nanoseconds boundary = monotonic_now() - since_boundary + shift_;
    std::size_t offset = 0;
    for (const PacedChunk& chunk : pace_schedule(bytes, options_)) {
      if (!sleep_until(CLOCK_MONOTONIC, boundary + chunk.at, stop_)) return PlayEnd::Stopped;
      const std::size_t begin = std::exchange(offset, chunk.end);
      readers_.update();
      if (!readers_.present()) continue;
      const ssize_t written = ::write(pty_.master(), bytes.data() + begin, chunk.end - begin);
      if (written < 0 && errno != EAGAIN && errno != EINTR) return fail("write");
    }
    return std::nullopt;
  }

  // With strict_baud: what a reader whose terminal has another rate than the line gets of
  // `burst`; nullopt when it gets the burst as it is.
  std::optional<Misread> misread_by_reader(std::string_view burst) const {
    if (!options_.strict_baud) return std::nullopt;
    const std::optional<int> rate = pty_.reader_rate();
    if (rate == options_.line_rate) return std::nullopt;
    // A rate the port offers none of garbles the line all the same.
    return misread(burst, options_.line_rate, rate.value_or(options_.line_rate / 2));
  }

  // Paced, misread: each chunk when the reader's UART hands its last byte on.
  std::optional<PlayEnd> write_misread(Epoch second, const Misread& garbled) {
    const nanoseconds since_boundary = system_clock::now() - second;
    const nanoseconds boundary = monotonic_now() - since_boundary + shift_;
    for (std::size_t begin = 0; begin < garbled.bytes.size();) {
      const std::size_t end = std::min(begin + kPaceChunk, garbled.bytes.size());
      if (!sleep_until(CLOCK_MONOTONIC, boundary + options_.lateness + garbled.done[end - 1],
                       stop_)) {
        return PlayEnd::Stopped;
      }
      readers_.update();
      if (readers_.present()) {
        const ssize_t written = ::write(pty_.master(), garbled.bytes.data() + begin, end - begin);
        if (written < 0 && errno != EAGAIN && errno != EINTR) return fail("write");
      }
      begin = end;
    }
    return std::nullopt;
  }

  // Fast: every byte, waiting as long as the reader needs to take them.
  std::optional<PlayEnd> write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(pty_.master(), bytes.data(), bytes.size());
      if (written > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(written));
        continue;
      }
      if (written < 0 && errno != EAGAIN && errno != EINTR) return fail("write");
      if (const std::optional<PlayEnd> broken = wait_writable()) return broken;
    }
    return std::nullopt;
  }

  std::optional<PlayEnd> wait_writable() {
    pollfd writable{pty_.master(), POLLOUT, 0};
    poll(&writable, 1, 100);
    if (stop_) return PlayEnd::Stopped;
    readers_.update();
    if (readers_.other_side_closed()) return PlayEnd::ReaderClosed;
    return std::nullopt;
  }

  // Ends with `how` once the reader has taken every byte. Paced, a line without a
  // reader has nothing left to deliver, and what a reader has not taken within
  // kPacedDrain counts as lost; fast, the bytes wait for a reader to come.
  PlayResult drained(PlayEnd how) {
    const nanoseconds give_up = monotonic_now() + kPacedDrain;
    int empty_looks = 0;
    for (;;) {
      if (stop_) return end(PlayEnd::Stopped);
      readers_.update();
      if (readers_.other_side_closed()) return end(PlayEnd::ReaderClosed);
      if (!options_.fast && (!readers_.present() || monotonic_now() >= give_up)) return end(how);
      const bool waiting_for_reader = options_.fast && !readers_.connected_once();
      // The pty moves written bytes to the reader's queue a moment later: look twice.
      // A slave that cannot be opened to look counts as empty.
      empty_looks = !waiting_for_reader && pty_.unread().value_or(0) == 0 ? empty_looks + 1 : 0;
      if (empty_looks >= 2) return end(how);
      sleep_until(CLOCK_MONOTONIC, monotonic_now() + milliseconds(20), stop_);
    }
  }

  PlayEnd fail(const char* what) {
    result_.reason = std::string(what) + ": " + std::strerror(errno);
    return PlayEnd::Failed;
  }

  Pty& pty_;
  BurstSource& source_;
  const PlayOptions& options_;
  const std::atomic<bool>& stop_;
  ReaderTracker readers_;
  PlayResult result_;
  std::mt19937 random_;  // the jitter's draws
  nanoseconds shift_{};  // this burst's shift from S + lateness
};

}  // namespace

PlayResult play(Pty& pty, BurstSource& source, const PlayOptions& options,
                const std::atomic<bool>& stop) {
  return Player(pty, source, options, stop).run();
}

}  // namespace kalvor::sim
