// Error texts on POSIX: the library's own message, already in the program's encoding.
#include "platform/error_text.h"

namespace kalvor {

std::string error_code_text(const std::error_code& error) { return error.message(); }

}  // namespace kalvor
