#pragma once
// The text of a standard error code, in UTF-8 on every OS (one file per OS: POSIX takes the
// library's message; Windows asks the system for its own codes and never shows ANSI bytes).
#include <string>
#include <system_error>

namespace kalvor {

// The message for `error` in UTF-8, without the line end ("Access is denied.").
std::string error_code_text(const std::error_code& error);

// Why a dry run's line was not written: the reader at the other end of its output has gone
// (kalvor --dry-run | head -1).
inline constexpr const char* kOutputClosed = "Broken pipe: standard output is closed";

}  // namespace kalvor
