// kalvor --find on Windows; see find_runner.h.
#include "win/find_runner.h"

#include <sstream>

#include "form/receiver_search.h"
#include "form/settings_file.h"
#include "platform/port_facts.h"
#include "platform/text_windows.h"
#include "win/console.h"
#include "win/search_channel.h"
#include "win/win32_cycle_adapters.h"

namespace kalvor {
namespace {

constexpr UINT_PTR kFirstTimerId = 1;

LRESULT CALLBACK FindWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(
        hwnd, GWLP_USERDATA,
        reinterpret_cast<LONG_PTR>(reinterpret_cast<LPCREATESTRUCTW>(lParam)->lpCreateParams));
  }
  auto* channels = reinterpret_cast<Win32SearchChannels*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_TIMER && channels != nullptr) {
    channels->on_wm_timer(wParam);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

int run_find(HINSTANCE instance, const std::filesystem::path& settings_file) {
  PortMap ports;
  for (const auto& [name, device] : read_settings(settings_file).ports)
    ports.set_override(name, device);
  Win32SearchChannels channels(kFirstTimerId);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = FindWindowProc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"Kalvor.Find";
  RegisterClassExW(&window_class);
  const HWND window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0,
                                      HWND_MESSAGE, nullptr, instance, &channels);
  if (window == nullptr) {
    show_message(
        "kalvor: cannot make the search's timers: " + system_error_text(GetLastError()) + "\n",
        true);
    return 1;
  }
  channels.attach(window);
  // Without a console or a redirection (started from a shortcut) what it finds, or that it
  // found nothing, is collected and shown in a box at the end.
  const bool seen = standard_output_buffer().has_destination();
  std::ostringstream collected;
  int code = 1;
  {
    FindRun run(seen ? standard_output() : collected, seen ? standard_error() : collected,
                channels.maker());
    run.start(present_serial_devices(ports), [&code](int exit_code) {
      code = exit_code;
      PostQuitMessage(exit_code);
    });
    Win32CycleLink none;  // the loop waits on messages only
    run_message_loop(none, nullptr);
  }
  DestroyWindow(window);
  standard_output() << std::flush;
  standard_error() << std::flush;
  if (!seen) show_message(collected.str(), code != 0);
  return code;
}

}  // namespace kalvor
