// The port's reader thread on a real pseudo-terminal: chunks keep the moment their read
// returned however late the owner takes them, the owner is woken once per line (not per read),
// a hang-up comes after the bytes before it, stop() ends a reader that waits on a quiet line,
// and one reader serves port after port.
#include "platform/serial_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "pty_fixture.h"

namespace kalvor {
namespace {

using namespace std::chrono_literals;
using testing::PtyPair;

constexpr std::chrono::milliseconds kSoon = 1500ms;  // how long the rules below hold a Soon line

// Counts wake-ups and lets the test wait for the next one.
class Wakes {
 public:
  void wake() {
    const std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // True when the count reaches `n` within `patience` (which only catches hangs).
  bool reach(int n, std::chrono::milliseconds patience = 5000ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return count_ >= n; });
  }
  int count() {
    const std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class SerialReaderTest : public ::testing::Test {
 protected:
  SerialReaderTest() {
    EXPECT_TRUE(port.open(pty.slave_path()).ok);
    port.configure(38400);
  }
  ~SerialReaderTest() override {
    if (reader) reader->stop();
    port.close();
  }
  void start() {
    reader = std::make_unique<SerialReader>([this] { wakes.wake(); });
    reader->start(port);
  }

  PtyPair pty;
  SerialPort port;
  Wakes wakes;
  std::unique_ptr<SerialReader> reader;
};

std::string joined(const ReaderBatch& batch) {
  std::string all;
  for (const StampedChunk& chunk : batch.chunks) all += chunk.bytes;
  return all;
}

TEST_F(SerialReaderTest, OneWakePerLineAndTheBytesInOrder) {
  start();
  pty.send("$GPGGA,1");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(wakes.count(), 0) << "no line yet, so the owner sleeps on";
  pty.send("23*00\r\n$GPZ");
  ASSERT_TRUE(wakes.reach(1));
  pty.send("DA,1\r\n");  // the owner has not taken the queue: no second wake
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(wakes.count(), 1);

  const ReaderBatch batch = reader->take();
  EXPECT_EQ(joined(batch), "$GPGGA,123*00\r\n$GPZDA,1\r\n");
  EXPECT_TRUE(batch.port.ok);
  pty.send("$GPRMC\n");
  EXPECT_TRUE(wakes.reach(2)) << "taken: the next line wakes the owner again";
}

TEST_F(SerialReaderTest, AChunkKeepsTheMomentItsReadReturnedHoweverLateItIsTaken) {
  start();
  const Moment sent = BootClock::now();
  pty.send("$GPZDA,120000,01,06,2025,00,00\r\n");
  ASSERT_TRUE(wakes.reach(1));
  std::this_thread::sleep_for(1500ms);  // an owner held up, as by a frozen display
  const ReaderBatch batch = reader->take();
  ASSERT_FALSE(batch.chunks.empty());
  const Moment at = batch.chunks.back().at;
  EXPECT_GE(at, sent);
  // The stamp is the arrival, seconds before the take; the bound only separates the two.
  EXPECT_LT(at - sent, 750ms);
}

TEST_F(SerialReaderTest, AHangUpComesAfterTheBytesBeforeIt) {
  start();
  pty.send("$GPGGA\r\n");
  ASSERT_TRUE(wakes.reach(1));
  EXPECT_EQ(joined(reader->take()), "$GPGGA\r\n");
  pty.send("$GPZDA\r\n");
  std::this_thread::sleep_for(100ms);  // read (a line, a wake) before the hang-up
  pty.close_master();
  // The line's wake may come alone; the failure wakes again once the queue is taken.
  std::string bytes;
  std::optional<std::string> failure;
  for (int wake = 2; !failure && wake <= 3; ++wake) {
    ASSERT_TRUE(wakes.reach(wake));
    ReaderBatch batch = reader->take();
    bytes += joined(batch);
    if (!batch.port.ok) failure = batch.port.reason;
  }
  EXPECT_EQ(bytes, "$GPZDA\r\n");
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->empty());
}

// One reader, one thread, port after port: after a stop nothing of the old port comes (not
// even what was queued and not taken), after a failure the reader comes back for the next
// start, and stopping an idle reader does nothing.
TEST_F(SerialReaderTest, OneReaderReadsPortAfterPort) {
  SerialReader one([this] { wakes.wake(); });
  one.stop();  // idle: nothing to stop
  one.start(port);
  pty.send("$GPGGA,old\r\n");
  ASSERT_TRUE(wakes.reach(1));
  one.stop();
  EXPECT_TRUE(one.take().chunks.empty()) << "the stopped port's queue was kept";
  pty.send("$GPZDA,old\r\n");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(wakes.count(), 1) << "a stopped port woke the owner";
  port.close();

  PtyPair second;
  SerialPort next;
  ASSERT_TRUE(next.open(second.slave_path()).ok);
  next.configure(38400);
  one.start(next);
  second.send("$GPGGA,next\r\n");
  ASSERT_TRUE(wakes.reach(2));
  EXPECT_EQ(joined(one.take()), "$GPGGA,next\r\n");
  second.close_master();  // the port fails: the thread is done with it
  ASSERT_TRUE(wakes.reach(3));
  EXPECT_FALSE(one.take().port.ok);
  one.stop();
  next.close();

  ASSERT_TRUE(port.open(pty.slave_path()).ok);
  port.configure(38400);
  one.start(port);
  pty.send("$GPRMC,again\r\n");
  ASSERT_TRUE(wakes.reach(4)) << "after a failure the reader did not come back";
  EXPECT_EQ(joined(one.take()), "$GPRMC,again\r\n");
  one.stop();
}

TEST_F(SerialReaderTest, StopEndsAReaderOnAQuietLine) {
  start();
  std::this_thread::sleep_for(20ms);
  reader->stop();  // returns: a hang here fails the test at ctest's timeout
  reader->stop();  // and again, as a close after a stop does
  EXPECT_EQ(wakes.count(), 0);
  EXPECT_TRUE(reader->take().chunks.empty());
}

// The owner's line rule: a line it passes over waits for the next wake, a Soon line wakes it
// within the rule's time (never before), a Now line at once with everything held before it, and
// each chunk keeps its own stamp; a failure wakes it with what was held.
TEST_F(SerialReaderTest, TheLineRuleHoldsLinesBackUntilTheyAreNeeded) {
  SerialReader one([this] { wakes.wake(); });
  one.start(port, LineRule{[](std::string_view bytes) {
                             if (bytes.find("NOW") != std::string_view::npos) return LineWake::Now;
                             return bytes.find('$') != std::string_view::npos ? LineWake::Soon
                                                                              : LineWake::WithNext;
                           },
                           kSoon});
  pty.send("tail*5A\r\n");
  std::this_thread::sleep_for(kSoon + 100ms);
  EXPECT_EQ(wakes.count(), 0) << "a line the owner passes over woke it";
  const auto sent = std::chrono::steady_clock::now();
  pty.send("$GPZDA,1\r\n");
  ASSERT_TRUE(wakes.reach(1));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, kSoon) << "a Soon line woke the owner early";
  ReaderBatch batch = one.take();
  ASSERT_EQ(batch.chunks.size(), 2u);
  EXPECT_EQ(batch.chunks[0].bytes, "tail*5A\r\n");
  EXPECT_EQ(batch.chunks[1].bytes, "$GPZDA,1\r\n");
  EXPECT_GE(batch.chunks[1].at - batch.chunks[0].at, kSoon) << "the held line lost its stamp";

  pty.send("$GPZDA,2\r\n$GPGGA,NOW\r\n");
  ASSERT_TRUE(wakes.reach(2));
  EXPECT_EQ(joined(one.take()), "$GPZDA,2\r\n$GPGGA,NOW\r\n");
  std::this_thread::sleep_for(kSoon + 100ms);
  EXPECT_EQ(wakes.count(), 2) << "the Soon line's deadline outlived its delivery";

  pty.send("tail\r\n");
  std::this_thread::sleep_for(50ms);
  pty.close_master();
  ASSERT_TRUE(wakes.reach(3));
  batch = one.take();
  EXPECT_EQ(joined(batch), "tail\r\n");
  EXPECT_FALSE(batch.port.ok);
  one.stop();
}

// Reads need not end at line feeds (Windows reads what has come): the rule sees each line
// from its first byte, also when that came in an earlier read.
TEST_F(SerialReaderTest, TheLineRuleSeesALineThatCameInTwoReads) {
  PtyPair raw;
  SerialPort chunked;
  ASSERT_TRUE(chunked.open(raw.slave_path()).ok);
  {  // the line as it comes, not a line at a time (termios belongs to the terminal)
    const int fd = ::open(raw.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios settings{};
    ASSERT_EQ(tcgetattr(fd, &settings), 0);
    cfmakeraw(&settings);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &settings), 0);
    ::close(fd);
  }
  SerialReader one([this] { wakes.wake(); });
  one.start(chunked, LineRule{[](std::string_view bytes) {
                                if (bytes.find("$GPGGA") != std::string_view::npos)
                                  return LineWake::Now;
                                return bytes.find('$') != std::string_view::npos
                                           ? LineWake::Soon
                                           : LineWake::WithNext;
                              },
                              kSoon});
  raw.send("tail\r\n$GPGGA,12");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(wakes.count(), 0) << "a GGA woke the owner before its line feed";
  raw.send("3*00\r\n");
  ASSERT_TRUE(wakes.reach(1)) << "the end of a GGA was held back as no sentence";
  EXPECT_EQ(joined(one.take()), "tail\r\n$GPGGA,123*00\r\n");
  one.stop();
  chunked.close();
}

// stop() returns only once a wake the thread is delivering has returned: the owner may go
// away right after it.
TEST_F(SerialReaderTest, StopWaitsForAWakeBeingDelivered) {
  std::atomic<bool> in_wake{false};
  std::atomic<bool> wake_returned{false};
  SerialReader one([&] {
    in_wake = true;
    std::this_thread::sleep_for(200ms);
    wake_returned = true;
  });
  one.start(port);
  pty.send("$GPGGA,1\r\n");
  for (int i = 0; i < 500 && !in_wake; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(in_wake);
  one.stop();
  EXPECT_TRUE(wake_returned);
}

#ifdef __linux__
// The thread's voluntary switches, by its id; -1 when it is not found.
long voluntary_switches(const std::string& thread) {
  std::ifstream status("/proc/self/task/" + thread + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

std::set<std::string> threads() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(entry.path().filename().string());
  }
  return ids;
}

// A cycle's start and stop on a quiet port leave the reader's thread asleep: only a line (or
// a failure) wakes it.
TEST_F(SerialReaderTest, StartAndStopDoNotWakeTheThread) {
  const std::set<std::string> before = threads();
  SerialReader one([this] { wakes.wake(); });
  std::string thread;
  for (int i = 0; i < 500 && thread.empty(); ++i) {
    for (const std::string& id : threads()) {
      if (before.count(id) == 0) thread = id;
    }
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(thread.empty());
  std::this_thread::sleep_for(50ms);  // the thread has gone to sleep
  const long asleep = voluntary_switches(thread);
  ASSERT_GE(asleep, 0);
  for (int i = 0; i < 20; ++i) {
    one.start(port);
    one.stop();
  }
  EXPECT_EQ(voluntary_switches(thread), asleep);
  one.start(port);
  pty.send("$GPGGA,1\r\n");
  ASSERT_TRUE(wakes.reach(1)) << "the thread sleeps through a line";
  one.stop();
}
#endif

}  // namespace
}  // namespace kalvor
