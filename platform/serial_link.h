#pragma once
// The receiver's serial line for one adjustment cycle, on QSerialPort.
//
// open() takes the device path that the port name maps to, resolves it to
// its canonical path (so a symlink such as /dev/serial/by-id/... and the
// device share one lock) and opens it for reading, exclusively: besides
// QSerialPort's lock file and TIOCEXCL (which root bypasses) the link holds
// flock(LOCK_EX) on the device while open, so a second opener fails whether
// it is this process, another Kalvor or root. Bytes the device queued before
// the open are discarded. configure() sets 38400 bit/s
// in and out, 8 data bits, no parity, 1 stop bit, RTS/CTS, DTR on, raw;
// a setting the device refuses (a pseudo-terminal has no modem lines) is
// not a failure. Bytes are handed on unchanged as they arrive (readyRead;
// nothing polls). When the device goes away (hang-up, USB unplugged) or a
// read fails, the link closes itself at once, before QSerialPort can spin
// on the dead descriptor, and reports read_failed(). It never writes.
#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <string>

namespace kalvor {

// Outcome of an open: ok, or the system's reason text ("No such file or directory").
struct LinkResult {
  bool ok = true;
  std::string reason;
};

class SerialLink : public QObject {
  Q_OBJECT
 public:
  explicit SerialLink(QObject* parent = nullptr);
  ~SerialLink() override;  // closes the port if it is open

  // Opens `device` exclusively for reading. Fails on "" and on a device that does not exist,
  // that another opener holds, or that is no terminal. Does nothing but fail when already open.
  LinkResult open(const std::string& device);
  // Applies the receiver's line settings and raises DTR; refused settings are let pass.
  void configure();
  // Closes the port at once and releases the lock; nothing is reported. No-op when closed.
  void close();
  bool is_open() const;
  // The canonical path of the open device; "" when closed.
  const std::string& device() const { return device_; }

 signals:
  // Bytes in the order they arrived, none altered, dropped or added (NUL and 0x80-0xFF included).
  void received(const QByteArray& bytes);
  // The device went away or a read failed; the port is closed already. `reason` is Qt's text.
  void read_failed(const QString& reason);

 private:
  void apply_line_settings();
  void on_ready_read();
  void on_error(QSerialPort::SerialPortError error);
  void close_after_read_error();

  QSerialPort port_;
  int lock_fd_ = -1;               // a second descriptor of the device that holds the flock
  bool closing_on_error_ = false;  // a read error has been seen; its close is queued
  QString read_error_;             // Qt's text of that read error
  std::string device_;
};

}  // namespace kalvor
