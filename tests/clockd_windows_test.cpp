// The clock service's pipe on Windows (linked into clockd_test): one program holds a pipe
// name, and the window tells nothing to a pipe of the installed service's name that the
// service does not serve.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "adjust/status_texts.h"
#include "clockd/pipe_server_windows.h"
#include "clockd/rate_keeper.h"
#include "clockd_fixture.h"
#include "form/clock_advice.h"
#include "platform/clock_rate.h"
#include "platform/clock_service.h"
#include "platform/time_service.h"
#include "platform/text_windows.h"
#include "recording_clock.h"

namespace kalvor {
namespace {

class SilentLog final : public clockd::ServerLog {
 public:
  void served(const std::string&, const clockd::Served&) override { ++served_count; }
  void dropped(const std::string&, const std::string&) override {}
  void problem(const std::string&) override {}
  int served_count = 0;
};

TEST(ClockServicePipe, IsCreatedAsTheFirstInstanceOfItsName) {
  testing::RecordingSetter setter;
  const testing::TestClockService service(setter);
  SilentLog log;
  clockd::PipeServer second(wide_from_utf8(service.endpoint()), L"", setter, &BootClock::now, log);
  const Result opened = second.open();
  EXPECT_FALSE(opened.ok);
  EXPECT_NE(opened.reason.find("another program holds this pipe"), std::string::npos)
      << opened.reason;
}

// A program that took the service's pipe name while the service is not running: the window
// asks the service manager for the service's process, finds it is not that program's, and
// sends nothing.
TEST(ClockServicePipe, TheServicesNameServedByAnotherProgramGetsNothing) {
  testing::RecordingSetter setter;
  SilentLog log;
  clockd::PipeServer squatter(wide_from_utf8(default_clock_service_endpoint()), L"", setter,
                              &BootClock::now, log);
  if (!squatter.open().ok)
    GTEST_SKIP() << "the service's pipe is served here (KalvorClock installed and running)";
  std::thread serving([&] { squatter.run(); });
  ClockServiceSink sink(default_clock_service_endpoint());
  const Result result =
      sink.take(Reading{UtcTime{std::chrono::milliseconds{1'750'000'000'000}}, BootClock::now()});
  squatter.stop();
  serving.join();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.why, Failure::Other);
  EXPECT_NE(result.reason.find("held by another program"), std::string::npos) << result.reason;
  EXPECT_TRUE(setter.instants().empty());
  EXPECT_EQ(log.served_count, 0);
}

// The service's rate as it is steered and given back (rate_keeper.h), recorded.
class RecordingRate final : public ClockRate {
 public:
  ResultOf<double> rate() override {
    const std::lock_guard lock(mutex_);
    return ResultOf<double>::success(ppm_);
  }
  Result set_rate(double ppm) override {
    const std::lock_guard lock(mutex_);
    ppm_ = ppm;
    ++sets_;
    return Result::success();
  }
  Result release() override {
    const std::lock_guard lock(mutex_);
    ppm_ = 0.0;
    ++releases_;
    return Result::success();
  }
  int sets() {
    const std::lock_guard lock(mutex_);
    return sets_;
  }
  int releases() {
    const std::lock_guard lock(mutex_);
    return releases_;
  }

 private:
  std::mutex mutex_;
  double ppm_ = 0.0;
  int sets_ = 0;
  int releases_ = 0;
};

// A window slewing through the pipe: the first reading is stepped, the next slewed through the
// service's rate; once the service ends the rate is given back and no reading steers it again.
TEST(ClockServicePipe, SlewsThroughTheServicesRateUntilItEnds) {
  if (another_time_service_adjusts_clock()) {
    GTEST_SKIP() << "another time service keeps this clock: nothing is slewed";
  }
  testing::RecordingSetter setter;
  RecordingRate system;
  clockd::RateKeeper keeper(system);
  SilentLog log;
  const std::string endpoint = testing::fresh_endpoint();
  clockd::PipeServer server(wide_from_utf8(endpoint), L"", setter, &BootClock::now, log,
                            clockd::ServerOptions{}, &keeper);
  ASSERT_TRUE(server.open().ok);
  std::thread serving([&] { server.run(); });
  ClockServiceSink sink(endpoint, AdjustMode::Slew, std::chrono::milliseconds{500});
  const auto reading_now = [] {
    return Reading{std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()) +
                       std::chrono::milliseconds{3},
                   BootClock::now()};
  };
  const Result first = sink.take(reading_now());
  const std::optional<ClockAction> stepped = sink.action();
  const Result second = sink.take(reading_now());
  const std::optional<ClockAction> slewed = sink.action();
  const int sets_before_the_end = system.sets();
  const Result ended = keeper.end();
  const Result after = sink.take(reading_now());
  server.stop();
  serving.join();

  ASSERT_TRUE(first.ok) << first.reason;
  ASSERT_TRUE(stepped.has_value());
  EXPECT_EQ(stepped->did, ClockDid::Stepped);
  EXPECT_EQ(setter.instants().size(), 1u);
  ASSERT_TRUE(second.ok) << second.reason;
  ASSERT_TRUE(slewed.has_value());
  EXPECT_EQ(slewed->did, ClockDid::Slewed);
  EXPECT_GE(sets_before_the_end, 2);  // the step's rate and the slew's
  EXPECT_TRUE(ended.ok);
  EXPECT_EQ(system.releases(), 1);
  EXPECT_FALSE(after.ok);  // refused: the rate was given back
  EXPECT_EQ(system.sets(), sets_before_the_end);
}

// The advice for a refused right names this OS's group.
TEST(SettingAdvice, NamesThisSystemsGroup) {
  EXPECT_STREQ(not_permitted_advice(), texts::kNotPermittedWindows);
  EXPECT_NE(std::string(not_permitted_advice()).find("Kalvor clock users"), std::string::npos);
}

}  // namespace
}  // namespace kalvor
