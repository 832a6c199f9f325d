// The clock service and its client, end to end in one process: the service's endpoint
// (clockd/) in a thread with a recording setter and a boot clock of the test, the window's
// client (platform/clock_service.h) or raw connections on the other side. The same cases run
// on Linux (a Unix socket) and under Wine (a named pipe).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clockd_fixture.h"
#include "form/time_sinks.h"
#include "platform/clock_service.h"
#include "platform/clock_wire.h"
#include "clockd/request.h"
#include "recording_clock.h"

namespace kalvor {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::RawConnection;
using testing::RecordingSetter;
using testing::TestClockService;

const UtcTime kInstant = sys_days{2025y / June / 1} + 12h;  // what the clock should read at kAt
const Moment kAt{1000s};                                    // the reading's moment

// A boot clock that reads what the test says.
class FakeBootClock {
 public:
  explicit FakeBootClock(Moment start) : ns_(start.time_since_epoch().count()) {}
  std::function<Moment()> function() {
    return [this] { return Moment{nanoseconds{ns_.load()}}; };
  }

 private:
  std::atomic<std::int64_t> ns_;
};

std::function<Moment()> fixed(Moment moment) {
  return [moment] { return moment; };
}

// A clock rate that keeps every value it is given.
class RecordingRate final : public ClockRate {
 public:
  ResultOf<double> rate() override { return ResultOf<double>::success(ppm_); }
  Result set_rate(double ppm) override {
    given.push_back(ppm_ = ppm);
    return Result::success();
  }
  Result release() override { return set_rate(0.0); }
  std::vector<double> given;

 private:
  double ppm_ = 0.0;
};

// Whether a line of the service's log holds `part`, waiting up to 2 s for it (the service may
// log a client it drops after the client has gone).
bool logged(const TestClockService& service, const std::string& part) {
  for (int i = 0; i < 200; ++i) {
    for (const std::string& line : service.log()) {
      if (line.find(part) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The reading's age when the service checks it, and what becomes of the setting.
struct AgeCase {
  const char* name;
  nanoseconds age;
  bool set;  // else refused with `why` and `reason`, and the setter is not called
  Failure why;
  const char* reason;
};

void PrintTo(const AgeCase& c, std::ostream* out) { *out << c.name; }

class ServiceAge : public ::testing::TestWithParam<AgeCase> {};

// The service adds the time elapsed since the moment (its own boot clock less the reading's
// moment, to 100 ns) right before the clock call; it refuses a reading more than 2 s old and
// one from the future with texts of its own.
TEST_P(ServiceAge, AddsTheElapsedTimeOrRefuses) {
  const AgeCase& c = GetParam();
  RecordingSetter setter;
  FakeBootClock service_clock(kAt + c.age);
  const TestClockService service(setter, service_clock.function());
  ClockServiceSink sink(service.endpoint(), fixed(kAt));  // fresh when it leaves the window
  const Result result = sink.take(Reading{kInstant, kAt});
  if (c.set) {
    EXPECT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(setter.instants(), std::vector{PreciseTime{kInstant} + floor<PreciseTicks>(c.age)});
  } else {
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.why, c.why);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_TRUE(setter.instants().empty());
  }
  EXPECT_EQ(sink.way(), "set through the clock service");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServiceAge,
    ::testing::Values(AgeCase{"Fresh", 0ns, true, {}, ""},
                      AgeCase{"ElapsedToThe100Ns", 750'123'456ns, true, {}, ""},
                      AgeCase{"TwoSecondsExactly", 2s, true, {}, ""},
                      AgeCase{"JustOverTwoSeconds", 2s + 1ns, false, Failure::TooOld, "too old"},
                      AgeCase{"AnHourOld", 1h, false, Failure::TooOld, "too old"},
                      AgeCase{"FromTheFuture", -1ns, false, Failure::Other,
                              "reading from the future"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClockServiceClient, SendsNoReadingOlderThanTheLimit) {
  RecordingSetter setter;
  const TestClockService service(setter, fixed(kAt));
  ClockServiceSink sink(service.endpoint(), fixed(kAt + kMaxReadingAge + 1ns));
  const Result result = sink.take(Reading{kInstant, kAt});
  EXPECT_EQ(result.why, Failure::TooOld);
  EXPECT_EQ(result.reason, "too old");
  EXPECT_TRUE(setter.instants().empty());
}

// The service's own clock call failed: its reason, as a cause that is not the caller's right
// (the window's advice for a missing right would mislead); a long reason is cut whole.
TEST(ClockServiceClient, RelaysTheServicesRefusal) {
  RecordingSetter setter(Result::failure("Operation not permitted", Failure::NotPermitted));
  const TestClockService service(setter);
  ClockServiceSink sink(service.endpoint());
  Result result = sink.take(Reading{kInstant, BootClock::now()});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "Operation not permitted");
  EXPECT_EQ(result.why, Failure::Other);

  std::string long_reason;
  for (int i = 0; i < 700; ++i) long_reason += "\xC3\xA9";  // é, 1400 bytes
  setter.answer(Result::failure(long_reason));
  result = sink.take(Reading{kInstant, BootClock::now()});
  EXPECT_EQ(result.reason, long_reason.substr(0, wire::kMaxReasonBytes));
}

TEST(ClockServiceClient, NobodyServingTheEndpointIsNotListening) {
  ClockServiceSink sink(testing::fresh_endpoint());
  EXPECT_EQ(sink.take(Reading{kInstant, BootClock::now()}).why, Failure::NotListening);
}

// A connection that brings no request: dropped without an answer, and only it.
struct DropCase {
  const char* name;
  std::string bytes;
  bool end_sending;  // else the client stays silent
  const char* logged;
};

std::string request() { return wire::encode_request(Reading{kInstant, kAt}); }

std::string request_with_instant_ms(std::int64_t ms) {
  std::string bytes = request();
  for (int i = 0; i < 8; ++i)
    bytes[4 + i] = static_cast<char>((static_cast<std::uint64_t>(ms) >> (8 * i)) & 0xff);
  return bytes;
}

void PrintTo(const DropCase& c, std::ostream* out) { *out << c.name; }

class ServiceDrops : public ::testing::TestWithParam<DropCase> {};

TEST_P(ServiceDrops, ThatClientAloneWithoutAnAnswer) {
  const DropCase& c = GetParam();
  RecordingSetter setter;
  clockd::ServerOptions options;
  options.message_deadline = 300ms;
  const TestClockService service(setter, fixed(kAt), options);
  RawConnection raw(service.endpoint());
  ASSERT_TRUE(raw.connected());
  if (!c.bytes.empty()) {
    ASSERT_TRUE(raw.send(c.bytes));
  }
  if (c.end_sending) raw.finish_sending();
  const auto started = steady_clock::now();
  EXPECT_EQ(raw.read_until_closed(5s), "");  // closed, nothing said
  if (std::string(c.logged) == "sent no whole request in time") {
    EXPECT_GE(steady_clock::now() - started, 250ms);
  }
  EXPECT_TRUE(setter.instants().empty());
  EXPECT_TRUE(logged(service, std::string("dropped: ") + c.logged))
      << ::testing::PrintToString(service.log());

  // The service goes on serving.
  ClockServiceSink sink(service.endpoint(), fixed(kAt));
  EXPECT_TRUE(sink.take(Reading{kInstant, kAt}).ok);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServiceDrops,
    ::testing::Values(DropCase{"Garbage", "GET / HTTP/1.0\r\n\r\n", false,
                               "sent something that is no request"},
                      DropCase{"AnUnknownVersion", "KVQ\x03" + request().substr(4), false,
                               "sent something that is no request"},
                      DropCase{"SecondVersionWithAnUnknownMode",
                               "KVQ\x02" + request().substr(4) + std::string("\x07\xf4\x01\0\0", 5),
                               false, "sent something that is no request"},
                      DropCase{"SecondVersionWithoutAStepLimit",
                               "KVQ\x02" + request().substr(4) + std::string("\x01\0\0\0\0", 5),
                               false, "sent something that is no request"},
                      DropCase{"InstantBeyondTheYear9999", request_with_instant_ms(INT64_MAX),
                               false, "sent something that is no request"},
                      DropCase{"NothingThenTheEnd", "", true, "closed without a request"},
                      DropCase{"HalfThenTheEnd", request().substr(0, 10), true,
                               "closed in the middle of its request"},
                      DropCase{"HalfThenSilence", request().substr(0, 10), false,
                               "sent no whole request in time"},
                      DropCase{"Silence", "", false, "sent no whole request in time"}),
    [](const auto& info) { return std::string(info.param.name); });

// Clients that connect and say nothing hold up no real one: sixteen of them (as many as the
// service holds), each connecting again as soon as it is dropped, and the window's settings
// are answered as promptly as ever (the bound here is far above what it takes; the benchmark
// has the figure). The silent ones are dropped as they make way.
TEST(ClockService, SilentClientsHoldUpNoRealOne) {
  RecordingSetter setter;
  const clockd::ServerOptions options;
  const TestClockService service(setter, &BootClock::now, options);
  std::atomic<bool> done{false};
  std::atomic<int> reconnected{0};
  std::thread silent([&] {
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < options.max_clients; ++i) {
      connections.push_back(std::make_unique<RawConnection>(service.endpoint()));
    }
    while (!done) {
      for (auto& connection : connections) {
        if (done) break;
        if (connection->read_until_closed(1ms).has_value()) {  // dropped: connect again
          connection = std::make_unique<RawConnection>(service.endpoint());
          ++reconnected;
        }
      }
    }
  });
  std::this_thread::sleep_for(300ms);  // all sixteen held, long enough to be made to make way

  ClockServiceSink sink(service.endpoint());
  milliseconds slowest{0};
  for (int i = 0; i < 9; ++i) {
    const auto started = steady_clock::now();
    const Result result = sink.take(Reading{kInstant, BootClock::now()});
    slowest = std::max(slowest, duration_cast<milliseconds>(steady_clock::now() - started));
    EXPECT_TRUE(result.ok) << i << ": " << result.reason;
    std::this_thread::sleep_for(20ms);
  }
  done = true;
  silent.join();
  EXPECT_LT(slowest, 500ms);
  EXPECT_EQ(setter.instants().size(), 9u);
}

TEST(ClockService, AThousandClientsInARow) {
  RecordingSetter setter;
  const TestClockService service(setter, fixed(kAt));
  ClockServiceSink sink(service.endpoint(), fixed(kAt));
  int failures = 0;
  for (int i = 0; i < 1000; ++i) {
    if (!sink.take(Reading{kInstant + milliseconds{i}, kAt}).ok) ++failures;
  }
  EXPECT_EQ(failures, 0);
  const std::vector<PreciseTime> instants = setter.instants();
  ASSERT_EQ(instants.size(), 1000u);
  EXPECT_EQ(instants.back(), PreciseTime{kInstant + 999ms});
}

TEST(ClockService, LogsEachSettingWithTheClient) {
  RecordingSetter setter;
  const TestClockService service(setter, fixed(kAt + 4ms));
  ClockServiceSink sink(service.endpoint(), fixed(kAt));
  ASSERT_TRUE(sink.take(Reading{kInstant, kAt}).ok);
  const std::vector<std::string> log = service.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with(testing::this_client_prefix())) << log[0];
  EXPECT_TRUE(log[0].ends_with(": 2025-06-01 12:00:00.000 UTC, 0.004000 s old: set")) << log[0];
}

// The window's door: the service whenever it serves its endpoint, else the process's own
// setter, decided at each setting.
TEST(WindowDoor, TheServiceWhileItServesElseDirect) {
  const std::string endpoint = testing::fresh_endpoint();
  RecordingSetter own, services;
  DirectSink direct(own);
  ServiceOrDirectSink sink(std::make_unique<ClockServiceSink>(endpoint), direct);
  EXPECT_TRUE(sink.take(Reading{kInstant, BootClock::now()}).ok);
  EXPECT_EQ(sink.way(), "set directly");
  {
    const TestClockService service(services, &BootClock::now, {}, endpoint);
    EXPECT_TRUE(sink.take(Reading{kInstant, BootClock::now()}).ok);
    EXPECT_EQ(sink.way(), "set through the clock service");
  }
  EXPECT_TRUE(sink.take(Reading{kInstant, BootClock::now()}).ok);
  EXPECT_EQ(sink.way(), "set directly");
  EXPECT_EQ(own.instants().size(), 2u);
  EXPECT_EQ(services.instants().size(), 1u);
}

// The wire's two versions side by side: a window that steps sends what every service took
// before; a slewing window's request says so, and the answer says what was done.
TEST(ClockWire, AStepGoesInTheFirstVersionAndASlewInTheSecond) {
  const Reading reading{kInstant, kAt};
  EXPECT_EQ(wire::encode_request(wire::Request{reading}), wire::encode_request(reading));
  const wire::Request slew{reading, AdjustMode::Slew, 750ms, 2};
  const std::string bytes = wire::encode_request(slew);
  EXPECT_EQ(bytes.size(), wire::kRequestSizeV2);
  EXPECT_EQ(wire::request_size(bytes.substr(0, 4)), wire::kRequestSizeV2);
  EXPECT_EQ(wire::request_size(bytes.substr(0, 3)), wire::kRequestSize);
  EXPECT_TRUE(wire::could_be_request(bytes));
  EXPECT_EQ(wire::decode_any_request(bytes), slew);
  EXPECT_EQ(wire::decode_request(bytes), std::nullopt);  // what a first-version service reads

  const wire::Account account{wire::Done::Slewed, -3'200'000ns};
  const std::string answer = wire::encode_answer(wire::AnswerOutcome::Set, {}, account);
  EXPECT_EQ(wire::answer_size(answer), answer.size());
  wire::Account read;
  EXPECT_TRUE(wire::decode_answer(answer, &read).value_or(Result{}).ok);
  EXPECT_EQ(read.done, wire::Done::Slewed);
  EXPECT_EQ(read.offset, -3'200'000ns);
}

// A slewing window and a service that knows only the first version: the service drops the
// request without a word (ServiceDrops.AnUnknownVersion shows it), and the window says why.
// The other way round, an older window's request is served as it always was: one step, and
// an answer in the first version.
TEST(ClockWire, OlderAndNewerSidesUnderstandEachOther) {
  const Reading reading{kInstant, kAt};
  wire::Account account;
  const Result old_service = wire::exchange(
      wire::Request{reading, AdjustMode::Slew, 500ms, 2}, kAt,
      [](std::string_view) { return Result::success(); },
      [](std::string&, std::size_t) { return Result::failure(wire::kClosedEarlyText); }, account);
  EXPECT_FALSE(old_service.ok);
  EXPECT_EQ(old_service.reason, wire::kNoSlewingServiceText);

  RecordingSetter setter;
  RecordingRate rate;
  clockd::ServiceClock clock(setter, &rate, fixed(kAt), [] { return false; });
  const std::optional<clockd::Served> served =
      clockd::serve_request(wire::encode_request(reading), clock, fixed(kAt));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->answer, wire::encode_answer(wire::AnswerOutcome::Set, {}));
  EXPECT_EQ(setter.instants(), std::vector{PreciseTime{kInstant}});
  EXPECT_TRUE(rate.given.empty());  // a step touches no rate
}

// A service asked to slew: the first reading is stepped, the next slewed, each said in the
// answer and the log; a service without a way to steer the rate refuses with its reason.
TEST(ClockServiceSlew, StepsTheFirstThenSlewsAndSaysSo) {
  RecordingSetter setter;
  RecordingRate rate;
  const Moment at = BootClock::now();
  clockd::ServiceClock clock(setter, &rate, fixed(at), [] { return false; });
  const auto now_utc = floor<milliseconds>(system_clock::now());
  const std::string request =
      wire::encode_request(wire::Request{Reading{now_utc, at}, AdjustMode::Slew, 500ms, 2});
  const std::optional<clockd::Served> first = clockd::serve_request(request, clock, fixed(at));
  ASSERT_TRUE(first);
  wire::Account account;
  EXPECT_TRUE(wire::decode_answer(first->answer, &account).value_or(Result{}).ok);
  EXPECT_EQ(account.done, wire::Done::Stepped);
  EXPECT_EQ(setter.instants().size(), 1u);
  const std::optional<clockd::Served> second = clockd::serve_request(request, clock, fixed(at));
  ASSERT_TRUE(second);
  EXPECT_TRUE(wire::decode_answer(second->answer, &account).value_or(Result{}).ok);
  EXPECT_EQ(account.done, wire::Done::Slewed);
  EXPECT_EQ(setter.instants().size(), 1u);
  EXPECT_FALSE(rate.given.empty());
  EXPECT_NE(clockd::describe("uid 1 pid 2", *second).find(": slewed "), std::string::npos)
      << clockd::describe("uid 1 pid 2", *second);

  RecordingSetter other;
  const std::optional<clockd::Served> refused = clockd::serve_request(request, other, fixed(at));
  ASSERT_TRUE(refused);
  EXPECT_EQ(wire::decode_answer(refused->answer).value_or(Result::success()).reason,
            wire::kCannotSlewText);
  EXPECT_TRUE(other.instants().empty());
}

}  // namespace
}  // namespace kalvor
