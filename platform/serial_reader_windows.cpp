// The reader's thread on Windows: it waits on the port's read event, on a manual-reset stop
// event and, when the PulseWatch asks for the lines, on the event of the port's modem-status
// wait (modem_watch_windows.h), all in one WaitForMultipleObjects, so an edge is stamped as
// soon as the thread runs, whatever the window does. start() wakes it through a condition
// variable; stop() signals the stop event and waits until the thread has let go of the port
// (a handle must not be closed while a wait on it is pending: the modem wait is cancelled and
// waited for before that).
#include <windows.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <optional>

#include "platform/modem_watch_windows.h"
#include "platform/serial_reader.h"

namespace kalvor {

struct SerialReader::Os {
  Os() = default;
  ~Os() {
    if (stop_event != nullptr) CloseHandle(stop_event);
  }
  Os(const Os&) = delete;
  Os& operator=(const Os&) = delete;

  enum class Woken { Ready, Lines, TimedOut, Stopped };
  // Until `handle` is ready, the modem lines changed (when watched), `timeout_ms` have passed
  // (INFINITE: never) or the stop event is signalled.
  Woken wait(WaitHandle handle, DWORD timeout_ms) const {
    if (stop_event == nullptr || handle == kNoWaitHandle) return Woken::Stopped;
    // The stop event first: once it is signalled, nothing else counts. The lines before the
    // read: when both are ready, the pulse's stamp is the one that must not wait.
    HANDLE watched[3] = {};
    DWORD count = 0;
    watched[count++] = stop_event;
    if (const HANDLE lines = modem.event()) watched[count++] = lines;
    watched[count++] = reinterpret_cast<HANDLE>(handle);
    const DWORD woken = WaitForMultipleObjects(count, watched, FALSE, timeout_ms);
    if (woken == WAIT_OBJECT_0 + count - 1) return Woken::Ready;
    if (count == 3 && woken == WAIT_OBJECT_0 + 1) return Woken::Lines;
    return woken == WAIT_TIMEOUT ? Woken::TimedOut : Woken::Stopped;
  }

  HANDLE stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // null if not made
  ModemWatch modem;                 // the port's modem lines, when the PulseWatch asks
  std::condition_variable changed;  // the port, busy or quit changed
  bool busy = false;                // the thread reads the port (or is about to)
  bool quit = false;                // the destructor runs: the thread ends
};

std::unique_ptr<SerialReader::Os, SerialReader::OsDeleter> SerialReader::make_os() {
  return std::unique_ptr<Os, OsDeleter>(new Os);
}

void SerialReader::OsDeleter::operator()(Os* os) const { delete os; }

void SerialReader::end_thread() {
  {
    const std::lock_guard lock(mutex_);
    os_->quit = true;
  }
  os_->changed.notify_all();
}

void SerialReader::start(SerialPort& port, LineRule rule, PulseWatch watch) {
  {
    const std::lock_guard lock(mutex_);
    if (port_ != nullptr) return;
    clear_queue();
    port_ = &port;
    rule_ = std::move(rule);
    watch_ = std::move(watch);
    open_line_.clear();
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
    // What of the PulseWatch this port gives, said once per start (with the first wake).
    const PulseWatch watch = watch_;
    lock.unlock();
    if (!watch.device.empty()) queue_note(kNoPpsDevices);
    if (watch.lines) {
      if (std::optional<std::string> note =
              os_->modem.start(reinterpret_cast<HANDLE>(port.device_handle()))) {
        queue_note(std::move(*note));
      }
      // A pulse's stamp waits for this thread to run: ahead of the threads of normal priority
      // (it sleeps but for a moment at each line and edge).
      if (os_->modem.watching()) SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    }
    lock.lock();
    for (;;) {
      // Only this thread sets a Soon line's deadline, so it is known before the wait.
      const std::optional<std::chrono::milliseconds> left = soon_left();
      const DWORD timeout_ms = left ? static_cast<DWORD>(left->count()) : INFINITE;
      lock.unlock();
      const Os::Woken woken = os_->wait(port.wait_handle(), timeout_ms);
      if (woken == Os::Woken::Stopped) {
        os_->modem.stop();  // before the owner may close the port
        lock.lock();
        break;
      }
      // A wait that timed out reads nothing.
      ResultOf<std::size_t> outcome = ResultOf<std::size_t>::success(0);
      Moment at{};
      std::optional<std::string> lines_note;
      if (woken == Os::Woken::Ready) {
        outcome = port.read(buffer.data(), buffer.size());
        at = now_();  // as the read returned, before anything else
      } else if (woken == Os::Woken::Lines) {
        at = now_();  // as the wait returned, before the lines are read
        for (const LineEdge& edge : os_->modem.collect(at, lines_note)) queue_edge(edge);
        if (lines_note) queue_note(std::move(*lines_note));
      }
      lock.lock();
      bool wake = soon_due(std::chrono::steady_clock::now());
      if (outcome.ok && outcome.value > 0) {
        wake = queue(std::string_view(buffer.data(), outcome.value), at) || wake;
      } else if (!outcome.ok) {
        wake = queue_failure(outcome.reason) || wake;
      }
      if (wake) {
        lock.unlock();
        wake_();
        lock.lock();
      }
      // Reported once; a failed port is not waited on again (its handle may stay ready).
      if (!outcome.ok) {
        lock.unlock();
        os_->modem.stop();
        lock.lock();
        break;
      }
    }
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    os_->busy = false;  // port_ stays until stop(): a failed port is still the one started
    os_->changed.notify_all();
  }
}

}  // namespace kalvor
