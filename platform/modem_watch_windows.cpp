// The modem-status lines of a port on Windows; see modem_watch_windows.h.
#include "platform/modem_watch_windows.h"

#include <array>

#include "platform/text_windows.h"

namespace kalvor {
namespace {

struct LineBits {
  PulseLine line;
  DWORD event;  // EV_...: the driver says it changed
  DWORD level;  // MS_..._ON: it is high now
};
constexpr std::array<LineBits, 4> kLines = {{
    {PulseLine::Dcd, EV_RLSD, MS_RLSD_ON},
    {PulseLine::Cts, EV_CTS, MS_CTS_ON},
    {PulseLine::Dsr, EV_DSR, MS_DSR_ON},
    {PulseLine::Ri, EV_RING, MS_RING_ON},
}};

// Waits that complete at once with no line changed, in a row, before the watch gives up on a
// driver that would otherwise keep the thread spinning.
constexpr int kMostIdleCompletions = 8;

std::string unreported(DWORD error) { return kModemLinesUnreported + system_error_text(error); }

}  // namespace

ModemCalls system_modem_calls() {
  ModemCalls calls;
  calls.set_mask = [](HANDLE device, DWORD mask) { return SetCommMask(device, mask); };
  calls.wait = [](HANDLE device, DWORD* events, OVERLAPPED* overlapped) {
    return WaitCommEvent(device, events, overlapped);
  };
  calls.status = [](HANDLE device, DWORD* status) { return GetCommModemStatus(device, status); };
  calls.cancel = [](HANDLE device, OVERLAPPED* overlapped) {
    return CancelIoEx(device, overlapped);
  };
  calls.result = [](HANDLE device, OVERLAPPED* overlapped, DWORD* count, BOOL wait) {
    return GetOverlappedResult(device, overlapped, count, wait);
  };
  return calls;
}

ModemWatch::ModemWatch(ModemCalls calls) : calls_(std::move(calls)) {
  overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

ModemWatch::~ModemWatch() {
  stop();
  if (overlapped_.hEvent != nullptr) CloseHandle(overlapped_.hEvent);
}

HANDLE ModemWatch::event() const { return watching() ? overlapped_.hEvent : nullptr; }

std::optional<std::string> ModemWatch::start(HANDLE device) {
  if (watching()) return std::nullopt;
  if (overlapped_.hEvent == nullptr) return unreported(GetLastError());
  idle_completions_ = 0;
  DWORD levels = 0;
  // The levels are read to learn that the driver has them at all; each edge reads its own.
  if (!calls_.set_mask(device, kEvents)) return unreported(GetLastError());
  if (!calls_.status(device, &levels)) {
    const DWORD error = GetLastError();
    calls_.set_mask(device, 0);
    return unreported(error);
  }
  device_ = device;
  if (std::optional<std::string> note = arm()) {
    stop();
    return note;
  }
  return std::nullopt;
}

std::optional<std::string> ModemWatch::arm() {
  ResetEvent(overlapped_.hEvent);
  events_ = 0;
  if (calls_.wait(device_, &events_, &overlapped_)) {
    SetEvent(overlapped_.hEvent);  // done at once: collected as if it had waited
    pending_ = true;
    return std::nullopt;
  }
  if (GetLastError() == ERROR_IO_PENDING) {
    pending_ = true;
    return std::nullopt;
  }
  return unreported(GetLastError());
}

std::vector<LineEdge> ModemWatch::collect(Moment at, std::optional<std::string>& note) {
  std::vector<LineEdge> edges;
  note.reset();
  if (!watching() || !pending_) return edges;
  DWORD count = 0;
  if (!calls_.result(device_, &overlapped_, &count, FALSE)) {
    const DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE) {
      // Not done yet: the event is set again when it is (a wait on it now would spin).
      ResetEvent(overlapped_.hEvent);
      return edges;
    }
    pending_ = false;
    note = unreported(error);
    stop();
    return edges;
  }
  pending_ = false;
  const DWORD changed = events_ & kEvents;
  DWORD levels = 0;
  if (changed != 0 && !calls_.status(device_, &levels)) {
    note = unreported(GetLastError());
    stop();
    return edges;
  }
  for (const LineBits& bits : kLines) {
    if (changed & bits.event) edges.push_back({at, bits.line, (levels & bits.level) != 0});
  }
  // A wait that ends with nothing changed (the mask set again elsewhere) is started again; a
  // driver that does only that would keep the thread busy, so it is given up after a few.
  idle_completions_ = changed != 0 ? 0 : idle_completions_ + 1;
  if (idle_completions_ >= kMostIdleCompletions) {
    note = std::string(kModemLinesUnreported) + "its driver ends each wait at once.";
    stop();
    return edges;
  }
  if (std::optional<std::string> failed = arm()) {
    note = std::move(failed);
    stop();
  }
  return edges;
}

void ModemWatch::end_wait() {
  if (!pending_) return;
  calls_.cancel(device_, &overlapped_);
  DWORD count = 0;
  calls_.result(device_, &overlapped_, &count, TRUE);  // the system no longer writes events_
  pending_ = false;
}

void ModemWatch::stop() {
  if (!watching()) return;
  end_wait();  // before SetCommMask, always
  calls_.set_mask(device_, 0);
  ResetEvent(overlapped_.hEvent);
  device_ = nullptr;
}

}  // namespace kalvor
