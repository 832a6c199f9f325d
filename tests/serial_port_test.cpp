// The serial port on real pseudo-terminals (line settings, raw bytes, exclusive opens in this
// process and in another, hang-up, the line settings given back at close), and the port names
// that lead to its devices. No toolkit: the tests play the owner's event loop with poll().
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/port_names.h"
#include "pty_fixture.h"

namespace kalvor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::cpu_time;
using testing::PtyPair;

// What a read gave.
enum class Kind { Bytes, Nothing, Failed };
Kind kind_of(const ResultOf<std::size_t>& read) {
  return !read.ok ? Kind::Failed : read.value > 0 ? Kind::Bytes : Kind::Nothing;
}

constexpr auto kHangBound = 5s;  // only catches hangs; the real waits are far shorter

// A symlink to a device, in a folder of its own, as udev makes them under /dev/serial/by-id.
class DeviceSymlink {
 public:
  explicit DeviceSymlink(const std::string& target)
      : folder_(std::filesystem::temp_directory_path() /
                ("kalvor-serial-port-test-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(folder_);
    path_ = (folder_ / "usb-gps-if00").string();
    std::filesystem::remove(path_);
    std::filesystem::create_symlink(target, path_);
  }
  ~DeviceSymlink() { std::filesystem::remove_all(folder_); }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

// Waits on the port's handle up to `timeout`; true when it woke the loop.
bool handle_wakes(const SerialPort& port, std::chrono::milliseconds timeout) {
  pollfd wait{static_cast<int>(port.wait_handle()), POLLIN, 0};
  return poll(&wait, 1, static_cast<int>(timeout.count())) > 0;
}

// Reads as the owner's loop would (wait on the handle, then read) until `count` bytes have
// arrived; fails the test on a failed read or when they do not come.
std::string read_bytes(SerialPort& port, std::size_t count) {
  std::string got;
  const auto give_up = Clock::now() + kHangBound;
  while (got.size() < count && Clock::now() < give_up) {
    if (!handle_wakes(port, 100ms)) continue;
    char buffer[64];  // small, so that a long run takes several reads
    const ResultOf<std::size_t> outcome = port.read(buffer, sizeof buffer);
    if (kind_of(outcome) == Kind::Failed) {
      ADD_FAILURE() << "read failed: " << outcome.reason;
      break;
    }
    got.append(buffer, outcome.value);
  }
  EXPECT_EQ(got.size(), count) << "not all bytes arrived";
  return got;
}

// The number of descriptors this process holds.
std::size_t open_descriptors() {
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// ---- port names ----

TEST(PortNames, DefaultDevices) {
  const struct {
    const char* name;
    const char* device;
  } cases[] = {
      {"COM1", "/dev/ttyS0"},
      {"COM32", "/dev/ttyS31"},
      {"COM33", "/dev/ttyUSB0"},
      {"COM64", "/dev/ttyUSB31"},
      {"COM65", "/dev/ttyACM0"},
      {"COM96", "/dev/ttyACM31"},
      {"com3", "/dev/ttyS2"},
      {"Com40", "/dev/ttyUSB7"},
      {"COM97", "/dev/serial0"},
      {"COM98", "/dev/serial1"},
      {"COM99", "/dev/ttyAMA0"},
      {"COM100", "/dev/ttyAMA1"},
      {"COM101", ""},
      {"COM256", ""},
      {"COM257", ""},
      {"COM0", ""},
      {"COM01", ""},
      {"COM", ""},
      {"", ""},
      {" COM1", ""},
      {"COM1 ", ""},
      {"COM+1", ""},
      {"COM-1", ""},
      {"COMX", ""},
      {"LPT1", ""},
      {"COM4294967297", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(default_device_for_port(c.name), c.device);
  }
  // A NUL inside the name is part of it, not its end.
  EXPECT_EQ(default_device_for_port(std::string_view("COM1\0", 5)), "");
}

TEST(PortNames, NumbersOfTheWholeList) {
  for (int n = 1; n <= kHighestPortNumber; ++n) {
    EXPECT_EQ(port_number("COM" + std::to_string(n)), n);
  }
  EXPECT_EQ(port_number("COM257"), 0);
}

TEST(PortNames, OverridesReplaceTheDefault) {
  PortMap ports;
  EXPECT_TRUE(ports.set_override("COM3", "/dev/serial/by-id/usb-gps"));
  EXPECT_TRUE(ports.set_override("com200", "/dev/ttyAMA0"));  // keys are matched without case
  EXPECT_TRUE(ports.set_override("COM1", ""));                // maps COM1 to nothing
  EXPECT_FALSE(ports.set_override("COM0", "/dev/ttyS9"));
  EXPECT_FALSE(ports.set_override("GPS", "/dev/ttyS9"));

  EXPECT_EQ(ports.device_for("COM3"), "/dev/serial/by-id/usb-gps");
  EXPECT_EQ(ports.device_for("Com3"), "/dev/serial/by-id/usb-gps");
  EXPECT_EQ(ports.device_for("COM200"), "/dev/ttyAMA0");
  EXPECT_EQ(ports.device_for("COM1"), "");
  EXPECT_EQ(ports.device_for("COM2"), "/dev/ttyS1");  // no override: the default
  EXPECT_EQ(ports.device_for("COM0"), "");
  EXPECT_EQ(ports.device_for("GPS"), "");

  EXPECT_TRUE(ports.set_override("COM3", "/dev/ttyUSB5"));  // the last override wins
  EXPECT_EQ(ports.device_for("COM3"), "/dev/ttyUSB5");
}

// ---- line settings ----

TEST(SerialPort, ConfigureSetsTheReceiversLineSettings) {
  PtyPair pty;
  // Start from settings unlike the receiver's, so that each one below is the port's doing.
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave_fd(), &before), 0);
  cfsetispeed(&before, B9600);
  cfsetospeed(&before, B4800);
  before.c_cflag = (before.c_cflag & ~(CRTSCTS | CLOCAL)) | CSTOPB;
  before.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  before.c_oflag |= OPOST;
  before.c_iflag |= IXON | IXOFF | ICRNL | ISTRIP | INPCK | IGNCR;
  before.c_cc[VMIN] = 4;
  before.c_cc[VTIME] = 2;
  ASSERT_EQ(tcsetattr(pty.slave_fd(), TCSANOW, &before), 0);

  SerialPort port;
  ASSERT_TRUE(port.open(pty.slave_path()).ok);
  port.configure();  // DTR is refused by the pty: no failure, the port stays open
  EXPECT_TRUE(port.is_open());

  const termios t = pty.line_settings();
  EXPECT_EQ(cfgetispeed(&t), speed_t{B38400});
  EXPECT_EQ(cfgetospeed(&t), speed_t{B38400});
  // The kernel's pty driver forces CS8 and clears PARENB on every change, so these two pass
  // on a pty whatever the port asks for; on a real line they are the port's doing.
  EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t{CS8}) << "8 data bits";
  EXPECT_EQ(t.c_cflag & PARENB, 0u) << "no parity";
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u) << "one stop bit";
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u) << "RTS/CTS flow control";
  EXPECT_NE(t.c_cflag & CREAD, 0u) << "receiver on";
  EXPECT_NE(t.c_cflag & CLOCAL, 0u) << "modem status lines ignored";
  EXPECT_NE(t.c_lflag & ICANON, 0u) << "a line at a time";
  EXPECT_EQ(t.c_lflag & (ECHO | ECHONL | ISIG | IEXTEN), 0u) << "no echo, signals or extensions";
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u) << "no software flow control";
  EXPECT_EQ(t.c_iflag & (ICRNL | IGNCR | INLCR | ISTRIP), 0u) << "no byte translated";
  EXPECT_EQ(t.c_iflag & (INPCK | PARMRK | IGNBRK | BRKINT), 0u) << "no parity check or marks";
  // No character but the line feed means anything: no erase, kill, end of file, extra line
  // ends, signals or flow control.
  for (const int special : {VINTR, VQUIT, VERASE, VKILL, VEOF, VEOL, VEOL2, VSTART, VSTOP, VSUSP,
                            VREPRINT, VWERASE, VLNEXT, VDISCARD}) {
    EXPECT_EQ(t.c_cc[special], _POSIX_VDISABLE) << "c_cc[" << special << "]";
  }
}

TEST(SerialPort, EachSupportedRateInAndOut) {
  const struct {
    int baud;
    speed_t speed;
  } cases[] = {
      {4800, B4800},
      {9600, B9600},
      {19200, B19200},
      {38400, B38400},
      {57600, B57600},
      {115200, B115200},
      {230400, B230400},
      // Any other rate: the receiver's.
      {0, B38400},
      {-9600, B38400},
      {1200, B38400},
      {14400, B38400},
      {460800, B38400},
  };
  PtyPair pty;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    SerialPort port;
    ASSERT_TRUE(port.open(pty.slave_path()).ok);
    port.configure(c.baud);
    const termios t = pty.line_settings();
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
  }
}

// How the port lets go of the device.
enum class LetGo { Close, Destroy };

class LineSettingsComeBack : public ::testing::TestWithParam<LetGo> {};

TEST_P(LineSettingsComeBack, AsTheyWereFoundAtTheOpen) {
  PtyPair pty;
  // A console's settings, say: cooked, echoing, software flow control, 4800 bit/s, 2 stop bits.
  termios found{};
  ASSERT_EQ(tcgetattr(pty.slave_fd(), &found), 0);
  cfsetispeed(&found, B4800);
  cfsetospeed(&found, B4800);
  found.c_cflag = (found.c_cflag & ~CRTSCTS) | CSTOPB | HUPCL;
  found.c_lflag |= ICANON | ECHO | ISIG;
  found.c_iflag |= IXON | IXOFF | ICRNL;
  found.c_cc[VMIN] = 5;
  found.c_cc[VTIME] = 3;
  ASSERT_EQ(tcsetattr(pty.slave_fd(), TCSANOW, &found), 0);
  const termios expected = pty.line_settings();  // as the driver keeps them

  {
    SerialPort port;
    ASSERT_TRUE(port.open(pty.slave_path()).ok);
    port.configure();
    const termios raw = pty.line_settings();
    ASSERT_EQ(raw.c_lflag & ECHO, 0u) << "configure() changed nothing; the test shows nothing";
    ASSERT_NE(raw.c_cflag & CRTSCTS, 0u);
    if (GetParam() == LetGo::Close) {
      port.close();
      EXPECT_FALSE(port.is_open());
    }
  }

  const termios after = pty.line_settings();
  EXPECT_EQ(after.c_iflag, expected.c_iflag);
  EXPECT_EQ(after.c_oflag, expected.c_oflag);
  EXPECT_EQ(after.c_cflag, expected.c_cflag);
  EXPECT_EQ(after.c_lflag, expected.c_lflag);
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&expected));
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&expected));
  EXPECT_EQ(after.c_cc[VMIN], expected.c_cc[VMIN]);
  EXPECT_EQ(after.c_cc[VTIME], expected.c_cc[VTIME]);
}

INSTANTIATE_TEST_SUITE_P(Ways, LineSettingsComeBack,
                         ::testing::Values(LetGo::Close, LetGo::Destroy), [](const auto& info) {
                           return std::string(info.param == LetGo::Close ? "Close" : "Destroy");
                         });

// ---- the open descriptor ----

TEST(SerialPort, OpenGivesANonBlockingReadOnlyDescriptorThatCloseGivesBack) {
  PtyPair pty;
  SerialPort port;
  EXPECT_EQ(port.wait_handle(), kNoWaitHandle);
  const std::size_t descriptors = open_descriptors();

  ASSERT_TRUE(port.open(pty.slave_path()).ok);
  EXPECT_TRUE(port.is_open());
  EXPECT_EQ(port.device(), pty.slave_path());
  const int fd = static_cast<int>(port.wait_handle());
  ASSERT_GE(fd, 0);
  const int status = fcntl(fd, F_GETFL);
  EXPECT_EQ(status & O_ACCMODE, O_RDONLY);
  EXPECT_NE(status & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "programs started meanwhile must not hold it";
  // Both locks are on the device while the port is open: a program that locks with flock is
  // refused, and so is, by TIOCEXCL, every opener but root.
  const int other = ::open(pty.slave_path().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (other >= 0) {  // root passes TIOCEXCL
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
  }
  int exclusive = 0;
  if (ioctl(pty.slave_fd(), TIOCGEXCL, &exclusive) == 0) {
    EXPECT_EQ(exclusive, 1);
  }

  char buffer[8];
  EXPECT_EQ(kind_of(port.read(buffer, 0)), Kind::Nothing) << "a read of 0 bytes is no end of file";
  EXPECT_EQ(kind_of(port.read(buffer, sizeof buffer)), Kind::Nothing);

  port.close();
  EXPECT_FALSE(port.is_open());
  EXPECT_EQ(port.wait_handle(), kNoWaitHandle);
  EXPECT_EQ(port.device(), "");
  EXPECT_EQ(open_descriptors(), descriptors);
  exclusive = 1;
  if (ioctl(pty.slave_fd(), TIOCGEXCL, &exclusive) == 0) {
    EXPECT_EQ(exclusive, 0) << "the exclusive flag outlives the port while the device is held";
  }
  port.close();  // closing again does nothing
  port.configure();
  EXPECT_EQ(kind_of(port.read(buffer, sizeof buffer)), Kind::Nothing);
  EXPECT_FALSE(port.is_open());
}

TEST(SerialPort, OpenFailsWithTheSystemsReason) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("kalvor-serial-port-files-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string plain_file = (folder / "capture.nmea").string();
  std::ofstream(plain_file) << "$GPZDA\r\n";
  const std::string dangling = (folder / "usb-gps-gone").string();
  std::filesystem::create_symlink(folder / "no-such-device", dangling);

  const struct {
    std::string device;
    const char* reason;
  } cases[] = {
      {"", "No such file or directory"},
      {"/dev/kalvor-no-such-tty", "No such file or directory"},
      {dangling, "No such file or directory"},          // an unplugged receiver's by-id link
      {"/dev/null", "Inappropriate ioctl for device"},  // opens, but is no terminal
      {plain_file, "Inappropriate ioctl for device"},
      {folder.string(), "Inappropriate ioctl for device"},
  };
  const std::size_t descriptors = open_descriptors();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    SerialPort port;
    const Result opened = port.open(c.device);
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.reason, c.reason);
    EXPECT_FALSE(port.is_open());
    EXPECT_EQ(port.wait_handle(), kNoWaitHandle);
    EXPECT_EQ(port.device(), "");
  }
  EXPECT_EQ(open_descriptors(), descriptors) << "a failed open left a descriptor behind";
  std::filesystem::remove_all(folder);
}

TEST(SerialPort, OpenOfAPortThatIsOpenFailsAndKeepsTheFirstDevice) {
  PtyPair first;
  PtyPair second;
  SerialPort port;
  ASSERT_TRUE(port.open(first.slave_path()).ok);
  const WaitHandle handle = port.wait_handle();
  const Result again = port.open(second.slave_path());
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.reason, "Device or resource busy");
  EXPECT_TRUE(port.is_open());
  EXPECT_EQ(port.device(), first.slave_path());
  EXPECT_EQ(port.wait_handle(), handle);
}

// ---- bytes ----

TEST(SerialPort, BytesArriveUnchangedAndInOrder) {
  PtyPair pty;
  SerialPort port;
  ASSERT_TRUE(port.open(pty.slave_path()).ok);
  port.configure();

  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  // CR, LF and NUL runs; every byte value (XON/XOFF, ^C, ^Z, ^D, 0x80-0xFF among them).
  // Each piece ends a line: the port hands over whole lines.
  const std::vector<std::string> pieces = {std::string("$GPZDA,1\r\n\0\0\r\r\n\n", 15),
                                           every_byte + "\n",
                                           std::string("\x80\xff\x00\x11\x13\x03\x1a\x04\n", 9)};
  std::string sent;
  std::string got;
  for (const std::string& piece : pieces) {
    pty.send(piece);
    sent += piece;
    got += read_bytes(port, piece.size());
  }
  EXPECT_FALSE(handle_wakes(port, 50ms)) << "nothing more may come";
  EXPECT_EQ(got, sent);
}

// The loop is woken once a line is whole, not for each piece of it the driver passes on, and
// a read takes one line: each line's read returns as its own line feed arrives.
TEST(SerialPort, ALineWakesTheLoopOnceWholeAndAReadTakesOneLine) {
  PtyPair pty;
  SerialPort port;
  ASSERT_TRUE(port.open(pty.slave_path()).ok);
  port.configure();
  pty.send("$GPGGA,12345");
  EXPECT_FALSE(handle_wakes(port, 100ms)) << "half a line woke the loop";
  char buffer[128];
  EXPECT_EQ(kind_of(port.read(buffer, sizeof buffer)), Kind::Nothing);
  pty.send("6*00\r\n$GPZDA,1*00\r\n$GPRMC");
  ASSERT_TRUE(handle_wakes(port, 1000ms));
  ResultOf<std::size_t> outcome = port.read(buffer, sizeof buffer);
  ASSERT_EQ(kind_of(outcome), Kind::Bytes);
  EXPECT_EQ(std::string(buffer, outcome.value), "$GPGGA,123456*00\r\n");
  outcome = port.read(buffer, sizeof buffer);
  ASSERT_EQ(kind_of(outcome), Kind::Bytes);
  EXPECT_EQ(std::string(buffer, outcome.value), "$GPZDA,1*00\r\n");
  EXPECT_EQ(kind_of(port.read(buffer, sizeof buffer)), Kind::Nothing) << "half a line was read";
}

TEST(SerialPort, BytesQueuedBeforeTheOpenAreDropped) {
  PtyPair pty;
  pty.send("$GPZDA,stale\r\n");  // queued under the pty's cooked settings (CR turned into LF)
  pty.wait_for_a_line_at_the_slave();
  SerialPort port;
  ASSERT_TRUE(port.open(pty.slave_path()).ok);
  port.configure();
  char buffer[64];
  EXPECT_EQ(kind_of(port.read(buffer, sizeof buffer)), Kind::Nothing);
  pty.send("$GPGGA\r\n");
  EXPECT_EQ(read_bytes(port, 8), "$GPGGA\r\n");
}

// A speed search configures the port again at each speed: what came at the speed before is
// dropped, what comes after is read.
TEST(SerialPort, ConfigureDropsWhatCameAtTheSpeedBefore) {
  PtyPair pty;
  SerialPort port;
  ASSERT_TRUE(port.open(pty.slave_path()).ok);
  port.configure(38400);
  pty.send("\xf0\x0f garbage at the wrong speed\n");
  ASSERT_TRUE(handle_wakes(port, 1000ms));
  port.configure(9600);
  char buffer[64];
  EXPECT_EQ(kind_of(port.read(buffer, sizeof buffer)), Kind::Nothing);
  pty.send("$GPGGA\r\n");
  EXPECT_EQ(read_bytes(port, 8), "$GPGGA\r\n");
}

TEST(SerialPort, AnIdlePortDoesNotWakeTheLoop) {
  PtyPair pty;
  SerialPort port;
  ASSERT_TRUE(port.open(pty.slave_path()).ok);
  port.configure();
  const auto before = cpu_time();
  EXPECT_FALSE(handle_wakes(port, 200ms));
  char buffer[8];
  EXPECT_EQ(kind_of(port.read(buffer, sizeof buffer)), Kind::Nothing);
  EXPECT_LT(cpu_time() - before, 20ms);
}

TEST(SerialPort, HangUpIsReportedOnceThenNothingAndNothingSpins) {
  PtyPair pty;
  SerialPort port;
  ASSERT_TRUE(port.open(pty.slave_path()).ok);
  port.configure();
  pty.send("$GPGGA,1\r\n");
  EXPECT_EQ(read_bytes(port, 10), "$GPGGA,1\r\n");

  pty.close_master();
  // The owner's loop, keeping the contract: it waits on the handle and reads, and stops
  // waiting on the handle once a read has failed. A port that answered Nothing on a dead
  // descriptor would keep this loop awake and burn the whole 200 ms.
  int failures = 0;
  int nothings = 0;
  std::string reason;
  bool waiting = true;
  const auto cpu_before = cpu_time();
  const auto loop_end = Clock::now() + 200ms;
  while (Clock::now() < loop_end) {
    pollfd wait{waiting ? static_cast<int>(port.wait_handle()) : -1, POLLIN, 0};
    if (poll(&wait, 1, 20) <= 0) continue;
    char buffer[64];
    const ResultOf<std::size_t> outcome = port.read(buffer, sizeof buffer);
    if (kind_of(outcome) == Kind::Bytes) ADD_FAILURE() << "bytes after the hang-up";
    if (kind_of(outcome) == Kind::Nothing) ++nothings;
    if (kind_of(outcome) == Kind::Failed) {
      ++failures;
      reason = outcome.reason;
      waiting = false;
    }
  }
  const auto cpu = cpu_time() - cpu_before;
  EXPECT_EQ(failures, 1);
  EXPECT_FALSE(reason.empty());
  EXPECT_LT(cpu, 20ms) << nothings << " reads gave Nothing on the dead descriptor";
  RecordProperty("hang_up_reason", reason);

  // Reported once: from now on Nothing, although the descriptor may poll readable for good.
  char buffer[8];
  EXPECT_EQ(kind_of(port.read(buffer, sizeof buffer)), Kind::Nothing);
  EXPECT_EQ(kind_of(port.read(buffer, sizeof buffer)), Kind::Nothing);
  EXPECT_TRUE(port.is_open()) << "the owner closes it";
  port.close();  // a hung-up device refuses its old settings; the close goes through all the same
  EXPECT_FALSE(port.is_open());
  EXPECT_EQ(port.device(), "");
}

// ---- exclusive opens ----

// Who else holds the device while the port tries to open it.
enum class Holder {
  PortByDevice,    // another port of this process, opened by the device's path
  PortBySymlink,   // the same, opened by a by-id symlink
  OtherExclusive,  // another program that takes TIOCEXCL only (root is not bound by it)
  OtherFlock,      // another program that takes flock only
};

std::string holder_name(const ::testing::TestParamInfo<Holder>& info) {
  constexpr const char* kNames[] = {"PortByDevice", "PortBySymlink", "OtherExclusive",
                                    "OtherFlock"};
  return kNames[static_cast<int>(info.param)];
}

class ExclusiveOpen : public ::testing::TestWithParam<Holder> {};

TEST_P(ExclusiveOpen, SecondOpenerFailsAndLeavesTheHolderAlone) {
  PtyPair pty;
  DeviceSymlink symlink(pty.slave_path());
  SerialPort holder;
  int other_fd = -1;

  switch (GetParam()) {
    case Holder::PortByDevice:
      ASSERT_TRUE(holder.open(pty.slave_path()).ok);
      break;
    case Holder::PortBySymlink:
      ASSERT_TRUE(holder.open(symlink.path()).ok);
      EXPECT_EQ(holder.device(), pty.slave_path()) << "opened by the canonical path";
      break;
    case Holder::OtherExclusive: {
      other_fd = ::open(pty.slave_path().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(other_fd, 0);
      ASSERT_EQ(ioctl(other_fd, TIOCEXCL), 0);
      int exclusive = 0;
      if (geteuid() == 0 && ioctl(other_fd, TIOCGEXCL, &exclusive) != 0) {
        ::close(other_fd);
        GTEST_SKIP() << "root passes TIOCEXCL, and this system cannot tell that it is set";
      }
      break;
    }
    case Holder::OtherFlock:
      other_fd = ::open(pty.slave_path().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(other_fd, 0);
      ASSERT_EQ(flock(other_fd, LOCK_EX | LOCK_NB), 0);
      break;
  }
  // The holder has bytes waiting; a refused opener must not flush them.
  pty.send("abc\n");
  pty.wait_for_a_line_at_the_slave();
  const termios holders_settings = pty.line_settings();

  for (const std::string& path : {pty.slave_path(), symlink.path()}) {
    SCOPED_TRACE(path);
    SerialPort second;
    const Result opened = second.open(path);
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.reason, "Device or resource busy");
    EXPECT_FALSE(second.is_open());
    second.configure();  // on a port that is not open: changes nothing
  }
  int queued = 0;
  ASSERT_EQ(ioctl(pty.slave_fd(), FIONREAD, &queued), 0);
  EXPECT_EQ(queued, 4) << "a refused opener flushed the holder's input";
  EXPECT_EQ(pty.line_settings().c_lflag, holders_settings.c_lflag);

  holder.close();
  if (other_fd >= 0) {
    ioctl(other_fd, TIOCNXCL);  // the flag would outlive the descriptor: the test keeps the slave
    ::close(other_fd);
  }
  for (const std::string& path : {pty.slave_path(), symlink.path()}) {
    SCOPED_TRACE(path);
    SerialPort second;
    const Result opened = second.open(path);
    EXPECT_TRUE(opened.ok) << opened.reason;
  }
}

INSTANTIATE_TEST_SUITE_P(Holders, ExclusiveOpen,
                         ::testing::Values(Holder::PortByDevice, Holder::PortBySymlink,
                                           Holder::OtherExclusive, Holder::OtherFlock),
                         holder_name);

// Runs the probe program (serial_port_probe.cpp) on `device`, through the build's emulator
// when it has one (qemu-user in the arm64 build); its exit code (0 opened, 1 refused), or -1.
int probe_open(const std::string& device) {
  std::vector<std::string> words;
  std::istringstream emulator(KALVOR_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
  words.push_back(KALVOR_PORT_PROBE);
  words.push_back(device);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SerialPort, AnotherProcessCannotOpenAHeldPort) {
  PtyPair pty;
  DeviceSymlink symlink(pty.slave_path());
  SerialPort port;
  ASSERT_TRUE(port.open(pty.slave_path()).ok);
  port.configure();
  EXPECT_EQ(probe_open(pty.slave_path()), 1);
  EXPECT_EQ(probe_open(symlink.path()), 1);

  port.close();
  EXPECT_EQ(probe_open(pty.slave_path()), 0);
  EXPECT_EQ(probe_open(symlink.path()), 0);
}

}  // namespace
}  // namespace kalvor
