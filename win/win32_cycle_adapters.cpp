// The cycle controller's link and timer on the Win32 message loop; see win32_cycle_adapters.h.
#include "win/win32_cycle_adapters.h"

#include <algorithm>

#include "form/port_texts.h"
#include "platform/text_windows.h"

namespace kalvor {

Win32CycleLink::Win32CycleLink()
    : ready_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), reader_([this] { SetEvent(ready_); }) {}

Win32CycleLink::~Win32CycleLink() {
  close();
  if (ready_ != nullptr) CloseHandle(ready_);
}

Result Win32CycleLink::open(const std::string& device) {
  Result opened = port_.open(device);
  if (!opened.ok) return Result::failure(open_failure_text(device, opened.reason));
  return opened;
}

void Win32CycleLink::configure(int baud) {
  port_.configure(baud);
  if (reading_ || !port_.is_open() || ready_ == nullptr) return;
  ResetEvent(ready_);
  // Every line at once, whatever the controller's line rule: a line held back would be
  // handled in the GGA's delivery, before the clock is set, and a status text through the
  // window system is not cheap here (under Wine it doubled the time from the GGA's read to
  // the setting).
  reader_.start(port_, {}, watch_);
  reading_ = true;
  watching_ = true;
}

void Win32CycleLink::close() {
  // Possibly called from inside a delivery; the reader lets go before the port closes.
  watching_ = false;
  reader_.stop();
  reading_ = false;
  port_.close();
  ++closes_;
}

HANDLE Win32CycleLink::wait_handle() const { return watching_ ? ready_ : nullptr; }

void Win32CycleLink::on_signalled() {
  if (!watching_ || controller_ == nullptr) return;
  const unsigned long closes = closes_;
  ReaderBatch batch = reader_.take();
  if (!batch.edges.empty() || !batch.pulse_notes.empty()) {
    controller_->on_pulses(batch.edges, batch.pulse_notes);
    if (closes_ != closes) return;
  }
  for (const StampedChunk& chunk : batch.chunks) {
    controller_->on_bytes(chunk.bytes, chunk.at);
    if (closes_ != closes) return;  // the cycle ended and closed the link
  }
  if (!batch.port.ok) {
    // The port reports its failure once; stop waiting on it before anything else.
    watching_ = false;
    controller_->on_read_error(batch.port.reason);
  }
}

void Win32CycleLink::poll() {
  const HANDLE event = wait_handle();
  if (event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0) on_signalled();
}

Win32OneShotTimer::~Win32OneShotTimer() { stop(); }

void Win32OneShotTimer::attach(HWND owner, UINT_PTR id) {
  stop();
  owner_ = owner;
  id_ = id;
}

void Win32OneShotTimer::start(std::chrono::milliseconds after) {
  if (owner_ == nullptr) return;
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(after.count(), USER_TIMER_MINIMUM,
                                                             USER_TIMER_MAXIMUM);
  active_ = SetTimer(owner_, id_, static_cast<UINT>(ms), nullptr) != 0;
}

void Win32OneShotTimer::stop() {
  if (active_ && owner_ != nullptr) KillTimer(owner_, id_);
  active_ = false;
}

bool Win32OneShotTimer::on_wm_timer(UINT_PTR id) {
  if (id != id_ || owner_ == nullptr) return false;
  if (!active_) return true;  // one that was queued before the timer stopped
  stop();                     // once only
  if (controller_ != nullptr) controller_->on_timer();
  return true;
}

int run_message_loop(Win32CycleLink& link, HWND dialog) {
  for (;;) {
    HANDLE event = link.wait_handle();
    const DWORD count = event != nullptr ? 1 : 0;
    const DWORD woke = MsgWaitForMultipleObjectsEx(count, count ? &event : nullptr, INFINITE,
                                                   QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    // Bytes first: their moment of arrival is what the setting is made from.
    if (count == 1 && woke == WAIT_OBJECT_0) {
      link.on_signalled();
      continue;
    }
    // One message at a time, so the port is looked at again between messages.
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) continue;
    if (msg.message == WM_QUIT) return static_cast<int>(msg.wParam);
    if (dialog != nullptr && IsDialogMessageW(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace kalvor
