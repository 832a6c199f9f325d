// The reader's wait on Windows: the port's read event and a manual-reset event that
// interrupt() signals until reset().
#include <windows.h>

#include "platform/serial_reader.h"

namespace kalvor {

struct SerialReader::Waiter::Impl {
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // null if it could not be made
};

SerialReader::Waiter::Waiter() : impl_(std::make_unique<Impl>()) {}

SerialReader::Waiter::~Waiter() {
  if (impl_->stop != nullptr) CloseHandle(impl_->stop);
}

bool SerialReader::Waiter::wait(WaitHandle handle) {
  if (impl_->stop == nullptr || handle == kNoWaitHandle) return false;
  const HANDLE watched[2] = {impl_->stop, reinterpret_cast<HANDLE>(handle)};
  // The stop event first: once it is signalled, nothing else counts.
  return WaitForMultipleObjects(2, watched, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
}

void SerialReader::Waiter::reset() {
  if (impl_->stop != nullptr) ResetEvent(impl_->stop);
}

void SerialReader::Waiter::interrupt() {
  if (impl_->stop != nullptr) SetEvent(impl_->stop);
}

}  // namespace kalvor
