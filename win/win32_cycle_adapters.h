#pragma once
// The cycle controller's serial link and one-shot timer on the Win32 message loop: the
// platform's serial port, whose event the loop waits on together with the thread's messages
// (MsgWaitForMultipleObjectsEx: no polling, the thread sleeps until bytes or messages come),
// and a SetTimer timer of a window. Deliveries go to the controller as they come, each with
// the moment of its read; the controller may close the link from inside one.
//
// The system's own modal loops (dragging the window, its system menu, a message box) do not
// wait on the port: while one runs, the owner window polls the link from a short timer.
#include <windows.h>

#include <chrono>
#include <string>

#include "adjust/cycle_controller.h"
#include "platform/serial_port.h"

namespace kalvor {

// The open's reason with a hint for the cause a user can fix: another program holds the port.
std::string open_failure_text(const std::string& reason);

class Win32CycleLink final : public CycleLink {
 public:
  Win32CycleLink() = default;
  ~Win32CycleLink() override;
  Win32CycleLink(const Win32CycleLink&) = delete;
  Win32CycleLink& operator=(const Win32CycleLink&) = delete;
  void deliver_to(CycleController* controller) { controller_ = controller; }

  Result open(const std::string& device) override;
  void configure(int baud) override;
  void close() override;
  bool is_open() const { return port_.is_open(); }

  // What the message loop waits on: the port's event while it is open and has not failed;
  // null otherwise.
  HANDLE wait_handle() const;
  // The event is signalled: reads once and hands the outcome to the controller.
  void on_signalled();
  // Reads when the event is signalled, without waiting (the polling of a modal loop).
  void poll();

 private:
  SerialPort port_;
  bool watching_ = false;  // the port is open and its reads have not failed
  CycleController* controller_ = nullptr;
};

class Win32OneShotTimer final : public OneShotTimer {
 public:
  ~Win32OneShotTimer() override;
  // The window whose WM_TIMER `id` is this timer's.
  void attach(HWND owner, UINT_PTR id);
  void deliver_to(CycleController* controller) { controller_ = controller; }
  void start(std::chrono::milliseconds after) override;
  void stop() override;
  bool is_active() const { return active_; }
  // Takes a WM_TIMER of the owner; false when `id` is not this timer's.
  bool on_wm_timer(UINT_PTR id);

 private:
  HWND owner_ = nullptr;
  UINT_PTR id_ = 0;
  bool active_ = false;
  CycleController* controller_ = nullptr;
};

// Runs the thread's messages until WM_QUIT and returns its exit code. While `link` has a wait
// handle the loop waits on it as well and serves it before the next message. Keyboard
// messages for `dialog` (null: none) go through IsDialogMessageW first (Tab, mnemonics).
int run_message_loop(Win32CycleLink& link, HWND dialog);

}  // namespace kalvor
