// The advice after a port that did not open, on Linux: held by another program, or the group
// to join, named from the device's own group.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "form/port_texts.h"
#include "platform/serial_port.h"
#include "pty_fixture.h"

namespace kalvor {
namespace {

using testing::PtyPair;

const std::string kDenied = std::generic_category().message(EACCES);
const std::string kBusy = std::generic_category().message(EBUSY);

// The id of a group of this system, or -1 when it has none of that name.
long group_id(const char* name) {
  const struct group* entry = getgrnam(name);
  return entry == nullptr ? -1 : static_cast<long>(entry->gr_gid);
}

TEST(PortAdvice, NamesTheGroupThatOwnsTheDevice) {
  const struct {
    const char* group;  // the device's group
    mode_t mode;
    const char* advice;  // after the reason
  } cases[] = {
      {"dialout", 0660, ": add yourself to the dialout group"},
      {"uucp", 0640, ": add yourself to the uucp group"},
      {"root", 0660, ""},     // nobody joins root's group
      {"nogroup", 0660, ""},  // the group the system could not map
      {"dialout", 0600, ""},  // the group may not read it: joining would not help
      {"tty", 0620, ""},      // a pseudo-terminal as the system makes it: the group only writes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.group) + " " + std::to_string(c.mode));
    const long gid = group_id(c.group);
    if (gid < 0) {
      ADD_FAILURE() << "this system has no group " << c.group;
      continue;
    }
    PtyPair pty;
    ASSERT_EQ(::chown(pty.slave_path().c_str(), 0, static_cast<gid_t>(gid)), 0);
    ASSERT_EQ(::chmod(pty.slave_path().c_str(), c.mode), 0);
    EXPECT_EQ(open_failure_text(pty.slave_path(), kDenied), kDenied + c.advice);
  }
}

TEST(PortAdvice, OtherReasonsKeepTheirOwnWords) {
  PtyPair pty;
  ASSERT_EQ(::chown(pty.slave_path().c_str(), 0, static_cast<gid_t>(group_id("dialout"))), 0);
  const std::string missing = std::generic_category().message(ENOENT);
  EXPECT_EQ(open_failure_text(pty.slave_path(), kBusy), kBusy + ": held by another program");
  EXPECT_EQ(open_failure_text(pty.slave_path(), missing), missing);
  EXPECT_EQ(open_failure_text("/dev/kalvor-no-such-tty", kDenied), kDenied)
      << "no device: no group to name";
}

// What a user outside the device's group sees: the real open refused, and its advice, in a
// process that runs as nobody.
TEST(PortAdvice, AUserOutsideTheGroupIsToldWhichToJoin) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the device away and to become nobody";
  const long dialout = group_id("dialout");
  ASSERT_GE(dialout, 0);
  PtyPair pty;
  ASSERT_EQ(::chown(pty.slave_path().c_str(), 0, static_cast<gid_t>(dialout)), 0);
  ASSERT_EQ(::chmod(pty.slave_path().c_str(), 0660), 0);

  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(answer[0]);
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(2);
    }
    SerialPort port;
    const Result opened = port.open(pty.slave_path());
    const std::string text =
        opened.ok ? "opened" : open_failure_text(pty.slave_path(), opened.reason);
    const bool written =
        ::write(answer[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(answer[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(answer[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become nobody";
  EXPECT_EQ(text, kDenied + ": add yourself to the dialout group");
}

}  // namespace
}  // namespace kalvor
