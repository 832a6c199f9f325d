// The Win32 adapters of the window: timTimerAdjust's pieces on SetTimer (an Interval above
// USER_TIMER_MAXIMUM counted down in pieces, a new value starting the count afresh, the same
// value changing nothing), and the cycle controller's link and one-shot timer on the real
// message loop with the real controller: a simulated receiver on a Wine COM port
// (serial_sim_fixture.sh) sets the clock, the controller closes the link from inside the
// delivery, the bound ends a quiet cycle, a receiver that goes away is a read error.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adjust/cycle_controller.h"
#include "form/port_texts.h"
#include "platform/text_windows.h"
#include "recording_window.h"
#include "win/adjust_timer.h"
#include "win/win32_cycle_adapters.h"

namespace kalvor {
namespace {

using namespace std::chrono_literals;
using testing::RecordingWindow;

constexpr UINT_PTR kTimerId = 7;
constexpr UINT_PTR kBoundId = 8;
constexpr UINT kHangBoundMs = 10000;  // only catches hangs; the real waits are far shorter

// The ports that serial_sim_fixture.sh plays on for these tests (tests/CMakeLists.txt).
constexpr const char* kLivePort = "COM16";    // live, from a burst's start (--wait-reader)
constexpr const char* kReplayPort = "COM17";  // replay.bin (no GGA), then the receiver's end
constexpr const char* kQuietPort = "COM18";   // live, for a cycle that ends before its first burst

// A message-only window that hands its WM_TIMER to the timers under test.
class TimerOwner {
 public:
  TimerOwner() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wParam,
                                  LPARAM lParam) -> LRESULT {
      if (message == WM_NCCREATE) {
        SetWindowLongPtrW(
            hwnd, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<LPCREATESTRUCTW>(lParam)->lpCreateParams));
      }
      auto* self = reinterpret_cast<TimerOwner*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      if (message == WM_TIMER && self != nullptr) {
        if (self->timer != nullptr && self->timer->on_wm_timer(wParam)) return 0;
        if (self->bound != nullptr) self->bound->on_wm_timer(wParam);
        return 0;
      }
      return DefWindowProcW(hwnd, message, wParam, lParam);
    };
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"KalvorTestTimerOwner";
    RegisterClassExW(&window_class);
    hwnd = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           window_class.hInstance, this);
  }
  ~TimerOwner() { DestroyWindow(hwnd); }

  // What WM_TIMER `id` does when it comes.
  void tick(UINT_PTR id) { SendMessageW(hwnd, WM_TIMER, id, 0); }

  HWND hwnd = nullptr;
  AdjustTimer* timer = nullptr;
  Win32OneShotTimer* bound = nullptr;
};

// Runs the thread's messages (and the link) until `done` or the hang bound.
bool pump_until(Win32CycleLink& link, const std::function<bool()>& done) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > kHangBoundMs) return false;
    HANDLE event = link.wait_handle();
    const DWORD count = event != nullptr ? 1 : 0;
    const DWORD woke = MsgWaitForMultipleObjectsEx(count, count ? &event : nullptr, 50, QS_ALLINPUT,
                                                   MWMO_INPUTAVAILABLE);
    if (count == 1 && woke == WAIT_OBJECT_0) {
      link.on_signalled();
      continue;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  return true;
}

TEST(AdjustTimerWin32, CountsAnIntervalAboveTheLongestWaitInPieces) {
  TimerOwner owner;
  AdjustTimer timer;
  owner.timer = &timer;
  int fired = 0;
  timer.set_handler([&] { ++fired; });
  timer.attach(owner.hwnd, kTimerId);
  timer.setInterval(0xFFFFFFFFu);  // 49.7 days: two longest waits and 1 ms
  EXPECT_EQ(timer.armed_piece(), USER_TIMER_MAXIMUM);
  owner.tick(kTimerId);
  EXPECT_EQ(timer.armed_piece(), USER_TIMER_MAXIMUM);
  owner.tick(kTimerId);
  EXPECT_EQ(timer.armed_piece(), 1u);
  EXPECT_EQ(fired, 0);
  owner.tick(kTimerId);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(timer.armed_piece(), USER_TIMER_MAXIMUM);  // the next interval, from its start
  // Another timer's WM_TIMER is not this one's.
  EXPECT_FALSE(timer.on_wm_timer(kTimerId + 1));
}

TEST(AdjustTimerWin32, ANewValueStartsTheCountAfreshTheSameValueChangesNothing) {
  TimerOwner owner;
  AdjustTimer timer(100);  // pieces of 100 ms
  owner.timer = &timer;
  int fired = 0;
  timer.set_handler([&] { ++fired; });
  timer.attach(owner.hwnd, kTimerId);
  timer.setInterval(250);
  owner.tick(kTimerId);
  timer.setInterval(250);  // the same: the count goes on
  timer.setEnabled(true);
  owner.tick(kTimerId);
  EXPECT_EQ(timer.armed_piece(), 50u);
  owner.tick(kTimerId);
  EXPECT_EQ(fired, 1);

  owner.tick(kTimerId);
  timer.setInterval(300);  // new: three whole pieces from now
  owner.tick(kTimerId);
  owner.tick(kTimerId);
  EXPECT_EQ(fired, 1);
  owner.tick(kTimerId);
  EXPECT_EQ(fired, 2);

  owner.tick(kTimerId);
  timer.setEnabled(false);
  EXPECT_EQ(timer.armed_piece(), std::nullopt);
  owner.tick(kTimerId);  // one that was queued before the stop does nothing
  timer.setEnabled(true);
  owner.tick(kTimerId);
  owner.tick(kTimerId);
  EXPECT_EQ(fired, 2);
  owner.tick(kTimerId);
  EXPECT_EQ(fired, 3);
}

TEST(AdjustTimerWin32, IntervalZeroNeverRunsAndANewTimerIsEnabled) {
  TimerOwner owner;
  AdjustTimer timer;
  owner.timer = &timer;
  timer.attach(owner.hwnd, kTimerId);
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 0u);
  EXPECT_EQ(timer.armed_piece(), std::nullopt);
  timer.setEnabled(false);
  timer.setInterval(1000);
  EXPECT_EQ(timer.armed_piece(), std::nullopt);
  timer.setEnabled(true);
  EXPECT_EQ(timer.armed_piece(), 1000u);
  timer.setInterval(0);
  EXPECT_EQ(timer.armed_piece(), std::nullopt);
}

TEST(AdjustTimerWin32, FiresEveryIntervalFromTheMessageLoop) {
  TimerOwner owner;
  AdjustTimer timer;
  owner.timer = &timer;
  int fired = 0;
  timer.set_handler([&] { ++fired; });
  timer.attach(owner.hwnd, kTimerId);
  timer.setInterval(40);
  Win32CycleLink idle;
  EXPECT_TRUE(pump_until(idle, [&] { return fired >= 3; }));
}

class Win32CycleTest : public ::testing::Test {
 protected:
  explicit Win32CycleTest(const char* port = kLivePort) : window(port) {
    owner.bound = &bound;
    bound.attach(owner.hwnd, kBoundId);
    link.deliver_to(&controller);
    bound.deliver_to(&controller);
  }
  bool run_cycle() {
    controller.start(Trigger::Connect);
    return pump_until(link, [this] { return !window.ends.empty(); });
  }

  TimerOwner owner;
  PortMap ports;
  RecordingWindow window;
  Win32CycleLink link;
  Win32OneShotTimer bound;
  CycleController controller{window, window, link, bound, ports};
};

TEST_F(Win32CycleTest, AReceiverSetsTheClockAndTheControllerClosesTheLinkInsideTheDelivery) {
  const auto before = BootClock::now();
  ASSERT_TRUE(run_cycle()) << window.status;
  const auto after = BootClock::now();
  ASSERT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::ClockSet}) << window.status;
  ASSERT_EQ(window.settings.size(), 1u);
  // The moment of the read that brought the line end, taken by the adapter.
  EXPECT_GE(window.settings[0].at, before);
  EXPECT_LE(window.settings[0].at, after);
  EXPECT_FALSE(link.is_open());
  EXPECT_EQ(link.wait_handle(), nullptr);
  EXPECT_FALSE(bound.is_active());
}

class Win32CycleReplayTest : public Win32CycleTest {
 protected:
  Win32CycleReplayTest() : Win32CycleTest(kReplayPort) {}
};

class Win32CycleQuietTest : public Win32CycleTest {
 protected:
  // The speed as BAUD sets it, so that the bound runs from the open (a speed search would
  // read the first burst before its bound starts).
  Win32CycleQuietTest() : Win32CycleTest(kQuietPort) { controller.set_baud(kDefaultBaudRate); }
};

TEST_F(Win32CycleReplayTest, AReceiverThatGoesAwayIsAReadError) {
  ASSERT_TRUE(run_cycle());
  EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::ReadError});
  EXPECT_EQ(window.status, "COM17 read error.");
  EXPECT_FALSE(window.reasons.front().empty());
  EXPECT_EQ(link.wait_handle(), nullptr);
}

TEST_F(Win32CycleQuietTest, TheBoundEndsACycleWithoutATime) {
  controller.set_bound(100ms);  // the receiver's first burst comes half a second after the open
  ASSERT_TRUE(run_cycle());
  EXPECT_EQ(window.ends, std::vector<CycleEnd>{CycleEnd::TimedOut});
  // Silence at the settings' speed: a receiver sending at another speed can look the same
  // (a line read at the wrong speed may bring no line feed).
  EXPECT_EQ(window.status, "No NMEA from COM18 at 38400 bit/s: the speed may be wrong.");
  EXPECT_FALSE(link.is_open());
}

TEST(Win32CycleLink, OpenFailureNamesTheHolderOfAPort) {
  const std::string denied = system_error_text(ERROR_ACCESS_DENIED);
  const std::string missing = system_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(open_failure_text("\\\\.\\COM7", denied), denied + ": held by another program");
  EXPECT_EQ(open_failure_text("\\\\.\\COM7", missing), missing);
}

}  // namespace
}  // namespace kalvor
