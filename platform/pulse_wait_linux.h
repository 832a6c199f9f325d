#pragma once
// The pulses a port's reader watches on Linux, each on a thread of its own that nothing else
// holds up: the modem-status lines of the open port (TIOCMIWAIT, which blocks until a line
// changes) or a PPS device (the kernel's RFC 2783 interface, PPS_FETCH). Each edge is stamped
// on the boot clock: a line's as soon as the wait returns, a PPS device's from the kernel's
// own stamp of the assert (taken on the realtime clock and carried over by a realtime/boot
// pair read beside it). What cannot be watched is said once per watch as a note, with the
// system's reason; edges that happened but were not seen (the driver counted more changes
// than the reader saw, a PPS sequence that jumped) are said as a note and never given a
// moment. A pulse that may straddle a step of the realtime clock is dropped.
//
// A waiter's thread is started with it and waits, idle, between a stop() and the next watch.
// The kernel's waits return only at a change, a signal or a hang-up: stop() sends the thread
// a signal of its own (kWakeSignal, its handler installed without SA_RESTART, so the wait
// returns EINTR), again every few milliseconds until the thread has let go of the port; no
// edge or note comes after stop() returns.
//
// The kernel's calls go through PulseSystem, so a test can give its own.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/boot_clock.h"
#include "platform/line_edge.h"

namespace kalvor {

// Note texts (a reason in parentheses or after a colon is the system's).
inline constexpr std::string_view kNoModemLines = "the port has no modem lines";
inline constexpr std::string_view kNotPpsDevice = "is not a PPS device";

// How many times each modem-status line has changed since the driver began counting.
struct LineCounts {
  int dcd = 0, cts = 0, dsr = 0, ri = 0;
  friend bool operator==(const LineCounts&, const LineCounts&) = default;
};

// A PPS device's latest assert: its sequence number and the kernel's stamp of it.
struct DeviceAssert {
  std::uint32_t sequence = 0;
  std::chrono::nanoseconds realtime{};  // CLOCK_REALTIME, since 1970
};

// The realtime clock read on both sides of the boot clock.
struct ClockPair {
  std::chrono::nanoseconds realtime_before{}, realtime_after{};  // since 1970
  Moment boot{};
};

// The kernel's calls of the watch. Each returns 0 or the errno of its failure.
class PulseSystem {
 public:
  virtual ~PulseSystem() = default;
  // Blocks until a modem-status line of `fd` changes (TIOCMIWAIT on DCD, CTS, DSR and RI);
  // EINTR when a signal came first.
  virtual int wait_lines(int fd) = 0;
  virtual int line_levels(int fd, int& bits) = 0;           // TIOCMGET: TIOCM_CAR, _CTS, ...
  virtual int line_counts(int fd, LineCounts& counts) = 0;  // TIOCGICOUNT
  // Opens a PPS device and makes it capture asserts (PPS_GETCAP, PPS_GETPARAMS and, only
  // where asserts are not captured yet, PPS_SETPARAMS).
  virtual int open_device(const std::string& path, int& fd) = 0;
  virtual void close_device(int fd) = 0;
  // Waits up to `timeout` for the device's next event (PPS_FETCH); ETIMEDOUT when none came.
  virtual int fetch(int fd, std::chrono::milliseconds timeout, DeviceAssert& latest) = 0;
  virtual ClockPair clock_pair() = 0;  // realtime, boot, realtime, one after the other
  // True when the realtime clock has been set (stepped, not slewed) since the last call.
  virtual bool realtime_stepped() = 0;
  virtual Moment now() = 0;  // the boot clock
};

// The kernel's own calls; one per waiter (the watch on the clock's steps is its own).
std::unique_ptr<PulseSystem> make_kernel_pulse_system();

// The signal that ends a waiter's wait (a real-time one nothing else here uses).
int wake_signal();

class PulseWaiter {
 public:
  using EdgeSink = std::function<void(const LineEdge&)>;
  using NoteSink = std::function<void(std::string)>;

  // Starts the thread, idle. `edge` and `note` run on it; they must not block for long.
  PulseWaiter(PulseSystem& system, EdgeSink edge, NoteSink note);
  ~PulseWaiter();  // stop(), then ends the thread
  PulseWaiter(const PulseWaiter&) = delete;
  PulseWaiter& operator=(const PulseWaiter&) = delete;

  // Watches the modem-status lines of the open port `fd` until stop(). No-op while watching.
  void watch_lines(int fd);
  // Opens the PPS device `path` and watches its asserts until stop(), then closes it.
  void watch_device(std::string path);
  // Ends the watch and returns once the thread has let go of the port or device.
  void stop();

  // Longest a realtime read on each side of the boot clock may take for the pair to count.
  static constexpr std::chrono::microseconds kPairSpread{200};
  static constexpr std::chrono::milliseconds kFetchTimeout{1000};  // a backstop for the signal
  static constexpr std::chrono::milliseconds kWakeRepeat{5};       // stop() signals again after

 private:
  enum class Job { None, Lines, Device };
  void run();
  void lines(int fd);
  void device(const std::string& path);
  bool stopping();  // stop() was asked; else marks the thread as about to wait

  PulseSystem& system_;
  EdgeSink edge_;
  NoteSink note_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Job job_ = Job::None;  // what the thread is asked to watch (None: idle)
  bool busy_ = false;    // the thread runs a watch
  bool stop_ = false;    // stop() waits for the watch to end
  bool quit_ = false;    // the destructor runs
  int fd_ = -1;          // the port of Lines
  std::string path_;     // the device of Device
  std::thread thread_;   // last: starts once everything above is ready
};

}  // namespace kalvor
