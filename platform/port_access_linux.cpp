// Port refusals and device groups on Linux; see port_access.h.
#include "platform/port_access.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

namespace kalvor {
namespace {

constexpr gid_t kOverflowGid = 65534;  // nogroup: a group the system could not map

bool in_group(gid_t group) {
  if (getegid() == group) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = getgroups(count, groups.data());
  if (got < 0) return false;
  groups.resize(static_cast<std::size_t>(got));
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace

OpenRefusal open_refusal(const std::string& reason) {
  // The serial port gives the library's own message for the open's errno.
  if (reason == std::generic_category().message(EBUSY)) return OpenRefusal::Held;
  if (reason == std::generic_category().message(EACCES)) return OpenRefusal::NoRight;
  return OpenRefusal::Other;
}

std::string group_to_join(const std::string& device) {
  struct stat facts {};
  if (::stat(device.c_str(), &facts) != 0) return {};
  const gid_t group = facts.st_gid;
  if (group == 0 || group == kOverflowGid) return {};
  // A pseudo-terminal's group (tty) may only write: joining it would not let a reader in.
  if ((facts.st_mode & S_IRGRP) == 0) return {};
  if (in_group(group)) return {};
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  while (getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1U << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->gr_name == nullptr) return {};
  return found->gr_name;
}

}  // namespace kalvor
