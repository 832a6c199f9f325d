#pragma once
// A reading: the instant the receiver gives, as at a moment of the boot clock, and what kind
// of evidence it rests on. One type from the engine, through the gate, to the doors
// (time_sink.h) and the clock service: the engine's fix (the time a sentence names, as at its
// line feed), the setting made from it (the fix plus the offset, as at the GGA's line feed),
// and what a door sends on.
#include <chrono>

#include "platform/boot_clock.h"
#include "platform/system_time.h"

namespace kalvor {

// The oldest a reading may be when it is used: a fix older than this at the GGA is not taken,
// and nothing older is sent to or accepted by the clock service (a receiver or a machine that
// stalled).
inline constexpr std::chrono::seconds kMaxReadingAge{2};

// What a reading's instant rests on.
enum class Evidence {
  Sentence,  // a time sentence's date and time fields (ZDA, RMC)
  Pulse,     // the receiver's pulse: the second it marks, as at the moment of its edge
};

struct Reading {
  UtcTime
      utc{};  // UTC, ms since 1970: what the clock should read at `at` (a setting: offset included)
  // When the line feed was read (a fix: its sentence's; a setting: its GGA's); a setting from
  // the pulse: the pulse's edge, less PPSOFFSET.
  Moment at{};
  Evidence kind = Evidence::Sentence;
  friend bool operator==(const Reading&, const Reading&) = default;
};

}  // namespace kalvor
