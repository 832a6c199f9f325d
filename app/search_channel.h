#pragma once
// The link and one-shot timer of one device in a search for receivers (form/receiver_search.h)
// on Qt's event loop: the same adapters as the window's cycle.
#include <memory>

#include "app/qt_cycle_adapters.h"
#include "form/receiver_search.h"

namespace kalvor {

class QtSearchChannel final : public SearchChannel {
 public:
  CycleLink& link() override { return link_; }
  OneShotTimer& timer() override { return timer_; }
  void deliver_to(CycleController& controller) override {
    link_.deliver_to(&controller);
    timer_.deliver_to(&controller);
  }

  // Makes channels for a search.
  static ChannelMaker maker() {
    return [] { return std::make_unique<QtSearchChannel>(); };
  }

 private:
  QtCycleLink link_;
  QtOneShotTimer timer_;
};

}  // namespace kalvor
