// Whole files on Windows: CreateFileW/ReadFile for the bounded read; a temporary file in the
// target's folder, written and flushed (FlushFileBuffers), then ReplaceFileW over an existing
// target (which keeps its attributes and security) or MoveFileExW for a new one.
#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/error_text.h"
#include "platform/file_replace.h"
#include "platform/text_windows.h"

namespace kalvor {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;  // links followed before a chain counts as a loop

Result failure(DWORD error) { return Result::failure(system_error_text(error)); }
Result last_failure() { return failure(::GetLastError()); }

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Closes the handle it holds when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return handle_; }
  // Takes `handle` over (closing the one held before).
  void hold(HANDLE handle) {
    reset();
    handle_ = handle;
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // Closes now; false when the close failed (GetLastError tells why).
  bool reset() {
    const bool closed = !valid() || ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

// Folder of `file`; "." for a bare file name.
fs::path folder_of(const fs::path& file) {
  return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

// The final path of an existing file, links followed; 0, or the system's error code.
DWORD final_path(const fs::path& file, fs::path& target) {
  const Handle handle(::CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return ::GetLastError();
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (length == 0) return ::GetLastError();
    if (length < buffer.size()) {
      buffer.resize(length);
      target = fs::path(buffer);
      return 0;
    }
    buffer.resize(length);
  }
}

// Where a write of `file` goes: `file` itself, or the end of its chain of symbolic links
// (which may not exist yet).
Result write_target(const fs::path& file, fs::path& target) {
  fs::path current = file;
  for (int links = 0;; ++links) {
    const DWORD attributes = ::GetFileAttributesW(current.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      target = current;
      return Result::success();
    }
    const DWORD code = final_path(current, target);
    if (code == 0) return Result::success();
    if (!is_missing(code)) return failure(code);
    // A link to nothing: follow it by hand to the name it gives.
    if (links == kMaxLinks) return failure(ERROR_CANT_RESOLVE_FILENAME);
    std::error_code error;
    const fs::path next = fs::read_symlink(current, error);
    if (error) return Result::failure(error_code_text(error));
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
}

// Writes all of `bytes` to `file`.
Result write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) return last_failure();
    bytes.remove_prefix(written);
  }
  return Result::success();
}

}  // namespace

// Windows has no such planted links to fear from another user's folder: nothing to check, and
// the open creates a missing file.
Result check_path_owners(const fs::path&) { return Result::success(); }

Result make_append_target(const fs::path&) { return Result::success(); }

Result read_whole_file(const fs::path& file, std::uintmax_t max_bytes, std::string& bytes,
                       ReadFailure& why) {
  bytes.clear();
  why = ReadFailure::other;
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (is_missing(error)) why = ReadFailure::missing;
    return failure(error);
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Result::failure("Is a directory");
  const Handle handle(::CreateFileW(file.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) {
    const DWORD error = ::GetLastError();
    if (is_missing(error)) why = ReadFailure::missing;  // a link to nothing
    return failure(error);
  }
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK) return Result::failure("not a regular file");
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle.get(), &size)) return last_failure();
  if (static_cast<std::uintmax_t>(size.QuadPart) > max_bytes) {
    why = ReadFailure::too_large;
    return failure(ERROR_FILE_TOO_LARGE);
  }
  bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  char buffer[65536];
  for (;;) {
    DWORD count = 0;
    if (!::ReadFile(handle.get(), buffer, sizeof buffer, &count, nullptr)) {
      const DWORD error = ::GetLastError();
      bytes.clear();
      return failure(error);
    }
    if (count == 0) return Result::success();
    bytes.append(buffer, count);
    if (bytes.size() > max_bytes) {  // it grew while we read
      bytes.clear();
      why = ReadFailure::too_large;
      return failure(ERROR_FILE_TOO_LARGE);
    }
  }
}

Result replace_file_contents(const fs::path& file, std::string_view bytes) {
  fs::path target;
  if (Result found = write_target(file, target); !found.ok) return found;
  const fs::path folder = folder_of(target);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return Result::failure(error_code_text(error));

  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists && !is_missing(::GetLastError())) return last_failure();
  if (exists) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Result::failure("Is a directory");
    if (attributes & FILE_ATTRIBUTE_READONLY) return failure(ERROR_ACCESS_DENIED);
  }

  remove_stale_temporaries(target);
  fs::path temp;
  Handle handle;
  for (int attempt = 0; attempt < 100 && !handle.valid(); ++attempt) {
    temp = temporary_name_for(target);
    handle.hold(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid() && ::GetLastError() != ERROR_FILE_EXISTS) return last_failure();
  }
  if (!handle.valid()) return failure(ERROR_FILE_EXISTS);
  Result written = write_all(handle.get(), bytes);
  if (written.ok && !::FlushFileBuffers(handle.get())) written = last_failure();
  if (written.ok && !handle.reset()) written = last_failure();
  if (written.ok) {
    const bool moved = exists
                           ? ::ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                            REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
                           : ::MoveFileExW(temp.c_str(), target.c_str(),
                                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (moved) return Result::success();
    written = last_failure();
  }
  handle.reset();
  ::DeleteFileW(temp.c_str());
  return written;
}

Result check_folder_writable(const fs::path& folder) {
  // Windows keeps no write bit on folders that means anything: try to create a file there.
  const fs::path probe = temporary_name_for(folder / L"kalvor-probe");
  const Handle handle(::CreateFileW(
      probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!handle.valid()) return last_failure();
  return Result::success();
}

std::string_view native_line_end() { return "\r\n"; }

}  // namespace kalvor
