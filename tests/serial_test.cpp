// The serial link on real pseudo-terminals (line settings, raw bytes, exclusive opens,
// hang-up), and the port names that lead to its devices.
#include "platform/serial_link.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/port_names.h"
#include "pty_fixture.h"

namespace kalvor {
namespace {

using namespace std::chrono_literals;
using testing::cpu_time;
using testing::PtyPair;

constexpr int kHangBoundMs = 5000;  // only catches hangs; the real wait is far shorter

TEST(PortNames, DefaultDevices) {
  const struct {
    const char* name;
    const char* device;
  } cases[] = {
      {"COM1", "/dev/ttyS0"},    {"COM32", "/dev/ttyS31"},    {"COM33", "/dev/ttyUSB0"},
      {"COM64", "/dev/ttyUSB31"}, {"COM65", "/dev/ttyACM0"},   {"COM96", "/dev/ttyACM31"},
      {"com3", "/dev/ttyS2"},    {"Com40", "/dev/ttyUSB7"},   {"COM97", ""},
      {"COM256", ""},            {"COM257", ""},              {"COM0", ""},
      {"COM01", ""},             {"COM", ""},                 {"", ""},
      {" COM1", ""},             {"COM1 ", ""},               {"COM+1", ""},
      {"COM-1", ""},             {"COMX", ""},                {"LPT1", ""},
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
  for (int n = 1; n <= kHighestPortNumber; ++n) EXPECT_EQ(port_number("COM" + std::to_string(n)), n);
  EXPECT_EQ(port_number("COM257"), 0);
}

TEST(PortNames, OverridesReplaceTheDefault) {
  PortMap ports;
  EXPECT_TRUE(ports.set_override("COM3", "/dev/serial/by-id/usb-gps"));
  EXPECT_TRUE(ports.set_override("com200", "/dev/ttyAMA0"));  // keys are matched without case
  EXPECT_TRUE(ports.set_override("COM1", ""));                 // maps COM1 to nothing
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

// A symlink to a device, in a folder of its own, as udev makes them under /dev/serial/by-id.
class DeviceSymlink {
 public:
  explicit DeviceSymlink(const std::string& target)
      : folder_(std::filesystem::temp_directory_path() /
                ("kalvor-serial-test-" + std::to_string(getpid()))) {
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

// An open, configured link on a fresh pty.
struct OpenLink {
  OpenLink() {
    const LinkResult opened = link.open(pty.slave_path());
    EXPECT_TRUE(opened.ok) << opened.reason;
    link.configure();
  }
  PtyPair pty;
  SerialLink link;
};

TEST(SerialLink, ConfigureSetsTheReceiversLineSettings) {
  PtyPair pty;
  // Start from settings unlike the receiver's, so that each one below is the link's doing.
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave_fd(), &before), 0);
  cfsetispeed(&before, B9600);
  cfsetospeed(&before, B4800);
  before.c_cflag = (before.c_cflag & ~CRTSCTS) | CSTOPB;
  before.c_lflag |= ICANON | ECHO | ISIG;
  before.c_oflag |= OPOST;
  before.c_iflag |= IXON | IXOFF;
  ASSERT_EQ(tcsetattr(pty.slave_fd(), TCSANOW, &before), 0);

  SerialLink link;
  ASSERT_TRUE(link.open(pty.slave_path()).ok);
  link.configure();  // DTR is refused by the pty: no failure, the link stays open
  EXPECT_TRUE(link.is_open());

  const termios t = pty.line_settings();
  EXPECT_EQ(cfgetispeed(&t), speed_t{B38400});
  EXPECT_EQ(cfgetospeed(&t), speed_t{B38400});
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u) << "RTS/CTS flow control";
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u) << "one stop bit";
  EXPECT_NE(t.c_cflag & CREAD, 0u) << "receiver on";
  EXPECT_EQ(t.c_lflag & ICANON, 0u);
  EXPECT_EQ(t.c_lflag & ECHO, 0u);
  EXPECT_EQ(t.c_lflag & ISIG, 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_iflag & IXON, 0u);
  EXPECT_EQ(t.c_iflag & IXOFF, 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IGNCR | INLCR | ISTRIP), 0u) << "no byte translated";
  // 8 data bits and no parity cannot be checked here: the kernel's pty driver forces CS8 and
  // clears PARENB on every change, whatever the link asks for.
}

TEST(SerialLink, BytesArriveUnchangedAndInOrder) {
  OpenLink open;
  QByteArray got;
  QObject::connect(&open.link, &SerialLink::received, [&](const QByteArray& bytes) { got += bytes; });

  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  // CR, LF and NUL runs; every byte value (XON/XOFF, ^C, ^Z, ^D, 0x80-0xFF among them).
  const std::vector<std::string> pieces = {std::string("$GPZDA,1\r\n\0\0\r\r\n\n", 15), every_byte,
                                           std::string("\x80\xff\x00\x11\x13\x03\x1a\x04", 8)};
  std::string sent;
  for (const std::string& piece : pieces) {
    open.pty.send(piece);
    sent += piece;
    const auto all_sent_arrived = [&] { return got.size() >= static_cast<qsizetype>(sent.size()); };
    ASSERT_TRUE(QTest::qWaitFor(all_sent_arrived, kHangBoundMs));
  }
  QTest::qWait(50);  // nothing more may come
  EXPECT_EQ(got.toStdString(), sent);
}

TEST(SerialLink, BytesQueuedBeforeTheOpenAreDropped) {
  PtyPair pty;
  pty.send("$GPZDA,stale\r\n");  // queued under the pty's cooked settings (CR turned into LF)
  QTest::qWait(20);
  SerialLink link;
  ASSERT_TRUE(link.open(pty.slave_path()).ok);
  link.configure();
  QByteArray got;
  QObject::connect(&link, &SerialLink::received, [&](const QByteArray& bytes) { got += bytes; });
  pty.send("$GPGGA\r\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return got.endsWith('\n'); }, kHangBoundMs));
  EXPECT_EQ(got.toStdString(), "$GPGGA\r\n");
}

TEST(SerialLink, WaitingForBytesCostsNoCpu) {
  OpenLink open;
  const auto before = cpu_time();
  QTest::qWait(1000);
  EXPECT_LT(cpu_time() - before, 100ms) << "the link must wait for readyRead, not poll";
}

TEST(SerialLink, HangUpClosesThePortAtOnce) {
  OpenLink open;
  QByteArray got;
  int failures = 0;
  QElapsedTimer since_hang_up;
  qint64 report_after_ns = 0;
  QObject::connect(&open.link, &SerialLink::received, [&](const QByteArray& bytes) { got += bytes; });
  QObject::connect(&open.link, &SerialLink::read_failed, [&](const QString&) {
    ++failures;
    report_after_ns = since_hang_up.nsecsElapsed();
    EXPECT_FALSE(open.link.is_open()) << "closed before it is reported";
  });
  open.pty.send("$GPGGA,1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return got.size() == 8; }, kHangBoundMs));

  QSignalSpy reported(&open.link, &SerialLink::read_failed);
  since_hang_up.start();
  open.pty.close_master();
  ASSERT_TRUE(failures > 0 || reported.wait(kHangBoundMs));
  RecordProperty("hang_up_to_report_us", static_cast<int>(report_after_ns / 1000));
  EXPECT_FALSE(open.link.is_open());
  EXPECT_EQ(open.link.device(), "");

  const auto before = cpu_time();
  QTest::qWait(1000);
  EXPECT_LT(cpu_time() - before, 100ms) << "a dead descriptor left open spins at full speed";
  EXPECT_EQ(failures, 1);
}

TEST(SerialLink, OpenFailsWithTheSystemsReason) {
  const struct {
    const char* device;
    const char* reason;
  } cases[] = {
      {"", "No such file or directory"},
      {"/dev/kalvor-no-such-tty", "No such file or directory"},
      {"/dev/null", ""},  // opens, but is no terminal; Qt's own text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    SerialLink link;
    const LinkResult opened = link.open(c.device);
    EXPECT_FALSE(opened.ok);
    EXPECT_FALSE(opened.reason.empty());
    if (*c.reason != '\0') {
      EXPECT_EQ(opened.reason, c.reason);
    }
    EXPECT_FALSE(link.is_open());
  }
}

// Who else holds the device while this program tries to open it.
enum class Holder { LinkByDevice, LinkBySymlink, OtherQSerialPort, OtherFlock };

std::string holder_name(const ::testing::TestParamInfo<Holder>& info) {
  constexpr const char* kNames[] = {"LinkByDevice", "LinkBySymlink", "OtherQSerialPort", "OtherFlock"};
  return kNames[static_cast<int>(info.param)];
}

class ExclusiveOpen : public ::testing::TestWithParam<Holder> {};

TEST_P(ExclusiveOpen, SecondOpenerFailsUntilTheFirstLetsGo) {
  PtyPair pty;
  DeviceSymlink symlink(pty.slave_path());
  SerialLink link;
  QSerialPort other_port;
  int other_fd = -1;

  switch (GetParam()) {
    case Holder::LinkByDevice:
      ASSERT_TRUE(link.open(pty.slave_path()).ok);
      break;
    case Holder::LinkBySymlink:
      ASSERT_TRUE(link.open(symlink.path()).ok);
      EXPECT_EQ(link.device(), pty.slave_path()) << "opened by the canonical path";
      break;
    case Holder::OtherQSerialPort:  // another Qt program: lock file, no flock
      other_port.setPortName(QString::fromStdString(pty.slave_path()));
      ASSERT_TRUE(other_port.open(QIODevice::ReadOnly));
      break;
    case Holder::OtherFlock:  // another program that locks with flock only
      other_fd = ::open(pty.slave_path().c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(other_fd, 0);
      ASSERT_EQ(flock(other_fd, LOCK_EX | LOCK_NB), 0);
      break;
  }

  for (const std::string& path : {pty.slave_path(), symlink.path()}) {
    SCOPED_TRACE(path);
    SerialLink second;
    const LinkResult opened = second.open(path);
    EXPECT_FALSE(opened.ok);
    EXPECT_FALSE(opened.reason.empty());
    EXPECT_FALSE(second.is_open());
  }

  link.close();
  other_port.close();
  if (other_fd >= 0) ::close(other_fd);
  for (const std::string& path : {pty.slave_path(), symlink.path()}) {
    SCOPED_TRACE(path);
    SerialLink second;
    const LinkResult opened = second.open(path);
    EXPECT_TRUE(opened.ok) << opened.reason;
  }
}

INSTANTIATE_TEST_SUITE_P(Holders, ExclusiveOpen,
                         ::testing::Values(Holder::LinkByDevice, Holder::LinkBySymlink,
                                           Holder::OtherQSerialPort, Holder::OtherFlock),
                         holder_name);

// Runs the probe program on `device`; its exit code (0 opened, 1 refused), or -1.
int probe_open(const std::string& device) {
  const char* const argv[] = {KALVOR_OPEN_PROBE, device.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, KALVOR_OPEN_PROBE, nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SerialLink, AnotherProcessCannotOpenAHeldPort) {
  PtyPair pty;
  DeviceSymlink symlink(pty.slave_path());
  SerialLink link;
  ASSERT_TRUE(link.open(pty.slave_path()).ok);
  link.configure();
  EXPECT_EQ(probe_open(pty.slave_path()), 1);
  EXPECT_EQ(probe_open(symlink.path()), 1);

  link.close();
  EXPECT_EQ(probe_open(pty.slave_path()), 0);
  EXPECT_EQ(probe_open(symlink.path()), 0);
}

}  // namespace
}  // namespace kalvor
