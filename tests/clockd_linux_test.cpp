// The clock service's socket on Linux (linked into clockd_test): made 0660 with the group it
// is given, a socket left by a service that has gone is replaced, and nothing else is; never in
// a folder where another user could swap it.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>
#include <fstream>
#include <functional>
#include <string>

#include "adjust/status_texts.h"
#include "clockd/socket_server_linux.h"
#include "clockd_fixture.h"
#include "form/clock_advice.h"
#include "platform/clock_wire.h"
#include "platform/file_replace.h"
#include "recording_clock.h"
#include "temp_folder.h"

namespace kalvor {
namespace {

namespace fs = std::filesystem;

// A socket bound at `path` and left there without a listener, as a service that ended leaves it.
void leave_a_stale_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST(ClockServiceSocket, MadeReadableAndWritableByItsGroupAlone) {
  const testing::TempFolder folder("kalvor-clockd-");
  const fs::path path = folder.path() / "clock.sock";
  int listener = -1;
  ASSERT_TRUE(clockd::listen_at(path.string(), ::getegid(), listener).ok);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0660u);
  EXPECT_EQ(status.st_gid, ::getegid());
  ::close(listener);
}

TEST(ClockServiceSocket, ReplacesAStaleSocketAndNothingElse) {
  const testing::TempFolder folder("kalvor-clockd-");
  const fs::path path = folder.path() / "clock.sock";
  leave_a_stale_socket(path);
  int listener = -1;
  ASSERT_TRUE(clockd::listen_at(path.string(), std::nullopt, listener).ok);

  int second = -1;
  const Result served = clockd::listen_at(path.string(), std::nullopt, second);
  EXPECT_FALSE(served.ok);
  EXPECT_NE(served.reason.find("another program serves it"), std::string::npos) << served.reason;
  ::close(listener);

  const fs::path file = folder.path() / "file";
  std::ofstream(file) << "mine";
  const Result refused = clockd::listen_at(file.string(), std::nullopt, second);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.reason.find("exists and is no socket"), std::string::npos) << refused.reason;
  EXPECT_TRUE(fs::is_regular_file(file));
}

constexpr uid_t kOther = 54321;  // another user, who owns no process here

// The socket's folder decides: only one that no other user may write (and, run as root, that
// no other user's folder or link leads to) is served; the refusal names the folder.
struct FolderCase {
  const char* name;
  bool needs_root;  // gives files away
  std::function<fs::path(const fs::path&)>
      lay_out;          // makes the folder under the scratch one; the socket's folder
  const char* refused;  // the folder named, under the scratch one; nullptr: served
  std::string_view why;
};

TEST(ClockServiceSocket, OnlyInAFolderThatNoOtherUserMayWrite) {
  const auto folder = [](mode_t mode, uid_t owner = 0) {
    return [mode, owner](const fs::path& scratch) {
      const fs::path made = scratch / "run";
      fs::create_directory(made);
      if (owner != 0) {
        EXPECT_EQ(::chown(made.c_str(), owner, owner), 0);
      }
      EXPECT_EQ(::chmod(made.c_str(), mode), 0);
      return made;
    };
  };
  const FolderCase cases[] = {
      {"own", false, folder(0750), nullptr, {}},
      {"everyone's", false, folder(0777), "run", clockd::kOpenSocketFolderText},
      {"sticky, everyone's", false, folder(01777), "run", clockd::kOpenSocketFolderText},
      {"the group's", false, folder(0770), "run", clockd::kOpenSocketFolderText},
      {"another user's", true, folder(0755, kOther), "run", clockd::kForeignSocketFolderText},
      {"another user's on the way", true,
       [](const fs::path& scratch) {
         fs::create_directory(scratch / "home");
         EXPECT_EQ(::chown((scratch / "home").c_str(), kOther, kOther), 0);
         fs::create_directory(scratch / "home" / "run");
         return scratch / "home" / "run";
       },
       "home", kForeignFolderText},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    const testing::TempFolder scratch("kalvor-clockd-");
    const fs::path path = c.lay_out(scratch.path()) / "clock.sock";
    int listener = -1;
    const Result made = clockd::listen_at(path.string(), std::nullopt, listener);
    if (c.refused) {
      EXPECT_EQ(made.reason, (scratch.path() / c.refused).string() + ": " + std::string(c.why));
      EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    } else {
      EXPECT_TRUE(made.ok) << made.reason;
      ::close(listener);
    }
  }
}

// The attack on a socket whose group and mode were set by its name after bind(): another user
// who may write the folder swaps the socket for a link to root's file in between, and that file
// changes its group and mode. However many starts, the file stays as it was.
TEST(ClockServiceSocket, ASwappingAttackerNeverGains) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be attacked by another user";
  const testing::TempFolder scratch("kalvor-clockd-");
  const fs::path run = scratch.path() / "run", victim = scratch.path() / "victim";
  fs::create_directory(run);
  ASSERT_EQ(::chmod(run.c_str(), 0777), 0);
  std::ofstream(victim) << "root's";
  ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
  const fs::path path = run / "clock.sock";

  const pid_t attacker = ::fork();
  if (attacker == 0) {
    if (::setresgid(kOther, kOther, kOther) != 0 || ::setresuid(kOther, kOther, kOther) != 0)
      ::_exit(1);
    for (long tries = 0; tries < 50'000'000; ++tries) {  // until killed
      struct stat status {};
      if (::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
        const std::string away = (run / ("taken" + std::to_string(tries))).string();
        if (::rename(path.c_str(), away.c_str()) == 0) {
          [[maybe_unused]] const int planted = ::symlink(victim.c_str(), path.c_str());
        }
      }
    }
    ::_exit(0);
  }
  ASSERT_GT(attacker, 0);
  int served = 0;
  for (int start = 0; start < 2000; ++start) {
    int listener = -1;
    if (clockd::listen_at(path.string(), gid_t{54322}, listener).ok) {
      ++served;
      ::close(listener);
      ::unlink(path.c_str());
    }
  }
  ::kill(attacker, SIGKILL);
  ::waitpid(attacker, nullptr, 0);
  EXPECT_EQ(served, 0) << "a folder the attacker may write is refused";
  struct stat status {};
  ASSERT_EQ(::stat(victim.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(status.st_gid, 0u);
}

// The advice for a refused right names this OS's group.
// A client whose request comes a moment after it connected, while sixteen silent clients that
// connect again as soon as they are dropped hold every place: they make way for it in turn, and
// a newcomer never drops it before it has had its moment, so it is served.
TEST(ClockServiceSocket, ASlowClientAmongSilentOnesIsServed) {
  using namespace std::chrono;
  testing::RecordingSetter setter;
  const clockd::ServerOptions options;
  const testing::TestClockService service(setter, &BootClock::now, options);
  std::atomic<bool> done{false};
  std::thread silent([&] {
    std::vector<std::unique_ptr<testing::RawConnection>> connections;
    for (int i = 0; i < options.max_clients; ++i) {
      connections.push_back(std::make_unique<testing::RawConnection>(service.endpoint()));
    }
    while (!done) {
      for (auto& connection : connections) {
        if (done) break;
        if (connection->read_until_closed(1ms).has_value()) {
          connection = std::make_unique<testing::RawConnection>(service.endpoint());
        }
      }
    }
  });
  std::this_thread::sleep_for(300ms);  // all sixteen held, long enough to make way
  for (int i = 0; i < 3; ++i) {
    testing::RawConnection slow(service.endpoint());
    std::this_thread::sleep_for(50ms);
    const bool sent = slow.connected() && slow.send(wire::encode_request(Reading{
                                              sys_days{2025y / June / 1} + 12h, BootClock::now()}));
    const std::optional<std::string> answer = sent ? slow.read_until_closed(2s) : std::nullopt;
    EXPECT_TRUE(answer && !answer->empty()) << i << ": dropped before it was served";
    std::this_thread::sleep_for(300ms);
  }
  done = true;
  silent.join();
  EXPECT_EQ(setter.instants().size(), 3u);
}

TEST(SettingAdvice, NamesThisSystemsGroup) {
  EXPECT_STREQ(not_permitted_advice(), texts::kNotPermittedLinux);
  EXPECT_NE(std::string(not_permitted_advice()).find("the kalvor group"), std::string::npos);
}

}  // namespace
}  // namespace kalvor
