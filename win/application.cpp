// Running the program on Windows; see application.h.
#include "win/application.h"

#include <commctrl.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>

#include "adjust/status_texts.h"
#include "form/calibration.h"
#include "form/event_log.h"
#include "form/form_logic.h"
#include "form/observer_chain.h"
#include "form/log_file.h"
#include "form/settings_file.h"
#include "form/time_sinks.h"
#include "platform/instance_lock.h"
#include "platform/time_sink.h"
#include "platform/locale_settings.h"
#include "platform/port_facts.h"
#include "platform/text_windows.h"
#include "win/console.h"
#include "win/form1.h"
#include "win/screenshot.h"

namespace kalvor {
namespace {

std::string path_text(const std::filesystem::path& path) { return utf8_from_wide(path.wstring()); }

// Runs tasks posted from any thread on the window's thread, from its message loop or any modal
// loop, through a message-only window. Tasks still queued when it is destroyed are dropped.
class TaskWindow {
 public:
  TaskWindow() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &TaskWindow::procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kClassName;
    RegisterClassW(&window_class);  // fails harmlessly when already registered
    window_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                              nullptr);
  }
  ~TaskWindow() {
    if (window_ == nullptr) return;
    MSG msg;
    while (PeekMessageW(&msg, window_, kRunTask, kRunTask, PM_REMOVE)) {
      delete reinterpret_cast<std::function<void()>*>(msg.lParam);
    }
    DestroyWindow(window_);
  }
  TaskWindow(const TaskWindow&) = delete;
  TaskWindow& operator=(const TaskWindow&) = delete;

  void post(std::function<void()> task) {
    auto* held = new std::function<void()>(std::move(task));
    if (window_ == nullptr || !PostMessageW(window_, kRunTask, 0, reinterpret_cast<LPARAM>(held)))
      delete held;
  }

 private:
  static constexpr UINT kRunTask = WM_APP + 1;
  static constexpr const wchar_t* kClassName = L"KalvorTasks";

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != kRunTask) return DefWindowProcW(window, message, wparam, lparam);
    const std::unique_ptr<std::function<void()>> task(
        reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }

  HWND window_ = nullptr;
};

// The window that carries the property `mark` (the first window of a settings file), waiting
// up to 3 s for it: that window may still be starting. Null when none appears.
HWND first_window_marked(const std::wstring& mark) {
  struct Search {
    const std::wstring* mark;
    HWND found = nullptr;
  } search{&mark};
  for (int attempt = 0; attempt < 60 && search.found == nullptr; ++attempt) {
    if (attempt > 0) Sleep(50);
    EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          wchar_t name[64] = {};
          GetClassNameW(hwnd, name, 64);
          if (std::wstring_view(name) != kFormClassName ||
              GetPropW(hwnd, s->mark->c_str()) == nullptr) {
            return TRUE;
          }
          s->found = hwnd;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
  }
  return search.found;
}

}  // namespace

int run_kalvor(HINSTANCE instance, const CommandLine& options, int show_command) {
  set_current_locale(system_locale_settings());
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                      ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);

  const std::filesystem::path settings_file = settings_file_for(options.settings_file);
  // One window per settings file: a later start brings the first one to the front and ends.
  const InstanceLock lock(settings_file);
  const std::wstring mark = wide_from_utf8(instance_name(settings_file));
  if (lock.claim() == InstanceClaim::Taken) {
    if (HWND first = first_window_marked(mark)) {
      // It shows itself, minimised or hidden to its notification icon; this start, the one in
      // front, lets it come to the front.
      DWORD owner = 0;
      GetWindowThreadProcessId(first, &owner);
      AllowSetForegroundWindow(owner);
      PostMessageW(first, RegisterWindowMessageW(kShowMessage), 0, 0);
      standard_output() << "kalvor: Kalvor already runs with " << path_text(settings_file)
                        << "; that window was brought to the front.\n"
                        << std::flush;
    } else {
      standard_output() << "kalvor: Kalvor already runs with " << path_text(settings_file) << ".\n"
                        << std::flush;
    }
    return 0;
  }
  // Started without a console or a redirection (from the Start menu or Explorer), the dry run's
  // and the trace's lines go to kalvor.log beside the settings file, which the status line names.
  std::optional<std::filesystem::path> log_path = options.log_file;
  const bool unseen =
      (options.dry_run && !standard_output_buffer().has_destination()) ||
      (options.log && !options.log_file && !standard_error_buffer().has_destination());
  if (!log_path && unseen) log_path = settings_file.parent_path() / "kalvor.log";
  LogFile log_file;
  if (log_path) {
    if (const Result opened = log_file.open(*log_path); !opened.ok) {
      show_message(
          "kalvor: cannot write the log file " + path_text(*log_path) + ": " + opened.reason + "\n",
          true);
      return 1;
    }
  }
  const bool to_log_file = log_path && !options.log_file;  // the file stands in for the streams
  const std::unique_ptr<ClockSetter> setter = make_system_clock_setter();
  const std::unique_ptr<TimeSink> sink =
      make_time_sink(options, read_settings(settings_file), *setter,
                     to_log_file ? log_file.stream() : standard_output());
  EventLog log(log_path ? log_file.stream() : standard_error(), *sink);

  TaskWindow tasks;  // made before the form, so that it outlives the path's worker
  TForm1 form(*sink, settings_file);
  SystemTimeServiceProbe probe;
  form.logic().set_time_service_probe(&probe);
  if (!form.Create(instance)) {
    show_message("kalvor: cannot open the window: " + system_error_text(GetLastError()) + "\n",
                 true);
    return 1;
  }

  if (to_log_file) {
    // Said on the status line, which the cycles soon take over, and kept in the caption.
    const std::string notice = texts::kOutputGoesTo + path_text(*log_path);
    form.logic().set_status_line(notice);
    const std::wstring caption =
        std::wstring(kApplicationTitle) + L" \u2014 " + wide_from_utf8(notice);
    SetWindowTextW(form.Handle(), caption.c_str());
  }
  // Found by a later start with the same settings file (first_window_marked).
  if (lock.claim() == InstanceClaim::First)
    SetPropW(form.Handle(), mark.c_str(), reinterpret_cast<HANDLE>(1));

  // The clock service's answer is waited for off the window's thread and comes back here.
  form.logic().path().answer_later(
      [&tasks](std::function<void()> task) { tasks.post(std::move(task)); });
  // After every clock setting whose outcome is known (made, refused, or given up without the
  // service's answer): the picture of the window, and after the last one the close; from the
  // message loop, once the cycle (and the status line of a refusal) is done with.
  SettingCounter after_setting(options.log ? &log : nullptr, [&](int settings) {
    tasks.post([&, settings] {
      if (options.screenshot_file) {
        RedrawWindow(form.Handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
        const Result saved = save_screenshot(form.Handle(), *options.screenshot_file);
        if (!saved.ok) {
          standard_error() << "kalvor: could not save the screenshot "
                           << path_text(*options.screenshot_file) << ": " << saved.reason << '\n'
                           << std::flush;
        }
      }
      if (options.exit_after > 0 && settings == options.exit_after)
        PostMessageW(form.Handle(), WM_CLOSE, 0, 0);
    });
  });
  form.set_trace(&after_setting);

  form.Show(show_command);
  // --connect connects at once; else the receiver's port is looked for when the choice has none.
  if (!options.connect) {
    form.SearchForReceiver([&form] { return present_serial_devices(form.logic().ports()); });
  }
  if (options.connect) form.run_handler([&form] { form.AutoConnect(); });
  if (options.exit_when_shown) {
    // Every control painted now, then the end: no close, so no settings are written.
    RedrawWindow(form.Handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    form.set_trace(nullptr);
    return 0;
  }
  const int code = run_message_loop(form.link(), form.Handle());
  form.set_trace(nullptr);
  return code;
}

namespace {

// The calibration's timers: WM_TIMER of a message-only window, by id.
struct CalibrationTimers {
  AdjustTimer repeat;
  Win32OneShotTimer bound;
  Calibration* run = nullptr;
  int seconds = 0;
  int code = 1;
  static constexpr UINT_PTR kRepeat = 1;
  static constexpr UINT_PTR kBound = 2;
  static constexpr UINT_PTR kEnd = 3;

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      SetWindowLongPtrW(
          hwnd, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<LPCREATESTRUCTW>(lParam)->lpCreateParams));
    }
    auto* self = reinterpret_cast<CalibrationTimers*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message == WM_TIMER && self != nullptr) {
      if (wParam == kEnd) {
        KillTimer(hwnd, kEnd);
        self->code = self->run->finish(self->seconds);
        PostQuitMessage(self->code);
      } else if (!self->repeat.on_wm_timer(wParam)) {
        self->bound.on_wm_timer(wParam);
      }
      return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
};

}  // namespace

int run_calibration(HINSTANCE instance, const std::filesystem::path& settings_file, int seconds) {
  set_current_locale(system_locale_settings());
  CalibrationTimers timers;
  timers.seconds = seconds;
  Win32CycleLink link;
  // Without a console or a redirection the lines are collected and shown in a box at the end
  // (whose text Ctrl+C copies): the suggested offset is never lost.
  const bool seen = standard_output_buffer().has_destination();
  std::ostringstream collected;
  const auto shown = [&](int code) {
    if (!seen) show_message(collected.str(), code != 0);
    return code;
  };
  if (!seen) {
    MessageBoxW(nullptr,
                wide_from_utf8("Kalvor calibrates for " + std::to_string(seconds) +
                               " s and then shows the suggested offset.")
                    .c_str(),
                L"Kalvor", MB_OK | MB_ICONINFORMATION);
  }
  Calibration run(
      seen ? standard_output() : collected, seen && standard_output_buffer().is_console(),
      [] {
        return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
      },
      [&timers](std::uint32_t interval, bool enabled) {
        timers.repeat.setInterval(interval);
        timers.repeat.setEnabled(enabled);
      });
  timers.run = &run;
  timers.repeat.set_handler([&run] { run.timer_fired(); });

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = CalibrationTimers::WindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"Kalvor.Calibration";
  RegisterClassExW(&window_class);
  const HWND window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0,
                                      HWND_MESSAGE, nullptr, instance, &timers);
  if (window == nullptr) {
    show_message(
        "kalvor: cannot make the calibration's timers: " + system_error_text(GetLastError()) + "\n",
        true);
    return 1;
  }
  timers.repeat.attach(window, CalibrationTimers::kRepeat);
  timers.bound.attach(window, CalibrationTimers::kBound);

  FormLogic& logic = run.attach(link, timers.bound, settings_file);
  link.deliver_to(&logic.controller());
  timers.bound.deliver_to(&logic.controller());
  if (const std::optional<int> code = run.start(seconds)) {
    timers.repeat.attach(nullptr, 0);
    timers.bound.attach(nullptr, 0);
    DestroyWindow(window);
    return shown(*code);
  }
  SetTimer(window, CalibrationTimers::kEnd, static_cast<UINT>(seconds) * 1000u, nullptr);
  const int code = run_message_loop(link, nullptr);
  timers.repeat.attach(nullptr, 0);
  timers.bound.attach(nullptr, 0);
  DestroyWindow(window);
  return shown(code);
}

}  // namespace kalvor
