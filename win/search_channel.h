#pragma once
// The links and one-shot timers of a search for receivers (form/receiver_search.h) on the Win32
// message loop. The loop waits on the window's own link only, so each device's link is polled
// from a short timer of the owner window; its one-shot timer is a SetTimer timer of the owner
// as well. The owner's window procedure hands every WM_TIMER to on_wm_timer() first.
#include <windows.h>

#include <map>

#include "form/receiver_search.h"

namespace kalvor {

class Win32SearchChannels {
 public:
  // The channels take the owner's timer ids from `first_id` on, two for each.
  explicit Win32SearchChannels(UINT_PTR first_id) : next_id_(first_id) {}
  Win32SearchChannels(const Win32SearchChannels&) = delete;
  Win32SearchChannels& operator=(const Win32SearchChannels&) = delete;
  // Must outlive every channel it made.
  ~Win32SearchChannels() = default;

  void attach(HWND owner) { owner_ = owner; }  // the window whose timers the channels use
  ChannelMaker maker();                        // makes channels on the owner's timers
  // Takes a WM_TIMER of the owner; false when `id` is no channel's.
  bool on_wm_timer(UINT_PTR id);

 private:
  class Channel;
  HWND owner_ = nullptr;
  UINT_PTR next_id_;
  std::map<UINT_PTR, Channel*> by_id_;  // each channel under both its ids
};

}  // namespace kalvor
