#pragma once
// The two ways a moment appears in Kalvor: a UTC instant in milliseconds (what the receiver
// names and what the clock is set to) and local calendar fields in the order of the Windows
// record (what the window shows and keeps as FClockTime).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kalvor {

// UTC, milliseconds since 1970-01-01 00:00:00 (no leap seconds).
using UtcTime = std::chrono::sys_time<std::chrono::milliseconds>;
// UTC in 100 ns steps since 1970-01-01 00:00:00 (the years 1 to 9999 fit): an instant computed
// right before a clock call. A UtcTime converts to it without loss.
using PreciseTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using PreciseTime = std::chrono::sys_time<PreciseTicks>;

// Calendar fields, member order as the Windows record.
struct SYSTEMTIME {
  std::uint16_t wYear = 0;          // e.g. 2025
  std::uint16_t wMonth = 0;         // 1..12
  std::uint16_t wDayOfWeek = 0;     // never written, never read (stays 0)
  std::uint16_t wDay = 0;           // 1..31
  std::uint16_t wHour = 0;          // 0..23
  std::uint16_t wMinute = 0;        // 0..59
  std::uint16_t wSecond = 0;        // 0..59
  std::uint16_t wMilliseconds = 0;  // 0..999
  friend bool operator==(const SYSTEMTIME&, const SYSTEMTIME&) = default;
};

// "YYYY-MM-DD hh:mm:ss.mmm" of the fields, zero-padded.
std::string format_system_time(const SYSTEMTIME& t);

// The calendar fields of `instant` in UTC (wDayOfWeek 0); years outside 1..9999 are clamped
// to the first or last millisecond of that range.
SYSTEMTIME utc_fields(UtcTime instant);

// The instant that calendar fields name when read as UTC; nullopt when they name no real date
// and time of day (month 13, 31 April, hour 24, second 60, millisecond 1000, year 0).
std::optional<UtcTime> utc_from_fields(const SYSTEMTIME& t);

// "YYYY-MM-DD hh:mm:ss.mmm" of `instant` in UTC.
inline std::string format_utc(UtcTime instant) { return format_system_time(utc_fields(instant)); }

}  // namespace kalvor
