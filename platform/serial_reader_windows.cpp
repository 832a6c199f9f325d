// The reader's thread on Windows: it waits on the port's read event and on a manual-reset
// stop event. start() wakes it through a condition variable; stop() signals the stop event
// and waits until the thread has let go of the port (a handle must not be closed while a wait
// on it is pending).
#include <windows.h>

#include <array>
#include <condition_variable>

#include "platform/serial_reader.h"

namespace kalvor {

struct SerialReader::Os {
  Os() = default;
  ~Os() {
    if (stop_event != nullptr) CloseHandle(stop_event);
  }
  Os(const Os&) = delete;
  Os& operator=(const Os&) = delete;

  // True when `handle` is ready; false once the stop event is signalled.
  bool wait(WaitHandle handle) const {
    if (stop_event == nullptr || handle == kNoWaitHandle) return false;
    const HANDLE watched[2] = {stop_event, reinterpret_cast<HANDLE>(handle)};
    // The stop event first: once it is signalled, nothing else counts.
    return WaitForMultipleObjects(2, watched, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
  }

  HANDLE stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // null if not made
  std::condition_variable changed;  // the port, busy or quit changed
  bool busy = false;                // the thread reads the port (or is about to)
  bool quit = false;                // the destructor runs: the thread ends
};

SerialReader::SerialReader(std::function<void()> wake, std::function<Moment()> now)
    : wake_(std::move(wake)),
      now_(std::move(now)),
      os_(std::make_unique<Os>()),
      thread_([this] { run(); }) {}

SerialReader::~SerialReader() {
  stop();
  {
    const std::lock_guard lock(mutex_);
    os_->quit = true;
  }
  os_->changed.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SerialReader::start(SerialPort& port) {
  {
    const std::lock_guard lock(mutex_);
    if (port_ != nullptr) return;
    clear_queue();
    port_ = &port;
    os_->busy = true;
  }
  os_->changed.notify_all();
}

void SerialReader::stop() {
  std::unique_lock lock(mutex_);
  if (port_ == nullptr) return;
  if (os_->busy) {
    if (os_->stop_event != nullptr) SetEvent(os_->stop_event);
    os_->changed.wait(lock, [this] { return !os_->busy; });
    if (os_->stop_event != nullptr) ResetEvent(os_->stop_event);  // nobody waits now
  }
  port_ = nullptr;
  clear_queue();
}

void SerialReader::run() {
  std::array<char, 4096> buffer;
  std::unique_lock lock(mutex_);
  for (;;) {
    os_->changed.wait(lock, [this] { return os_->quit || os_->busy; });
    if (os_->quit) return;
    SerialPort& port = *port_;
    lock.unlock();
    while (os_->wait(port.wait_handle())) {
      const ReadOutcome outcome = port.read(buffer.data(), buffer.size());
      const Moment at = now_();  // as the read returned, before anything else
      bool wake = false;
      {
        const std::lock_guard queued(mutex_);
        if (outcome.kind == ReadOutcome::Kind::Bytes) {
          wake = queue(std::string_view(buffer.data(), outcome.count), at);
        } else if (outcome.kind == ReadOutcome::Kind::Failed) {
          wake = queue_failure(outcome.reason);
        }
      }
      if (wake) wake_();
      // Reported once; a failed port is not waited on again (its handle may stay ready).
      if (outcome.kind == ReadOutcome::Kind::Failed) break;
    }
    lock.lock();
    os_->busy = false;  // port_ stays until stop(): a failed port is still the one started
    os_->changed.notify_all();
  }
}

}  // namespace kalvor
