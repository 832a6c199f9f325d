#pragma once
// The receiver's bytes of one latency benchmark cycle (rows 1 and 1w): a ZDA (twice, so that it
// confirms itself) and a GGA for a second after a fixed start, made by the simulator's sentence
// generator and split before the GGA's last pacing chunk, which carries the line feed that
// triggers the setting.
#include <chrono>
#include <string>

#include "platform/system_time.h"
#include "tools/simulator.h"

namespace kalvor::bench {

struct CycleBytes {
  std::string lead;     // written at once
  std::string tail;     // the GGA's last pacing chunk, written one chunk's line time later
  kalvor::UtcTime utc;  // the instant the setting must name (UTC)
};

// Cycle n's bytes: the sentences name 2025-06-01 12:00:00 UTC plus n seconds.
inline CycleBytes cycle_bytes(long long n) {
  using namespace std::chrono;
  using namespace kalvor::sim;
  const sys_seconds utc = sys_days{2025y / June / 1} + 12h + seconds(n);
  const LiveOptions options;
  const std::string zda = make_sentence(zda_body(options, utc), ChecksumMode::On, "\r\n");
  const std::string bytes =
      zda + zda + make_sentence(gga_body(options, utc), ChecksumMode::On, "\r\n");
  const std::size_t split = bytes.size() - kPaceChunk;
  return {bytes.substr(0, split), bytes.substr(split), utc};
}

}  // namespace kalvor::bench
