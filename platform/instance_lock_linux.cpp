// The instance lock on Linux: flock on "<settings>.lock" beside the settings file (its folder
// made when missing). The system releases the lock when the process ends, however it ends.
// Run as root, a path that another user could change gets no lock (file_replace.h,
// check_path_owners): the window runs without one.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/file_replace.h"
#include "platform/instance_lock.h"

namespace kalvor {

std::string instance_name(const std::filesystem::path& settings_file) {
  return instance_name_for_key(std::to_string(::getuid()) + "\n" +
                               absolute_path_key(settings_file));
}

struct InstanceLock::Impl {
  explicit Impl(int fd) : descriptor(fd) {}
  ~Impl() { ::close(descriptor); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  int descriptor;  // the open lock file
};

InstanceLock::InstanceLock(const std::filesystem::path& settings_file) {
  std::filesystem::path lock = settings_file;
  lock += ".lock";
  if (!check_path_owners(lock).ok) return;  // Unknown
  std::error_code ignored;
  if (lock.has_parent_path() && std::filesystem::create_directories(lock.parent_path(), ignored) &&
      !check_path_owners(lock).ok) {
    return;  // Unknown
  }
  const int descriptor = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (descriptor < 0) return;  // Unknown
  impl_ = std::make_unique<Impl>(descriptor);
  if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
    claim_ = InstanceClaim::First;
  } else if (errno == EWOULDBLOCK) {
    claim_ = InstanceClaim::Taken;
  }
}

InstanceLock::~InstanceLock() = default;

}  // namespace kalvor
