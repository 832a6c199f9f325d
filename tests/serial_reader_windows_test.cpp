// The Windows reader with a PulseWatch on a Wine COM port (a pseudo-terminal that the
// simulator plays a receiver on, serial_sim_fixture.sh): the bytes come as without the watch,
// what cannot be watched is said once per start, stop() lets go promptly, and the next cycle
// watches again. A pseudo-terminal has no modem lines, so no edge comes here (Wine cannot
// wait on them): the edges themselves are shown with a fake of the port's calls
// (modem_watch_windows_test.cpp).
#include "platform/serial_reader.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/modem_watch_windows.h"

namespace kalvor {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPort = R"(\\.\COM19)";  // live (tests/CMakeLists.txt)
constexpr auto kPatience = 10s;                // only catches hangs

// Takes the reader's batches as the owner does, until a line with a line feed has come.
class Owner {
 public:
  void wake() {
    const std::lock_guard lock(mutex_);
    ++wakes_;
    changed_.notify_all();
  }
  // Takes batches until one brought a line feed; what came, joined.
  ReaderBatch take_a_line(SerialReader& reader) {
    ReaderBatch all;
    all.port = Result::success();
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_until(lock, give_up, [&] { return wakes_ > 0; })) return all;
        wakes_ = 0;
      }
      ReaderBatch batch = reader.take();
      bool line = false;
      for (auto& chunk : batch.chunks) {
        line = line || chunk.bytes.find('\n') != std::string::npos;
        all.chunks.push_back(std::move(chunk));
      }
      all.edges.insert(all.edges.end(), batch.edges.begin(), batch.edges.end());
      all.pulse_notes.insert(all.pulse_notes.end(), batch.pulse_notes.begin(),
                             batch.pulse_notes.end());
      if (!batch.port.ok) all.port = batch.port;
      if (line || !batch.port.ok) return all;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int wakes_ = 0;
};

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

int count_starting(const std::vector<std::string>& notes, const std::string& start) {
  int count = 0;
  for (const std::string& note : notes) count += note.rfind(start, 0) == 0 ? 1 : 0;
  return count;
}

TEST(SerialReaderWindows, WatchesThePulsesBesideTheBytesCycleAfterCycle) {
  SerialPort port;
  ASSERT_TRUE(port.open(kPort).ok) << "the fixture's receiver on " << kPort;
  port.configure(38400);
  Owner owner;
  SerialReader reader([&] { owner.wake(); });
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle + 1));
    reader.start(port, {}, PulseWatch{true, "/dev/pps0"});
    const ReaderBatch batch = owner.take_a_line(reader);
    EXPECT_TRUE(batch.port.ok) << batch.port.reason;
    ASSERT_FALSE(batch.chunks.empty()) << "no line within " << kPatience.count() << " s";
    EXPECT_TRUE(batch.edges.empty());
    // Once each per start: the device is not for Windows; the lines of a pseudo-terminal
    // cannot be read under Wine (a real port's driver reports them: then nothing is said; a
    // real Windows run of this test needs the simulator's port, which only Wine has).
    EXPECT_EQ(count_starting(batch.pulse_notes, kNoPpsDevices), 1);
    EXPECT_EQ(count_starting(batch.pulse_notes, kModemLinesUnreported), under_wine() ? 1 : 0);
    EXPECT_EQ(batch.pulse_notes.size(), under_wine() ? 2u : 1u);
    const auto asked = std::chrono::steady_clock::now();
    reader.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  }
  // Without a watch nothing is said.
  reader.start(port);
  const ReaderBatch plain = owner.take_a_line(reader);
  EXPECT_FALSE(plain.chunks.empty());
  EXPECT_TRUE(plain.pulse_notes.empty());
  EXPECT_TRUE(plain.edges.empty());
  reader.stop();
  port.close();
}

}  // namespace
}  // namespace kalvor
