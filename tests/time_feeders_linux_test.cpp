// The real doors on Linux (linked into time_feeders_test): chrony's socket played by a
// datagram socket of the test, the NTP shared memory by a segment the test makes as ntpd
// would (or as another user would), in an IPC namespace of its own where it may make one; and
// the window's words for a time service that is not there.
#include <sched.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
using Bytes = std::vector<unsigned char>;

struct NoClock final : ClockSetter {
  Result SetSystemTime(PreciseTime) override { return Result::failure("set"); }
};

// A reading at the moment the clocks were read.
Reading reading_now() {
  return Reading{floor<milliseconds>(system_clock::now()) + milliseconds{250}, BootClock::now()};
}

// chrony's side: a datagram socket bound at `path`.
class ChronyPlayer {
 public:
  explicit ChronyPlayer(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      ADD_FAILURE() << "bind";
  }
  ~ChronyPlayer() { ::close(fd_); }
  Bytes receive() {
    Bytes bytes(256);
    const ssize_t got = ::recv(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
  }

 private:
  int fd_;
};

TEST(ChronySock, SendsOneSampleAndNamesAMissingOrSilentChrony) {
  const testing::TempFolder folder("kalvor-sock-");
  const std::string path = (folder.path() / "chrony.sock").string();
  StoredChoices stored;
  stored.output = TimeOutput::Chrony;
  stored.chrony_socket = path;
  NoClock setter;
  std::ostringstream out;
  const auto sink = make_time_sink(CommandLine{}, stored, setter, out);

  Result result = sink->take(reading_now());  // nobody there yet
  EXPECT_EQ(result.why, Failure::NotListening);
  EXPECT_EQ(result.reason, "chrony is not listening on " + path + ".");
  {
    ChronyPlayer chrony(path);
    ASSERT_TRUE(sink->take(reading_now()).ok);
    const Bytes got = chrony.receive();
    using Sample = feeder::SockSample<decltype(timeval::tv_sec)>;
    ASSERT_EQ(got.size(), sizeof(Sample));
    Sample sample;
    std::memcpy(&sample, got.data(), sizeof sample);
    EXPECT_EQ(sample.magic, feeder::kSockMagic);
    EXPECT_NEAR(sample.offset, 0.25, 0.002);
    EXPECT_NEAR(static_cast<double>(sample.tv_sec),
                duration<double>(system_clock::now().time_since_epoch()).count(), 2);
  }
  result = sink->take(reading_now());  // the socket left behind by a chrony that stopped
  EXPECT_EQ(result.why, Failure::NotListening);
  EXPECT_EQ(result.reason, "chrony is not listening on " + path + ".");
}

// An IPC namespace of this test's own (it needs root), in which no time service of this
// machine has segments.
bool private_ipc_namespace() { return ::unshare(CLONE_NEWIPC) == 0; }

// The unit's segment, made here as a time service would make it; without a namespace of its
// own, skipped when one exists already (a time service of this machine uses it).
TEST(NtpShm, WritesOnlyIntoASegmentThatATimeServiceMade) {
  const int unit = 3;
  const key_t key = feeder::kShmKeyBase + unit;
  if (!private_ipc_namespace() && ::shmget(key, 0, 0) >= 0)
    GTEST_SKIP() << "NTP unit 3 is in use on this machine";
  StoredChoices stored;
  stored.output = TimeOutput::Shm;
  stored.shm_unit = unit;
  NoClock setter;
  std::ostringstream out;
  const auto sink = make_time_sink(CommandLine{}, stored, setter, out);

  Result result = sink->take(reading_now());
  EXPECT_EQ(result.why, Failure::NotListening);
  EXPECT_EQ(result.reason, std::string(texts::kNoShmSegment) + "3.");
  EXPECT_LT(::shmget(key, 0, 0), 0) << "the door created the segment";

  using Segment = feeder::ShmTime<time_t>;
  const int id = ::shmget(key, sizeof(Segment), IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(id, 0);
  auto* segment = static_cast<Segment*>(::shmat(id, nullptr, 0));
  segment->count = 7;
  const Reading reading = reading_now();
  result = sink->take(reading);
  const Segment copy = *segment;
  ::shmdt(segment);
  ::shmctl(id, IPC_RMID, nullptr);
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(copy.mode, 1);
  EXPECT_EQ(copy.count, 9);
  EXPECT_EQ(copy.valid, 1);
  const seconds receiver = floor<seconds>(reading.utc.time_since_epoch());
  EXPECT_EQ(copy.clockTimeStampSec, receiver.count());
  EXPECT_EQ(copy.clockTimeStampNSec,
            (reading.utc.time_since_epoch() - receiver).count() * 1'000'000);
  const double received =
      static_cast<double>(copy.receiveTimeStampSec) + copy.receiveTimeStampNSec * 1e-9;
  EXPECT_NEAR(
      static_cast<double>(copy.clockTimeStampSec) + copy.clockTimeStampNSec * 1e-9 - received, 0.25,
      0.002);
}

// A segment that another user made (or was given) is not written, even by root who could: it
// feeds whoever made it. Its maker is named.
TEST(NtpShm, WritesNoSegmentOfAnotherUser) {
  if (::geteuid() != 0 || !private_ipc_namespace())
    GTEST_SKIP() << "needs root for an IPC namespace";
  constexpr uid_t kOther = 54321;
  using Segment = feeder::ShmTime<time_t>;
  const int unit = 0;  // root's unit: only root reads it (ntpd's refclock 127.127.28.0)
  const key_t key = feeder::kShmKeyBase + unit;
  struct Case {
    const char* name;
    uid_t maker, owner;
    const char* refused;  // nullptr: written
  };
  const Case cases[] = {
      {"root's", 0, 0, nullptr},
      {"another user's", kOther, kOther, "made by uid 54321"},
      {"root's, given to another user", 0, kOther, "owned by uid 54321"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made by the maker in a process of its own, 0600 as ntpd makes units 0 and 1.
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setresgid(c.maker, c.maker, c.maker) != 0 ||
          ::setresuid(c.maker, c.maker, c.maker) != 0)
        ::_exit(1);
      ::_exit(::shmget(key, sizeof(Segment), IPC_CREAT | IPC_EXCL | 0600) >= 0 ? 0 : 2);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(status, 0);
    const int id = ::shmget(key, 0, 0);
    ASSERT_GE(id, 0);
    if (c.owner != c.maker) {
      shmid_ds facts{};
      ASSERT_EQ(::shmctl(id, IPC_STAT, &facts), 0);
      facts.shm_perm.uid = c.owner;
      ASSERT_EQ(::shmctl(id, IPC_SET, &facts), 0);
    }

    StoredChoices stored;
    stored.output = TimeOutput::Shm;
    stored.shm_unit = unit;
    NoClock setter;
    std::ostringstream out;
    const Result result = make_time_sink(CommandLine{}, stored, setter, out)->take(reading_now());
    auto* segment = static_cast<Segment*>(::shmat(id, nullptr, SHM_RDONLY));
    const int count = segment->count, valid = segment->valid;
    ::shmdt(segment);
    ::shmctl(id, IPC_RMID, nullptr);
    if (c.refused) {
      EXPECT_EQ(result.why, Failure::Untrusted);
      EXPECT_EQ(result.reason, std::string(texts::kForeignShmSegment) + "0 (" + c.refused + ").");
      EXPECT_EQ(count, 0);
      EXPECT_EQ(valid, 0);
    } else {
      EXPECT_TRUE(result.ok) << result.reason;
      EXPECT_EQ(valid, 1);
    }
  }
}

}  // namespace
}  // namespace kalvor
