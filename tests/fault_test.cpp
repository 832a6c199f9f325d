// Faults from outside the program, each played on a real pseudo-terminal or on real files:
// a receiver unplugged mid-sentence, a receiver at the wrong speed, line noise whose
// checksums do not match, a port that another program holds, and settings files that cannot
// be written (a file-size limit, a folder without write access, a writer killed mid-write).
// Where only the whole program can show the fault, the test runs build/kalvor itself.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/file.h>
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

#include "adjust/cycle_driver.h"
#include "app/adjust_timer.h"
#include "app/form1.h"
#include "form/settings_file.h"
#include "platform/locale_settings.h"
#include "pty_fixture.h"
#include "test_files.h"
#include "form_states.h"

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

void PrintTo(const SYSTEMTIME& t, std::ostream* os) { *os << format_system_time(t); }

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::cpu_time;
using testing::nmea;
using testing::PtyPair;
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

// A settings file whose COM1 leads to `device`, with `head` (comment lines) before it.
std::string settings_for(const std::string& device, const std::string& head = "") {
  return head + "[KALVOR]\nCOMMPORT=0\nFREQUENCY=1000\nOFFSET=0\n[PORTS]\nCOM1=" + device + "\n";
}

// A run of the program, standard output and error into one pipe; killed and reaped at the
// latest when the object goes. The program starts with SIGXFSZ at its default action, as from
// a shell, whatever this test program does with it.
class ProgramRun {
 public:
  ProgramRun(const fs::path& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment_changes = {},
             std::optional<rlim_t> file_size_limit = std::nullopt) {
    std::vector<std::string> argument_texts{program.string()};
    argument_texts.insert(argument_texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = environment_with(environment_changes);
    std::vector<char*> argv = pointers_to(argument_texts);
    std::vector<char*> envp = pointers_to(environment);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2: " << std::strerror(errno);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {  // only async-signal-safe calls until the exec
      struct sigaction default_action {};
      default_action.sa_handler = SIG_DFL;
      ::sigaction(SIGXFSZ, &default_action, nullptr);
      if (file_size_limit) {
        const struct rlimit limit {*file_size_limit, *file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(out[1], STDERR_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
    if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  }
  ~ProgramRun() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) ::close(out_);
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

  // Everything the program wrote so far.
  const std::string& output() {
    char buffer[4096];
    ssize_t count = 0;
    while (out_ >= 0 && (count = ::read(out_, buffer, sizeof buffer)) > 0) {
      output_.append(buffer, static_cast<std::size_t>(count));
    }
    return output_;
  }

  // Waits until the program holds the flock of the file with inode `inode` (true) or has
  // ended (false). The serial link takes that lock before it opens the port.
  bool wait_until_holding(ino_t inode) {
    const auto holding = [&] { return !exit_status() && holds_flock(pid_, inode); };
    return QTest::qWaitFor([&] { return exit_status() || holding(); }, kGenerousMs) && holding();
  }

 private:
  // This program's environment with each "NAME=value" of `changes` put in. The program runs
  // offscreen, and the leak report at its exit (sanitized builds) is left to the in-process tests.
  static std::vector<std::string> environment_with(std::vector<std::string> changes) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    changes.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                      ":detect_leaks=0");
    changes.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string_view entry(*variable);
      const auto same_name = [&](const std::string& change) {
        return entry.starts_with(std::string_view(change).substr(0, change.find('=') + 1));
      };
      const bool replaced = std::any_of(changes.begin(), changes.end(), same_name);
      if (!replaced) environment.emplace_back(entry);
    }
    environment.insert(environment.end(), changes.begin(), changes.end());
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
  std::optional<int> status_;
  std::string output_;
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
// The cycle driver, against a window side whose timer starts the next cycle as the window's does

class TimedWindow final : public ScanWindow {
 public:
  TimedWindow() {
    timer.setSingleShot(true);
    timer.setInterval(20ms);
  }
  std::string port_name() const override { return "COM7"; }
  void set_timer_enabled(bool enabled) override {
    if (enabled) {
      timer.start();
    } else {
      timer.stop();
    }
  }
  void set_connected_state() override {}
  TDateTime& gps_time() override { return FGpsTime; }
  SYSTEMTIME& clock_time() override { return FClockTime; }
  void set_status_line(const std::string& text) override { status_lines.push_back(text); }
  void set_time_display(const std::string& text) override { displays.push_back(text); }
  std::string offset_text() const override { return "0"; }
  ClockResult SetLocalTime(const SYSTEMTIME& local) override { return clock.SetLocalTime(local); }

  QTimer timer;  // timTimerAdjust: single shot, restarted by the driver at each cycle's end
  TDateTime FGpsTime = 0.0;
  SYSTEMTIME FClockTime{};
  RecordingClockSetter clock;
  std::vector<std::string> status_lines;
  std::vector<std::string> displays;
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

class DriverFault : public ::testing::Test {
 protected:
  DriverFault() {
    set_current_locale(LocaleSettings{});
    ports.set_override("COM7", pty.slave_path());
    QObject::connect(&window.timer, &QTimer::timeout, &driver, &CycleDriver::start);
    QObject::connect(&driver, &CycleDriver::ended, [this](CycleEnd how) { ends.push_back(how); });
  }

  PtyPair pty;
  PortMap ports;
  TimedWindow window;
  CycleDriver driver{window, ports};
  std::vector<CycleEnd> ends;
};

// Noise as fast as the pty carries it through one cycle: far more bytes than a receiver at any
// speed sends in a cycle, so that a sentence text without a bound would show in the heap.
// (The cycle has a bound of a minute here, so that the amount, not the time, decides.)
TEST_F(DriverFault, NoiseAtTheWrongSpeedKeepsMemoryBounded) {
  constexpr std::size_t kNoise = std::size_t{8} << 20;
  driver.set_bound(1min);
  const std::string noise = noise_bytes(1 << 20);
  driver.start();
  ASSERT_TRUE(driver.running());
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
  EXPECT_TRUE(driver.running());
  EXPECT_TRUE(ends.empty());
  EXPECT_TRUE(window.status_lines.empty());
  driver.abort();
}

// The program bounds a cycle at 10 s, and the fault is a minute of noise at the wrong speed.
// Here the bound is 300 ms and the noise goes on through five bounds, so the test takes seconds.
TEST_F(DriverFault, NoiseAtTheWrongSpeedEndsEachCycleAtItsBoundAndTheNextOneStarts) {
  constexpr std::size_t kCycles = 5;
  driver.set_bound(300ms);
  const std::string noise = noise_bytes(1 << 20);
  driver.start();
  ASSERT_TRUE(driver.running());
  QElapsedTimer streaming;
  streaming.start();
  for (std::size_t sent = 0; ends.size() < kCycles && streaming.elapsed() < kGenerousMs;
       sent += kPiece) {
    pty.send(std::string_view(noise).substr(sent % noise.size(), kPiece));
    QTest::qWait(1);  // a receiver's pace, give or take: the timer between cycles gets its turn
  }
  ASSERT_EQ(ends.size(), kCycles) << "cycles ended within " << kGenerousMs << " ms";
  EXPECT_EQ(ends, std::vector<CycleEnd>(kCycles, CycleEnd::TimedOut));
  EXPECT_EQ(window.status_lines, std::vector<std::string>(kCycles, "No GPS time from COM7."));
  EXPECT_TRUE(window.clock.calls.empty());
  // The timer starts the next cycle, which reads the noise afresh.
  EXPECT_TRUE(QTest::qWaitFor([this] { return driver.running(); }, kGenerousMs));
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

TEST_F(DriverFault, SentencesWithWrongChecksumsNeverSetTheClock) {
  // Two minutes of a receiver on a noisy line: every sentence arrives, none with its checksum.
  window.timer.setInterval(1h);  // one cycle in this test
  driver.start();
  ASSERT_TRUE(driver.running());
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
  ASSERT_TRUE(QTest::qWaitFor([this] { return !window.displays.empty(); }, kGenerousMs))
      << "the good GGA arrives";
  EXPECT_TRUE(window.clock.calls.empty());
  EXPECT_TRUE(window.status_lines.empty()) << window.status_lines.front();
  EXPECT_EQ(window.displays, std::vector<std::string>{"1899/12/30 00:00:00"})
      << "no spoiled GGA got through";
  EXPECT_TRUE(driver.running());

  // The line is alive: a good pair sets the clock to the good ZDA's time.
  pty.send(zda_then_gga());
  ASSERT_TRUE(QTest::qWaitFor([this] { return !ends.empty(); }, kGenerousMs));
  EXPECT_EQ(ends, std::vector<CycleEnd>{CycleEnd::ClockSet});
  EXPECT_EQ(window.clock.calls, (std::vector<SYSTEMTIME>{{2025, 9, 0, 16, 8, 27, 10, 0}}));
  EXPECT_EQ(window.status_lines, std::vector<std::string>{"$GPZDA,082710.00,16,09,2025,00,00"});
}

// ---------------------------------------------------------------------------------------------
// The window, its timer and a pseudo-terminal

class WindowFault : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_locale(LocaleSettings{});
    ASSERT_TRUE(dir_.isValid());
  }

  // A shown window whose COM1 leads to the pseudo-terminal, with `interval` in its field, and
  // whose status texts and cycle ends are recorded (with the timer's state at each end).
  std::unique_ptr<TForm1> make_form(const char* interval) {
    auto form = std::make_unique<TForm1>(clock_, folder() / "kalvor.ini");
    form->show();
    form->ports().set_override("COM1", pty_.slave_path());
    form->cboCommPort->setCurrentIndex(0);
    form->edtFrequency->setText(interval);
    TForm1* window = form.get();
    QObject::connect(window, &TForm1::status_line_changed,
                     [this](const QString& text) { status_lines_.push_back(text.toStdString()); });
    QObject::connect(window, &TForm1::cycle_ended, [this, window](CycleEnd how) {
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
      pty_.send(zda_then_gga());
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

TEST_F(WindowFault, HangUpMidSentenceThenTheTimersCycleCannotOpenAndStops) {
  const auto form = make_form("200");
  ASSERT_EQ(descriptors_on(slave_device_), 1) << "only the test's own end of the pty";
  form->btnConnect->click();
  ASSERT_TRUE(form->cycle_driver().running());
  pty_.send("$GPZDA,082710.00,16,0");
  QTest::qWait(50);

  pty_.close_master();  // the receiver is unplugged in the middle of a sentence
  // The next cycle comes from the timer, 200 ms after the first one ended.
  ASSERT_TRUE(QTest::qWaitFor([this] { return ends_.size() >= 2; }, kGenerousMs)) << ends_.size();
  EXPECT_EQ(ends_, (std::vector<CycleEnd>{CycleEnd::ReadError, CycleEnd::OpenFailed}));
  EXPECT_EQ(status_lines_, (std::vector<std::string>{"COM1 read error.", "COM1 could not open."}));
  EXPECT_EQ(timer_on_at_end_, (std::vector<bool>{true, false}));
  EXPECT_EQ(port_descriptors_at_end_, (std::vector<int>{1, 1})) << "the port is closed";
  expect_connected(*form);  // a timer's cycle leaves the state as it was

  const auto before = cpu_time();
  QTest::qWait(1000);
  EXPECT_LT(cpu_time() - before, 250ms) << "CPU burned after the hang-up";
  EXPECT_EQ(ends_.size(), 2u) << "the timer stays stopped: no further cycle";
  EXPECT_FALSE(form->timTimerAdjust->Enabled());
  EXPECT_FALSE(form->timTimerAdjust->remaining());
  EXPECT_TRUE(clock_.calls.empty());
}

TEST_F(WindowFault, APortTakenBetweenCyclesStopsTheTimerInTheConnectedState) {
  const auto form = make_form("500");
  WaitingLockHolder other(pty_.slave_path());
  form->btnConnect->click();
  ASSERT_TRUE(form->cycle_driver().running());
  other.go();  // waits while the cycle holds the port, and takes it when the cycle lets go
  pty_.send(zda_then_gga());
  ASSERT_TRUE(QTest::qWaitFor([&] { return other.holding(); }, kGenerousMs));
  ASSERT_TRUE(QTest::qWaitFor([this] { return ends_.size() >= 2; }, kGenerousMs));

  EXPECT_EQ(ends_, (std::vector<CycleEnd>{CycleEnd::ClockSet, CycleEnd::OpenFailed}));
  EXPECT_EQ(status_lines_.back(), "COM1 could not open.");
  EXPECT_EQ(timer_on_at_end_, (std::vector<bool>{true, false}));
  EXPECT_EQ(clock_.calls.size(), 1u);
  expect_connected(*form);
  QTest::qWait(700);  // longer than the interval
  EXPECT_EQ(ends_.size(), 2u) << "the timer stays stopped";
  EXPECT_FALSE(form->timTimerAdjust->remaining());

  form->btnDisconnect->click();
  EXPECT_EQ(form->status_line(), "COM1 closed.");
  expect_idle(*form);
}

// The window leaves the driver's bound as it comes: 10 s. Read off the driver's single-shot
// timer rather than waited for, to keep the suite fast.
TEST_F(WindowFault, TheWindowsCyclesAreBoundedAtTenSeconds) {
  const auto form = make_form("1000");
  form->btnConnect->click();
  ASSERT_TRUE(form->cycle_driver().running());
  std::vector<int> remaining;
  const auto timers = form->cycle_driver().findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
  for (const QTimer* timer : timers) {
    if (timer->isActive() && timer->isSingleShot()) remaining.push_back(timer->remainingTime());
  }
  ASSERT_EQ(remaining.size(), 1u);
  // A coarse QTimer may end up to 5 % late.
  EXPECT_GT(remaining[0], 9000);
  EXPECT_LE(remaining[0], 10500);
  form->btnDisconnect->click();
}

// ---------------------------------------------------------------------------------------------
// The program itself (build/kalvor, offscreen, --dry-run)

const fs::path kProgram = fs::path(KALVOR_BINARY_DIR) / "kalvor";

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
  EXPECT_EQ(form->status_line(), "COM1 could not open.");
  EXPECT_FALSE(form->cycle_driver().running());
  EXPECT_FALSE(form->timTimerAdjust->Enabled());
  EXPECT_FALSE(form->timTimerAdjust->remaining());
  expect_idle(*form);
  QTest::qWait(300);
  EXPECT_EQ(ends_, std::vector<CycleEnd>{CycleEnd::OpenFailed}) << "no cycle follows";

  ::kill(other.pid(), SIGKILL);
  ASSERT_TRUE(QTest::qWaitFor([&] { return other.exit_status().has_value(); }, kGenerousMs));
  form->btnConnect->click();
  EXPECT_TRUE(form->cycle_driver().running()) << "the port opens once the other program is gone";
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

  ProgramRun kalvor(kProgram,
                    {"--dry-run", "--connect", "--exit-after", "1", "--settings", settings.string()},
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
  EXPECT_EQ(names_in(settings.parent_path()), std::vector<std::string>{"kalvor.ini"});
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
        << describe(status) << "\n" << kalvor.output();
  }
  EXPECT_EQ(read_file(per_user), "[KALVOR]\nCOMMPORT=0\nFREQUENCY=500\nOFFSET=0\n[PORTS]\nCOM1=" +
                                     pty_.slave_path() + "\n");
  EXPECT_EQ(names_in(bin), std::vector<std::string>{"kalvor"});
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
