// The clock service's pipe on Windows (linked into clockd_test): one program holds a pipe
// name, and the window tells nothing to a pipe of the installed service's name that the
// service does not serve.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "adjust/status_texts.h"
#include "clockd/pipe_server_windows.h"
#include "clockd_fixture.h"
#include "form/clock_advice.h"
#include "platform/clock_service.h"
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

// The advice for a refused right names this OS's group.
TEST(SettingAdvice, NamesThisSystemsGroup) {
  EXPECT_STREQ(not_permitted_advice(), texts::kNotPermittedWindows);
  EXPECT_NE(std::string(not_permitted_advice()).find("Kalvor clock users"), std::string::npos);
}

}  // namespace
}  // namespace kalvor
