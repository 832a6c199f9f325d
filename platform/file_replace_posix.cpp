// Whole files on POSIX: open/fstat/read for the bounded read; a temporary file in the target's
// folder, written, fsync'ed, renamed over the target, and the folder fsync'ed for the
// replacement.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <system_error>

#include "platform/file_replace.h"

namespace kalvor {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinks = 40;  // links followed before a chain counts as a loop, as the kernel does

Result failure(int error) { return Result::failure(std::generic_category().message(error)); }

// Closes the descriptor it holds when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  // Takes `fd` over (closing the one held before).
  void hold(int fd) {
    reset();
    fd_ = fd;
  }
  // Closes now; the close's own result (0 or -1 with errno).
  int reset() {
    const int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Folder of `file`; "." for a bare file name.
fs::path folder_of(const fs::path& file) {
  return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

// Writes all of `text` to `fd`; 0, or the errno of the failing write (EFBIG, ENOSPC, ...).
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

// Whether we may write `path`. access() alone says yes to root for everything on a writable
// file system, so a file or folder without any write permission bit also counts as read-only.
Result check_writable(const fs::path& path) {
  struct stat status {};
  if (::access(path.c_str(), W_OK) != 0 || ::stat(path.c_str(), &status) != 0)
    return failure(errno);
  if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return failure(EACCES);
  return Result::success();
}

// The rest of a walk that met a part that is not there (or cannot be looked at), as written:
// the call that follows creates it or says why not.
fs::path with_rest(fs::path path, const std::deque<fs::path>& rest) {
  for (const fs::path& part : rest) path /= part;
  return path;
}

Result refused(const fs::path& component, std::string_view why) {
  return Result::failure(component.string() + ": " + std::string(why));
}

// Whether others than root may add to a folder or take from it.
bool open_to_others(const struct stat& folder) {
  return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Guarded walks: a folder passed through must be root's, and closed to others unless sticky.
Result check_folder(const fs::path& path, const struct stat& folder) {
  if (folder.st_uid != 0) return refused(path, kForeignFolderText);
  if (open_to_others(folder) && (folder.st_mode & S_ISVTX) == 0)
    return refused(path, kOpenFolderText);
  return Result::success();
}

// Where `path` leads, in `resolved`: absolute, every symbolic link on it resolved as the kernel
// resolves them, one component at a time from the root; after a part that is not there the
// rest is kept as written. `guarded` (run as root) adds check_path_owners' rules.
Result resolve_path(const fs::path& path, bool guarded, fs::path& resolved) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return Result::failure(error.message());
  std::deque<fs::path> pending(absolute.begin(), absolute.end());
  struct stat folder {};  // what `resolved` names: always a folder, reached without links
  const auto enter_root = [&]() -> Result {
    resolved = "/";
    if (::lstat("/", &folder) != 0) return failure(errno);
    return guarded ? check_folder(resolved, folder) : Result::success();
  };
  if (Result root = enter_root(); !root.ok) return root;
  for (int links = 0; !pending.empty();) {
    const fs::path part = pending.front();
    pending.pop_front();
    if (part == "/") {
      if (Result root = enter_root(); !root.ok) return root;
      continue;
    }
    if (part.empty() || part == ".") continue;
    if (part == "..") {  // an ancestor, checked on the way in
      resolved = resolved.parent_path();
      if (::lstat(resolved.c_str(), &folder) != 0) return failure(errno);
      continue;
    }
    const fs::path next = resolved / part;
    struct stat status {};
    if (::lstat(next.c_str(), &status) != 0) {
      resolved = with_rest(next, pending);
      return Result::success();
    }
    // In a sticky folder that others may write, only root's entries stay as they were checked.
    if (guarded && open_to_others(folder) && status.st_uid != 0)
      return refused(next, kForeignEntryText);
    if (S_ISLNK(status.st_mode)) {
      if (++links > kMaxLinks) return failure(ELOOP);
      if (guarded && status.st_uid != 0) return refused(next, kForeignLinkText);
      const fs::path target = fs::read_symlink(next, error);
      if (error) return Result::failure(error.message());
      pending.insert(pending.begin(), target.begin(), target.end());
      continue;
    }
    if (!S_ISDIR(status.st_mode)) {
      // The file itself, or a file in the middle of the path (the call that follows says so).
      resolved = with_rest(next, pending);
      return Result::success();
    }
    if (guarded) {
      if (Result checked = check_folder(next, status); !checked.ok) return checked;
    }
    resolved = next;
    folder = status;
  }
  return Result::success();
}

bool guarded() { return ::geteuid() == 0; }

// A new file under a temporary name beside the target, created exclusively, and removed again
// unless it was renamed into place.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    fd_.reset();
    if (!name_.empty() && !renamed_) ::unlink(name_.c_str());
  }
  Result create(const fs::path& target) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path name = temporary_name_for(target);
      // Mode 0666 less the umask, as for any new file; an existing file's bits are copied later.
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_.hold(fd);
        name_ = name;
        return Result::success();
      }
      if (errno != EEXIST) return failure(errno);
    }
    return failure(EEXIST);
  }
  int fd() const { return fd_.get(); }
  const fs::path& name() const { return name_; }
  int close() { return fd_.reset(); }
  void mark_renamed() { renamed_ = true; }

 private:
  fs::path name_;
  Descriptor fd_;
  bool renamed_ = false;
};

// Makes a rename in `folder` durable; a failure here changes nothing the caller can act on.
void sync_folder(const fs::path& folder) {
  const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

Result check_path_owners(const fs::path& path) {
  if (!guarded()) return Result::success();
  fs::path resolved;
  return resolve_path(path, true, resolved);
}

Result make_append_target(const fs::path& file) {
  if (!guarded()) return Result::success();
  fs::path resolved;
  if (Result checked = resolve_path(file, true, resolved); !checked.ok) return checked;
  // Made here when missing, so that the open by path finds root's own file; when another
  // process made it first, the check is made again.
  const int fd =
      ::open(resolved.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    return Result::success();
  }
  if (errno != EEXIST) return failure(errno);
  return resolve_path(file, true, resolved);
}

Result read_whole_file(const fs::path& file, std::uintmax_t max_bytes, std::string& bytes,
                       ReadFailure& why) {
  bytes.clear();
  why = ReadFailure::other;
  // Run as root, the checked path with its links resolved, and no link taken at its end (none
  // was there when it was checked).
  fs::path opened = file;
  int no_link = 0;
  if (guarded()) {
    if (Result checked = resolve_path(file, true, opened); !checked.ok) return checked;
    no_link = O_NOFOLLOW;
  }
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const Descriptor fd(
      ::open(opened.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | no_link));
  if (fd.get() < 0) {
    if (errno == ENOENT) why = ReadFailure::missing;
    return failure(errno);
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return failure(errno);
  if (S_ISDIR(status.st_mode)) return failure(EISDIR);
  if (!S_ISREG(status.st_mode)) return Result::failure("not a regular file");
  if (static_cast<std::uintmax_t>(status.st_size) > max_bytes) {
    why = ReadFailure::too_large;
    return failure(EFBIG);
  }
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count == 0) return Result::success();
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      bytes.clear();
      return failure(error);
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
    if (bytes.size() > max_bytes) {  // it grew while we read
      bytes.clear();
      why = ReadFailure::too_large;
      return failure(EFBIG);
    }
  }
}

Result replace_file_contents(const fs::path& file, std::string_view bytes) {
  fs::path target;
  if (Result found = resolve_path(file, guarded(), target); !found.ok) return found;
  const fs::path folder = folder_of(target);
  std::error_code error;
  if (fs::create_directories(folder, error) && guarded()) {
    // The folders just made, checked as well (a umask of 0 makes them open to others).
    if (Result found = resolve_path(file, true, target); !found.ok) return found;
  }
  if (error) return Result::failure(error.message());

  struct stat old {};
  bool exists = true;
  if (::lstat(target.c_str(), &old) != 0) {
    if (errno != ENOENT) return failure(errno);
    exists = false;
  }
  if (exists) {
    if (S_ISLNK(old.st_mode)) return failure(ELOOP);  // made since the walk: not followed
    if (S_ISDIR(old.st_mode)) return failure(EISDIR);
    if (!S_ISREG(old.st_mode)) return Result::failure("not a regular file");
    if (Result writable = check_writable(target); !writable.ok) return writable;
  }
  if (Result writable = check_writable(folder); !writable.ok) return writable;

  remove_stale_temporaries(target);
  TempFile temp;
  if (Result created = temp.create(target); !created.ok) return created;
  if (exists) {
    if (::fchmod(temp.fd(), old.st_mode & 07777) != 0) return failure(errno);
    // Keeps the owner when we may (root editing a user's file); otherwise the file becomes ours.
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      [[maybe_unused]] const int ignored = ::fchown(temp.fd(), old.st_uid, old.st_gid);
    }
  }
  if (const int failed = write_all(temp.fd(), bytes); failed != 0) return failure(failed);
  if (::fsync(temp.fd()) != 0) return failure(errno);
  if (temp.close() != 0) return failure(errno);
  if (::rename(temp.name().c_str(), target.c_str()) != 0) return failure(errno);
  temp.mark_renamed();
  sync_folder(folder);
  return Result::success();
}

Result check_folder_writable(const fs::path& folder) { return check_writable(folder); }

std::string_view native_line_end() { return "\n"; }

}  // namespace kalvor
