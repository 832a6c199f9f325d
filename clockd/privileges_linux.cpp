// Giving up root; see privileges_linux.h. Raw capability calls, so the service needs no
// library beyond the C library.
#include "clockd/privileges_linux.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kalvor::clockd {
namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

Result failure(const std::string& what) { return Result::failure(what + ": " + errno_text(errno)); }

struct Capabilities {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
};

bool read_capabilities(Capabilities& caps) {
  return ::syscall(SYS_capget, &caps.header, caps.data) == 0;
}

bool permits_clock(const Capabilities& caps) {
  return (caps.data[CAP_TO_INDEX(CAP_SYS_TIME)].permitted & CAP_TO_MASK(CAP_SYS_TIME)) != 0;
}

}  // namespace

Result drop_privileges(const std::string& user) {
  errno = 0;
  const passwd* account = ::getpwnam(user.c_str());
  if (account == nullptr) {
    return Result::failure("no user " + user +
                           (errno != 0 ? ": " + errno_text(errno) : std::string()));
  }
  const uid_t uid = account->pw_uid;
  const gid_t gid = account->pw_gid;
  Capabilities caps;
  if (!read_capabilities(caps)) return failure("capget");
  const bool keep_clock = permits_clock(caps);

  // Out of the bounding set: every capability but CAP_SYS_TIME, up to the kernel's last one.
  for (int cap = 0; ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap) {
    if (cap != CAP_SYS_TIME && ::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
      return failure("PR_CAPBSET_DROP");
  }
  if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return failure("PR_SET_KEEPCAPS");
  if (::setgroups(0, nullptr) != 0) return failure("setgroups");
  if (::setresgid(gid, gid, gid) != 0) return failure("setresgid");
  if (::setresuid(uid, uid, uid) != 0) return failure("setresuid");

  Capabilities only_clock;
  if (keep_clock) {
    only_clock.data[CAP_TO_INDEX(CAP_SYS_TIME)].permitted = CAP_TO_MASK(CAP_SYS_TIME);
    only_clock.data[CAP_TO_INDEX(CAP_SYS_TIME)].effective = CAP_TO_MASK(CAP_SYS_TIME);
  }
  if (::syscall(SYS_capset, &only_clock.header, only_clock.data) != 0) return failure("capset");
  if (::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0) return failure("PR_SET_KEEPCAPS");
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    return failure("PR_CAP_AMBIENT");
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return failure("PR_SET_NO_NEW_PRIVS");
  // The way back must be closed.
  if (uid != 0 && (::setuid(0) == 0 || ::geteuid() == 0))
    return Result::failure("root could be regained");
  return Result::success();
}

std::string privileges_text() {
  Capabilities caps;
  const bool clock = read_capabilities(caps) && (caps.data[CAP_TO_INDEX(CAP_SYS_TIME)].effective &
                                                 CAP_TO_MASK(CAP_SYS_TIME)) != 0;
  return "uid " + std::to_string(::getuid()) + ", gid " + std::to_string(::getgid()) +
         (clock ? ", CAP_SYS_TIME held" : ", CAP_SYS_TIME not held");
}

}  // namespace kalvor::clockd
