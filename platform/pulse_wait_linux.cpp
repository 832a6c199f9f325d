// The pulse waiters of pulse_wait_linux.h: the logic on PulseSystem, then the kernel's calls.
#include "platform/pulse_wait_linux.h"

#include <fcntl.h>
#include <linux/pps.h>
#include <linux/serial.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <optional>
#include <system_error>

namespace kalvor {
namespace {

std::string reason(int error) { return std::generic_category().message(error); }

void on_wake_signal(int) {}

// Installs the wake signal's handler once for the process: no SA_RESTART, so that a wait the
// signal interrupts returns EINTR instead of being started again.
void install_wake_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = on_wake_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(wake_signal(), &action, nullptr);
  });
}

struct Line {
  PulseLine line;
  int bit;                // TIOCM_*
  int LineCounts::*count;
  const char* name;
};
constexpr std::array<Line, 4> kLines = {{
    {PulseLine::Dcd, TIOCM_CAR, &LineCounts::dcd, "DCD"},
    {PulseLine::Cts, TIOCM_CTS, &LineCounts::cts, "CTS"},
    {PulseLine::Dsr, TIOCM_DSR, &LineCounts::dsr, "DSR"},
    {PulseLine::Ri, TIOCM_RNG, &LineCounts::ri, "RI"},
}};

// The lines' levels and, where the driver counts them, their changes, read so that the two
// agree (the counts did not move while the levels were read).
struct LineState {
  int bits = 0;
  LineCounts counts;
};

std::chrono::nanoseconds since_1970(const timespec& t) {
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

int wake_signal() { return SIGRTMIN + 3; }

PulseWaiter::PulseWaiter(PulseSystem& system, EdgeSink edge, NoteSink note)
    : system_(system), edge_(std::move(edge)), note_(std::move(note)), thread_([this] { run(); }) {
  install_wake_handler();
}

PulseWaiter::~PulseWaiter() {
  stop();
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void PulseWaiter::watch_lines(int fd) {
  {
    const std::lock_guard lock(mutex_);
    if (job_ != Job::None || busy_) return;
    job_ = Job::Lines;
    fd_ = fd;
  }
  changed_.notify_all();
}

void PulseWaiter::watch_device(std::string path) {
  {
    const std::lock_guard lock(mutex_);
    if (job_ != Job::None || busy_) return;
    job_ = Job::Device;
    path_ = std::move(path);
  }
  changed_.notify_all();
}

void PulseWaiter::stop() {
  std::unique_lock lock(mutex_);
  if (!busy_) {  // not begun yet (or ended by itself): nothing to interrupt
    job_ = Job::None;
    return;
  }
  stop_ = true;
  // The signal may come just before the thread enters its wait: then the next one ends it.
  while (busy_) {
    pthread_kill(thread_.native_handle(), wake_signal());
    changed_.wait_for(lock, kWakeRepeat);
  }
  stop_ = false;
}

bool PulseWaiter::stopping() {
  const std::lock_guard lock(mutex_);
  return stop_ || quit_;
}

void PulseWaiter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return quit_ || job_ != Job::None; });
    if (quit_) return;
    const Job job = job_;
    const int fd = fd_;
    const std::string path = path_;
    busy_ = true;
    lock.unlock();
    if (job == Job::Lines) {
      lines(fd);
    } else {
      device(path);
    }
    lock.lock();
    busy_ = false;
    job_ = Job::None;
    changed_.notify_all();
  }
}

void PulseWaiter::lines(int fd) {
  bool counted = true;  // the driver counts the lines' changes (TIOCGICOUNT)
  // Levels and counts that agree; false when the port cannot say its levels (a note says why).
  const auto read_state = [&](LineState& state, bool first) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      LineCounts before;
      if (counted && system_.line_counts(fd, before) != 0) counted = false;
      const int failure = system_.line_levels(fd, state.bits);
      if (failure != 0) {
        // A pseudo-terminal has no modem lines (ENOTTY, EINVAL); a port that went away is
        // reported by the bytes' reader.
        if (first && (failure == ENOTTY || failure == EINVAL)) {
          note_(std::string(kNoModemLines) + " (" + reason(failure) + ")");
        } else if (first) {
          note_(std::string(kNoModemLines) + ": " + reason(failure));
        }
        return false;
      }
      if (!counted) return true;
      if (system_.line_counts(fd, state.counts) != 0) {
        counted = false;
        return true;
      }
      if (state.counts == before) return true;
    }
    return true;  // the lines move faster than they can be read: the last reading stands
  };

  LineState last;
  if (!read_state(last, true)) return;
  while (!stopping()) {
    const int woken = system_.wait_lines(fd);
    const Moment at = system_.now();  // before anything else
    if (woken != 0 && woken != EINTR) {
      if (woken == ENOTTY || woken == EINVAL) {
        note_(std::string(kNoModemLines) + " (" + reason(woken) + ")");
      } else if (woken != EIO && woken != ENODEV) {  // EIO, ENODEV: hung up, the reader says it
        note_("the modem lines cannot be watched: " + reason(woken));
      }
      return;
    }
    LineState now;
    if (!read_state(now, false)) return;
    // A line that changed exactly once since the wait began changed when the wait returned.
    // Any other change (more than one, or one found after a signal, or one the driver counted
    // before the wait began) has no moment of its own: it is only counted.
    for (const Line& line : kLines) {
      const bool was = (last.bits & line.bit) != 0, is = (now.bits & line.bit) != 0;
      int unseen = 0;
      if (counted) {
        const int changes = now.counts.*line.count - last.counts.*line.count;
        if (changes <= 0) continue;
        if (changes == 1 && woken == 0 && was != is) {
          edge_(LineEdge{at, line.line, is});
        } else {
          unseen = changes;
        }
      } else if (was != is) {
        if (woken == 0) {
          edge_(LineEdge{at, line.line, is});
        } else {
          unseen = 1;
        }
      }
      if (unseen > 0) {
        note_(std::to_string(unseen) + (unseen == 1 ? " change of " : " changes of ") + line.name +
              " came unseen (the driver counted " + (unseen == 1 ? "it" : "them") +
              "; no moment is known)");
      }
    }
    last = now;
  }
}

void PulseWaiter::device(const std::string& path) {
  int fd = -1;
  const int failure = system_.open_device(path, fd);
  if (failure != 0) {
    note_(failure == ENOTTY ? path + " " + std::string(kNotPpsDevice) + " (" + reason(failure) + ")"
                            : path + ": " + reason(failure));
    return;
  }
  // The assert there already is old: only those from now on count.
  DeviceAssert latest;
  int fetched = system_.fetch(fd, std::chrono::milliseconds{0}, latest);
  std::uint32_t sequence = latest.sequence;
  system_.realtime_stepped();  // from now on
  while (fetched == 0 || fetched == ETIMEDOUT || fetched == EINTR) {
    if (stopping()) break;
    fetched = system_.fetch(fd, kFetchTimeout, latest);
    if (fetched != 0) continue;
    // Beside the stamp: the realtime clock around the boot clock, the closest of a few pairs.
    std::optional<ClockPair> pair;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const ClockPair tried = system_.clock_pair();
      const auto spread = tried.realtime_after - tried.realtime_before;
      if (spread < std::chrono::nanoseconds{0} || spread > kPairSpread) continue;
      if (!pair || spread < pair->realtime_after - pair->realtime_before) pair = tried;
    }
    const bool stepped = system_.realtime_stepped();
    if (latest.sequence == sequence) continue;  // another kind of event (a clear)
    const std::uint32_t asserts = latest.sequence - sequence;
    sequence = latest.sequence;
    if (asserts > 1) {
      note_(std::to_string(asserts - 1) + (asserts == 2 ? " pulse of " : " pulses of ") + path +
            " came unseen (the kernel counted " + (asserts == 2 ? "it" : "them") +
            "; no moment is known)");
    }
    if (stepped) {
      note_("a pulse of " + path + " was dropped: the clock was set meanwhile");
      continue;
    }
    if (!pair) {
      note_("a pulse of " + path + " was dropped: the clocks could not be read side by side");
      continue;
    }
    const auto middle =
        pair->realtime_before + (pair->realtime_after - pair->realtime_before) / 2;
    const auto age = middle - latest.realtime;
    // An assert from the future, or older than the wait, was not stamped on this clock's scale.
    if (age < std::chrono::nanoseconds{0} || age > kFetchTimeout + std::chrono::seconds{1}) {
      note_("a pulse of " + path + " was dropped: its stamp is not of the clock's present");
      continue;
    }
    edge_(LineEdge{pair->boot - age, PulseLine::Device, true});
  }
  if (fetched != 0 && fetched != ETIMEDOUT && fetched != EINTR) {
    note_(path + ": " + reason(fetched));
  }
  system_.close_device(fd);
}

// ---- the kernel's calls ---------------------------------------------------------------------
namespace {

int ioctl_failure(int result) { return result == 0 ? 0 : errno; }

class KernelPulseSystem final : public PulseSystem {
 public:
  KernelPulseSystem() : steps_(timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK)) {
    arm();
  }
  ~KernelPulseSystem() override {
    if (steps_ >= 0) ::close(steps_);
  }
  KernelPulseSystem(const KernelPulseSystem&) = delete;
  KernelPulseSystem& operator=(const KernelPulseSystem&) = delete;

  int wait_lines(int fd) override {
    return ioctl_failure(ioctl(fd, TIOCMIWAIT, TIOCM_CAR | TIOCM_CTS | TIOCM_DSR | TIOCM_RNG));
  }
  int line_levels(int fd, int& bits) override { return ioctl_failure(ioctl(fd, TIOCMGET, &bits)); }
  int line_counts(int fd, LineCounts& counts) override {
    serial_icounter_struct got{};
    if (ioctl(fd, TIOCGICOUNT, &got) != 0) return errno;
    counts = {got.dcd, got.cts, got.dsr, got.rng};
    return 0;
  }
  int open_device(const std::string& path, int& fd) override {
    fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    const auto give_up = [&](int error) {
      ::close(fd);
      fd = -1;
      return error;
    };
    int caps = 0;
    if (ioctl(fd, PPS_GETCAP, &caps) != 0) return give_up(errno);
    if ((caps & PPS_CAPTUREASSERT) == 0) return give_up(EOPNOTSUPP);
    pps_kparams params{};
    if (ioctl(fd, PPS_GETPARAMS, &params) != 0) return give_up(errno);
    if ((params.mode & PPS_CAPTUREASSERT) == 0) {
      // Setting the parameters takes the right to set the clock: asked only when needed.
      params.mode |= PPS_CAPTUREASSERT;
      if (ioctl(fd, PPS_SETPARAMS, &params) != 0) return give_up(errno);
    }
    return 0;
  }
  void close_device(int fd) override { ::close(fd); }
  int fetch(int fd, std::chrono::milliseconds timeout, DeviceAssert& latest) override {
    pps_fdata data{};
    data.timeout.sec = timeout.count() / 1000;
    data.timeout.nsec = static_cast<std::int32_t>(timeout.count() % 1000 * 1'000'000);
    if (ioctl(fd, PPS_FETCH, &data) != 0) return errno;
    latest.sequence = data.info.assert_sequence;
    latest.realtime =
        std::chrono::seconds(data.info.assert_tu.sec) + std::chrono::nanoseconds(data.info.assert_tu.nsec);
    return 0;
  }
  ClockPair clock_pair() override {
    timespec before{}, after{};
    clock_gettime(CLOCK_REALTIME, &before);
    const Moment boot = BootClock::now();
    clock_gettime(CLOCK_REALTIME, &after);
    return {since_1970(before), since_1970(after), boot};
  }
  // The kernel cancels a realtime timer armed with TFD_TIMER_CANCEL_ON_SET when the clock is
  // set: its read fails with ECANCELED until it is armed again.
  bool realtime_stepped() override {
    if (steps_ < 0) return false;
    std::uint64_t expirations = 0;
    if (::read(steps_, &expirations, sizeof expirations) < 0 && errno == ECANCELED) {
      arm();
      return true;
    }
    return false;
  }
  Moment now() override { return BootClock::now(); }

 private:
  void arm() {
    if (steps_ < 0) return;
    itimerspec far{};
    far.it_value.tv_sec = std::time(nullptr) + 10L * 365 * 86400;  // never expires meanwhile
    timerfd_settime(steps_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr);
  }

  int steps_;  // the timer that notices a set of the realtime clock; -1 when none was made
};

}  // namespace

std::unique_ptr<PulseSystem> make_kernel_pulse_system() {
  return std::make_unique<KernelPulseSystem>();
}

}  // namespace kalvor
