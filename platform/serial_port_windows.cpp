// The serial port on Windows: the device opened with no sharing (the system's exclusive open:
// a second opener gets "Access is denied.") for overlapped reads. One read is always in flight
// while the port is open and well; its OVERLAPPED event is the wait handle, so the owner wakes
// when bytes have come. read() takes a completed read's bytes and starts the next read; it
// never waits.
//
// Reads (serial_timeouts_windows.h): the read in flight asks for one byte, without timeouts, so
// it completes as soon as a byte is there; read() then takes, at once, what else the driver has
// queued (ClearCommError's count). Each chunk is so taken within a driver's latency of its
// arrival, on Windows and under Wine alike.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/serial_port.h"
#include "platform/serial_timeouts_windows.h"
#include "platform/text_windows.h"

namespace kalvor {
namespace {

constexpr std::size_t kReadSize = 4096;  // bytes a completed read may hold (0.9 s at 38400 bit/s)
constexpr DWORD kFirstRead = 1;          // bytes the read in flight waits for

// One of the rates the port offers, bit/s; any other asks for kDefaultBaudRate.
DWORD supported_rate(int baud) {
  return static_cast<DWORD>(is_offered_baud(baud) ? baud : kDefaultBaudRate);
}

}  // namespace

COMMTIMEOUTS receiver_read_timeouts() { return COMMTIMEOUTS{}; }

struct SerialPort::Impl {
  HANDLE device = INVALID_HANDLE_VALUE;
  std::string name;    // as given to open()
  DCB original_dcb{};  // the device's line settings before the open
  COMMTIMEOUTS original_timeouts{};
  OVERLAPPED overlapped{};  // of the read in flight; hEvent is the wait handle
  bool reading = false;     // a read was started and has not been collected
  bool failed = false;      // the failure was reported; nothing more is read
  std::string failure;      // a failure to report at the next read(), when not empty
  std::array<char, kReadSize> buffer{};
  std::size_t taken = 0;   // bytes of `buffer` already handed on
  std::size_t filled = 0;  // bytes of `buffer` that the completed read placed

  // Starts the next overlapped read, of the first byte to come. Completion, now or later,
  // signals the event.
  void start_read() {
    taken = filled = 0;
    if (ReadFile(device, buffer.data(), kFirstRead, nullptr, &overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
      reading = true;
      return;
    }
    // Reported by the next read(); the event wakes the owner for it.
    failure = system_error_text(GetLastError());
    SetEvent(overlapped.hEvent);
  }

  // The failure, once: the event is left unsignalled and no read is started again.
  ResultOf<std::size_t> fail(std::string reason) {
    failed = true;
    failure.clear();
    ResetEvent(overlapped.hEvent);
    return ResultOf<std::size_t>::failure(std::move(reason));
  }

  // After the first byte: what else the driver holds, which a read takes without waiting.
  // False, with the system's reason in `failure`, when the device is gone.
  bool take_queued() {
    DWORD errors = 0;
    COMSTAT state{};
    if (!ClearCommError(device, &errors, &state)) return true;  // no count: the byte alone
    const DWORD wanted = std::min<DWORD>(state.cbInQue, static_cast<DWORD>(buffer.size() - filled));
    if (wanted == 0) return true;
    DWORD count = 0;
    if (!ReadFile(device, buffer.data() + filled, wanted, nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      failure = system_error_text(GetLastError());
      return false;
    }
    // The bytes are there: the read completes at once.
    if (!GetOverlappedResult(device, &overlapped, &count, TRUE)) {
      failure = system_error_text(GetLastError());
      return false;
    }
    filled += count;
    return true;
  }

  // Stops the read in flight and waits until the system no longer writes into `buffer`.
  void cancel_read() {
    if (!reading) return;
    CancelIoEx(device, &overlapped);
    DWORD count = 0;
    GetOverlappedResult(device, &overlapped, &count, TRUE);
    reading = false;
  }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() { close(); }

Result SerialPort::open(const std::string& device) {
  if (is_open()) return Result::failure(system_error_text(ERROR_BUSY));
  Impl& p = *impl_;
  const std::wstring path = wide_from_utf8(device);
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Result::failure(system_error_text(GetLastError()));

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  COMMTIMEOUTS timeouts{};
  // A device without line settings (a file, NUL, a pipe) is no serial port.
  if (!GetCommState(handle, &dcb) || !GetCommTimeouts(handle, &timeouts)) {
    // Wine refuses a file or NUL without setting an error code; Windows says "Incorrect function."
    const DWORD error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_INVALID_FUNCTION;
    CloseHandle(handle);
    return Result::failure(system_error_text(error));
  }
  COMMTIMEOUTS ours = receiver_read_timeouts();
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event || !SetCommTimeouts(handle, &ours)) {
    const DWORD error = GetLastError();
    if (event) CloseHandle(event);
    SetCommTimeouts(handle, &timeouts);
    CloseHandle(handle);
    return Result::failure(system_error_text(error));
  }
  // What the device queued came through the previous user's settings.
  PurgeComm(handle, PURGE_RXCLEAR);

  p.device = handle;
  p.name = device;
  p.original_dcb = dcb;
  p.original_timeouts = timeouts;
  p.overlapped = OVERLAPPED{};
  p.overlapped.hEvent = event;
  p.reading = false;
  p.failed = false;
  p.failure.clear();
  p.start_read();
  return Result::success();
}

void SerialPort::configure(int baud) {
  if (!is_open()) return;
  const HANDLE handle = impl_->device;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) return;
  dcb.BaudRate = supported_rate(baud);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fOutxCtsFlow = TRUE;
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  if (!SetCommState(handle, &dcb)) {
    // A device without modem lines may refuse the handshake: keep the rest of the settings.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    SetCommState(handle, &dcb);
  }
  // What the driver queued came at the speed before (a speed search configures again at each
  // step). A read in flight keeps what it has already taken; its moment tells it apart.
  PurgeComm(handle, PURGE_RXCLEAR);
}

void SerialPort::close() {
  if (!is_open()) return;
  Impl& p = *impl_;
  p.cancel_read();
  // The device may be gone already; then there is nothing to give back.
  SetCommState(p.device, &p.original_dcb);
  SetCommTimeouts(p.device, &p.original_timeouts);
  CloseHandle(p.device);
  CloseHandle(p.overlapped.hEvent);
  p.device = INVALID_HANDLE_VALUE;
  p.overlapped = OVERLAPPED{};
  p.name.clear();
  p.failed = false;
  p.failure.clear();
  p.taken = p.filled = 0;
}

bool SerialPort::is_open() const { return impl_->device != INVALID_HANDLE_VALUE; }

WaitHandle SerialPort::wait_handle() const {
  if (!is_open()) return kNoWaitHandle;
  return reinterpret_cast<WaitHandle>(impl_->overlapped.hEvent);
}

WaitHandle SerialPort::device_handle() const {
  if (!is_open()) return kNoWaitHandle;
  return reinterpret_cast<WaitHandle>(impl_->device);
}

ResultOf<std::size_t> SerialPort::read(char* buffer, std::size_t size) {
  Impl& p = *impl_;
  if (!is_open() || p.failed || size == 0) return ResultOf<std::size_t>::success(0);
  if (!p.failure.empty()) return p.fail(p.failure);
  if (p.reading) {
    DWORD count = 0;
    if (!GetOverlappedResult(p.device, &p.overlapped, &count, FALSE)) {
      const DWORD error = GetLastError();
      if (error == ERROR_IO_INCOMPLETE) return ResultOf<std::size_t>::success(0);
      p.reading = false;
      // Broken pipe, an aborted operation, a removed device, a bad command or access denied
      // after the open: the device is gone for this cycle.
      return p.fail(system_error_text(error));
    }
    p.reading = false;
    p.taken = 0;
    p.filled = count;
    if (count > 0 && !p.take_queued()) {
      // The device went away after its first byte: that byte now, the failure at the next read.
      SetEvent(p.overlapped.hEvent);
    }
  }
  const std::size_t count = std::min(size, p.filled - p.taken);
  if (count > 0) std::memcpy(buffer, p.buffer.data() + p.taken, count);
  p.taken += count;
  // With bytes left over the event stays signalled, so the owner comes back for them.
  if (p.taken == p.filled && p.failure.empty()) p.start_read();
  if (count == 0) return ResultOf<std::size_t>::success(0);
  return ResultOf<std::size_t>::success(count);
}

const std::string& SerialPort::device() const { return impl_->name; }

}  // namespace kalvor
