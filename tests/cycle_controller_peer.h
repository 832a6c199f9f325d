#pragma once
// What tests look into of a cycle controller beyond its interface.
#include "adjust/cycle_controller.h"

namespace kalvor {

struct CycleControllerPeer {
  // The timer runs for a retry of a port that did not open (or for the next cycle at once),
  // not for a cycle's bound.
  static bool retry_pending(const CycleController& controller) { return controller.retry_pending_; }
};

}  // namespace kalvor
