// The trace's file; see log_file.h.
#include "form/log_file.h"

#include <system_error>

#include "platform/error_text.h"
#include "platform/file_replace.h"

namespace kalvor {

namespace fs = std::filesystem;

Result LogFile::open(const fs::path& file, std::uintmax_t limit) {
  if (Result checked = make_append_target(file); !checked.ok) return checked;
  buffer_.file = file;
  buffer_.limit = limit;
  if (buffer_.open(file, std::ios::out | std::ios::app) == nullptr) {
    return Result::failure(error_code_text(std::error_code(errno, std::generic_category())));
  }
  return Result::success();
}

int LogFile::Buffer::sync() {
  if (std::filebuf::sync() != 0) return -1;
  const auto size = pubseekoff(0, std::ios::cur, std::ios::out);
  if (size < 0 || static_cast<std::uintmax_t>(size) < limit) return 0;
  // Full: this file becomes FILE.1 and a new one begins. A failure to move it keeps writing
  // where it is.
  close();
  fs::path older = file;
  older += ".1";
  std::error_code error;
  fs::rename(file, older, error);
  if (!make_append_target(file).ok) return -1;
  return open(file, std::ios::out | std::ios::app) != nullptr ? 0 : -1;
}

}  // namespace kalvor
