#pragma once
// A pseudo-terminal for the serial tests: the program opens the slave side by
// its path, as it would a receiver's device; the test plays the receiver on
// the master side. The pair also reads back the slave's line settings (on
// Linux tcgetattr on the master reports the slave's termios).
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

namespace kalvor::testing {

class PtyPair {
 public:
  PtyPair() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
      return;
    }
    // Children started by a test must not keep the master alive (a hang-up needs its last close).
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    // The reader runs on this very thread: a full buffer must not block the writer.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    slave_path_ = name;
  }
  ~PtyPair() {
    close_master();
    if (slave_ >= 0) ::close(slave_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // The device path the program opens (/dev/pts/N).
  const std::string& slave_path() const { return slave_path_; }
  // A descriptor of the slave kept by the test, e.g. to set line settings before the program opens it.
  int slave_fd() const { return slave_; }

  // Sends bytes as the receiver would; all of them or the test fails. While the line is full
  // the event loop runs, so that a reader on this thread can drain it.
  void send(std::string_view bytes) {
    QElapsedTimer waiting;
    waiting.start();
    while (!bytes.empty()) {
      const ssize_t written = ::write(master_, bytes.data(), bytes.size());
      if (written > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(written));
      } else if (written < 0 && errno == EAGAIN && waiting.elapsed() < 5000) {
        QTest::qWait(1);
      } else {
        ADD_FAILURE() << "write to the pty master failed or nobody reads the line";
        return;
      }
    }
  }

  // The far side goes away: the slave is hung up, as when a USB receiver is unplugged.
  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // The slave's line settings as the program left them.
  termios line_settings() const {
    termios settings{};
    EXPECT_EQ(tcgetattr(master_, &settings), 0);
    return settings;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

// CPU time (user + system) this process has used so far.
inline std::chrono::microseconds cpu_time() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  using std::chrono::microseconds;
  using std::chrono::seconds;
  return seconds{usage.ru_utime.tv_sec + usage.ru_stime.tv_sec} +
         microseconds{usage.ru_utime.tv_usec + usage.ru_stime.tv_usec};
}

// "$" + body + "*hh" + CR LF, with the checksum the receiver would compute.
inline std::string nmea(std::string_view body) {
  unsigned sum = 0;
  for (const char c : body) sum ^= static_cast<unsigned char>(c);
  static constexpr char kHex[] = "0123456789ABCDEF";
  return "$" + std::string(body) + "*" + kHex[sum >> 4] + kHex[sum & 15] + "\r\n";
}

}  // namespace kalvor::testing
