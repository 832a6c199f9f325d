// The clock service's socket on Linux (linked into clockd_test): made 0660 with the group it
// is given, a socket left by a service that has gone is replaced, and nothing else is.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "adjust/status_texts.h"
#include "clockd/socket_server_linux.h"
#include "form/clock_advice.h"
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

// The advice for a refused right names this OS's group.
TEST(SettingAdvice, NamesThisSystemsGroup) {
  EXPECT_STREQ(not_permitted_advice(), texts::kNotPermittedLinux);
  EXPECT_NE(std::string(not_permitted_advice()).find("the kalvor group"), std::string::npos);
}

}  // namespace
}  // namespace kalvor
