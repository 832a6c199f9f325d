#pragma once
// The two published ways a program hands a time reading to a time service, as bytes, without
// any OS call:
//   chrony's SOCK reference clock: one datagram holding `struct sock_sample` (the system time
//     of the measurement as a timeval, the offset of the true time from it in seconds, pulse 0,
//     leap 0, padding, the magic "SOCK" as 0x534f434b), native byte order and alignment.
//   the NTP shared-memory reference clock (mode 1): `struct shmTime` in a segment that the
//     time service created; the writer bumps `count`, clears `valid`, writes the stamps, bumps
//     `count` again and sets `valid`, with a full memory barrier between the steps, so a reader
//     that sees the same count before and after its copy has a whole sample.
// The structures take the width of the C library's time_t as their parameter (64 bits on
// 64-bit Linux and in ntpd's Windows build; 32 bits on 32-bit Linux).
#include <chrono>
#include <cstdint>

#include "platform/boot_clock.h"
#include "platform/time_sink.h"

namespace kalvor::feeder {

// UTC in nanoseconds since 1970 (no leap seconds).
using NanoTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// One reading as a time service wants it: two clocks at the same moment, the line feed of the
// GGA that triggered it.
struct FedSample {
  NanoTime system{};    // this computer's clock at that moment
  NanoTime receiver{};  // the receiver's time then, the offset included
  friend bool operator==(const FedSample&, const FedSample&) = default;
};

// The sample of `reading`, given this computer's clock (`system_now`) and the boot clock
// (`boot_now`) read together now: the system time at the reading's moment is system_now less
// the boot time elapsed since it.
FedSample fed_sample(const Reading& reading, NanoTime system_now, Moment boot_now);

inline constexpr std::int32_t kSockMagic = 0x534f434b;  // "SOCK"

// chrony's struct sock_sample, with TimeT the width of time_t and of suseconds_t.
template <class TimeT>
struct SockSample {
  TimeT tv_sec;        // system time of the measurement: whole seconds since 1970
  TimeT tv_usec;       //   and microseconds, 0..999999
  double offset;       // receiver time less system time, seconds
  std::int32_t pulse;  // 0: a full time, not a bare pulse
  std::int32_t leap;   // 0: no leap second announced
  std::int32_t pad;    // 0, ignored
  std::int32_t magic;  // kSockMagic
};

// The datagram of `sample`.
template <class TimeT>
SockSample<TimeT> sock_sample(const FedSample& sample) {
  const auto micros =
      std::chrono::floor<std::chrono::microseconds>(sample.system.time_since_epoch());
  const auto seconds = std::chrono::floor<std::chrono::seconds>(micros);
  return SockSample<TimeT>{static_cast<TimeT>(seconds.count()),
                           static_cast<TimeT>((micros - seconds).count()),
                           std::chrono::duration<double>(sample.receiver - sample.system).count(),
                           0,
                           0,
                           0,
                           kSockMagic};
}

// The NTP key of a shared-memory unit on Linux ("NTP0" + unit) and the units there are.
inline constexpr int kShmKeyBase = 0x4E545030;
inline constexpr int kShmUnits = 4;  // 0..3

// The precision this door announces: 2^-10 s, about a millisecond (NMEA times are no finer).
inline constexpr std::int32_t kShmPrecision = -10;
// The samples the reading service's median filter should take, as ntpd reads it.
inline constexpr std::int32_t kShmSamples = 3;

// struct shmTime as ntpd and chronyd create it, with TimeT the width of time_t.
template <class TimeT>
struct ShmTime {
  std::int32_t mode;                   // 1: the count protocol
  std::int32_t count;                  // bumped before and after each write
  TimeT clockTimeStampSec;             // the receiver's time: seconds since 1970
  std::int32_t clockTimeStampUSec;     //   microseconds
  TimeT receiveTimeStampSec;           // this computer's clock at that moment: seconds
  std::int32_t receiveTimeStampUSec;   //   microseconds
  std::int32_t leap;                   // 0: no leap second announced
  std::int32_t precision;              // log2 of the precision in seconds
  std::int32_t nsamples;               // kShmSamples
  std::int32_t valid;                  // 1 once a whole sample is there
  std::uint32_t clockTimeStampNSec;    // the receiver's time: nanoseconds, 0..999999999
  std::uint32_t receiveTimeStampNSec;  // this computer's clock: nanoseconds
  std::int32_t dummy[8];               // reserved, left as they are
};

// Full memory barrier between the protocol's steps.
void memory_barrier();

// Writes `sample` into the segment `segment` by the count protocol (mode 1).
template <class TimeT>
void write_shm(volatile ShmTime<TimeT>& segment, const FedSample& sample) {
  const auto split = [](NanoTime t, volatile TimeT& sec, volatile std::int32_t& usec,
                        volatile std::uint32_t& nsec) {
    const auto nanos = t.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(nanos);
    const auto rest = (nanos - seconds).count();
    sec = static_cast<TimeT>(seconds.count());
    usec = static_cast<std::int32_t>(rest / 1000);
    nsec = static_cast<std::uint32_t>(rest);
  };
  segment.mode = 1;
  segment.count = segment.count + 1;
  segment.valid = 0;
  memory_barrier();
  split(sample.receiver, segment.clockTimeStampSec, segment.clockTimeStampUSec,
        segment.clockTimeStampNSec);
  split(sample.system, segment.receiveTimeStampSec, segment.receiveTimeStampUSec,
        segment.receiveTimeStampNSec);
  segment.leap = 0;
  segment.precision = kShmPrecision;
  segment.nsamples = kShmSamples;
  memory_barrier();
  segment.count = segment.count + 1;
  segment.valid = 1;
}

}  // namespace kalvor::feeder
