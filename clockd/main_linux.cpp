// kalvor-clockd on Linux: sets or slews the clock for the clients of its Unix socket, and
// nothing else. Slewing steers the kernel's frequency (ADJ_FREQUENCY, which CAP_SYS_TIME
// allows); at its end the service takes its correction back and leaves the learned frequency.
//   kalvor-clockd                          started by systemd (kalvor-clockd.socket): serves the
//                                          socket it is handed, ends after a minute without clients
//   kalvor-clockd --socket PATH --group NAME [--user NAME] [--idle-exit SECONDS]
//                                          makes and serves PATH itself (mode 0660, group NAME),
//                                          in the foreground, until SIGTERM or SIGINT; PATH's
//                                          folder must be writable by root alone
// Started as root either way, it keeps only CAP_SYS_TIME and becomes --user (default nobody).
// Every setting is logged on standard error (the journal) with the client's uid and pid.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clockd/privileges_linux.h"
#include "clockd/socket_server_linux.h"
#include "platform/clock.h"
#include "platform/clock_rate.h"

#ifndef KALVOR_VERSION
#error "KALVOR_VERSION must name the program's version (set by clockd/CMakeLists.txt)"
#endif

namespace {

using namespace kalvor;
using namespace kalvor::clockd;

constexpr std::string_view kUsage =
    "Usage: kalvor-clockd                  (started by systemd through kalvor-clockd.socket)\n"
    "       kalvor-clockd --socket PATH --group NAME [--user NAME] [--idle-exit SECONDS]\n"
    "The Kalvor clock service: sets the clock for the members of a group, who reach it through\n"
    "a Unix socket (0660, that group) in a folder that only root may write, such as one made by\n"
    "install -d -m 0750 -o root -g NAME /run/kalvor. Started as root it keeps only\n"
    "CAP_SYS_TIME and runs as --user (default nobody). --idle-exit ends it after that many\n"
    "seconds without clients (default: 60 when started by systemd, never otherwise; 0: never).\n";

constexpr int kSystemdFirstDescriptor = 3;  // SD_LISTEN_FDS_START

class StandardErrorLog final : public ServerLog {
 public:
  void served(const std::string& client, const Served& served) override {
    line(describe(client, served));
  }
  void dropped(const std::string& client, const std::string& why) override {
    line(client + ": dropped: " + why);
  }
  void problem(const std::string& text) override { line(text); }
  static void line(const std::string& text) { std::cerr << text << std::endl; }
};

SocketServer* running = nullptr;

extern "C" void on_ending_signal(int) {
  // The interrupted code may be about to read errno: stop()'s write must not change it.
  const int saved_errno = errno;
  if (running != nullptr) running->stop();
  errno = saved_errno;
}

struct Options {
  std::optional<std::string> socket, group;
  std::string user = "nobody";
  std::optional<int> idle_exit_seconds;
};

int usage_error(const std::string& text) {
  std::cerr << "kalvor-clockd: " << text << "\n" << kUsage;
  return 2;
}

// The listening socket systemd hands over (LISTEN_PID, LISTEN_FDS); -1 with the reason.
int systemd_socket(std::string& why) {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  if (pid == nullptr || fds == nullptr) {
    why =
        "no socket handed over (start it through kalvor-clockd.socket, or with --socket PATH --group NAME)";
    return -1;
  }
  if (std::string_view(pid) != std::to_string(::getpid())) {
    why = "the handed-over socket is meant for another process";
    return -1;
  }
  if (std::string_view(fds) != "1") {
    why = "expected exactly one socket, got LISTEN_FDS=" + std::string(fds);
    return -1;
  }
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  const int fd = kSystemdFirstDescriptor;
  int type = 0, listening = 0;
  socklen_t size = sizeof type;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode) ||
      ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM ||
      ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &(size = sizeof listening)) != 0 ||
      listening == 0) {
    why = "descriptor 3 is no listening stream socket";
    return -1;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (argument == "-h" || argument == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (argument == "-v" || argument == "--version") {
      std::cout << "kalvor-clockd " KALVOR_VERSION "\n";
      return 0;
    } else if (argument == "--socket") {
      if (!(options.socket = value()) || options.socket->empty())
        return usage_error("--socket needs a path");
    } else if (argument == "--group") {
      if (!(options.group = value()) || options.group->empty())
        return usage_error("--group needs a group name");
    } else if (argument == "--user") {
      const std::optional<std::string> user = value();
      if (!user || user->empty()) return usage_error("--user needs a user name");
      options.user = *user;
    } else if (argument == "--idle-exit") {
      const std::optional<std::string> text = value();
      int seconds = -1;
      if (!text ||
          std::from_chars(text->data(), text->data() + text->size(), seconds).ptr !=
              text->data() + text->size() ||
          seconds < 0 || seconds > 86400) {
        return usage_error("--idle-exit needs a whole number of seconds from 0 to 86400");
      }
      options.idle_exit_seconds = seconds;
    } else {
      return usage_error("unknown argument '" + std::string(argument) + "'");
    }
  }
  if (options.socket.has_value() != options.group.has_value()) {
    return usage_error("--socket and --group go together");
  }

  ServerOptions limits;
  int listener = -1;
  if (options.socket) {
    errno = 0;
    const group* entry = ::getgrnam(options.group->c_str());
    if (entry == nullptr) return usage_error("no group " + *options.group);
    if (const Result made = listen_at(*options.socket, entry->gr_gid, listener); !made.ok) {
      StandardErrorLog::line("cannot serve " + made.reason);
      return 1;
    }
  } else {
    std::string why;
    listener = systemd_socket(why);
    if (listener < 0) return usage_error(why);
    limits.idle_exit = std::chrono::seconds{60};
  }
  if (options.idle_exit_seconds) {
    limits.idle_exit = *options.idle_exit_seconds == 0
                           ? std::nullopt
                           : std::optional<std::chrono::milliseconds>(
                                 std::chrono::seconds{*options.idle_exit_seconds});
  }
  if (::geteuid() == 0) {
    if (const Result dropped = drop_privileges(options.user); !dropped.ok) {
      StandardErrorLog::line("cannot give up root: " + dropped.reason);
      return 1;
    }
  }

  const std::unique_ptr<ClockSetter> setter = make_system_clock_setter();
  const std::unique_ptr<ClockRate> rate = make_system_clock_rate();
  StandardErrorLog log;
  SocketServer server(listener, *setter, &BootClock::now, log, limits, rate.get());
  running = &server;
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP})
    ::sigaction(signal_number, &action, nullptr);
  StandardErrorLog::line(
      "serving " + (options.socket ? *options.socket : std::string("the socket from systemd")) +
      " (" + privileges_text() + ")");
  const int code = server.run();
  running = nullptr;
  if (code == 0) StandardErrorLog::line("ending");
  return code;
}
