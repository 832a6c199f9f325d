// The serial link on QSerialPort; see serial_link.h for what it promises.
#include "platform/serial_link.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace kalvor {
namespace {

constexpr qint32 kBaudRate = 38400;  // bit/s, both directions

std::string errno_text(int error) { return std::generic_category().message(error); }

// The path with every symlink resolved, or "" (errno set) when it does not exist.
std::string canonical_path(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                             &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

SerialLink::SerialLink(QObject* parent) : QObject(parent), port_(this) {
  connect(&port_, &QSerialPort::readyRead, this, &SerialLink::on_ready_read);
  connect(&port_, &QSerialPort::errorOccurred, this, &SerialLink::on_error);
}

SerialLink::~SerialLink() { close(); }

LinkResult SerialLink::open(const std::string& device) {
  if (is_open()) return {false, errno_text(EBUSY)};
  if (device.empty()) return {false, errno_text(ENOENT)};
  const std::string path = canonical_path(device);
  if (path.empty()) return {false, errno_text(errno)};

  // The flock is taken on a descriptor of our own before QSerialPort opens the device, so a
  // second opener fails before it has touched the holder's line settings. Root ignores
  // TIOCEXCL, and QSerialPort's lock file only binds programs that use the same lock scheme.
  const int lock_fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (lock_fd < 0) return {false, errno_text(errno)};
  if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(lock_fd);
    return {false, errno_text(error)};
  }

  port_.setPortName(QString::fromLocal8Bit(path.c_str()));
  apply_line_settings();  // taken over by the open itself, so the line never runs at Qt's defaults
  if (!port_.open(QIODevice::ReadOnly)) {
    const std::string reason = port_.errorString().toStdString();
    port_.clearError();
    ::close(lock_fd);
    return {false, reason};
  }
  // What the device queued before this open went through the line settings of its last user
  // (a cooked tty turns CR into LF); the cycle starts from an empty receive queue instead.
  port_.clear(QSerialPort::Input);
  lock_fd_ = lock_fd;
  device_ = path;
  closing_on_error_ = false;
  return {};
}

void SerialLink::configure() {
  apply_line_settings();
  port_.setDataTerminalReady(true);
  // A pseudo-terminal refuses the modem-line calls (ENOTTY); the line works all the same.
  port_.clearError();
}

void SerialLink::apply_line_settings() {
  // QSerialPort puts the line in raw mode (cfmakeraw: no echo, no canonical input, no signals,
  // no output processing) with VMIN = VTIME = 0; hardware flow control also clears IXON/IXOFF.
  port_.setBaudRate(kBaudRate, QSerialPort::AllDirections);
  port_.setDataBits(QSerialPort::Data8);
  port_.setParity(QSerialPort::NoParity);
  port_.setStopBits(QSerialPort::OneStop);
  port_.setFlowControl(QSerialPort::HardwareControl);
}

void SerialLink::close() {
  closing_on_error_ = false;
  if (port_.isOpen()) port_.close();
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);  // releases the flock
    lock_fd_ = -1;
  }
  device_.clear();
}

bool SerialLink::is_open() const { return port_.isOpen(); }

void SerialLink::on_ready_read() {
  const QByteArray bytes = port_.readAll();
  if (!bytes.isEmpty()) emit received(bytes);
}

void SerialLink::on_error(QSerialPort::SerialPortError error) {
  if (!is_open() || closing_on_error_) return;
  if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError) return;
  // A hung-up descriptor stays readable, and QSerialPort reads it again and again at full
  // speed while it is open. It cannot be closed from inside its own read notification, so the
  // close comes from the event loop right after this signal returns.
  closing_on_error_ = true;
  read_error_ = port_.errorString();
  QMetaObject::invokeMethod(this, &SerialLink::close_after_read_error, Qt::QueuedConnection);
}

void SerialLink::close_after_read_error() {
  if (!closing_on_error_) return;  // closed (and maybe reopened) in the meantime
  close();
  emit read_failed(read_error_);
}

}  // namespace kalvor
