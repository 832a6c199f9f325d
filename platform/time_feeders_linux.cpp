// The doors to chrony and ntpd on Linux; see time_feeders.h.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/local_socket_linux.h"
#include "platform/time_feeders.h"

namespace kalvor {
namespace {

using Sample = feeder::SockSample<decltype(timeval::tv_sec)>;
using Segment = feeder::ShmTime<time_t>;

// chrony reads exactly sizeof(struct sock_sample), built on this C library's timeval.
static_assert(sizeof(timeval) == 2 * sizeof(timeval::tv_sec));
static_assert(offsetof(Sample, offset) == sizeof(timeval));
static_assert(sizeof(Sample) == sizeof(timeval) + sizeof(double) + 4 * sizeof(int));

// A segment's failures: a refused unit is the segment's own permissions (units 0 and 1 are
// root's), for which joining the group kalvor does nothing.
Result shm_failure(int error) {
  Result result = local_door_failure(error);
  if (result.why == Failure::NotPermitted) result.why = Failure::Other;
  return result;
}

// The users a time service runs as, besides root, which makes the segments before it gives up
// root: chronyd (Debian's _chrony, elsewhere chrony) and ntpd (ntpsec's, the classic one's).
constexpr std::string_view kTimeServiceUsers[] = {"_chrony", "chrony", "ntpsec", "ntp"};

// The name of `uid` in the user database; "" when it has none.
std::string user_name(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return {};
  return found->pw_name;
}

bool time_service_user(uid_t uid) {
  if (uid == 0) return true;
  const std::string name = user_name(uid);
  return std::find(std::begin(kTimeServiceUsers), std::end(kTimeServiceUsers), name) !=
         std::end(kTimeServiceUsers);
}

// Why a segment of `facts` is not written: its maker or its owner is another user.
Result untrusted_segment(const shmid_ds& facts) {
  const bool maker = !time_service_user(facts.shm_perm.cuid);
  const uid_t stranger = maker ? facts.shm_perm.cuid : facts.shm_perm.uid;
  const std::string name = user_name(stranger);
  return Result::failure(std::string(maker ? "made" : "owned") + " by uid " +
                             std::to_string(stranger) + (name.empty() ? "" : " " + name),
                         Failure::Untrusted);
}

}  // namespace

bool chrony_sock_supported() { return true; }

Result ChronySockSink::take(const Reading& reading) {
  const Sample sample = feeder::sock_sample<decltype(timeval::tv_sec)>(
      feeder::fed_sample(reading, clocks_.system(), clocks_.boot()));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.empty() || path_.size() >= sizeof address.sun_path)
    return local_door_failure(ENAMETOOLONG);
  std::memcpy(address.sun_path, path_.data(), path_.size());
  const Descriptor socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (socket.fd() < 0) return local_door_failure(errno);
  for (;;) {
    const ssize_t sent = ::sendto(socket.fd(), &sample, sizeof sample, MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent == static_cast<ssize_t>(sizeof sample)) return Result::success();
    if (sent >= 0) return Result::failure("datagram cut short");
    if (errno != EINTR) return local_door_failure(errno);
  }
}

Result NtpShmSink::take(const Reading& reading) {
  if (unit_ < 0 || unit_ >= feeder::kShmUnits) return local_door_failure(EINVAL);
  // Never IPC_CREAT: only a segment that a time service made is written.
  const int id = ::shmget(feeder::kShmKeyBase + unit_, 0, 0);
  if (id < 0) return shm_failure(errno);
  shmid_ds facts{};
  if (::shmctl(id, IPC_STAT, &facts) != 0) return shm_failure(errno);
  // Made (and still owned) by a time service, or it feeds whoever made it.
  if (!time_service_user(facts.shm_perm.cuid) || !time_service_user(facts.shm_perm.uid)) {
    return untrusted_segment(facts);
  }
  if (facts.shm_segsz < sizeof(Segment)) return Result::failure("shared memory segment too small");
  void* at = ::shmat(id, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) return shm_failure(errno);
  feeder::write_shm(*static_cast<volatile Segment*>(at),
                    feeder::fed_sample(reading, clocks_.system(), clocks_.boot()));
  ::shmdt(at);
  return Result::success();
}

}  // namespace kalvor
