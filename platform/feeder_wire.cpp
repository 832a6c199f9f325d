// The time services' layouts; see feeder_wire.h.
#include "platform/feeder_wire.h"

#include <atomic>

namespace kalvor::feeder {

FedSample fed_sample(const Reading& reading, NanoTime system_now, Moment boot_now) {
  const NanoTime system = system_now - (boot_now - reading.at);
  return FedSample{system, NanoTime{reading.utc}};
}

void memory_barrier() { std::atomic_thread_fence(std::memory_order_seq_cst); }

}  // namespace kalvor::feeder
