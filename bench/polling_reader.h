#pragma once
// The reference reader, for comparison only: a cycle that polls. One cycle
// opens the device, reads one byte per non-blocking read() in a tight loop
// without ever waiting, feeds every byte to the engine, and closes the device
// when the cycle has ended. A read that fails counts as a read that delivered
// nothing. No Qt.
#include <atomic>
#include <string>

#include "adjust/engine.h"

namespace kalvor::bench {

// Opens `device` for one cycle: read-only, non-blocking, raw 38400 8N1 RTS/CTS, input queue
// emptied. Returns the descriptor, or -1 (errno set).
int open_polled(const std::string& device);

// Reads one byte at a time from `fd` without waiting and feeds each to `cycle`, stamped with
// the monotonic clock as it is read, until the cycle has ended or `stop` is set. Returns the
// cycle's progress.
Progress poll_cycle(int fd, AdjustmentCycle& cycle, const std::atomic<bool>& stop);

}  // namespace kalvor::bench
