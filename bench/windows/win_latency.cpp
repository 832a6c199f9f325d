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
//   cycle <ms> <COMn>     -> Scan() on the port; "ready" once the cycle reads it, then, when the
//                            cycle has ended, "set <counter at the setter's entry> <ns>", where
//                            <ns> is the reading's moment (the boot clock when the serial read
//                            that brought the line feed returned; under Wine 8 the boot clock
//                            is the performance counter), or "fail <why>" in place of either.
//                            <ms> is the instant the cycle's sentences name (UTC, ms since
//                            1970); the setting counts only when the setter was called once,
//                            with that instant plus less than a second
//   probe                 -> key=value lines (none before a cycle), then "done": the median time in
//                            µs of the pieces of the window's way from a read to the setter,
//                            each alone, 200 times: probe_wake_us (a thread signals the event
//                            the window's loop waits on -> MsgWaitForMultipleObjectsEx returns),
//                            probe_zone_us (the local time of an instant, local_fields_at),
//                            probe_display_us (a new text for the time display, SetWindowTextW),
//                            probe_status_us (a new text for the status line, SB_SETTEXTW)
//   end                   -> exits 0
//
//   kalvor-bench-win-latency.exe <settings folder> [--hidden]
// --hidden leaves the window hidden (nothing is painted), to see what painting costs.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_zone.h"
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

  std::int64_t last_call = 0;          // counter at the last call, ticks
  kalvor::PreciseTime last_setting{};  // what the last call was given (UTC)
  long long calls = 0;                 // calls so far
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

// `us` with one decimal.
std::string tenths(double us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", us);
  return text;
}

// Runs a cycle whose sentences name `expected`, answering as above.
void run_cycle(kalvor::TForm1& form, StampingClockSetter& clock, const KeepingSink& sink,
               kalvor::PreciseTime expected) {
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

// The median of `runs` timings of `step(i)`, µs.
template <typename Step>
double median_us(int runs, Step step) {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  std::vector<double> us;
  for (int i = 0; i < runs; ++i) {
    const std::int64_t before = counter_now();
    step(i);
    us.push_back(static_cast<double>(counter_now() - before) * 1e6 /
                 static_cast<double>(frequency.QuadPart));
  }
  std::nth_element(us.begin(), us.begin() + runs / 2, us.end());
  return us[static_cast<std::size_t>(runs / 2)];
}

// The probe request: the pieces of the window's way from a read to the setter, each alone.
void probe(kalvor::TForm1& form) {
  constexpr int kRuns = 200;
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  // A thread stamps and signals an auto-reset event; this thread waits as the window's loop does.
  const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::vector<double> wake;
  for (int i = 0; i < kRuns; ++i) {
    std::int64_t signalled = 0;
    std::thread signaller([&] {
      Sleep(2);
      signalled = counter_now();
      SetEvent(event);
    });
    MsgWaitForMultipleObjectsEx(1, &event, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    const std::int64_t woke = counter_now();
    signaller.join();
    wake.push_back(static_cast<double>(woke - signalled) * 1e6 /
                   static_cast<double>(frequency.QuadPart));
  }
  CloseHandle(event);
  std::nth_element(wake.begin(), wake.begin() + kRuns / 2, wake.end());
  answer("probe_wake_us=" + tenths(wake[kRuns / 2]));
  const auto base = sys_days{2025y / June / 1} + 12h;
  answer("probe_zone_us=" + tenths(median_us(kRuns, [&](int i) {
           kalvor::local_fields_at(time_point_cast<milliseconds>(base + seconds(i)));
         })));
  answer("probe_display_us=" + tenths(median_us(kRuns, [&](int i) {
           SetWindowTextW(form.lblDateTime,
                          (L"2025/06/01 12:00:" + std::to_wstring(10 + i % 50)).c_str());
         })));
  answer("probe_status_us=" + tenths(median_us(kRuns, [&](int i) {
           const std::wstring text =
               L"$GPZDA,1200" + std::to_wstring(10 + i % 50) + L".00,01,06,2025,00,00*67";
           SendMessageW(form.stbMain, SB_SETTEXTW, SB_SIMPLEID | SBT_NOBORDERS | SBT_NOTABPARSING,
                        reinterpret_cast<LPARAM>(text.c_str()));
         })));
  answer("done");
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
      long long named_ms = 0;
      std::string wanted;
      words >> named_ms >> wanted;
      if (!form || wanted != port) {
        // The window as the program has it: the port chosen, offset 0, interval 1000 ms.
        // MAXSTEP=0: the sentences name a fixed date, far from the machine's clock.
        const int index = std::stoi(wanted.substr(3)) - 1;
        form.reset();
        std::ofstream(settings, std::ios::binary)
            << "[KALVOR]\r\nCOMMPORT=" << index
            << "\r\nFREQUENCY=1000\r\nOFFSET=0\r\nMAXSTEP=0\r\n";
        form.emplace(sink, settings);
        if (!form->Create(GetModuleHandleW(nullptr))) {
          answer("fail the window could not be made");
          return 1;
        }
        form->logic().controller().set_bound(seconds(2));
        if (!hidden) form->Show(SW_SHOWNOACTIVATE);
        port = wanted;
      }
      run_cycle(*form, clock, sink, kalvor::PreciseTime(milliseconds(named_ms)));
    } else if (command == "probe") {
      if (form)
        probe(*form);
      else
        answer("done");  // no window was made: nothing to time
    } else if (command == "end") {
      return 0;
    } else {
      answer("fail unknown request: " + line);
    }
  }
  return 0;
}
