// The real doors on Windows (linked into time_feeders_test): the NTP shared memory on a
// mapping Global\NTP2 that the test creates as ntpd's Windows build does, read back field by
// field; nothing written where no time service made the mapping; and no chrony door.
#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "adjust/status_texts.h"
#include "form/time_sinks.h"
#include "platform/feeder_wire.h"
#include "platform/time_feeders.h"

namespace kalvor {
namespace {

using namespace std::chrono;
using Segment = feeder::ShmTime<std::int64_t>;  // ntpd's Windows build: a 64-bit time_t

struct NoClock final : ClockSetter {
  Result SetSystemTime(PreciseTime) override { return Result::failure("set"); }
};

Reading reading_now() {
  return Reading{floor<milliseconds>(system_clock::now()) + milliseconds{250}, BootClock::now()};
}

std::unique_ptr<TimeSink> sink_for(TimeOutput output, std::ostream& out) {
  static NoClock setter;
  StoredChoices stored;
  stored.output = output;
  stored.shm_unit = 2;
  return make_time_sink(CommandLine{}, stored, setter, out);
}

TEST(NtpShmWindows, WritesIntoTheGlobalMappingThatATimeServiceMade) {
  std::ostringstream out;
  const auto sink = sink_for(TimeOutput::Shm, out);
  Result result = sink->take(reading_now());
  EXPECT_EQ(result.why, Failure::NotListening) << result.reason;
  EXPECT_EQ(result.reason, std::string(texts::kNoShmSegment) + "2.");
  HANDLE left = ::OpenFileMappingW(FILE_MAP_READ, FALSE, L"Global\\NTP2");
  EXPECT_EQ(left, nullptr) << "the door created the mapping";
  if (left != nullptr) ::CloseHandle(left);

  // ntpd's part: the mapping, world-writable, count at 7.
  HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        sizeof(Segment), L"Global\\NTP2");
  ASSERT_NE(mapping, nullptr) << ::GetLastError();
  auto* segment =
      static_cast<Segment*>(::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(Segment)));
  ASSERT_NE(segment, nullptr);
  segment->count = 7;
  const Reading reading = reading_now();
  result = sink->take(reading);
  const Segment copy = *segment;
  ::UnmapViewOfFile(segment);
  ::CloseHandle(mapping);

  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(copy.mode, 1);
  EXPECT_EQ(copy.count, 9);
  EXPECT_EQ(copy.valid, 1);
  EXPECT_EQ(copy.leap, 0);
  EXPECT_EQ(copy.precision, feeder::kShmPrecision);
  EXPECT_EQ(copy.nsamples, feeder::kShmSamples);
  const seconds receiver = floor<seconds>(reading.utc.time_since_epoch());
  const auto ms = (reading.utc.time_since_epoch() - receiver).count();
  EXPECT_EQ(copy.clockTimeStampSec, receiver.count());
  EXPECT_EQ(copy.clockTimeStampUSec, ms * 1000);
  EXPECT_EQ(copy.clockTimeStampNSec, static_cast<std::uint32_t>(ms * 1'000'000));
  EXPECT_EQ(copy.receiveTimeStampUSec, static_cast<std::int32_t>(copy.receiveTimeStampNSec / 1000));
  const double received =
      static_cast<double>(copy.receiveTimeStampSec) + copy.receiveTimeStampNSec * 1e-9;
  const double sent = static_cast<double>(copy.clockTimeStampSec) + copy.clockTimeStampNSec * 1e-9;
  EXPECT_NEAR(sent - received, 0.25, 0.005);
}

TEST(ChronyWindows, HasNoDoorAndSaysSo) {
  EXPECT_FALSE(chrony_sock_supported());
  std::ostringstream out;
  const auto sink = sink_for(TimeOutput::Chrony, out);
  const Result result = sink->take(reading_now());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, texts::kNoChronyHere);
  EXPECT_FALSE(sink->sets_clock());
}

}  // namespace
}  // namespace kalvor
