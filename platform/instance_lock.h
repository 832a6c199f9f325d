#pragma once
// One window per settings file: the first window of a settings file holds its instance lock
// until it ends; a later start finds the lock taken and hands over to that window instead of
// opening a second one on the same port. One file per OS: Linux locks the file
// "<settings>.lock" beside the settings (flock, released by the system when the process ends);
// Windows holds a named mutex in the session ("Local\<instance name>").
#include <filesystem>
#include <string>
#include <string_view>

namespace kalvor {

// A name for the settings file, the same in every process of this user that uses it and
// different for another file: "kalvor-" then 16 hexadecimal digits of a hash of the file's
// absolute, normalised path (on Linux also the user id, so two users never meet).
std::string instance_name(const std::filesystem::path& settings_file);

// The settings file's absolute, normalised path in UTF-8 with forward slashes (for the names).
std::string absolute_path_key(const std::filesystem::path& settings_file);
// "kalvor-" and the 16 hexadecimal digits of a 64-bit FNV-1a hash of `key`.
std::string instance_name_for_key(std::string_view key);

// What claiming the lock found.
enum class InstanceClaim {
  First,    // this process holds the lock now
  Taken,    // another process holds it: a window for this settings file runs
  Unknown,  // the lock could not be made (a folder without write access): run anyway
};

// Claims the lock of `settings_file` at construction; a lock held is released at destruction
// (or when the process ends).
class InstanceLock {
 public:
  explicit InstanceLock(const std::filesystem::path& settings_file);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  InstanceClaim claim() const { return claim_; }

 private:
  InstanceClaim claim_ = InstanceClaim::Unknown;
  [[maybe_unused]] void* handle_ = nullptr;  // Windows: the mutex
  [[maybe_unused]] int descriptor_ = -1;     // Linux: the open lock file
};

}  // namespace kalvor
