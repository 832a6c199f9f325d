// The serial port on termios; see serial_port.h for what it promises.
//
// One descriptor per open port, non-blocking, read-only, not the controlling terminal and not
// inherited by programs this one starts. Exclusive by three means: flock(LOCK_EX) on the
// canonical path's descriptor (binds every opener that locks, root and this process included),
// TIOCEXCL (binds every other opener but root), and a look at the terminal's exclusive flag
// before taking it (so that root, too, keeps off a port another program holds by TIOCEXCL).
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <system_error>

namespace kalvor {
namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

// The termios speed for `baud` bit/s; the receiver's rate for any rate not listed.
speed_t speed_for(int baud) {
  switch (baud) {
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return B38400;
  }
}

ResultOf<std::size_t> nothing() { return ResultOf<std::size_t>::success(0); }

}  // namespace

struct SerialPort::Impl {
  int fd = -1;              // the open device; -1 when closed
  std::string device;       // its canonical path; "" when closed
  termios found{};          // its line settings as found at the open, given back at close
  bool configured = false;  // configure() has changed the line settings
  bool failed = false;      // a failed read has been reported; reads give nothing from then on

  // Reports the failure once; the descriptor stays open until the owner closes the port.
  ResultOf<std::size_t> fail(std::string reason) {
    failed = true;
    return ResultOf<std::size_t>::failure(std::move(reason));
  }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() { close(); }

Result SerialPort::open(const std::string& device) {
  if (is_open()) return Result::failure(errno_text(EBUSY));
  if (device.empty()) return Result::failure(errno_text(ENOENT));
  const int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Result::failure(errno_text(errno));  // EBUSY: held by TIOCEXCL
  const auto give_up = [fd](int error) {
    ::close(fd);  // also releases the flock if it was taken
    return Result::failure(errno_text(error));
  };
  // A symlink (/dev/serial/by-id/...) and its device meet at one lock, the device's own; its
  // path is what device() reports: the one the descriptor opened, as /proc tells it (one
  // look-up, not one per part of the name), else as realpath() finds it.
  char path[PATH_MAX];
  const std::string opened = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(opened.c_str(), path, sizeof path - 1);
  if (length > 0 && length < static_cast<ssize_t>(sizeof path - 1) && path[0] == '/') {  // whole
    path[length] = '\0';
  } else if (realpath(device.c_str(), path) == nullptr) {
    return give_up(errno);
  }
  termios found{};
  if (tcgetattr(fd, &found) != 0) return give_up(errno);  // ENOTTY: no terminal
  // Until the lock is ours nothing is changed on the device: a refused opener leaves the
  // holder's settings and queued bytes alone.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return give_up(errno == EWOULDBLOCK ? EBUSY : errno);
#ifdef TIOCGEXCL
  int exclusive = 0;
  if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) return give_up(EBUSY);
#endif
  ioctl(fd, TIOCEXCL);
  // What the device queued before went through the last user's settings (a cooked terminal
  // turns CR into LF); the cycle starts from an empty receive queue.
  tcflush(fd, TCIFLUSH);

  Impl& p = *impl_;
  p.fd = fd;
  p.device = path;
  p.found = found;
  p.configured = false;
  p.failed = false;
  return Result::success();
}

void SerialPort::configure(int baud) {
  Impl& p = *impl_;
  if (p.fd < 0) return;
  termios t = p.found;
  // No byte translated, dropped or added (a NUL and a break come through as 0x00), no parity
  // check, no software flow control, no echo, no signal characters.
  t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL |
                 IUCLC | IXON | IXANY | IXOFF | IMAXBEL | IUTF8);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ISIG | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | IEXTEN);
  // 8N1, receiver on, modem status lines ignored (no hang-up on a lost carrier), RTS/CTS.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  t.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
  // Line at a time: the descriptor polls readable, and a read returns, once a whole line is
  // there, one line per read, so the reader wakes once per sentence instead of once per
  // driver chunk, and each line is stamped as its own line feed arrives. With every special
  // character disabled the line feed is the only one the line discipline acts on: erase,
  // kill, end of file and NUL pass through as bytes. A line longer than the line discipline's
  // 4095 bytes loses its excess (no sentence is that long). A read never waits (the
  // descriptor is non-blocking).
  for (cc_t& c : t.c_cc) c = _POSIX_VDISABLE;
  t.c_lflag |= ICANON;
  const speed_t speed = speed_for(baud);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  // Refusals are let pass: tcsetattr fails only when the device takes none of the settings.
  // What is queued came at the speed before (a speed search configures again at each step):
  // TCSAFLUSH drops the line discipline's queue, tcflush also what the driver still holds.
  tcsetattr(p.fd, TCSAFLUSH, &t);
  tcflush(p.fd, TCIFLUSH);
  p.configured = true;
  // A pseudo-terminal has no modem lines and refuses (ENOTTY); the line works all the same.
  const int dtr = TIOCM_DTR;
  ioctl(p.fd, TIOCMBIS, &dtr);
}

void SerialPort::close() {
  Impl& p = *impl_;
  if (p.fd < 0) return;
  // A console or /dev/tty must not stay raw at the receiver's rate. A hung-up device refuses
  // all three calls; nothing is left to give back then.
  if (p.configured) tcsetattr(p.fd, TCSANOW, &p.found);
  ioctl(p.fd, TIOCNXCL);  // the flag outlives this descriptor while others hold the device
  flock(p.fd, LOCK_UN);   // also for a child forked meanwhile that shares the descriptor
  ::close(p.fd);
  p.fd = -1;
  p.device.clear();
  p.configured = false;
  p.failed = false;
}

bool SerialPort::is_open() const { return impl_->fd >= 0; }

WaitHandle SerialPort::wait_handle() const {
  return impl_->fd >= 0 ? WaitHandle{impl_->fd} : kNoWaitHandle;
}

WaitHandle SerialPort::device_handle() const { return wait_handle(); }

ResultOf<std::size_t> SerialPort::read(char* buffer, std::size_t size) {
  Impl& p = *impl_;
  // A read of 0 bytes would return 0, which is how the end of file looks.
  if (p.fd < 0 || p.failed || size == 0) return nothing();
  for (;;) {
    const ssize_t got = ::read(p.fd, buffer, size);
    if (got > 0) return ResultOf<std::size_t>::success(static_cast<std::size_t>(got));
    if (got == 0) return p.fail("end of file");  // a hung-up terminal reads as end of file
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return p.fail(errno_text(errno));  // EIO
    // Nothing there. A hang-up without an end of file would keep the descriptor polling
    // readable for good; this is the only chance to report it.
    pollfd state{p.fd, POLLIN, 0};
    if (poll(&state, 1, 0) > 0) {
      if (state.revents & POLLHUP) return p.fail("hang-up");
      if (state.revents & (POLLERR | POLLNVAL)) return p.fail(errno_text(EIO));
    }
    return nothing();
  }
}

const std::string& SerialPort::device() const { return impl_->device; }

}  // namespace kalvor
