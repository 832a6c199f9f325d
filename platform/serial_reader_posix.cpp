// The reader's wait on POSIX: poll() on the port's descriptor and on an eventfd that
// interrupt() makes readable until reset() reads it.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/serial_reader.h"

namespace kalvor {

struct SerialReader::Waiter::Impl {
  int stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // -1 if it could not be made
};

SerialReader::Waiter::Waiter() : impl_(std::make_unique<Impl>()) {}

SerialReader::Waiter::~Waiter() {
  if (impl_->stop >= 0) ::close(impl_->stop);
}

bool SerialReader::Waiter::wait(WaitHandle handle) {
  if (impl_->stop < 0 || handle == kNoWaitHandle) return false;
  pollfd watched[2] = {{static_cast<int>(handle), POLLIN, 0}, {impl_->stop, POLLIN, 0}};
  for (;;) {
    const int ready = poll(watched, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || watched[1].revents != 0) return false;
    // Readable, hung up or failed: the read tells which.
    return watched[0].revents != 0;
  }
}

void SerialReader::Waiter::reset() {
  if (impl_->stop < 0) return;
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t got = ::read(impl_->stop, &count, sizeof count);  // back to 0
}

void SerialReader::Waiter::interrupt() {
  if (impl_->stop < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(impl_->stop, &one, sizeof one);
}

}  // namespace kalvor
