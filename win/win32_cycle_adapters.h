#pragma once
// The cycle controller's serial link and one-shot timer on the Win32 message loop: the
// platform's serial port read on its own thread (platform/serial_reader.h: each chunk stamped
// as its read returns), which signals an event once per line; the loop waits on that event
// together with the thread's messages (MsgWaitForMultipleObjectsEx: no polling, the thread
// sleeps until a line or a message comes). A SetTimer timer of a window is the one-shot timer.
// Deliveries go to the controller from the loop, each chunk with its own stamp; the controller
// may close the link from inside one.
//
// The system's own modal loops (dragging the window, its system menu, a message box, an edit
// field's context menu) do not wait on the event: while one runs, the owner window polls the
// link from a short timer. The stamps do not depend on it: the reader stamps as bytes come.
#include <windows.h>

#include <chrono>
#include <string>

#include <memory>

#include "adjust/cycle_controller.h"
#include "platform/serial_port.h"
#include "platform/serial_reader.h"

namespace kalvor {

class Win32CycleLink final : public CycleLink {
 public:
  Win32CycleLink();
  ~Win32CycleLink() override;
  Win32CycleLink(const Win32CycleLink&) = delete;
  Win32CycleLink& operator=(const Win32CycleLink&) = delete;
  void deliver_to(CycleController* controller) { controller_ = controller; }

  Result open(const std::string& device) override;
  // Applies the line settings; the first call starts the reader, so nothing is read before
  // the line is set up.
  void configure(int baud) override;
  void set_pulse_watch(const PulseWatch& watch) override { watch_ = watch; }
  void close() override;
  bool is_open() const { return port_.is_open(); }

  // What the message loop waits on: the reader's event while the port is read and has not
  // failed; null otherwise.
  HANDLE wait_handle() const;
  // The event is signalled: hands what the reader queued to the controller.
  void on_signalled();
  // The same when the event is signalled, without waiting (the polling of a modal loop).
  void poll();

 private:
  SerialPort port_;
  HANDLE ready_ = nullptr;    // auto-reset: the reader has lines (or a failure) queued
  SerialReader reader_;       // reads the port while it is open and configured
  bool reading_ = false;      // the reader was started on the port, not stopped since
  bool watching_ = false;     // the reader runs and the port has not failed
  PulseWatch watch_;          // the controller's, for the reader
  unsigned long closes_ = 0;  // how often the link was closed (a delivery stops at one)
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
