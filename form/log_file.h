#pragma once
// The file of the --log=FILE trace: appended to, and kept to about kLogFileLimit bytes. Once a
// line takes it past the limit, the file becomes FILE.1 (replacing the one before) and a new
// FILE is begun, so a program left running for months keeps at most twice the limit on disk.
// Run as root, a path that another user could change (a folder or a link of theirs on the way)
// is refused, at the open and at each new file (platform/file_replace.h, make_append_target).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>

#include "platform/result.h"

namespace kalvor {

inline constexpr std::uintmax_t kLogFileLimit = 10 * 1000 * 1000;  // bytes

class LogFile {
 public:
  LogFile() : stream_(&buffer_) {}
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens `file` for appending; on failure the system's reason.
  Result open(const std::filesystem::path& file, std::uintmax_t limit = kLogFileLimit);
  // Where the lines go; each flush (EventLog flushes every line) may start a new file.
  std::ostream& stream() { return stream_; }

 private:
  class Buffer final : public std::filebuf {
   public:
    std::filesystem::path file;
    std::uintmax_t limit = kLogFileLimit;

   protected:
    int sync() override;  // writes out, then moves a full file aside
  };

  Buffer buffer_;
  std::ostream stream_;
};

}  // namespace kalvor
