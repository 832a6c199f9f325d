// Faults from outside the program, each played on a real pseudo-terminal or on real files:
// a receiver unplugged mid-sentence or for a while, a receiver at the wrong speed, line noise
// whose checksums do not match, a port that another program holds, settings files that cannot
// be written (a file-size limit, a folder without write access, a writer killed mid-write),
// the ending signals, a standard output closed under the program, and no display at all.
// Where only the whole program can show the fault, the test runs build/kalvor itself (on
// build/kalvor-sim where it needs a receiver).
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "adjust/cycle_controller.h"
#include "adjust/status_texts.h"
#include "app/adjust_timer.h"
#include "app/form1.h"
#include "app/qt_cycle_adapters.h"
#include "form/settings_file.h"
#include "cycle_controller_peer.h"
#include "form_states.h"
#include "platform/locale_settings.h"
#include "pty_fixture.h"
#include "recording_clock.h"
#include "test_files.h"
#include "timer_peek.h"

#if defined(__SANITIZE_ADDRESS__)
#define KALVOR_FAULT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KALVOR_FAULT_TEST_ASAN 1
#endif
#endif

#ifdef KALVOR_FAULT_TEST_ASAN
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace kalvor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::cpu_time;
using testing::nmea;
using testing::PtyPair;
using testing::RecordingClockSetter;
using testing::expect_connected;
using testing::expect_idle;
using testing::read_file;
using testing::write_file;

constexpr int kGenerousMs = 20000;  // catches a hang, never a slow machine

// ---------------------------------------------------------------------------------------------
// Helpers

// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Bytes the program's heap holds right now. Under AddressSanitizer freed blocks wait in its
// quarantine, so the process's size would grow anyway; its allocator counts the live bytes.
std::size_t heap_in_use() {
#ifdef KALVOR_FAULT_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// The device number of the terminal behind `fd`.
dev_t device_of(int fd) {
  struct stat status {};
  EXPECT_EQ(::fstat(fd, &status), 0);
  return status.st_rdev;
}

// How many descriptors this process holds on the character device `device`. Compared by
// device number: a hung-up pty's path no longer leads to it.
int descriptors_on(dev_t device) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    struct stat status {};
    if (::stat(entry.path().c_str(), &status) == 0 && S_ISCHR(status.st_mode) &&
        status.st_rdev == device) {
      ++count;
    }
  }
  return count;
}

// A waitpid status in words.
std::string describe(const std::optional<int>& status) {
  if (!status) return "still running";
  if (WIFSIGNALED(*status)) {
    const int signal = WTERMSIG(*status);
    return "killed by signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
  }
  return "exited with " + std::to_string(WEXITSTATUS(*status));
}

// Whether process `pid` holds a flock on the file with inode `inode`, as /proc/locks lists
// them ("1: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF"; waiters have "->").
bool holds_flock(pid_t pid, ino_t inode) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, holder, file;
    fields >> number >> kind >> mode >> access >> holder >> file;
    if (kind == "FLOCK" && holder == std::to_string(pid) &&
        file.ends_with(":" + std::to_string(inode))) {
      return true;
    }
  }
  return false;
}

// The inode of the file behind `fd`.
ino_t inode_of(int fd) {
  struct stat status {};
  EXPECT_EQ(::fstat(fd, &status), 0);
  return status.st_ino;
}

// One second of a receiver: a ZDA of 2025-09-16 08:27:10 UTC and the GGA that follows it.
std::string zda_then_gga() {
  return nmea("GPZDA,082710.00,16,09,2025,00,00") +
         nmea("GPGGA,082711.00,3540.0000,N,13945.0000,E,1,08,1.0,10.0,M,40.0,M,,");
}

// The same with its ZDA twice, as the window needs it: the second confirms the first.
std::string confirmed_zda_then_gga() {
  return nmea("GPZDA,082710.00,16,09,2025,00,00") + zda_then_gga();
}

// A settings file whose COM1 leads to `device`, with `head` (comment lines) before it.
std::string settings_for(const std::string& device, const std::string& head = "") {
  return head + "[KALVOR]\nCOMMPORT=0\nFREQUENCY=1000\nOFFSET=0\n[PORTS]\nCOM1=" + device + "\n";
}

// Where a run's standard output goes.
enum class StandardOutput {
  WithErrors,  // into the same pipe as standard error (output())
  Own,         // into a pipe of its own (standard_output()), which the test may close
};

// A run of a program, standard output and error into one pipe unless asked otherwise; killed
// and reaped at the latest when the object goes. The program starts with SIGXFSZ at its
// default action, as from a shell, whatever this test program does with it.
// `environment_changes`: "NAME=value" sets a variable, a bare "NAME" removes it.
class ProgramRun {
 public:
  ProgramRun(const fs::path& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment_changes = {},
             std::optional<rlim_t> file_size_limit = std::nullopt,
             StandardOutput standard_output = StandardOutput::WithErrors) {
    std::vector<std::string> argument_texts{program.string()};
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = environment_with(environment_changes);
    std::vector<char*> argv = pointers_to(argument_texts);
    std::vector<char*> envp = pointers_to(environment);

    int out[2];
    int own[2] = {-1, -1};
    const bool own_pipe = standard_output == StandardOutput::Own;
    if (::pipe2(out, O_CLOEXEC) != 0 || (own_pipe && ::pipe2(own, O_CLOEXEC) != 0)) {
      ADD_FAILURE() << "pipe2: " << std::strerror(errno);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {  // only async-signal-safe calls until the exec
      struct sigaction default_action {};
      default_action.sa_handler = SIG_DFL;
      ::sigaction(SIGXFSZ, &default_action, nullptr);
      if (file_size_limit) {
        const struct rlimit limit { *file_size_limit, *file_size_limit };
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::dup2(own_pipe ? own[1] : out[1], STDOUT_FILENO);
      ::dup2(out[1], STDERR_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
    if (own_pipe) {
      ::close(own[1]);
      standard_output_fd_ = own[0];
      ::fcntl(own[0], F_SETFL, ::fcntl(own[0], F_GETFL) | O_NONBLOCK);
    }
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  }
  ~ProgramRun() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
    close_standard_output();
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return pid_; }

  // The waitpid status once the program has ended; nullopt while it runs.
  std::optional<int> exit_status() {
    int status = 0;
    if (!status_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_;
  }

  // Everything the program wrote so far (to standard error only, with StandardOutput::Own).
  const std::string& output() {
    read_all(out_, output_);
    return output_;
  }

  // With StandardOutput::Own: everything the program wrote to standard output so far.
  const std::string& standard_output() {
    read_all(standard_output_fd_, standard_output_);
    return standard_output_;
  }

  // With StandardOutput::Own: its reader goes away, as `head -1` does after its line.
  void close_standard_output() {
    if (standard_output_fd_ >= 0) ::close(standard_output_fd_);
    standard_output_fd_ = -1;
  }

  // Waits for the program's end (true) up to a generous time.
  bool wait_for_exit() {
    return QTest::qWaitFor([&] { return exit_status().has_value(); }, kGenerousMs);
  }

  // Waits until the program holds the flock of the file with inode `inode` (true) or has
  // ended (false). The serial link takes that lock before it opens the port.
  bool wait_until_holding(ino_t inode) {
    const auto holding = [&] { return !exit_status() && holds_flock(pid_, inode); };
    return QTest::qWaitFor([&] { return exit_status() || holding(); }, kGenerousMs) && holding();
  }

 private:
  // Appends what `fd` holds now to `text`.
  static void read_all(int fd, std::string& text) {
    char buffer[4096];
    ssize_t count = 0;
    while (fd >= 0 && (count = ::read(fd, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(count));
    }
  }

  // This program's environment with `changes` made ("NAME=value" sets, "NAME" removes). The
  // program runs offscreen unless the changes say otherwise, and the leak report at its exit
  // (sanitized builds) is left to the in-process tests.
  static std::vector<std::string> environment_with(std::vector<std::string> changes) {
    const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    const auto changed = [&](std::string_view name) {
      return std::any_of(changes.begin(), changes.end(),
                         [&](const std::string& change) { return name_of(change) == name; });
    };
    const char* asan = std::getenv("ASAN_OPTIONS");
    changes.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                      ":detect_leaks=0");
    if (!changed("QT_QPA_PLATFORM")) changes.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      if (!changed(name_of(*variable))) environment.emplace_back(*variable);
    }
    for (const std::string& change : changes) {
      if (change.find('=') != std::string::npos) environment.push_back(change);
    }
    return environment;
  }

  static std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int standard_output_fd_ = -1;
  std::optional<int> status_;
  std::string output_;
  std::string standard_output_;
};

// Tells when a file whose name ends in ".tmp" has been removed from a folder: the settings
// writer removes its temporary file when a write fails.
class TemporaryRemovalWatch {
 public:
  explicit TemporaryRemovalWatch(const fs::path& folder)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_DELETE), 0);
  }
  ~TemporaryRemovalWatch() { ::close(fd_); }
  TemporaryRemovalWatch(const TemporaryRemovalWatch&) = delete;
  TemporaryRemovalWatch& operator=(const TemporaryRemovalWatch&) = delete;

  bool seen() {
    alignas(inotify_event) char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (const char* at = buffer; at < buffer + count;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && std::string_view(event->name).ends_with(".tmp")) seen_ = true;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return seen_;
  }

 private:
  int fd_;
  bool seen_ = false;
};

// Another program that takes a device with flock the moment it is free, as a second Kalvor
// does, and holds it until the end of the test. It is started before this program opens the
// device, so that it shares none of the port's descriptors, and starts waiting on go().
class WaitingLockHolder {
 public:
  explicit WaitingLockHolder(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << device;
    int go[2];
    int held[2];
    EXPECT_EQ(::pipe2(go, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(held, O_CLOEXEC), 0);
    pid_ = ::fork();
    if (pid_ == 0) {  // only async-signal-safe calls from here on
      char byte = 0;
      if (::read(go[0], &byte, 1) == 1 && ::flock(fd, LOCK_EX) == 0) {
        byte = 'h';
        [[maybe_unused]] const ssize_t written = ::write(held[1], &byte, 1);
      }
      for (;;) ::pause();
    }
    ::close(fd);
    ::close(go[0]);
    ::close(held[1]);
    go_ = go[1];
    held_ = held[0];
    ::fcntl(held_, F_SETFL, ::fcntl(held_, F_GETFL) | O_NONBLOCK);
  }
  ~WaitingLockHolder() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(go_);
    ::close(held_);
  }
  WaitingLockHolder(const WaitingLockHolder&) = delete;
  WaitingLockHolder& operator=(const WaitingLockHolder&) = delete;

  // From now on it takes the device as soon as nobody else holds it.
  void go() {
    const char byte = 'g';
    EXPECT_EQ(::write(go_, &byte, 1), 1);
  }
  // Whether it holds the device now.
  bool holding() {
    char byte = 0;
    if (::read(held_, &byte, 1) == 1) holding_ = byte == 'h';
    return holding_;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  int held_ = -1;
  bool holding_ = false;
};

// ---------------------------------------------------------------------------------------------
// The cycle controller on the Qt adapters, against a window side whose timer starts the next
// cycle as the window's does

class TimedWindow final : public ScanWindow, public ReadingRoad {
 public:
  TimedWindow() {
    timer.setSingleShot(true);
    timer.setInterval(20ms);
    clock.result = Result::success();
  }
  std::string port_name() const override { return "COM7"; }
  void set_timer_enabled(bool enabled) override {
    if (enabled) {
      timer.start();
    } else {
      timer.stop();
    }
  }
  std::uint32_t timer_interval() const override {
    return static_cast<std::uint32_t>(timer.interval());
  }
  void set_connected_state() override {}
  void cycle_ended(CycleEnd how, const std::string& /*reason*/) override { ends.push_back(how); }
  void set_status_line(const std::string& text) override { status_lines.push_back(text); }
  void take_gps_time(const Reading& fix) override { gps_time = fix; }
  void show_gps_time() override { ++displays; }
  std::string offset_text() const override { return "0"; }
  void time_sentence(const TimeSentence& /*sentence*/, bool /*taken*/) override {}
  SettingAnswer take(const Reading& fix, std::chrono::milliseconds offset, Moment gga) override {
    return clock.take(Reading{fix.utc + offset, gga});
  }

  QTimer timer;  // timTimerAdjust: single shot, restarted by the controller at each cycle's end
  std::optional<Reading> gps_time;
  RecordingClockSetter clock;
  std::vector<std::string> status_lines;
  int displays = 0;  // show_gps_time() calls: one per GGA that passed the checksum gate
  std::vector<CycleEnd> ends;
};

// `size` random bytes without a line feed or a "$": no sentence ever starts or ends in them.
std::string noise_bytes(std::size_t size) {
  std::mt19937 random(5);
  std::string noise(size, '\0');
  for (char& byte : noise) {
    do byte = static_cast<char>(random());
    while (byte == '\n' || byte == '$');
  }
  return noise;
}

constexpr std::size_t kPiece = 4096;  // bytes per write to the pty

class CycleFault : public ::testing::Test {
 protected:
  CycleFault() {
    set_current_locale(LocaleSettings{});
    pty.while_full([] { QTest::qWait(1); });
    ports.set_override("COM7", pty.slave_path());
    link.deliver_to(&controller);
    bound.deliver_to(&controller);
    QObject::connect(&window.timer, &QTimer::timeout, [this] { controller.start(Trigger::Timer); });
    // The speed as BAUD sets it: noise at the wrong speed then meets the cycle's bound, not the
    // speed search (whose end is a test of its own).
    controller.set_baud(kDefaultBaudRate);
  }

  PtyPair pty;
  PortMap ports;
  TimedWindow window;
  QtCycleLink link;
  QtOneShotTimer bound;
  CycleController controller{window, window, link, bound, ports};
  std::vector<CycleEnd>& ends = window.ends;
};

// Noise as fast as the pty carries it through one cycle: far more bytes than a receiver at any
// speed sends in a cycle, so that a sentence text without a bound would show in the heap.
// (The cycle has a bound of a minute here, so that the amount, not the time, decides.)
TEST_F(CycleFault, NoiseAtTheWrongSpeedKeepsMemoryBounded) {
  constexpr std::size_t kNoise = std::size_t{8} << 20;
  controller.set_bound(1min);
  const std::string noise = noise_bytes(1 << 20);
  controller.start(Trigger::Connect);
  ASSERT_TRUE(controller.running());
  const std::size_t heap_before = heap_in_use();
  std::size_t heap_peak = heap_before;
  for (std::size_t sent = 0; sent < kNoise; sent += kPiece) {
    pty.send(std::string_view(noise).substr(sent % noise.size(), kPiece));
    QCoreApplication::processEvents();
    heap_peak = std::max(heap_peak, heap_in_use());
  }
  QTest::qWait(20);  // what is still on the line
  heap_peak = std::max(heap_peak, heap_in_use());
  RecordProperty("heap_growth_bytes", static_cast<int>(heap_peak - heap_before));
  EXPECT_LT(heap_peak - heap_before, std::size_t{1} << 20) << "the heap grows with the noise";
  EXPECT_TRUE(controller.running());
  EXPECT_TRUE(ends.empty());
  EXPECT_TRUE(window.status_lines.empty());
  controller.abort();
}

// The program bounds a cycle at 10 s, and the fault is a minute of noise at the wrong speed.
// Here the bound is 300 ms and the noise goes on through five bounds, so the test takes seconds.
TEST_F(CycleFault, NoiseAtTheWrongSpeedEndsEachCycleAtItsBoundAndTheNextOneStarts) {
  constexpr std::size_t kCycles = 5;
  controller.set_bound(300ms);
  const std::string noise = noise_bytes(1 << 20);
  controller.start(Trigger::Connect);
  ASSERT_TRUE(controller.running());
  QElapsedTimer streaming;
  streaming.start();
  for (std::size_t sent = 0; ends.size() < kCycles && streaming.elapsed() < kGenerousMs;
       sent += kPiece) {
    pty.send(std::string_view(noise).substr(sent % noise.size(), kPiece));
    QTest::qWait(1);  // a receiver's pace, give or take: the timer between cycles gets its turn
  }
  ASSERT_EQ(ends.size(), kCycles) << "cycles ended within " << kGenerousMs << " ms";
  EXPECT_EQ(ends, std::vector<CycleEnd>(kCycles, CycleEnd::TimedOut));
  // Never a sentence at the settings' speed: the speed may be wrong.
  EXPECT_EQ(window.status_lines,
            std::vector<std::string>(kCycles,
                                     "No NMEA from COM7 at 38400 bit/s: the speed may be wrong."));
  EXPECT_TRUE(window.clock.calls.empty());
  // The timer starts the next cycle, which reads the noise afresh.
  EXPECT_TRUE(QTest::qWaitFor([this] { return controller.running(); }, kGenerousMs));
}

std::string two_digits(int n) {
  return {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

// `sentence` (from nmea()) spoiled in one of three ways a noisy line spoils it.
std::string spoiled(const std::string& sentence, int how) {
  std::string text = sentence;
  const std::size_t star = text.rfind('*');
  switch (how % 3) {
    case 0:  // a byte of the body changed on the way; the checksum is the sender's
      text[7] = text[7] == '1' ? '2' : '1';
      break;
    case 1:  // the checksum's digits swapped, or its first digit changed where they are equal
      if (text[star + 1] != text[star + 2]) {
        std::swap(text[star + 1], text[star + 2]);
      } else {
        text[star + 1] = text[star + 1] == '0' ? '1' : '0';
      }
      break;
    default:  // the checksum's last digit changed
      text[star + 2] = text[star + 2] == '0' ? '1' : '0';
      break;
  }
  return text;
}

TEST_F(CycleFault, SentencesWithWrongChecksumsNeverSetTheClock) {
  // Two minutes of a receiver on a noisy line: every sentence arrives, none with its checksum.
  window.timer.setInterval(1h);  // one cycle in this test
  controller.start(Trigger::Connect);
  ASSERT_TRUE(controller.running());
  for (int second = 0; second < 120; ++second) {
    const std::string time = "0827" + two_digits(second % 60) + ".00";
    const std::string zda = nmea("GPZDA," + time + ",16,09,2025,00,00");
    const std::string gga =
        nmea("GPGGA," + time + ",3540.0000,N,13945.0000,E,1,08,1.0,10.0,M,40.0,M,,");
    ASSERT_NE(spoiled(zda, second), zda);
    ASSERT_NE(spoiled(gga, second + 1), gga);
    pty.send(spoiled(zda, second) + spoiled(gga, second + 1));
    QCoreApplication::processEvents();
  }
  // A good GGA after a spoiled ZDA: had any spoiled ZDA been taken, this would set the clock.
  pty.send(spoiled(nmea("GPZDA,082759.00,16,09,2025,00,00"), 0) +
           nmea("GPGGA,082800.00,3540.0000,N,13945.0000,E,1,08,1.0,10.0,M,40.0,M,,"));
  ASSERT_TRUE(QTest::qWaitFor([this] { return window.displays > 0; }, kGenerousMs))
      << "the good GGA arrives";
  EXPECT_TRUE(window.clock.calls.empty());
  EXPECT_TRUE(window.status_lines.empty()) << window.status_lines.front();
  EXPECT_EQ(window.gps_time, std::nullopt) << "no spoiled ZDA got through";
  EXPECT_EQ(window.displays, 1) << "no spoiled GGA got through";
  EXPECT_TRUE(controller.running());

  // The line is alive: a good pair sets the clock to the good ZDA's time.
  pty.send(zda_then_gga());
  ASSERT_TRUE(QTest::qWaitFor([this] { return !ends.empty(); }, kGenerousMs));
  EXPECT_EQ(ends, std::vector<CycleEnd>{CycleEnd::ClockSet});
  EXPECT_EQ(window.clock.utc_texts(), std::vector<std::string>{"2025-09-16 08:27:10.000"});
  EXPECT_EQ(window.status_lines, std::vector<std::string>{"$GPZDA,082710.00,16,09,2025,00,00"});
}

// ---------------------------------------------------------------------------------------------
// The window, its timer and a pseudo-terminal

class WindowFault : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_locale(LocaleSettings{});
    ASSERT_TRUE(dir_.isValid());
    clock_.result = Result::success();
    pty_.while_full([] { QTest::qWait(1); });
  }

  // A shown window whose COM1 leads to the pseudo-terminal, with `interval` in its field, and
  // whose status texts and cycle ends are recorded (with the timer's state at each end).
  std::unique_ptr<TForm1> make_form(const char* interval) {
    auto form = std::make_unique<TForm1>(clock_, folder() / "kalvor.ini");
    testing::no_step_limit(*form);
    form->show();
    form->ports().set_override("COM1", pty_.slave_path());
    form->cboCommPort->setCurrentIndex(0);
    form->edtFrequency->setText(interval);
    TForm1* window = form.get();
    QObject::connect(window, &TForm1::status_line_changed,
                     [this](const QString& text) { status_lines_.push_back(text.toStdString()); });
    QObject::connect(window, &TForm1::cycle_finished, [this, window](CycleEnd how) {
      ends_.push_back(how);
      timer_on_at_end_.push_back(window->timTimerAdjust->Enabled());
      port_descriptors_at_end_.push_back(descriptors_on(slave_device_));
    });
    return form;
  }

  fs::path folder() const { return dir_.path().toStdString(); }

  // Sends a ZDA and GGA pair every 100 ms until `done` (true) or a generous time has passed.
  // Another program's cycle starts from an empty line just after it took the port's lock, so a
  // pair sent at that moment may be dropped.
  bool send_until(const std::function<bool()>& done) {
    QElapsedTimer sending;
    sending.start();
    while (!done() && sending.elapsed() < kGenerousMs) {
      pty_.send(confirmed_zda_then_gga());
      static_cast<void>(QTest::qWaitFor(done, 100));
    }
    return done();
  }

  QTemporaryDir dir_;
  RecordingClockSetter clock_;
  PtyPair pty_;
  const dev_t slave_device_ = device_of(pty_.slave_fd());
  const ino_t slave_inode_ = inode_of(pty_.slave_fd());
  std::vector<std::string> status_lines_;
  std::vector<CycleEnd> ends_;
  std::vector<bool> timer_on_at_end_;
  std::vector<int> port_descriptors_at_end_;  // this program's descriptors on the pty's device
};

// The receiver goes away in the middle of a sentence: the cycle ends with a read error; the
// timer's next cycle finds no device, and the window stays connected and tries again every
// second (the interval, at least 1 s) without burning CPU in between.
TEST_F(WindowFault, HangUpMidSentenceThenTheTimersCyclesCannotOpenAndRetry) {
  const auto form = make_form("200");
  ASSERT_EQ(descriptors_on(slave_device_), 1) << "only the test's own end of the pty";
  form->btnConnect->click();
  ASSERT_TRUE(form->controller().running());
  pty_.send("$GPZDA,082710.00,16,0");
  QTest::qWait(50);

  pty_.close_master();  // the receiver is unplugged in the middle of a sentence
  // The next cycle comes from the timer, 200 ms after the first one ended; the one after that
  // is the retry, a second later.
  ASSERT_TRUE(QTest::qWaitFor([this] { return ends_.size() >= 3; }, kGenerousMs)) << ends_.size();
  EXPECT_EQ(ends_, (std::vector<CycleEnd>{CycleEnd::ReadError, CycleEnd::OpenFailed,
                                          CycleEnd::OpenFailed}));
  const std::string gone = "COM1 could not open. No such file or directory";
  EXPECT_EQ(status_lines_, (std::vector<std::string>{"COM1 read error.", gone, gone}));
  EXPECT_EQ(timer_on_at_end_, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(port_descriptors_at_end_, (std::vector<int>{1, 1, 1})) << "the port is closed";
  expect_connected(*form);  // a timer's cycle leaves the state as it was
  EXPECT_TRUE(CycleControllerPeer::retry_pending(form->controller()));

  const auto before = cpu_time();
  QTest::qWait(500);
  EXPECT_LT(cpu_time() - before, 150ms) << "CPU burned after the hang-up";
  EXPECT_FALSE(form->timTimerAdjust->Enabled()) << "the retries run instead of the timer";
  EXPECT_TRUE(clock_.calls.empty());

  form->btnDisconnect->click();
  expect_idle(*form);
  EXPECT_FALSE(CycleControllerPeer::retry_pending(form->controller()));
  const std::size_t ends = ends_.size();
  QTest::qWait(1200);
  EXPECT_EQ(ends_.size(), ends) << "no retry after Disconnect";
}

// A USB receiver unplugged between cycles and plugged in again: its name leads to no device
// for a while (the pty's path mapped to a missing device, then back). The window stays
// connected, tries again every second (its interval is shorter) and adjusts again once the
// receiver is back.
TEST_F(WindowFault, AReceiverUnpluggedBetweenCyclesIsRetriedUntilItIsBack) {
  const auto form = make_form("200");
  std::vector<qint64> end_times_ms;
  QElapsedTimer since_start;
  since_start.start();
  QObject::connect(form.get(), &TForm1::cycle_finished, [&] {
    end_times_ms.push_back(since_start.elapsed());
    // Unplugged once the first cycle has set the clock, before the timer's next cycle.
    if (ends_.size() == 1) form->ports().set_override("COM1", (folder() / "ttyUSB-gone").string());
  });
  form->btnConnect->click();
  ASSERT_TRUE(send_until([this] { return !ends_.empty(); }));
  ASSERT_EQ(ends_, std::vector<CycleEnd>{CycleEnd::ClockSet});
  ASSERT_TRUE(QTest::qWaitFor([this] { return ends_.size() >= 3; }, kGenerousMs)) << ends_.size();
  EXPECT_EQ(ends_, (std::vector<CycleEnd>{CycleEnd::ClockSet, CycleEnd::OpenFailed,
                                          CycleEnd::OpenFailed}));
  EXPECT_GE(end_times_ms[2] - end_times_ms[1], 950) << "a retry waits at least a second";
  expect_connected(*form);
  EXPECT_EQ(form->status_line(), "COM1 could not open. No such file or directory");

  form->ports().set_override("COM1", pty_.slave_path());  // plugged in again
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->controller().running(); }, kGenerousMs));
  ASSERT_TRUE(send_until([this] { return clock_.calls.size() >= 2; }));
  EXPECT_EQ(ends_.back(), CycleEnd::ClockSet);
  expect_connected(*form);
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->timTimerAdjust->Enabled(); }, kGenerousMs))
      << "the timer runs again";
  form->btnDisconnect->click();
}

// Another program takes the port between two cycles: the window stays connected and tries
// again every second until the port is free.
TEST_F(WindowFault, APortTakenBetweenCyclesIsRetriedInTheConnectedState) {
  const auto form = make_form("500");
  auto other = std::make_optional<WaitingLockHolder>(pty_.slave_path());
  form->btnConnect->click();
  ASSERT_TRUE(form->controller().running());
  other->go();  // waits while the cycle holds the port, and takes it when the cycle lets go
  pty_.send(confirmed_zda_then_gga());
  ASSERT_TRUE(QTest::qWaitFor([&] { return other->holding(); }, kGenerousMs));
  ASSERT_TRUE(QTest::qWaitFor([this] { return ends_.size() >= 3; }, kGenerousMs));

  EXPECT_EQ(ends_, (std::vector<CycleEnd>{CycleEnd::ClockSet, CycleEnd::OpenFailed,
                                          CycleEnd::OpenFailed}));
  EXPECT_EQ(status_lines_.back(),
            "COM1 could not open. Device or resource busy: held by another program");
  EXPECT_EQ(timer_on_at_end_, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(clock_.calls.size(), 1u);
  expect_connected(*form);
  EXPECT_FALSE(TimerPeek::remaining(*form->timTimerAdjust))
      << "the retries run instead of the timer";

  other.reset();  // the other program ends
  ASSERT_TRUE(send_until([this] { return clock_.calls.size() >= 2; }));
  EXPECT_EQ(ends_.back(), CycleEnd::ClockSet);

  form->btnDisconnect->click();
  EXPECT_EQ(form->status_line(), "COM1 closed.");
  expect_idle(*form);
}

// The window leaves the controller's bound as it comes: 10 s. Read off the bound's one-shot
// timer rather than waited for, to keep the suite fast. (With a speed from the settings: a
// search runs first, 1.2 s at each rate, and the bound starts once the speed is found.)
TEST_F(WindowFault, TheWindowsCyclesAreBoundedAtTenSeconds) {
  write_file(folder() / "kalvor.ini", "[KALVOR]\nBAUD=38400\n");
  const auto form = make_form("1000");
  form->btnConnect->click();
  ASSERT_TRUE(form->controller().running());
  std::vector<std::chrono::milliseconds> remaining;
  for (const QtOneShotTimer* timer : form->findChildren<QtOneShotTimer*>()) {
    if (const auto due = TimerPeek::remaining(*timer)) remaining.push_back(*due);
  }
  ASSERT_EQ(remaining.size(), 1u);
  EXPECT_GT(remaining[0], 9000ms);
  EXPECT_LE(remaining[0], 10000ms);
  form->btnDisconnect->click();
}

// ---------------------------------------------------------------------------------------------
// The program itself (build/kalvor, offscreen, --dry-run)

const fs::path kProgram = fs::path(KALVOR_BINARY_DIR) / "kalvor";
const fs::path kSimulator = fs::path(KALVOR_BINARY_DIR) / "kalvor-sim";

// kalvor-sim playing a receiver with a fix (the sentences of each current second) on a pty
// that `link` leads to, for as long as the object lives, reader after reader.
class SimulatedReceiver {
 public:
  explicit SimulatedReceiver(const fs::path& link)
      : run_(kSimulator, {"--link", link.string(), "--close-grace", "never"}) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(link); }, kGenerousMs)) << run_.output();
  }

 private:
  ProgramRun run_;
};

// The number of --log lines that report a would-be setting that failed.
int failed_settings_in(const std::string& log) {
  int count = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" clock: would set ") != std::string::npos &&
        line.find("; failed: ") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

class ProgramFault : public WindowFault {
 protected:
  void TearDown() override {
    // A folder left without write access (AnInstalledCopyUsesThePerUserFile) is removed too.
    std::error_code ignored;
    fs::permissions(folder() / "bin", fs::perms::owner_all, fs::perm_options::add, ignored);
  }
};

TEST_F(ProgramFault, ConnectWhileAnotherKalvorHoldsThePort) {
  write_file(folder() / "other.ini", settings_for(pty_.slave_path()));
  ProgramRun other(kProgram,
                   {"--dry-run", "--connect", "--settings", (folder() / "other.ini").string()});
  ASSERT_TRUE(other.wait_until_holding(slave_inode_))
      << describe(other.exit_status()) << other.output();

  const auto form = make_form("1000");
  form->btnConnect->click();
  EXPECT_EQ(form->status_line(),
            "COM1 could not open. Device or resource busy: held by another program");
  EXPECT_FALSE(form->controller().running());
  EXPECT_FALSE(form->timTimerAdjust->Enabled());
  EXPECT_FALSE(TimerPeek::remaining(*form->timTimerAdjust));
  expect_idle(*form);
  QTest::qWait(300);
  EXPECT_EQ(ends_, std::vector<CycleEnd>{CycleEnd::OpenFailed}) << "no cycle follows";

  ::kill(other.pid(), SIGKILL);
  ASSERT_TRUE(QTest::qWaitFor([&] { return other.exit_status().has_value(); }, kGenerousMs));
  // A killed program cannot clear the terminal's exclusive flag; the kernel drops it with the
  // device's last close, which on a receiver's own device is the killed program's. Here the
  // test keeps the slave open, so it clears the flag in its place.
  ASSERT_EQ(::ioctl(pty_.slave_fd(), TIOCNXCL), 0);
  form->btnConnect->click();
  EXPECT_TRUE(form->controller().running()) << "the port opens once the other program is gone";
  form->btnDisconnect->click();
}

// A settings file larger than the limit on file sizes: reading it is allowed, writing it back
// is not. The write must fail with an error (shown in the error box, as the window tests show
// for a read-only file), not end the program by SIGXFSZ.
TEST_F(ProgramFault, AFileSizeLimitFailsTheSettingsWriteWithoutKillingTheProgram) {
  const fs::path settings = folder() / "settings" / "kalvor.ini";
  fs::create_directory(settings.parent_path());
  const std::string before = settings_for(pty_.slave_path(), "; " + std::string(8000, '#') + "\n");
  write_file(settings, before);
  TemporaryRemovalWatch write_failed(settings.parent_path());

  ProgramRun kalvor(
      kProgram, {"--dry-run", "--connect", "--exit-after", "1", "--settings", settings.string()},
      {}, rlim_t{4096});
  ASSERT_TRUE(kalvor.wait_until_holding(slave_inode_))
      << describe(kalvor.exit_status()) << kalvor.output();
  // The clock setting closes the window; the close writes the settings.
  ASSERT_TRUE(send_until([&] { return write_failed.seen() || kalvor.exit_status(); }))
      << kalvor.output();
  QTest::qWait(300);  // time enough to die, had the write raised the signal
  EXPECT_FALSE(kalvor.exit_status()) << describe(kalvor.exit_status()) << "\n" << kalvor.output();
  EXPECT_NE(kalvor.output().find("would set "), std::string::npos) << kalvor.output();
  EXPECT_EQ(read_file(settings), before);
  // No temporary file left; the window's instance lock stays beside the settings.
  EXPECT_EQ(names_in(settings.parent_path()),
            (std::vector<std::string>{"kalvor.ini", "kalvor.ini.lock"}));
}

// Installed where its folder cannot be written (as /usr/bin), the program keeps its settings in
// the per-user file under XDG_CONFIG_HOME/Kalvor and writes nothing beside itself.
TEST_F(ProgramFault, AnInstalledCopyUsesThePerUserFile) {
  const fs::path bin = folder() / "bin";
  fs::create_directory(bin);
  std::error_code linked;
  fs::create_hard_link(kProgram, bin / "kalvor", linked);
  if (linked) fs::copy_file(kProgram, bin / "kalvor");
  fs::permissions(bin, fs::perms(0555));
  const fs::path config = folder() / "config";
  const fs::path per_user = config / "Kalvor" / "kalvor.ini";
  fs::create_directories(per_user.parent_path());
  // FREQUENCY as a person might type it: the close writes it back in its normal form.
  write_file(per_user, "[KALVOR]\nCOMMPORT=0\nFREQUENCY=0500\nOFFSET=0\n[PORTS]\nCOM1=" +
                           pty_.slave_path() + "\n");

  {
    ProgramRun kalvor(bin / "kalvor", {"--dry-run", "--connect", "--exit-after", "1"},
                      {"XDG_CONFIG_HOME=" + config.string()});
    ASSERT_TRUE(kalvor.wait_until_holding(slave_inode_))
        << describe(kalvor.exit_status()) << kalvor.output();
    EXPECT_TRUE(send_until([&] { return kalvor.exit_status().has_value(); }));
    const std::optional<int> status = kalvor.exit_status();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << describe(status) << "\n"
        << kalvor.output();
  }
  EXPECT_EQ(read_file(per_user), "[KALVOR]\nCOMMPORT=0\nFREQUENCY=500\nOFFSET=0\n[PORTS]\nCOM1=" +
                                     pty_.slave_path() + "\n");
  EXPECT_EQ(names_in(bin), std::vector<std::string>{"kalvor"});
}

// The ending signals (a shutdown, a logout, a closed terminal, Ctrl+C) close the window as a
// close request does: the settings are written (FREQUENCY in its normal form) and the program
// ends with 0, in the middle of its adjusting.
TEST_F(ProgramFault, EndingSignalsWriteTheSettingsAndEndWithZero) {
  const fs::path link = folder() / "gps";
  const SimulatedReceiver receiver(link);
  const fs::path settings = folder() / "kalvor.ini";
  const std::string tail = "OFFSET=0\n[PORTS]\nCOM1=" + link.string() + "\n";
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(::strsignal(signal_number));
    write_file(settings, "[KALVOR]\nCOMMPORT=0\nFREQUENCY=0500\n" + tail);
    ProgramRun kalvor(kProgram, {"--dry-run", "--connect", "--settings", settings.string()});
    const auto set_or_ended = [&] {
      return kalvor.output().find("would set ") != std::string::npos || kalvor.exit_status();
    };
    ASSERT_TRUE(QTest::qWaitFor(set_or_ended, kGenerousMs)) << kalvor.output();
    ASSERT_FALSE(kalvor.exit_status()) << describe(kalvor.exit_status()) << "\n" << kalvor.output();

    ASSERT_EQ(::kill(kalvor.pid(), signal_number), 0);
    ASSERT_TRUE(kalvor.wait_for_exit()) << kalvor.output();
    const std::optional<int> status = kalvor.exit_status();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << describe(status) << "\n"
        << kalvor.output();
    EXPECT_EQ(read_file(settings), "[KALVOR]\nCOMMPORT=0\nFREQUENCY=500\n" + tail);
  }
}

// --exit-when-shown: the window is painted, then the program ends with 0 and, closing nothing,
// leaves the settings file as it was (FREQUENCY=0500 would be written as 500).
TEST_F(ProgramFault, ExitWhenShownEndsAfterThePaintWithoutWritingTheSettings) {
  const fs::path settings = folder() / "kalvor.ini";
  const std::string text = "[KALVOR]\nCOMMPORT=0\nFREQUENCY=0500\nOFFSET=0\n";
  write_file(settings, text);
  ProgramRun kalvor(kProgram, {"--dry-run", "--exit-when-shown", "--settings", settings.string()});
  ASSERT_TRUE(kalvor.wait_for_exit()) << kalvor.output();
  const std::optional<int> status = kalvor.exit_status();
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(status) << "\n"
                                                                         << kalvor.output();
  EXPECT_EQ(read_file(settings), text);
}

// kalvor --dry-run | head -1: once the reader of standard output has gone, every would-be
// setting fails (the program ignores SIGPIPE); the program says so and goes on adjusting.
TEST_F(ProgramFault, AClosedStandardOutputFailsEachSettingAndTheProgramGoesOn) {
  const fs::path link = folder() / "gps";
  const SimulatedReceiver receiver(link);
  const fs::path settings = folder() / "kalvor.ini";
  write_file(settings, settings_for(link.string()));
  ProgramRun kalvor(kProgram, {"--dry-run", "--connect", "--log", "--settings", settings.string()},
                    {}, std::nullopt, StandardOutput::Own);
  const auto line_or_end = [&] {
    return kalvor.standard_output().find('\n') != std::string::npos || kalvor.exit_status();
  };
  ASSERT_TRUE(QTest::qWaitFor(line_or_end, kGenerousMs)) << kalvor.output();
  EXPECT_TRUE(kalvor.standard_output().starts_with("would set ")) << kalvor.standard_output();
  kalvor.close_standard_output();  // head -1 has its line

  const auto two_failed_or_end = [&] {
    return failed_settings_in(kalvor.output()) >= 2 || kalvor.exit_status();
  };
  ASSERT_TRUE(QTest::qWaitFor(two_failed_or_end, kGenerousMs)) << kalvor.output();
  EXPECT_FALSE(kalvor.exit_status()) << describe(kalvor.exit_status()) << "\n" << kalvor.output();
  EXPECT_NE(kalvor.output().find(std::string(" status: ") + texts::kClockNotSet), std::string::npos)
      << kalvor.output();

  ASSERT_EQ(::kill(kalvor.pid(), SIGTERM), 0);
  ASSERT_TRUE(kalvor.wait_for_exit());
  const std::optional<int> status = kalvor.exit_status();
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe(status);
}

// Without a display the program says so in one line and ends with 1, whichever window system
// it would have used.
TEST(NoDisplay, TheProgramSaysSoAndEndsWithOne) {
  for (const std::string platform : {"", "xcb", "wayland"}) {
    SCOPED_TRACE(platform);
    ProgramRun kalvor(kProgram, {"--dry-run"},
                      {"DISPLAY", "WAYLAND_DISPLAY",
                       platform.empty() ? "QT_QPA_PLATFORM" : "QT_QPA_PLATFORM=" + platform});
    ASSERT_TRUE(kalvor.wait_for_exit()) << kalvor.output();
    const std::optional<int> status = kalvor.exit_status();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 1)
        << describe(status) << "\n"
        << kalvor.output();
    const std::string& output = kalvor.output();
    EXPECT_TRUE(output.starts_with("kalvor: ")) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
  }
}

// ---------------------------------------------------------------------------------------------
// Settings writes killed at random moments

struct StoredTexts {
  int item_index;
  const char* frequency;
  const char* offset;
};

// Writes `texts` into `file` in a child process. Without `kill_after` the child's write runs to
// its end and the time it took is returned; with it, the child is killed with SIGKILL that long
// after its write began (and 0 returned). The child never exits by itself once it has begun,
// so every kill finds it alive. Fails the test when the write itself fails.
std::chrono::microseconds write_in_child(const fs::path& file, const StoredTexts& texts,
                                         std::optional<std::chrono::microseconds> kill_after) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {  // this test program runs on one thread, so the child may use the library
    ::close(pipe_fds[0]);
    char byte = 'b';  // began
    [[maybe_unused]] ssize_t written = ::write(pipe_fds[1], &byte, 1);
    try {
      write_settings(file, texts.item_index, texts.frequency, texts.offset);
    } catch (...) {
      ::_exit(1);
    }
    byte = 'e';  // ended
    written = ::write(pipe_fds[1], &byte, 1);
    for (;;) ::pause();
  }
  ::close(pipe_fds[1]);
  char byte = 0;
  EXPECT_EQ(::read(pipe_fds[0], &byte, 1), 1);
  const auto began = std::chrono::steady_clock::now();
  std::chrono::microseconds took{0};
  if (kill_after) {
    std::this_thread::sleep_for(*kill_after);
  } else {
    EXPECT_EQ(::read(pipe_fds[0], &byte, 1), 1);
    took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 began);
  }
  ::close(pipe_fds[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the write failed: " << describe(status);
  return took;
}

// 200 writes, each killed with SIGKILL at a random moment from its start to a little past the
// time a whole write takes; each write starts from what the kill before it left.
TEST(SettingsFault, EachOf200KilledWritesLeavesTheOldOrTheNewFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const fs::path file = fs::path(dir.path().toStdString()) / "kalvor.ini";
  // A large comment makes each write long enough to be hit in its middle.
  write_file(file, "; " + std::string(256 * 1024, '#') + "\n");
  const StoredTexts stored[] = {{1, "1000", "0"}, {2, "2000", "-250"}};
  write_settings(file, stored[1].item_index, stored[1].frequency, stored[1].offset);
  const std::string second = read_file(file);
  // The time a write takes in a child, as the kills below meet it (the last of three).
  std::chrono::microseconds write_time{0};
  for (int run = 0; run < 3; ++run) {
    write_time = write_in_child(file, stored[run % 2], std::nullopt);
  }
  const std::string first = read_file(file);
  ASSERT_NE(first, second);
  const std::string texts[] = {first, second};

  std::mt19937 random(17);
  std::uniform_int_distribution<std::int64_t> kill_after_us(0, write_time.count() * 5 / 4);
  int old_kept = 0;          // kills before the rename
  int temporaries_left = 0;  // kills between the temporary's creation and its rename
  int now = 0;               // which of the two texts the file holds
  for (int kill_count = 0; kill_count < 200; ++kill_count) {
    const int next = 1 - now;
    write_in_child(file, stored[next], std::chrono::microseconds(kill_after_us(random)));
    const std::string left = read_file(file);
    ASSERT_TRUE(left == texts[now] || left == texts[next])
        << "after kill " << kill_count << ": " << left.size() << " bytes";
    if (left == texts[now]) {
      ++old_kept;
    } else {
      now = next;
    }
    for (const std::string& name : names_in(file.parent_path())) {
      if (name == "kalvor.ini") continue;
      fs::remove(file.parent_path() / name);
      ++temporaries_left;
    }
  }
  RecordProperty("write_us", static_cast<int>(write_time.count()));
  RecordProperty("kills_before_the_rename", old_kept);
  RecordProperty("temporaries_left", temporaries_left);
}

}  // namespace
}  // namespace kalvor
