#pragma once
// What the Linux doors over a local socket share (the clock service's client, chrony's SOCK
// door, the NTP segment): a descriptor closed with its owner, and how an errno reads to the
// window.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/result.h"

namespace kalvor {

// Owns a descriptor (or -1) and closes it when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }  // -1 when the call that made it failed

 private:
  int fd_;
};

// The failure for errno `error` of a local door: nobody there (no socket or segment, or a
// socket left by a service that stopped), not permitted, or the system's reason alone.
inline Result local_door_failure(int error) {
  const std::string text = std::generic_category().message(error);
  switch (error) {
    case ENOENT:
    case ECONNREFUSED:
      return Result::failure(text, Failure::NotListening);
    case EACCES:
    case EPERM:
      return Result::failure(text, Failure::NotPermitted);
    default:
      return Result::failure(text);
  }
}

}  // namespace kalvor
