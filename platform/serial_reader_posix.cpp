// The reader's thread on POSIX: it sleeps in epoll_wait() on one set for the reader's life,
// which holds an eventfd (the destructor's) and, from start() to stop(), the port's
// descriptor. start() and stop() only change the set, so neither wakes the thread: it wakes
// when a line has come (or the port failed), reads it with the lock held, and sleeps again;
// while a Soon line is held, the wait ends at its deadline.
// Reading under the lock is what keeps stop() from returning while the port is read; a wake
// still being delivered when stop() runs is waited for.
// Pulses (start's PulseWatch) are watched by waiters of their own (pulse_wait_linux.h): one
// for the port's modem lines, one for a PPS device, each a thread made at the first start()
// that asks for it and kept, idle, for the reader's life. stop() ends their watches first.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>

#include "platform/pulse_wait_linux.h"
#include "platform/serial_reader.h"

namespace kalvor {

namespace {
constexpr std::uint64_t kEndEvent = 0;  // the eventfd's tag in the set; ports count from 1
}  // namespace

struct SerialReader::Os {
  Os() {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kEndEvent;
    if (set < 0 || end < 0 || epoll_ctl(set, EPOLL_CTL_ADD, end, &event) != 0) {
      broken = errno != 0 ? errno : EIO;
    }
  }
  ~Os() {
    if (set >= 0) ::close(set);
    if (end >= 0) ::close(end);
  }
  Os(const Os&) = delete;
  Os& operator=(const Os&) = delete;

  // Takes the watched port out of the set; its events from before become stale.
  void unwatch() {
    if (watched >= 0) epoll_ctl(set, EPOLL_CTL_DEL, watched, nullptr);
    watched = -1;
    ++tag;
  }

  int set = epoll_create1(EPOLL_CLOEXEC);            // -1 if it could not be made
  int end = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // readable once the destructor runs
  int watched = -1;                                  // the port's descriptor while it is in the set
  std::uint64_t tag = 1;            // the watched port's tag; an event with another tag is stale
  int broken = 0;                   // why the set could not be made (errno), or 0
  bool quit = false;                // the destructor runs: the thread ends
  // The pulse waiters, each with the kernel's calls of its own; made when first asked for.
  std::unique_ptr<PulseSystem> lines_system, device_system;
  std::unique_ptr<PulseWaiter> lines, device;
  std::atomic<bool> waking{false};  // the thread is in wake_ (stop() waits until it is out)
};

std::unique_ptr<SerialReader::Os, SerialReader::OsDeleter> SerialReader::make_os() {
  return std::unique_ptr<Os, OsDeleter>(new Os);
}

void SerialReader::OsDeleter::operator()(Os* os) const { delete os; }

void SerialReader::end_thread() {
  os_->lines.reset();  // idle since stop(): their threads end
  os_->device.reset();
  {
    const std::lock_guard lock(mutex_);
    os_->quit = true;
  }
  const std::uint64_t one = 1;
  if (os_->end >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(os_->end, &one, sizeof one);
  }
}

void SerialReader::start(SerialPort& port, LineRule rule, PulseWatch watch) {
  bool wake = false;
  const WaitHandle handle = port.wait_handle();
  {
    const std::lock_guard lock(mutex_);
    if (port_ != nullptr) return;
    clear_queue();
    port_ = &port;
    rule_ = std::move(rule);
    watch_ = watch;
    open_line_.clear();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = ++os_->tag;
    if (os_->broken != 0) {
      wake = queue_failure(std::generic_category().message(os_->broken));
    } else if (handle != kNoWaitHandle) {
      if (epoll_ctl(os_->set, EPOLL_CTL_ADD, static_cast<int>(handle), &event) == 0) {
        os_->watched = static_cast<int>(handle);
      } else {
        wake = queue_failure(std::generic_category().message(errno));
      }
    }
  }
  if (wake) wake_();
  if (handle == kNoWaitHandle) return;  // a closed port has neither lines nor pulses
  const auto waiter = [this](std::unique_ptr<PulseWaiter>& made,
                             std::unique_ptr<PulseSystem>& system) -> PulseWaiter& {
    if (!made) {
      system = make_kernel_pulse_system();
      made = std::make_unique<PulseWaiter>(
          *system, [this](const LineEdge& edge) { queue_edge(edge); },
          [this](std::string note) { queue_note(std::move(note)); });
    }
    return *made;
  };
  if (watch.lines) waiter(os_->lines, os_->lines_system).watch_lines(static_cast<int>(handle));
  if (!watch.device.empty()) {
    waiter(os_->device, os_->device_system).watch_device(std::move(watch.device));
  }
}

void SerialReader::stop() {
  // The pulse waiters first: their edges and notes take the lock.
  if (os_->lines) os_->lines->stop();
  if (os_->device) os_->device->stop();
  std::unique_lock lock(mutex_);
  if (port_ == nullptr) return;
  os_->unwatch();
  port_ = nullptr;
  clear_queue();
  lock.unlock();
  os_->waking.wait(true);  // a wake set out before the lock was taken has returned
}

void SerialReader::run() {
  if (os_->broken != 0) return;  // nothing to wait on: start() reports it
  std::array<char, 4096> buffer;
  int timeout_ms = -1;  // until a Soon line's deadline, while one is held
  std::unique_lock lock(mutex_, std::defer_lock);
  for (;;) {
    epoll_event event{};
    const int ready = epoll_wait(os_->set, &event, 1, timeout_ms);
    const int failure = errno;
    lock.lock();
    if (os_->quit || (ready < 0 && failure != EINTR)) return;
    bool wake = soon_due(std::chrono::steady_clock::now());
    if (ready > 0 && event.data.u64 == os_->tag && port_ != nullptr) {  // not stopped since
      const ResultOf<std::size_t> outcome = port_->read(buffer.data(), buffer.size());
      const Moment at = now_();  // as the read returned, before anything else
      if (outcome.ok && outcome.value > 0) {
        wake = queue(std::string_view(buffer.data(), outcome.value), at) || wake;
      } else if (!outcome.ok) {
        // Reported once; a failed port is not waited on again (it may stay ready).
        os_->unwatch();
        wake = queue_failure(outcome.reason) || wake;
      }
    }
    // Only this thread sets a deadline; the owner may clear it (which costs one early wake).
    const std::optional<std::chrono::milliseconds> left = soon_left();
    timeout_ms = left ? static_cast<int>(left->count()) : -1;
    if (wake) os_->waking = true;
    lock.unlock();  // before the wake, so that the owner's take() finds it free
    if (!wake) continue;
    wake_();
    os_->waking = false;
    os_->waking.notify_all();
  }
}

}  // namespace kalvor
