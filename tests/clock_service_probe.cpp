// A client of the clock service for the end-to-end scripts: sends the clock's own reading of
// now (so a service that may set the clock changes nothing) to ENDPOINT once, through the
// window's client, and prints the outcome as the window would put it:
//   set
//   <cause>: <reason> [<advice>]     cause: refused, not permitted, too old, busy, not listening
// Exit code 0 after "set", 1 otherwise, 2 for a usage error.
//   clock_service_probe ENDPOINT
#include <chrono>
#include <iostream>

#include "form/clock_advice.h"
#include "platform/clock_service.h"

int main(int argc, char** argv) {
  using namespace kalvor;
  if (argc != 2) {
    std::cerr << "usage: clock_service_probe ENDPOINT\n";
    return 2;
  }
  ClockServiceSink sink(argv[1]);
  const Reading now{std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()),
                    BootClock::now()};
  const Result result = with_advice(sink.take(now));
  if (result.ok) {
    std::cout << "set" << std::endl;
    return 0;
  }
  const char* cause = "refused";
  switch (result.why) {
    case Failure::NotPermitted:
      cause = "not permitted";
      break;
    case Failure::TooOld:
      cause = "too old";
      break;
    case Failure::Busy:
      cause = "busy";
      break;
    case Failure::NotListening:
      cause = "not listening";
      break;
    case Failure::Untrusted:
    case Failure::Other:
      break;
  }
  std::cout << cause << ": " << result.reason << std::endl;
  return 1;
}
