// The pulse waiters on a kernel of the test's own: which edges a modem-status change gives,
// which it only counts, how a PPS device's stamp becomes a boot-clock moment and when a pulse
// is dropped, the notes, and stop() ending a wait that only a change would end (the fake's
// waits block in real system calls, so the real wake signal ends them). Then the reader on a
// real pseudo-terminal and real non-PPS files: what the kernel says there.
#include "platform/pulse_wait_linux.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial_reader.h"
#include "pty_fixture.h"

namespace kalvor {
namespace {

using namespace std::chrono_literals;

Moment at_ms(long long ms) { return Moment{std::chrono::milliseconds(ms)}; }

// What the waiter handed on.
class Sinks {
 public:
  PulseWaiter::EdgeSink edge() {
    return [this](const LineEdge& e) {
      const std::lock_guard lock(mutex_);
      edges_.push_back(e);
    };
  }
  PulseWaiter::NoteSink note() {
    return [this](std::string n) {
      const std::lock_guard lock(mutex_);
      notes_.push_back(std::move(n));
    };
  }
  std::vector<LineEdge> edges() {
    const std::lock_guard lock(mutex_);
    return edges_;
  }
  std::vector<std::string> notes() {
    const std::lock_guard lock(mutex_);
    return notes_;
  }

 private:
  std::mutex mutex_;
  std::vector<LineEdge> edges_;
  std::vector<std::string> notes_;
};

// A kernel whose waits block in a read (lines) or poll (device) of a pipe: a byte written is
// the next scripted event, a signal ends the wait with EINTR, as the kernel's own waits do.
class FakeKernel final : public PulseSystem {
 public:
  struct LineWake {
    int bits = 0;
    LineCounts counts;
    int result = 0;  // what the wait returns (0: a change; EINTR: a signal)
    Moment at{};     // the boot clock as the wait returns
  };
  struct DeviceEvent {
    DeviceAssert latest;
    std::vector<ClockPair> pairs;  // read in turn (the last one again when they run out)
    bool stepped = false;
  };

  FakeKernel() {
    if (pipe(pipe_) != 0) ADD_FAILURE() << "pipe";
  }
  ~FakeKernel() override {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }

  // The lines' state before the first wake; counted: the driver counts the changes.
  void lines_at_start(int bits, bool counted = true) {
    const std::lock_guard lock(mutex_);
    state_.bits = bits;
    counted_ = counted;
  }
  void fail_levels(int error) { levels_error_ = error; }
  void fail_open(int error) { open_error_ = error; }

  void post(LineWake wake) {
    {
      const std::lock_guard lock(mutex_);
      line_wakes_.push_back(wake);
    }
    poke();
  }
  void post(DeviceEvent event) {
    {
      const std::lock_guard lock(mutex_);
      device_events_.push_back(std::move(event));
    }
    poke();
  }
  // True once the waiter has entered its wait `n` times (it has dealt with what came before).
  bool entered(int n, std::chrono::milliseconds patience = 5000ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return entries_ >= n; });
  }
  int closed() {
    const std::lock_guard lock(mutex_);
    return closed_;
  }

  int wait_lines(int) override {
    enter();
    char byte = 0;
    if (::read(pipe_[0], &byte, 1) != 1) return errno;  // EINTR: the wake signal
    const std::lock_guard lock(mutex_);
    const LineWake wake = line_wakes_.front();
    line_wakes_.pop_front();
    state_.bits = wake.bits;
    state_.counts = wake.counts;
    now_ = wake.at;
    return wake.result;
  }
  int line_levels(int, int& bits) override {
    if (levels_error_ != 0) return levels_error_;
    const std::lock_guard lock(mutex_);
    bits = state_.bits;
    return 0;
  }
  int line_counts(int, LineCounts& counts) override {
    const std::lock_guard lock(mutex_);
    if (!counted_) return EINVAL;
    counts = state_.counts;
    return 0;
  }
  int open_device(const std::string&, int& fd) override {
    if (open_error_ != 0) return open_error_;
    fd = 7;
    return 0;
  }
  void close_device(int) override {
    const std::lock_guard lock(mutex_);
    ++closed_;
  }
  int fetch(int, std::chrono::milliseconds timeout, DeviceAssert& latest) override {
    if (timeout == 0ms) {  // the first look: what was there before
      latest = {};
      return 0;
    }
    enter();
    pollfd ready{pipe_[0], POLLIN, 0};
    if (poll(&ready, 1, -1) < 0) return errno;  // the fake never times out: the signal ends it
    char byte = 0;
    if (::read(pipe_[0], &byte, 1) != 1) return errno;
    const std::lock_guard lock(mutex_);
    event_ = device_events_.front();
    device_events_.pop_front();
    pair_ = 0;
    latest = event_.latest;
    return 0;
  }
  ClockPair clock_pair() override {
    const std::lock_guard lock(mutex_);
    if (event_.pairs.empty()) return {};
    return event_.pairs[std::min(pair_++, event_.pairs.size() - 1)];
  }
  bool realtime_stepped() override {
    const std::lock_guard lock(mutex_);
    return std::exchange(event_.stepped, false);
  }
  Moment now() override {
    const std::lock_guard lock(mutex_);
    return now_;
  }

 private:
  void poke() {
    const char byte = 'x';
    if (::write(pipe_[1], &byte, 1) != 1) ADD_FAILURE() << "pipe write";
  }
  void enter() {
    const std::lock_guard lock(mutex_);
    ++entries_;
    changed_.notify_all();
  }

  int pipe_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable changed_;
  struct {
    int bits = 0;
    LineCounts counts;
  } state_;
  bool counted_ = true;
  int levels_error_ = 0, open_error_ = 0;
  std::deque<LineWake> line_wakes_;
  std::deque<DeviceEvent> device_events_;
  DeviceEvent event_;
  std::size_t pair_ = 0;
  Moment now_{};
  int entries_ = 0, closed_ = 0;
};

constexpr int kRest = TIOCM_CTS | TIOCM_DSR;  // a receiver's lines between pulses: DCD down

struct LineCase {
  const char* name;
  bool counted;
  FakeKernel::LineWake wake;
  std::vector<LineEdge> edges;
  std::vector<std::string> notes;
};

TEST(PulseWaiterLines, EachChangeAnEdgeOnlyWhenItsMomentIsKnown) {
  const LineCase cases[] = {
      {"DCD rises", true, {kRest | TIOCM_CAR, {1, 0, 0, 0}, 0, at_ms(1000)},
       {{at_ms(1000), PulseLine::Dcd, true}}, {}},
      {"CTS falls", true, {TIOCM_DSR, {0, 1, 0, 0}, 0, at_ms(2000)},
       {{at_ms(2000), PulseLine::Cts, false}}, {}},
      {"DCD and RI at once", true, {kRest | TIOCM_CAR | TIOCM_RNG, {1, 0, 0, 1}, 0, at_ms(3000)},
       {{at_ms(3000), PulseLine::Dcd, true}, {at_ms(3000), PulseLine::Ri, true}}, {}},
      {"DCD up and down again before the levels were read", true, {kRest, {2, 0, 0, 0}, 0, at_ms(4000)},
       {}, {"2 changes of DCD came unseen (the driver counted them; no moment is known)"}},
      {"DCD rose while a signal woke the wait", true, {kRest | TIOCM_CAR, {1, 0, 0, 0}, EINTR, at_ms(5000)},
       {}, {"1 change of DCD came unseen (the driver counted it; no moment is known)"}},
      {"a signal, nothing changed", true, {kRest, {}, EINTR, at_ms(6000)}, {}, {}},
      {"a driver without counts: DCD rises", false, {kRest | TIOCM_CAR, {}, 0, at_ms(7000)},
       {{at_ms(7000), PulseLine::Dcd, true}}, {}},
      {"a driver without counts: DCD rose while a signal woke the wait", false,
       {kRest | TIOCM_CAR, {}, EINTR, at_ms(8000)}, {},
       {"1 change of DCD came unseen (the driver counted it; no moment is known)"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    kernel.lines_at_start(kRest, c.counted);
    Sinks sinks;
    PulseWaiter waiter(kernel, sinks.edge(), sinks.note());
    waiter.watch_lines(5);
    ASSERT_TRUE(kernel.entered(1));
    kernel.post(c.wake);
    ASSERT_TRUE(kernel.entered(2));
    waiter.stop();
    EXPECT_EQ(sinks.edges(), c.edges);
    EXPECT_EQ(sinks.notes(), c.notes);
  }
}

TEST(PulseWaiterLines, APulseTrainGivesEveryEdgeInTurn) {
  FakeKernel kernel;
  kernel.lines_at_start(kRest);
  Sinks sinks;
  PulseWaiter waiter(kernel, sinks.edge(), sinks.note());
  waiter.watch_lines(5);
  std::vector<LineEdge> want;
  for (int second = 0; second < 5; ++second) {
    const int changes = 2 * second;
    kernel.post({kRest | TIOCM_CAR, {changes + 1, 0, 0, 0}, 0, at_ms(1000 * second)});
    kernel.post({kRest, {changes + 2, 0, 0, 0}, 0, at_ms(1000 * second + 100)});
    want.push_back({at_ms(1000 * second), PulseLine::Dcd, true});
    want.push_back({at_ms(1000 * second + 100), PulseLine::Dcd, false});
  }
  ASSERT_TRUE(kernel.entered(11));
  waiter.stop();
  EXPECT_EQ(sinks.edges(), want);
  EXPECT_TRUE(sinks.notes().empty());
}

TEST(PulseWaiterLines, APortWithoutModemLinesSaysSoOncePerWatchAndWaitsNoMore) {
  FakeKernel kernel;
  kernel.fail_levels(ENOTTY);
  Sinks sinks;
  PulseWaiter waiter(kernel, sinks.edge(), sinks.note());
  for (std::size_t watch = 1; watch <= 2; ++watch) {
    waiter.watch_lines(5);
    for (int i = 0; i < 2500 && sinks.notes().size() < watch; ++i) std::this_thread::sleep_for(2ms);
    waiter.stop();
  }
  const std::string note = std::string(kNoModemLines) + " (Inappropriate ioctl for device)";
  EXPECT_EQ(sinks.notes(), (std::vector<std::string>{note, note}));
  EXPECT_TRUE(sinks.edges().empty());
  EXPECT_FALSE(kernel.entered(1, 0ms));  // never waited
}

// stop() ends a wait that nothing but a change would end, at once and every cycle, and the
// waiter serves the next cycle; nothing comes after stop().
TEST(PulseWaiterStop, EndsABlockedWaitPromptlyEveryCycle) {
  FakeKernel kernel;
  kernel.lines_at_start(kRest);
  Sinks sinks;
  PulseWaiter waiter(kernel, sinks.edge(), sinks.note());
  std::chrono::nanoseconds slowest{};
  int entries = 0;
  for (int cycle = 0; cycle < 10; ++cycle) {
    waiter.watch_lines(5);
    ASSERT_TRUE(kernel.entered(++entries));
    kernel.post({cycle % 2 == 0 ? kRest | TIOCM_CAR : kRest, {cycle + 1, 0, 0, 0}, 0, at_ms(cycle)});
    ASSERT_TRUE(kernel.entered(++entries));  // the edge dealt with, waiting again
    const auto begun = std::chrono::steady_clock::now();
    waiter.stop();
    slowest = std::max(slowest, std::chrono::steady_clock::now() - begun);
  }
  EXPECT_LT(slowest, 2s) << "stop() took " << slowest.count() / 1e6 << " ms";
  EXPECT_EQ(sinks.edges().size(), 10u);
  EXPECT_FALSE(kernel.entered(entries + 1, 50ms));  // idle after the last stop()
}

TEST(PulseWaiterStop, EndsABlockedFetchPromptlyAndClosesTheDevice) {
  FakeKernel kernel;
  Sinks sinks;
  PulseWaiter waiter(kernel, sinks.edge(), sinks.note());
  for (int cycle = 1; cycle <= 3; ++cycle) {
    waiter.watch_device("/dev/pps0");
    ASSERT_TRUE(kernel.entered(cycle));
    const auto begun = std::chrono::steady_clock::now();
    waiter.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
    EXPECT_EQ(kernel.closed(), cycle);
  }
  EXPECT_TRUE(sinks.notes().empty());
}

// A PPS device: the kernel stamps the assert on the realtime clock; the pair read beside it
// carries the stamp over to the boot clock.
struct DeviceCase {
  const char* name;
  FakeKernel::DeviceEvent event;
  std::vector<LineEdge> edges;
  std::vector<std::string> notes;
};

std::chrono::nanoseconds rt(long long us) { return std::chrono::microseconds(us); }
constexpr long long kAssertUs = 1'799'000'000'250'000;  // the kernel's stamp of the assert
ClockPair pair_after(long long before_us, long long after_us) {  // boot clock at 50 s
  return {rt(kAssertUs + before_us), rt(kAssertUs + after_us), Moment{50s}};
}

TEST(PulseWaiterDevice, TheStampOnTheBootClockOrADroppedPulse) {
  const Moment stamped = Moment{50s} - 110us;  // the pair's middle 110 µs after the assert
  const DeviceCase cases[] = {
      {"an assert", {{1, rt(kAssertUs)}, {pair_after(100, 120)}, false},
       {{stamped, PulseLine::Device, true}}, {}},
      {"a wide pair first, then a close one", {{1, rt(kAssertUs)}, {pair_after(0, 900), pair_after(100, 120)}, false},
       {{stamped, PulseLine::Device, true}}, {}},
      {"another event (a clear): no new assert", {{0, rt(kAssertUs)}, {pair_after(100, 120)}, false}, {}, {}},
      {"three asserts since the last look", {{3, rt(kAssertUs)}, {pair_after(100, 120)}, false},
       {{stamped, PulseLine::Device, true}},
       {"2 pulses of /dev/pps0 came unseen (the kernel counted them; no moment is known)"}},
      {"the clock was set meanwhile", {{1, rt(kAssertUs)}, {pair_after(100, 120)}, true}, {},
       {"a pulse of /dev/pps0 was dropped: the clock was set meanwhile"}},
      {"no pair close enough", {{1, rt(kAssertUs)}, {pair_after(0, 1000)}, false}, {},
       {"a pulse of /dev/pps0 was dropped: the clocks could not be read side by side"}},
      {"a stamp five seconds old", {{1, rt(kAssertUs - 5'000'000)}, {pair_after(100, 120)}, false}, {},
       {"a pulse of /dev/pps0 was dropped: its stamp is not of the clock's present"}},
      {"a stamp from the future", {{1, rt(kAssertUs + 1000)}, {pair_after(100, 120)}, false}, {},
       {"a pulse of /dev/pps0 was dropped: its stamp is not of the clock's present"}},
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeKernel kernel;
    Sinks sinks;
    PulseWaiter waiter(kernel, sinks.edge(), sinks.note());
    waiter.watch_device("/dev/pps0");
    ASSERT_TRUE(kernel.entered(1));
    kernel.post(c.event);
    ASSERT_TRUE(kernel.entered(2));
    waiter.stop();
    EXPECT_EQ(sinks.edges(), c.edges);
    EXPECT_EQ(sinks.notes(), c.notes);
  }
}

TEST(PulseWaiterDevice, ADeviceThatDoesNotOpenIsSaidWithTheSystemsReason) {
  const std::pair<int, std::string> cases[] = {
      {ENOENT, "/dev/pps0: No such file or directory"},
      {EACCES, "/dev/pps0: Permission denied"},
      {EPERM, "/dev/pps0: Operation not permitted"},
      {ENOTTY, "/dev/pps0 is not a PPS device (Inappropriate ioctl for device)"},
  };
  for (const auto& [error, note] : cases) {
    SCOPED_TRACE(note);
    FakeKernel kernel;
    kernel.fail_open(error);
    Sinks sinks;
    PulseWaiter waiter(kernel, sinks.edge(), sinks.note());
    waiter.watch_device("/dev/pps0");
    for (int i = 0; i < 500 && sinks.notes().empty(); ++i) std::this_thread::sleep_for(2ms);
    waiter.stop();
    EXPECT_EQ(sinks.notes(), std::vector<std::string>{note});
    EXPECT_EQ(kernel.closed(), 0);
  }
}

// ---- the reader on the real kernel ------------------------------------------------------
// The reader's owner: takes a batch after each line it sends.
class Owner {
 public:
  Owner() : reader_([this] { woke(); }) {
    EXPECT_TRUE(port_.open(pty_.slave_path()).ok);
    port_.configure();
  }
  SerialReader& reader() { return reader_; }
  SerialPort& port() { return port_; }
  // The notes and edges of batches taken after one line each, until `notes` notes have come
  // (at most 100 lines), and of one more batch after that.
  ReaderBatch notes_and_edges(std::size_t notes) {
    ReaderBatch all;
    for (int line = 0; line < 100 && all.pulse_notes.size() < notes; ++line) add(all, take_line());
    add(all, take_line());
    return all;
  }

 private:
  void woke() {
    const std::lock_guard lock(mutex_);
    wake_ = true;
    woken_.notify_all();
  }
  ReaderBatch take_line() {
    pty_.send("$GPZDA,120000.00,04,01,2027,00,00*6B\r\n");
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(woken_.wait_for(lock, 5s, [&] { return wake_; }));
    wake_ = false;
    lock.unlock();
    std::this_thread::sleep_for(5ms);
    return reader_.take();
  }
  static void add(ReaderBatch& all, ReaderBatch batch) {
    all.edges.insert(all.edges.end(), batch.edges.begin(), batch.edges.end());
    all.pulse_notes.insert(all.pulse_notes.end(), batch.pulse_notes.begin(), batch.pulse_notes.end());
  }

  testing::PtyPair pty_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_ = false;
  SerialPort port_;
  SerialReader reader_;
};

TEST(SerialReaderPulses, APseudoTerminalHasNoModemLinesSaidOncePerStart) {
  Owner owner;
  for (int cycle = 0; cycle < 2; ++cycle) {
    SCOPED_TRACE(cycle);
    owner.reader().start(owner.port(), {}, PulseWatch{true, ""});
    const ReaderBatch seen = owner.notes_and_edges(1);
    EXPECT_EQ(seen.pulse_notes,
              std::vector<std::string>{std::string(kNoModemLines) + " (Inappropriate ioctl for device)"});
    EXPECT_TRUE(seen.edges.empty());
    owner.reader().stop();
  }
}

TEST(SerialReaderPulses, AFileThatIsNoPpsDeviceOrIsMissingIsSaid) {
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/null", "/dev/null is not a PPS device (Inappropriate ioctl for device)"},
      {"/nonexistent/pps0", "/nonexistent/pps0: No such file or directory"},
  };
  Owner owner;
  for (const auto& [device, note] : cases) {
    SCOPED_TRACE(device);
    owner.reader().start(owner.port(), {}, PulseWatch{false, device});
    const ReaderBatch seen = owner.notes_and_edges(1);
    EXPECT_EQ(seen.pulse_notes, std::vector<std::string>{note});
    EXPECT_TRUE(seen.edges.empty());
    owner.reader().stop();
  }
}

}  // namespace
}  // namespace kalvor
