// Standard streams of a GUI program; see console.h.
#include "win/console.h"

#include "platform/text_windows.h"

namespace kalvor {
namespace {

// Whether `handle` leads somewhere: a file, a pipe or a character device.
bool usable(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

bool is_console_handle(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// The parent's console, attached once for both streams; null when there is none.
HANDLE parent_console_output() {
  static const HANDLE console = [] {
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) {
      return HANDLE{nullptr};  // ERROR_ACCESS_DENIED: attached already
    }
    const HANDLE output =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    return output == INVALID_HANDLE_VALUE ? HANDLE{nullptr} : output;
  }();
  return console;
}

}  // namespace

bool StandardStreamBuf::find_handle() {
  if (looked_) return handle_ != nullptr;
  looked_ = true;
  const HANDLE inherited =
      GetStdHandle(which_ == StandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  handle_ = usable(inherited) ? inherited : parent_console_output();
  console_ = handle_ != nullptr && is_console_handle(handle_);
  return handle_ != nullptr;
}

bool StandardStreamBuf::has_destination() { return find_handle(); }

bool StandardStreamBuf::is_console() { return find_handle() && console_; }

bool StandardStreamBuf::write_all(const std::string& bytes) {
  if (bytes.empty()) return true;
  if (!find_handle()) return true;  // nowhere to go: dropped, as a console program's would be
  if (console_) {
    const std::wstring wide = wide_from_utf8(bytes);
    DWORD written = 0;
    return WriteConsoleW(handle_, wide.data(), static_cast<DWORD>(wide.size()), &written,
                         nullptr) != 0;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(handle_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                   nullptr) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

StandardStreamBuf::int_type StandardStreamBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? 0 : traits_type::eof();
  pending_.push_back(traits_type::to_char_type(c));
  if (c == '\n' && sync() != 0) return traits_type::eof();
  return c;
}

std::streamsize StandardStreamBuf::xsputn(const char* text, std::streamsize count) {
  pending_.append(text, static_cast<std::size_t>(count));
  if (pending_.find('\n') != std::string::npos && sync() != 0) return 0;
  return count;
}

int StandardStreamBuf::sync() {
  const std::string bytes = std::move(pending_);
  pending_.clear();
  if (failed_ || !write_all(bytes)) failed_ = true;
  return failed_ ? -1 : 0;
}

StandardStreamBuf& standard_output_buffer() {
  static StandardStreamBuf buffer(StandardStream::Output);
  return buffer;
}

StandardStreamBuf& standard_error_buffer() {
  static StandardStreamBuf buffer(StandardStream::Error);
  return buffer;
}

std::ostream& standard_output() {
  static std::ostream stream(&standard_output_buffer());
  return stream;
}

std::ostream& standard_error() {
  static std::ostream stream(&standard_error_buffer());
  return stream;
}

void show_message(const std::string& text, bool error) {
  StandardStreamBuf& buffer = error ? standard_error_buffer() : standard_output_buffer();
  if (buffer.has_destination()) {
    std::ostream& stream = error ? standard_error() : standard_output();
    stream << text << std::flush;
    return;
  }
  MessageBoxW(nullptr, wide_from_utf8(text).c_str(), L"Kalvor",
              MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace kalvor
