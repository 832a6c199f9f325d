// A receiver with a pulse, played in real time down the reading path to chrony's SOCK door and
// the NTP shared memory (pulse_chrony_end_to_end.sh). Each second's pulse is placed where this
// computer's clock reads the second it marks less CLOCK_SLOW_MS, so the clock is that much slow
// by the pulse; the sentences come LATENESS ms after it with ±WOBBLE ms and the offset field
// says OFFSET ms, neither of which a setting from the pulse may show. One line per setting.
//   pulse_feed_probe SOCK_PATH SHM_UNIT SECONDS CLOCK_SLOW_MS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adjust/reading_path.h"
#include "platform/time_feeders.h"

namespace {

using namespace std::chrono;
using namespace kalvor;

constexpr milliseconds kLateness{300};
constexpr int kWobble = 50;  // ms either way
constexpr milliseconds kOffset{200};
constexpr milliseconds kGgaAfter{30};

class Trace final : public ReadingWatcher {
 public:
  explicit Trace(std::string door) : door_(std::move(door)) {}
  void reading_noted(const std::string& text) override {
    std::printf("%s: %s\n", door_.c_str(), text.c_str());
  }
  void reading_status(const std::string& text) override {
    std::printf("%s: status: %s\n", door_.c_str(), text.c_str());
  }
  void reading_made(const Reading& made, const Result& result, UtcTime) override {
    std::printf("%s: %s %s%s\n", door_.c_str(), made.kind == Evidence::Pulse ? "pulse" : "sentence",
                format_utc(made.utc).c_str(), result.ok ? "" : (" failed: " + result.reason).c_str());
    std::fflush(stdout);
  }

 private:
  std::string door_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: pulse_feed_probe SOCK_PATH SHM_UNIT SECONDS CLOCK_SLOW_MS\n");
    return 2;
  }
  const int seconds_to_run = std::atoi(argv[3]);
  const milliseconds slow{std::atoi(argv[4])};
  ChronySockSink sock(argv[1]);
  NtpShmSink shm(std::atoi(argv[2]));
  const auto system_now = [] { return floor<milliseconds>(system_clock::now()); };
  struct Door {
    std::unique_ptr<Trace> trace;
    std::unique_ptr<ReadingPath> path;
    bool cycle_ended = true;  // the next second opens a new cycle
  };
  std::vector<Door> doors;
  for (auto [sink, name] : {std::pair<TimeSink*, const char*>{&sock, "sock"}, {&shm, "shm"}}) {
    Door door{std::make_unique<Trace>(name),
              std::make_unique<ReadingPath>(*sink, system_now, &BootClock::now, &RawClock::now)};
    door.path->set_watcher(door.trace.get());
    door.path->gate().set_rules(GateRules{1, std::chrono::seconds{0}});
    doors.push_back(std::move(door));
  }
  const UtcTime first = ceil<seconds>(system_now()) + seconds{1};
  for (int k = 0; k < seconds_to_run; ++k) {
    const UtcTime second = first + seconds{k};
    // The pulse where the computer's clock reads `second` - slow, on the boot clock.
    const auto until_pulse = (second - slow) - system_clock::now();
    const Moment pulse = BootClock::now() + duration_cast<nanoseconds>(until_pulse);
    const milliseconds late = kLateness + milliseconds{((k * 37) % (2 * kWobble + 1)) - kWobble};
    const Moment sentence = pulse + late;
    std::this_thread::sleep_for(until_pulse + late + kGgaAfter);
    for (Door& door : doors) {
      // A cycle runs until its setting; the next opens before the next pulse.
      if (door.cycle_ended) door.path->cycle_starts("COM1");
      door.path->pulse_edge(LineEdge{pulse, PulseLine::Dcd, true});
      door.path->pulse_edge(LineEdge{pulse + milliseconds{100}, PulseLine::Dcd, false});
      const Reading fix{second, sentence};
      door.path->time_sentence(TimeSentence{TimeSentence::Kind::Zda, fix, fix.utc}, true);
      door.cycle_ended = door.path->take(fix, kOffset, sentence + kGgaAfter).next ==
                         SettingAnswer::Next::End;
    }
  }
  return 0;
}
