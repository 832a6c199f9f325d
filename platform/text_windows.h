#pragma once
// Text between the program's UTF-8 strings and the UTF-16 of Windows' wide functions, and
// Windows' own message for an error code ("Access is denied."), in UTF-8. For the Windows
// files of platform/ and for win/ only; it exists only in the Windows build.
#include <string>
#include <string_view>

namespace kalvor {

// UTF-16 of the UTF-8 `text`; a byte that is no valid UTF-8 becomes U+FFFD.
std::wstring wide_from_utf8(std::string_view text);

// UTF-8 of the UTF-16 `text`; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_wide(std::wstring_view text);

// The system's message for `code` (a GetLastError() value) in the user's language, without
// the line end; "Error <code>" when the system has no message for it. The one way a Windows
// error code becomes text: error_code_text (platform/error_text.h) comes here too.
std::string system_error_text(unsigned long code);

}  // namespace kalvor
