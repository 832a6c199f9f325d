// A search's links and timers on the Win32 message loop; see search_channel.h.
#include "win/search_channel.h"

#include "win/win32_cycle_adapters.h"

namespace kalvor {
namespace {

constexpr UINT kPollMs = 10;  // how often a device's link is looked at

}  // namespace

class Win32SearchChannels::Channel final : public SearchChannel {
 public:
  explicit Channel(Win32SearchChannels& owner)
      : owner_(owner), bound_id_(owner.next_id_++), poll_id_(owner.next_id_++) {
    owner_.by_id_[bound_id_] = this;
    owner_.by_id_[poll_id_] = this;
    timer_.attach(owner_.owner_, bound_id_);
    if (owner_.owner_ != nullptr) SetTimer(owner_.owner_, poll_id_, kPollMs, nullptr);
  }
  ~Channel() override {
    if (owner_.owner_ != nullptr) KillTimer(owner_.owner_, poll_id_);
    timer_.attach(nullptr, 0);
    link_.close();
    owner_.by_id_.erase(bound_id_);
    owner_.by_id_.erase(poll_id_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  CycleLink& link() override { return link_; }
  OneShotTimer& timer() override { return timer_; }
  void deliver_to(CycleController& controller) override {
    link_.deliver_to(&controller);
    timer_.deliver_to(&controller);
  }
  bool on_wm_timer(UINT_PTR id) {
    if (id == poll_id_) {
      link_.poll();
      return true;
    }
    return timer_.on_wm_timer(id);
  }

 private:
  Win32SearchChannels& owner_;
  UINT_PTR bound_id_;
  UINT_PTR poll_id_;
  Win32CycleLink link_;
  Win32OneShotTimer timer_;
};

ChannelMaker Win32SearchChannels::maker() {
  return [this] { return std::make_unique<Channel>(*this); };
}

bool Win32SearchChannels::on_wm_timer(UINT_PTR id) {
  const auto found = by_id_.find(id);
  if (found == by_id_.end()) return false;
  found->second->on_wm_timer(id);
  return true;
}

}  // namespace kalvor
