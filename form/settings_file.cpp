// The settings file: the read rules over IniFile, and the atomic write (a
// temporary file beside the settings file, written, synced, renamed over it).
#include "form/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "form/ini_file.h"
#include "platform/convert.h"

namespace kalvor {
namespace {

constexpr std::string_view kSection = "KALVOR";
constexpr std::string_view kPortsSection = "PORTS";
constexpr std::string_view kPortKey = "COMMPORT";
constexpr std::string_view kFrequencyKey = "FREQUENCY";
constexpr std::string_view kOffsetKey = "OFFSET";
constexpr std::string_view kZoneKey = "ZONE";
constexpr std::string_view kSentenceZone = "SENTENCE";

// Closes the descriptor it holds when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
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
    int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Appends everything `fd` still holds to `text`; 0, or the errno of the failing read.
int read_all(int fd, std::string& text) {
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) return 0;
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

// Writes all of `text` to `fd`; 0, or the errno of the failing write (EFBIG, ENOSPC, ...).
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t count = ::write(fd, text.data(), text.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(count));
  }
  return 0;
}

// The text of a regular file; "" when it is missing, not a regular file or unreadable.
std::string text_of_file(const std::filesystem::path& file) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  std::string text;
  text.reserve(static_cast<std::size_t>(status.st_size));
  if (read_all(fd.get(), text) != 0) return {};
  return text;
}

// Whether we may write `path`, and else why (an errno). access() alone says yes to root for
// everything on a writable file system, so a file or folder without any write permission bit
// also counts as not writable.
bool is_writable(const std::filesystem::path& path, int& reason) {
  struct stat status {};
  if (::access(path.c_str(), W_OK) != 0 || ::stat(path.c_str(), &status) != 0) {
    reason = errno;
    return false;
  }
  if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    reason = EACCES;
    return false;
  }
  return true;
}

// Folder of `file`; "." for a bare file name.
std::filesystem::path folder_of(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// Raises the error of a failed write of `file`.
[[noreturn]] void fail(const std::filesystem::path& file, std::string_view reason) {
  throw SettingsWriteError("Cannot write the settings file " + file.string() + ": " +
                           std::string(reason));
}
[[noreturn]] void fail(const std::filesystem::path& file, int error) {
  fail(file, std::strerror(error));
}

// The file a write replaces: the target of a symbolic link (so the link stays a link).
std::filesystem::path write_target(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_symlink(file, error)) return file;
  std::filesystem::path target = std::filesystem::canonical(file, error);
  return error ? file : target;
}

// The settings file as it stands before a write.
struct OldFile {
  bool exists = false;
  std::string text;
  struct stat status {};
};

OldFile old_file(const std::filesystem::path& target, const std::filesystem::path& shown) {
  OldFile old;
  if (::stat(target.c_str(), &old.status) != 0) {
    if (errno != ENOENT) fail(shown, errno);
    return old;
  }
  old.exists = true;
  if (S_ISDIR(old.status.st_mode)) fail(shown, EISDIR);
  if (!S_ISREG(old.status.st_mode)) fail(shown, "not a regular file");
  int reason = 0;
  if (!is_writable(target, reason)) fail(shown, reason);
  Descriptor fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail(shown, errno);
  if (int error = read_all(fd.get(), old.text); error != 0) fail(shown, error);
  return old;
}

// A new file beside the settings file, created exclusively under a name nobody else uses,
// and removed again unless it was renamed into place.
class TempFile {
 public:
  TempFile(const std::filesystem::path& target, const std::filesystem::path& shown) {
    static std::mt19937_64 engine{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
      name_ = folder_of(target) / ("." + target.filename().string() + "." +
                                   std::to_string(engine() % 1000000000) + ".tmp");
      // Mode 0666 less the umask, as for any new file; an existing file's bits are copied later.
      int fd = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        fd_.hold(fd);
        return;
      }
      if (errno != EEXIST) fail(shown, errno);
    }
    fail(shown, EEXIST);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    fd_.reset();
    if (!renamed_) ::unlink(name_.c_str());
  }
  int fd() const { return fd_.get(); }
  const std::filesystem::path& name() const { return name_; }
  int close() { return fd_.reset(); }
  void mark_renamed() { renamed_ = true; }

 private:
  std::filesystem::path name_;
  Descriptor fd_{-1};
  bool renamed_ = false;
};

// Makes a rename in `folder` durable; a failure here changes nothing the caller can act on.
void sync_folder(const std::filesystem::path& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// Replaces `target` by a file holding `text` in one rename; the old file stays whole on failure.
void replace_file(const std::filesystem::path& target, const std::filesystem::path& shown,
                  const OldFile& old, std::string_view text) {
  TempFile temp(target, shown);
  if (old.exists) {
    if (::fchmod(temp.fd(), old.status.st_mode & 07777) != 0) fail(shown, errno);
    // Keeps the owner when we may (root editing a user's file); otherwise the file becomes ours.
    if (old.status.st_uid != ::geteuid() || old.status.st_gid != ::getegid()) {
      [[maybe_unused]] int ignored = ::fchown(temp.fd(), old.status.st_uid, old.status.st_gid);
    }
  }
  if (int error = write_all(temp.fd(), text); error != 0) fail(shown, error);
  if (::fsync(temp.fd()) != 0) fail(shown, errno);
  if (temp.close() != 0) fail(shown, errno);
  if (::rename(temp.name().c_str(), target.c_str()) != 0) fail(shown, errno);
  temp.mark_renamed();
  sync_folder(folder_of(target));
}

// The normal form of a stored number, or nullopt when it does not convert.
std::optional<std::string> normal_number_text(std::string_view text, const LocaleSettings& locale) {
  try {
    return RealToText(RealFromText(text, locale), locale);
  } catch (const ConvertError&) {
    return std::nullopt;
  }
}

int stored_item_index(std::string_view text) {
  try {
    return IntegerFromText(text);
  } catch (const ConvertError&) {
    return 0;
  }
}

}  // namespace

StoredChoices read_settings(const std::filesystem::path& file, const LocaleSettings& locale) {
  IniFile ini(text_of_file(file));
  StoredChoices choices;
  choices.ports = ini.section_values(kPortsSection);
  choices.item_index = stored_item_index(ini.value(kSection, kPortKey).value_or(""));
  // ZONE=SENTENCE (any case): the ZDA's zone fields give local time; anything else: UTC.
  const std::string zone = ini.value(kSection, kZoneKey).value_or("");
  const auto same_letter = [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  };
  if (std::equal(zone.begin(), zone.end(), kSentenceZone.begin(), kSentenceZone.end(),
                 same_letter)) {
    choices.zone = ZoneRule::Sentence;
  }
  std::string frequency = ini.value(kSection, kFrequencyKey).value_or("");
  std::string offset = ini.value(kSection, kOffsetKey).value_or("");
  if (frequency.empty()) return choices;
  choices.frequency_text = normal_number_text(frequency, locale);
  choices.offset_text = normal_number_text(offset, locale);
  return choices;
}

void write_settings(const std::filesystem::path& file, int item_index,
                    std::string_view frequency_text, std::string_view offset_text) {
  std::filesystem::path target = write_target(file);
  std::error_code error;
  std::filesystem::create_directories(folder_of(target), error);
  if (error) fail(file, error.message());
  OldFile old = old_file(target, file);
  int reason = 0;
  if (!is_writable(folder_of(target), reason)) fail(file, reason);

  IniFile ini(old.text);
  ini.set_value(kSection, kPortKey, IntegerToText(item_index));
  ini.set_value(kSection, kFrequencyKey, frequency_text);
  ini.set_value(kSection, kOffsetKey, offset_text);
  replace_file(target, file, old, ini.text());
}

std::filesystem::path settings_path_beside(const std::filesystem::path& executable) {
  std::string name = executable.filename().string();
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return std::filesystem::path(executable).replace_filename(name + ".ini");
}

std::filesystem::path default_settings_path(const std::filesystem::path& executable,
                                            const std::filesystem::path& per_user_file) {
  std::filesystem::path beside = settings_path_beside(executable);
  int reason = 0;
  return is_writable(folder_of(beside), reason) ? beside : per_user_file;
}

}  // namespace kalvor
