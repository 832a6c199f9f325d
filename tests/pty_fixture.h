#pragma once
// A pseudo-terminal for the serial tests, without any toolkit: the program opens the slave
// side by its path, as it would a receiver's device; the test plays the receiver on the master
// side. The pair also reads back the slave's line settings (on Linux tcgetattr on the master
// reports the slave's termios). Plus the CPU time this process has used (and, from
// nmea_text.h, NMEA sentences with their checksums).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "nmea_text.h"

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
    // The reader may run on the test's own thread: a full line must not block the writer.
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
  // A descriptor of the slave kept by the test (to set line settings before the program opens
  // it); it also keeps the slave alive, as another user of the device would.
  int slave_fd() const { return slave_; }

  // What send() does while the line is full: by default it sleeps a millisecond; a test whose
  // reader runs on the test's own thread lets that reader drain the line instead (with Qt:
  // [] { QTest::qWait(1); }).
  void while_full(std::function<void()> wait) { wait_ = std::move(wait); }

  // Sends bytes as the receiver would; all of them or the test fails.
  void send(std::string_view bytes) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!bytes.empty()) {
      const ssize_t written = ::write(master_, bytes.data(), bytes.size());
      if (written > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(written));
      } else if (written < 0 && errno == EAGAIN && std::chrono::steady_clock::now() < give_up) {
        wait_();
      } else {
        ADD_FAILURE() << "write to the pty master failed or nobody reads the line";
        return;
      }
    }
  }

  // Waits until the slave holds a complete line under the test's own (cooked) settings.
  void wait_for_a_line_at_the_slave() const {
    pollfd line{slave_, POLLIN, 0};
    ASSERT_EQ(poll(&line, 1, 5000), 1) << "the bytes never reached the slave";
  }

  // The far side goes away: the slave is hung up, as when a USB receiver is unplugged.
  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // The slave's line settings as they are now.
  termios line_settings() const {
    termios settings{};
    EXPECT_EQ(tcgetattr(master_, &settings), 0);
    return settings;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  std::function<void()> wait_ = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
};

// CPU time (user + system) this process has used so far.
inline std::chrono::nanoseconds cpu_time() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds{now.tv_sec} + std::chrono::nanoseconds{now.tv_nsec};
}

}  // namespace kalvor::testing
