#pragma once
// The outcome of a platform call: success, or failure with the system's own reason text
// ("No such file or directory", "Access is denied."). A default Result is a failure, so a
// path that forgets to say "ok" never reports success.
#include <string>
#include <utility>

namespace kalvor {

struct Result {
  bool ok = false;     // true only when the call did what was asked
  std::string reason;  // the system's reason text when !ok; empty when ok

  static Result success() { return {true, {}}; }
  static Result failure(std::string reason) { return {false, std::move(reason)}; }
};

}  // namespace kalvor
