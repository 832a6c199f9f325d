// kalvor-bench-win-latency: the window's side of the Windows latency benchmark. The program's
// own Win32 window (TForm1) runs its adjustment cycles on a COM port, with the window's door to
// the clock (DirectSink) in front of a clock setter that only stamps the performance counter
// the moment it is called and sets nothing.
//
// It does what the writer on the other end of the line (kalvor-bench-win-writer) asks, one
// line on standard input each, and answers on standard output:
//   hello                 -> "frequency <performance counter ticks a second>"
//   clock                 -> "<counter>", then, after the writer's "ok": "<counter>"
//                            (the writer stamps its own clock between the two)
//   cycle <n> <COMn>      -> Scan() on the port; "ready" once the cycle reads it, then, when the
//                            cycle has ended, "set <counter at the setter's entry> <ns>", where
//                            <ns> is the reading's moment (the boot clock when the serial read
//                            that brought the line feed returned), or "fail <why>" in place of
//                            either
//   end                   -> exits 0
// Cycle n's bytes name 2025-06-01 12:00:00 UTC plus n seconds; a setting counts only when the
// setter was called once with that instant plus less than a second.
//
//   kalvor-bench-win-latency.exe <settings folder> [--hidden]
// --hidden leaves the window hidden (nothing is painted), to see what painting costs.
#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/locale_settings.h"
#include "platform/time_sink.h"
#include "win/form1.h"

namespace {

using namespace std::chrono;

// The performance counter now, in its own ticks.
std::int64_t counter_now() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// A clock setter that stamps the performance counter first and sets nothing.
class StampingClockSetter final : public kalvor::ClockSetter {
 public:
  kalvor::Result SetSystemTime(kalvor::PreciseTime instant) override {
    last_call = counter_now();
    last_setting = instant;
    ++calls;
    return kalvor::Result::success();
  }

  std::int64_t last_call = 0;           // counter at the last call, ticks
  kalvor::PreciseTime last_setting{};   // what the last call was given (UTC)
  long long calls = 0;                  // calls so far
};

// The window's door to the clock, keeping the moment of the reading it was handed.
class KeepingSink final : public kalvor::TimeSink {
 public:
  explicit KeepingSink(kalvor::ClockSetter& setter) : direct_(setter) {}
  kalvor::Result take(const kalvor::Reading& reading) override {
    last_at = reading.at;
    return direct_.take(reading);
  }
  std::string way() const override { return direct_.way(); }

  kalvor::Moment last_at{};  // the last reading's moment (boot clock)

 private:
  kalvor::DirectSink direct_;  // the elapsed time added, then the setter
};

void answer(const std::string& line) { std::cout << line << std::endl; }

// The UTC instant that cycle n's sentences name.
kalvor::PreciseTime cycle_instant(long long n) {
  return time_point_cast<kalvor::PreciseTicks>(sys_days{2025y / June / 1} + 12h + seconds(n));
}

// Runs cycle n on `port`, answering as above.
void run_cycle(kalvor::TForm1& form, StampingClockSetter& clock, const KeepingSink& sink,
               long long n) {
  std::optional<kalvor::CycleEnd> end;
  form.set_cycle_end_handler([&end](kalvor::CycleEnd how) {
    end = how;
    PostQuitMessage(0);
  });
  const long long before = clock.calls;
  form.Scan();
  if (!form.logic().controller().running()) {
    form.logic().controller().abort();  // a port that did not open: no retry in a benchmark
    std::string status;
    for (const wchar_t c : form.status_line()) status += c < 128 ? static_cast<char>(c) : '?';
    answer("fail the port did not open: " + status);
    return;
  }
  answer("ready");
  kalvor::run_message_loop(form.link(), form.Handle());  // until the end handler's WM_QUIT
  const kalvor::PreciseTime expected = cycle_instant(n);
  if (end != kalvor::CycleEnd::ClockSet) {
    answer("fail the cycle ended without a setting");
  } else if (clock.calls != before + 1 || clock.last_setting < expected ||
             clock.last_setting - expected >= seconds{1}) {
    answer("fail the setting was not the one the sentences named");
  } else {
    const auto at = duration_cast<nanoseconds>(sink.last_at.time_since_epoch()).count();
    answer("set " + std::to_string(clock.last_call) + " " + std::to_string(at));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool hidden = argc == 3 && std::string(argv[2]) == "--hidden";
  if (argc != 2 && !hidden) {
    std::cerr << "usage: kalvor-bench-win-latency <settings folder> [--hidden]\n";
    return 2;
  }
  kalvor::set_current_locale(kalvor::system_locale_settings());
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                      ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);

  StampingClockSetter clock;
  KeepingSink sink(clock);
  const std::filesystem::path settings = std::filesystem::path(argv[1]) / "kalvor.ini";
  std::optional<kalvor::TForm1> form;
  std::string port;  // the port the settings file names, "COMn"

  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "hello") {
      LARGE_INTEGER frequency{};
      QueryPerformanceFrequency(&frequency);
      answer("frequency " + std::to_string(frequency.QuadPart));
    } else if (command == "clock") {
      answer(std::to_string(counter_now()));
      if (!std::getline(std::cin, line)) return 1;  // the writer's "ok"
      answer(std::to_string(counter_now()));
    } else if (command == "cycle") {
      long long n = 0;
      std::string wanted;
      words >> n >> wanted;
      if (!form || wanted != port) {
        // The window as the program has it: the port chosen, offset 0, interval 1000 ms.
        // MAXSTEP=0: the sentences name a fixed date, far from the machine's clock.
        const int index = std::stoi(wanted.substr(3)) - 1;
        form.reset();
        std::ofstream(settings, std::ios::binary)
            << "[KALVOR]\r\nCOMMPORT=" << index << "\r\nFREQUENCY=1000\r\nOFFSET=0\r\nMAXSTEP=0\r\n";
        form.emplace(sink, settings);
        if (!form->Create(GetModuleHandleW(nullptr))) {
          answer("fail the window could not be made");
          return 1;
        }
        form->logic().controller().set_bound(seconds(2));
        if (!hidden) form->Show(SW_SHOWNOACTIVATE);
        port = wanted;
      }
      run_cycle(*form, clock, sink, n);
    } else if (command == "end") {
      return 0;
    } else {
      answer("fail unknown request: " + line);
    }
  }
  return 0;
}
