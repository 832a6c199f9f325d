#pragma once
// The outcome of a platform call: success, or failure with the system's own reason text
// ("No such file or directory", "Access is denied."). A default Result is a failure, so a
// path that forgets to say "ok" never reports success. ResultOf<T> is the same with the
// value a successful call gives.
#include <string>
#include <utility>

namespace kalvor {

// Causes of a failure for which the window has advice of its own; Other for every other one.
enum class Failure {
  Other,
  NotPermitted,  // the process (or the clock service's client) lacks the right
  TooOld,        // a reading arrived too late to be used
  Busy,          // the other side did not answer in time
  NotListening,  // nobody serves the endpoint (a time service that is not running)
  Untrusted,     // the endpoint was made by a user who is not the service it should be
};

struct Result {
  bool ok = false;               // true only when the call did what was asked
  std::string reason;            // the system's reason text when !ok; empty when ok
  Failure why = Failure::Other;  // the cause, where it is one of the above

  static Result success() { return {true, {}, Failure::Other}; }
  static Result failure(std::string reason, Failure why = Failure::Other) {
    return {false, std::move(reason), why};
  }
};

// A Result with the value of a call that succeeded; a default one is a failure, its value
// T's default.
template <typename T>
struct ResultOf : Result {
  T value{};  // valid when ok

  static ResultOf success(T value) {
    ResultOf result;
    result.ok = true;
    result.value = std::move(value);
    return result;
  }
  static ResultOf failure(std::string reason, Failure why = Failure::Other) {
    ResultOf result;
    result.reason = std::move(reason);
    result.why = why;
    return result;
  }
};

}  // namespace kalvor
