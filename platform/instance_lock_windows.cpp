// The instance lock on Windows: a named mutex in this session's namespace, named after the
// settings file's path (case folded: Windows paths are). The system closes it when the
// process ends.
#include <windows.h>

#include "platform/instance_lock.h"
#include "platform/text_windows.h"

namespace kalvor {

std::string instance_name(const std::filesystem::path& settings_file) {
  std::wstring key = wide_from_utf8(absolute_path_key(settings_file));
  if (!key.empty()) {
    CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
  }
  return instance_name_for_key(utf8_from_wide(key));
}

struct InstanceLock::Impl {
  explicit Impl(HANDLE handle) : mutex(handle) {}
  ~Impl() { CloseHandle(mutex); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  HANDLE mutex;  // the named mutex
};

InstanceLock::InstanceLock(const std::filesystem::path& settings_file) {
  const std::wstring name = L"Local\\" + wide_from_utf8(instance_name(settings_file));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return;  // Unknown
  // Read before anything else can touch the thread's last error.
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  impl_ = std::make_unique<Impl>(mutex);
  claim_ = existed ? InstanceClaim::Taken : InstanceClaim::First;
}

InstanceLock::~InstanceLock() = default;

}  // namespace kalvor
