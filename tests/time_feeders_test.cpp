// The doors to chrony and to an NTP daemon: both layouts byte for byte at their published
// offsets, the sample's two clocks, the run's choice of door from the settings and its dry
// run. The real doors against a time service this test plays are in a file per OS
// (time_feeders_linux_test.cpp, time_feeders_windows_test.cpp).
#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "adjust/status_texts.h"
#include "form/time_sinks.h"
#include "platform/feeder_wire.h"
#include "platform/time_feeders.h"
#include "temp_folder.h"

namespace kalvor {
namespace {

using namespace std::chrono;
using feeder::FedSample;
using feeder::NanoTime;
using Bytes = std::vector<unsigned char>;

// 2023-11-14 22:13:20.123456789 UTC (1700000000 s).
const NanoTime kSystem = NanoTime{seconds{1'700'000'000}} + nanoseconds{123'456'789};
// The receiver a quarter of a second ahead.
const FedSample kSample{kSystem, kSystem + milliseconds{250}};

template <class T>
Bytes bytes_of(const T& value) {
  Bytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

// Writes `value` into `bytes` at `offset`, `width` bytes, least significant first.
void put(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    bytes.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// struct sock_sample: timeval (tv_sec, tv_usec), double offset, int pulse, leap, _pad, magic.
TEST(SockSample, HasChronysLayoutForBothWidthsOfTime) {
  if (!kLittleEndian) GTEST_SKIP() << "the expected bytes are little-endian";
  // 0.25 as an IEEE double.
  const std::uint64_t quarter = 0x3FD0000000000000;

  Bytes wide(40, 0);
  put(wide, 0, 1'700'000'000, 8);
  put(wide, 8, 123'456, 8);
  put(wide, 16, quarter, 8);
  put(wide, 36, 0x534f434b, 4);
  EXPECT_EQ(bytes_of(feeder::sock_sample<std::int64_t>(kSample)), wide);

  Bytes narrow(32, 0);
  put(narrow, 0, 1'700'000'000, 4);
  put(narrow, 4, 123'456, 4);
  put(narrow, 8, quarter, 8);
  put(narrow, 28, 0x534f434b, 4);
  EXPECT_EQ(bytes_of(feeder::sock_sample<std::int32_t>(kSample)), narrow);
  EXPECT_EQ(std::memcmp(&narrow[28], "KCOS", 4), 0) << "\"SOCK\" read as a little-endian int";
}

TEST(SockSample, OffsetIsTheReceiverLessTheSystemClockEitherWay) {
  const auto behind =
      feeder::sock_sample<std::int64_t>(FedSample{kSystem, kSystem - milliseconds{1500}});
  EXPECT_DOUBLE_EQ(behind.offset, -1.5);
  EXPECT_EQ(behind.tv_usec, 123'456);
}

// struct shmTime after one write into a segment whose count was 41: offsets as ntpd and gpsd
// have them for a 64-bit time_t (Linux on 64 bits, ntpd's Windows build) and a 32-bit one.
TEST(ShmTime, AWriteLeavesTheCountProtocolsFieldsAtTheirOffsets) {
  if (!kLittleEndian) GTEST_SKIP() << "the expected bytes are little-endian";
  const auto expected = [](bool wide) {
    const std::size_t t = wide ? 8 : 4;  // time_t
    const std::size_t clock_sec = 8, clock_usec = clock_sec + t;
    const std::size_t receive_sec = wide ? 24 : 16, receive_usec = receive_sec + t;
    const std::size_t leap = receive_usec + 4;
    Bytes bytes(wide ? 96 : 80, 0);
    put(bytes, 0, 1, 4);   // mode
    put(bytes, 4, 43, 4);  // count: two more
    put(bytes, clock_sec, 1'700'000'000, t);
    put(bytes, clock_usec, 373'456, 4);
    put(bytes, receive_sec, 1'700'000'000, t);
    put(bytes, receive_usec, 123'456, 4);
    put(bytes, leap, 0, 4);
    put(bytes, leap + 4, static_cast<std::uint32_t>(-10), 4);  // precision
    put(bytes, leap + 8, 3, 4);                                // nsamples
    put(bytes, leap + 12, 1, 4);                               // valid
    put(bytes, leap + 16, 373'456'789, 4);                     // clockTimeStampNSec
    put(bytes, leap + 20, 123'456'789, 4);                     // receiveTimeStampNSec
    return bytes;
  };
  feeder::ShmTime<std::int64_t> wide{};
  wide.count = 41;
  feeder::write_shm(wide, kSample);
  EXPECT_EQ(bytes_of(wide), expected(true));
  feeder::ShmTime<std::int32_t> narrow{};
  narrow.count = 41;
  feeder::write_shm(narrow, kSample);
  EXPECT_EQ(bytes_of(narrow), expected(false));
}

// The system time of a reading is the clock then, not when it is handed on.
TEST(FedSample, TakesTheSystemClockAtTheReadingsMoment) {
  const Moment at{seconds{500}};
  const Reading reading{UtcTime{seconds{1'700'000'000}} + milliseconds{250}, at};
  const FedSample sample = feeder::fed_sample(reading, kSystem, at + milliseconds{700});
  EXPECT_EQ(sample.system, kSystem - milliseconds{700});
  EXPECT_EQ(sample.receiver, NanoTime{reading.utc});
}

ClockPair fixed_clocks(Moment boot_now) {
  return ClockPair{[] { return kSystem; }, [boot_now] { return boot_now; }};
}

TEST(DryRunFeeder, PrintsWhatItWouldSendAndWhenItWasRead) {
  std::ostringstream out;
  const Moment at{seconds{500}};
  DryRunFeederSink sink(out, fixed_clocks(at + milliseconds{100}));
  const Reading reading{UtcTime{seconds{1'700'000'000}} + milliseconds{250}, at};
  EXPECT_TRUE(sink.take(reading).ok);
  EXPECT_EQ(out.str(), "would send 2023-11-14T22:13:20.250Z as read at 2023-11-14T22:13:20.023Z\n");
  EXPECT_FALSE(sink.sets_clock());
}

// The run's door from OUTPUT: feeders never set the clock; a dry run sends nothing.
TEST(MakeTimeSink, ChoosesTheDoorFromTheSettings) {
  struct NoClock final : ClockSetter {
    Result SetSystemTime(PreciseTime) override { return Result::failure("set"); }
  } setter;
  std::ostringstream out;
  const struct {
    TimeOutput output;
    bool dry_run;
    std::string way;
    AdjustMode adjust = AdjustMode::Step;
  } cases[] = {
      {TimeOutput::Chrony, false, chrony_sock_supported() ? "sent to chrony" : "not sent"},
      {TimeOutput::Shm, false, "written to NTP shared memory unit 2"},
      {TimeOutput::Shm, true, "would send"},
      {TimeOutput::Clock, true, "would set"},
      // ADJUST=SLEW: its own dry run; nothing to a time service that Kalvor feeds.
      {TimeOutput::Clock, true, "would slew", AdjustMode::Slew},
      {TimeOutput::Shm, true, "would send", AdjustMode::Slew},
      {TimeOutput::Chrony, false, chrony_sock_supported() ? "sent to chrony" : "not sent",
       AdjustMode::Slew},
  };
  for (const auto& c : cases) {
    CommandLine options;
    options.dry_run = c.dry_run;
    StoredChoices stored;
    stored.output = c.output;
    stored.adjust = c.adjust;
    const auto sink = make_time_sink(options, stored, setter, out);
    EXPECT_EQ(sink->way(), c.way);
    EXPECT_EQ(sink->sets_clock(), c.output == TimeOutput::Clock);
  }
}

}  // namespace
}  // namespace kalvor
