// The settings file where POSIX decides: permission bits and owners, symbolic links (through,
// dangling, looping, planted by another user), a file-size limit, writers killed at random
// moments, file names that are not UTF-8, and where Linux keeps the per-user file.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "form/settings_file.h"
#include "form/log_file.h"
#include "form/start_at_login.h"
#include "platform/app_paths.h"
#include "platform/file_replace.h"
#include "platform/instance_lock.h"
#include "settings_folder.h"
#include "test_files.h"

namespace kalvor {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::names;
using testing::names_in;
using testing::read_file;
using testing::SettingsFolder;
using testing::write_error;
using testing::write_file;

mode_t mode_of(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// Sets an environment variable (nullptr: unsets it) for the object's lifetime.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    set(value);
  }
  ~ScopedVariable() { set(saved_ ? saved_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void set(const char* value) {
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> saved_;
};

// ---------------------------------------------------------------------------------------
// Permission bits

TEST_F(SettingsFolder, ANewFileGetsTheUsualModeLessTheUmask) {
  write_settings(file_, 0, "1000", "0");
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(file_), 0666 & ~mask);
}

TEST_F(SettingsFolder, KeepsThePermissionBitsOfTheOldFile) {
  write_file(file_, "[KALVOR]\n");
  fs::permissions(file_, fs::perms(0640));
  write_settings(file_, 0, "1000", "0");
  EXPECT_EQ(mode_of(file_), 0640u);
}

// Root writing a user's file (sudo kalvor --settings ~/kalvor.ini) leaves it the user's.
TEST_F(SettingsFolder, KeepsTheOwnerWhenRootWritesAUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  write_file(file_, "[KALVOR]\n");
  fs::permissions(file_, fs::perms(0600));
  ASSERT_EQ(::chown(file_.c_str(), 54321, 54322), 0);
  write_settings(file_, 0, "1000", "0");
  struct stat status {};
  ASSERT_EQ(::stat(file_.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 54321u);
  EXPECT_EQ(status.st_gid, 54322u);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}
TEST_F(SettingsFolder, WritesThroughASymbolicLink) {
  fs::create_directory(folder_ / "dotfiles");
  write_file(folder_ / "dotfiles" / "kalvor.ini", "[KALVOR]\nCOMMPORT=1\n");
  fs::create_symlink(folder_ / "dotfiles" / "kalvor.ini", file_);
  write_settings(file_, 3, "1000", "0");
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(read_file(folder_ / "dotfiles" / "kalvor.ini"),
            "[KALVOR]\nCOMMPORT=3\nFREQUENCY=1000\nOFFSET=0\n");
}

// A link to nothing is written through to where it points; the target (and its folder) is
// created and the links stay links.
TEST_F(SettingsFolder, WritesThroughADanglingLinkCreatingItsTarget) {
  struct Case {
    const char* name;
    std::vector<std::pair<fs::path, fs::path>> links;  // link -> where it points, made in order
    fs::path target;
  };
  const Case cases[] = {
      {"absolute",
       {{file_, folder_ / "dotfiles" / "kalvor.ini"}},
       folder_ / "dotfiles" / "kalvor.ini"},
      {"relative", {{file_, "dotfiles/kalvor.ini"}}, folder_ / "dotfiles" / "kalvor.ini"},
      {"chain",
       {{file_, "middle.ini"}, {folder_ / "middle.ini", folder_ / "end.ini"}},
       folder_ / "end.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_ / "dotfiles");
    for (const auto& [link, to] : c.links) {
      fs::remove(link);
      fs::create_symlink(to, link);
    }
    fs::remove(c.target);
    write_settings(file_, 3, "1000", "0");
    EXPECT_EQ(read_file(c.target), "[KALVOR]\nCOMMPORT=3\nFREQUENCY=1000\nOFFSET=0\n");
    for (const auto& [link, to] : c.links) EXPECT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(read_settings(file_, LocaleSettings{}).item_index, 3);
  }
}

TEST_F(SettingsFolder, ALoopOfLinksIsAnError) {
  fs::create_symlink("b.ini", file_);
  fs::create_symlink("kalvor.ini", folder_ / "b.ini");
  EXPECT_EQ(write_error(file_), "Cannot write the settings file " + file_.string() +
                                    ": Too many levels of symbolic links");
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(names_in(folder_), names({"b.ini", "kalvor.ini"}));
}

// Run as root, a path is used only when no other user can change where it leads: every folder
// on the way root's and closed to others (or sticky, and then only root's entries in it), every
// link root's. Otherwise the settings are neither read nor written and the error names the
// component; when that is a folder on the way, the instance lock beside the settings is not
// made and a log there is not opened either. Each case lays out folders, links and files under
// the test's folder, then uses `path`.
constexpr uid_t kOther = 54321;  // another user, who owns no process here

struct Layout {
  fs::path base;
  void folder(const fs::path& name, uid_t owner, mode_t mode) const {
    fs::create_directories(base / name);
    ASSERT_EQ(::chown((base / name).c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod((base / name).c_str(), mode), 0);
  }
  void link(const fs::path& name, const fs::path& to, uid_t owner) const {
    fs::create_symlink(to.is_absolute() ? to : base / to, base / name);
    ASSERT_EQ(::lchown((base / name).c_str(), owner, owner), 0);
  }
  void file(const fs::path& name, const std::string& text, uid_t owner) const {
    write_file(base / name, text);
    ASSERT_EQ(::chown((base / name).c_str(), owner, owner), 0);
  }
};

struct OwnerCase {
  const char* name;
  std::function<void(const Layout&)> lay_out;
  const char* path;      // the settings file, under the test's folder
  const char* refused;   // the component named, under the test's folder; nullptr: used
  std::string_view why;  // and why
  const char* written;   // where the settings land when used
};

void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.name; }

class PathOwners : public SettingsFolder, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(PathOwners, DecideWhetherRootUsesThePath) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const OwnerCase& c = GetParam();
  const Layout layout{folder_};
  // Root's own file, which a followed link would give away: 0640, like /etc/shadow.
  const std::string secret = "[KALVOR]\nCOMMPORT=6\n";
  layout.folder("victim", 0, 0755);
  layout.file("victim/kalvor.ini", secret, 0);
  ASSERT_EQ(::chmod((folder_ / "victim" / "kalvor.ini").c_str(), 0640), 0);
  ASSERT_NO_FATAL_FAILURE(c.lay_out(layout));
  const fs::path path = folder_ / c.path;

  const std::string error = write_error(path);
  const int read = read_settings(path, LocaleSettings{}).item_index;
  const InstanceLock lock(path);
  LogFile log;
  const Result logged = log.open(fs::path(path) += ".log");
  if (c.refused) {
    const std::string reason = (folder_ / c.refused).string() + ": " + std::string(c.why);
    EXPECT_EQ(error, "Cannot write the settings file " + path.string() + ": " + reason);
    EXPECT_EQ(read, 0) << "not read either";
    if (std::string(c.path).starts_with(
            c.refused + "/"s)) {  // a folder on the way: nothing beside the file either
      EXPECT_EQ(lock.claim(), InstanceClaim::Unknown);
      EXPECT_EQ(logged.reason, reason);
    } else {
      EXPECT_EQ(lock.claim(), InstanceClaim::First);
      EXPECT_TRUE(logged.ok) << logged.reason;
    }
  } else {
    EXPECT_EQ(error, "");
    EXPECT_EQ(read, 5);
    EXPECT_EQ(read_file(folder_ / c.written), "[KALVOR]\nCOMMPORT=5\nFREQUENCY=1000\nOFFSET=0\n");
    EXPECT_EQ(lock.claim(), InstanceClaim::First);
    EXPECT_TRUE(logged.ok) << logged.reason;
  }
  if (c.refused || std::string(c.written) != "victim/kalvor.ini") {
    EXPECT_EQ(read_file(folder_ / "victim" / "kalvor.ini"), secret);
    EXPECT_EQ(names_in(folder_ / "victim"), names({"kalvor.ini"})) << "no lock, no log there";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathOwners,
    ::testing::Values(
        OwnerCase{"TheirLinkInTheirFolder",
                  [](const Layout& l) {
                    l.folder("d", kOther, 0755);
                    l.link("d/kalvor.ini", "victim/kalvor.ini", kOther);
                  },
                  "d/kalvor.ini", "d", kForeignFolderText, nullptr},
        OwnerCase{"TheirFolderLinkInTheirFolder",
                  [](const Layout& l) {
                    l.folder("d", kOther, 0755);
                    l.link("d/config", "victim", kOther);
                  },
                  "d/config/kalvor.ini", "d", kForeignFolderText, nullptr},
        OwnerCase{"RootsLinkInTheirFolder",
                  [](const Layout& l) {
                    l.folder("d", kOther, 0755);
                    l.link("d/kalvor.ini", "victim/kalvor.ini", 0);
                  },
                  "d/kalvor.ini", "d", kForeignFolderText, nullptr},
        OwnerCase{"TheirLinkInRootsFolder",
                  [](const Layout& l) { l.link("kalvor.ini", "victim/kalvor.ini", kOther); },
                  "kalvor.ini", "kalvor.ini", kForeignLinkText, nullptr},
        OwnerCase{"TheirFolderLinkInRootsFolder",
                  [](const Layout& l) { l.link("config", "victim", kOther); }, "config/kalvor.ini",
                  "config", kForeignLinkText, nullptr},
        OwnerCase{"RootsLinkIntoTheirFolder",
                  [](const Layout& l) {
                    l.folder("d", kOther, 0755);
                    l.link("kalvor.ini", "d/kalvor.ini", 0);
                  },
                  "kalvor.ini", "d", kForeignFolderText, nullptr},
        OwnerCase{"RootsFolderThatTheGroupMayWrite",
                  [](const Layout& l) { l.folder("shared", 0, 0775); }, "shared/kalvor.ini",
                  "shared", kOpenFolderText, nullptr},
        OwnerCase{"TheirFileInASharedStickyFolder",
                  [](const Layout& l) {
                    l.folder("tmp", 0, 01777);
                    l.file("tmp/kalvor.ini", "[KALVOR]\nCOMMPORT=6\n", kOther);
                  },
                  "tmp/kalvor.ini", "tmp/kalvor.ini", kForeignEntryText, nullptr},
        OwnerCase{"TheirFolderInASharedStickyFolder",
                  [](const Layout& l) {
                    l.folder("tmp", 0, 01777);
                    l.folder("tmp/mine", kOther, 0755);
                  },
                  "tmp/mine/kalvor.ini", "tmp/mine", kForeignEntryText, nullptr},
        OwnerCase{"ANewFileInASharedStickyFolder",
                  [](const Layout& l) { l.folder("tmp", 0, 01777); },
                  "tmp/kalvor.ini",
                  nullptr,
                  {},
                  "tmp/kalvor.ini"},
        OwnerCase{"ANewFolderInRootsFolder",
                  [](const Layout&) {},
                  "new/kalvor.ini",
                  nullptr,
                  {},
                  "new/kalvor.ini"},
        OwnerCase{"TheirFileInRootsFolder",
                  [](const Layout& l) { l.file("kalvor.ini", "[KALVOR]\nCOMMPORT=6\n", kOther); },
                  "kalvor.ini",
                  nullptr,
                  {},
                  "kalvor.ini"},
        OwnerCase{"RootsLinksAllTheWay",
                  [](const Layout& l) {
                    l.folder("real", 0, 0755);
                    l.link("config", "real", 0);
                    l.link("real/kalvor.ini", "victim/kalvor.ini", 0);
                  },
                  "config/kalvor.ini",
                  nullptr,
                  {},
                  "victim/kalvor.ini"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Names

// --settings with a name that is no UTF-8 (Latin-1 bytes from an old system) uses that very
// file; the error names it by its bytes.
TEST_F(SettingsFolder, UsesAFileWhoseNameIsNotUtf8AsItIs) {
  const fs::path file = folder_ / fs::path("r\xE9glages\xFF.ini"s);
  write_settings(file, 2, "1000", "0");
  EXPECT_EQ(names_in(folder_), std::vector<fs::path>{fs::path("r\xE9glages\xFF.ini"s)});
  EXPECT_EQ(read_settings(file, LocaleSettings{}).item_index, 2);
  fs::permissions(folder_, fs::perms(0555));
  EXPECT_EQ(write_error(file),
            "Cannot write the settings file " + file.native() + ": Permission denied");
}

// ---------------------------------------------------------------------------------------
// Location on Linux

TEST_F(SettingsFolder, AProgramInAFolderItCannotWriteUsesThePerUserFile) {
  fs::create_directory(folder_ / "bin");
  fs::permissions(folder_ / "bin", fs::perms(0555));  // root too: no write bit counts
  EXPECT_EQ(
      default_settings_path(folder_ / "bin" / "kalvor", "/home/u/.config/Kalvor/kalvor.ini", {}),
      fs::path("/home/u/.config/Kalvor/kalvor.ini"));
  EXPECT_EQ(default_settings_path(folder_ / "missing" / "kalvor", "/per/user.ini", {}),
            fs::path("/per/user.ini"));
}

// Run as root, /usr/bin may be written; the installed program must still keep its settings in
// the per-user file, never in /usr/bin/kalvor.ini.
TEST(SettingsLocation, AnInstalledProgramNeverWritesBesideItself) {
  const std::vector<fs::path> installed = installation_folders();
  for (const char* executable :
       {"/usr/bin/kalvor", "/usr/local/bin/kalvor", "/opt/kalvor/kalvor"}) {
    EXPECT_EQ(default_settings_path(executable, "/per/user.ini", installed),
              fs::path("/per/user.ini"))
        << executable;
  }
}

struct ConfigCase {
  const char* xdg_config_home;  // nullptr: unset
  const char* home;             // nullptr: unset
  const char* expected;         // nullptr: the user database's home + /.config/Kalvor/kalvor.ini
};

TEST(PerUserFile, FollowsTheXdgRules) {
  const ConfigCase cases[] = {
      {"/x/config", "/home/u", "/x/config/Kalvor/kalvor.ini"},
      {"", "/home/u", "/home/u/.config/Kalvor/kalvor.ini"},
      {nullptr, "/home/u", "/home/u/.config/Kalvor/kalvor.ini"},
      {"relative/config", "/home/u", "/home/u/.config/Kalvor/kalvor.ini"},  // relative: ignored
      {nullptr, nullptr, nullptr},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.xdg_config_home ? c.xdg_config_home : "(unset)");
    const ScopedVariable xdg("XDG_CONFIG_HOME", c.xdg_config_home);
    const ScopedVariable home("HOME", c.home);
    fs::path file;
    ASSERT_TRUE(per_user_settings_file(file).ok);
    if (c.expected) {
      EXPECT_EQ(file, fs::path(c.expected));
    } else {
      EXPECT_TRUE(file.is_absolute()) << file;
      EXPECT_EQ(file.parent_path().parent_path().filename(), ".config") << file;
    }
  }
}

// The start at login: a desktop entry in the user's autostart folder, written and removed
// (removing it again is no error, and says that there was nothing); a relative
// XDG_CONFIG_HOME counts as unset. A copy that is not installed is started by its absolute
// path, even where PATH would find it by its name.
TEST_F(SettingsFolder, StartAtLoginWritesAndRemovesTheDesktopEntry) {
  fs::path program;
  ASSERT_TRUE(executable_path(program).ok);
  const fs::path config = folder_ / "config";
  const fs::path home = folder_ / "home";
  const fs::path bin = folder_ / "bin";
  fs::create_directories(bin);
  fs::create_symlink(program, bin / program.filename());
  const std::string path_with_copy =
      bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  for (const auto& [xdg, entry] :
       {std::pair{config.c_str(), config / "autostart" / "kalvor.desktop"},
        std::pair{"relative", home / ".config" / "autostart" / "kalvor.desktop"}}) {
    SCOPED_TRACE(xdg);
    const ScopedVariable xdg_variable("XDG_CONFIG_HOME", xdg);
    const ScopedVariable home_variable("HOME", home.c_str());
    const ScopedVariable path_variable("PATH", path_with_copy.c_str());
    const StartAtLoginOutcome on = switch_start_at_login(true);
    EXPECT_EQ(on.exit_code, 0) << on.message;
    EXPECT_EQ(on.message, "Kalvor starts at login (" + program.string() +
                              " --connect): " + entry.string() + "\n");
    const std::string text = read_file(entry);
    EXPECT_NE(text.find("\nExec=" + program.string() + " --connect\n"), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
    EXPECT_EQ(switch_start_at_login(true).exit_code, 0) << "twice: the same entry";
    const StartAtLoginOutcome off = switch_start_at_login(false);
    EXPECT_EQ(off.exit_code, 0) << off.message;
    EXPECT_EQ(off.message, "Kalvor no longer starts at login: " + entry.string() + " removed.\n");
    EXPECT_FALSE(fs::exists(entry));
    const StartAtLoginOutcome again = switch_start_at_login(false);
    EXPECT_EQ(again.exit_code, 0) << again.message;
    EXPECT_EQ(again.message,
              "Kalvor did not start at login: there was no " + entry.string() + " to remove.\n");
  }
}

TEST_F(SettingsFolder, StartAtLoginThatCannotBeWrittenSaysWhy) {
  const fs::path config = folder_ / "config";
  write_file(config, "a file where the folder should be");
  const ScopedVariable xdg_variable("XDG_CONFIG_HOME", config.c_str());
  const StartAtLoginOutcome on = switch_start_at_login(true);
  EXPECT_EQ(on.exit_code, 1);
  EXPECT_TRUE(on.message.starts_with("kalvor: cannot record the start at login (" +
                                     (config / "autostart" / "kalvor.desktop").string() + "): "))
      << on.message;
}

// ---------------------------------------------------------------------------------------
// Failures

TEST_F(SettingsFolder, ARead_onlyFileIsAnErrorNamingItAndStaysUnchanged) {
  const std::string old = "[KALVOR]\nCOMMPORT=1\n";
  write_file(file_, old);
  fs::permissions(file_, fs::perms(0444));  // root too: no write bit counts as read-only
  EXPECT_EQ(write_error(file_),
            "Cannot write the settings file " + file_.string() + ": Permission denied");
  EXPECT_EQ(read_file(file_), old);
  EXPECT_EQ(mode_of(file_), 0444u);
  EXPECT_EQ(names_in(folder_), names({"kalvor.ini"}));
}

TEST_F(SettingsFolder, AnUnwritableFolderIsAnErrorAndTheFileStaysUnchanged) {
  const std::string old = "[KALVOR]\nCOMMPORT=1\n";
  write_file(file_, old);
  fs::permissions(folder_, fs::perms(0555));
  EXPECT_EQ(write_error(file_),
            "Cannot write the settings file " + file_.string() + ": Permission denied");
  EXPECT_EQ(read_file(file_), old);
  EXPECT_EQ(names_in(folder_), names({"kalvor.ini"}));
}
// Runs `body` in a forked child and returns its exit status (-1 when it did not exit).
template <typename Body>
int in_child(Body body) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SettingsFolder, AFullDiskIsAnErrorAndLeavesTheOldFileWhole) {
  const std::string old = "; " + std::string(4000, '#') + "\n[KALVOR]\nCOMMPORT=1\n";
  write_file(file_, old);
  const std::string file = file_.string();
  int status = in_child([&file] {
    ::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead of killing us
    struct rlimit limit {
      1000, 1000
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      write_settings(file, 5, "1000", "0");
    } catch (const SettingsWriteError& error) {
      return std::string(error.what()) ==
                     "Cannot write the settings file " + file + ": File too large"
                 ? 0
                 : 2;
    }
    return 1;
  });
  EXPECT_EQ(status, 0) << "1: no error, 2: wrong message";
  EXPECT_EQ(read_file(file_), old);
  EXPECT_EQ(names_in(folder_), names({"kalvor.ini"}));
}

// A writer killed at random moments leaves either the old or the new file, never a mix, and
// the temporary files such kills leave behind are removed by a later write.
TEST_F(SettingsFolder, AKilledWriterLeavesTheOldOrTheNewFile) {
  const std::string padding = "; " + std::string(256 * 1024, '#') + "\n";  // slows each write
  write_file(file_, padding);
  write_settings(file_, 1, "1000", "0");
  const std::string first = read_file(file_);
  write_settings(file_, 2, "2000", "-250");
  const std::string second = read_file(file_);
  ASSERT_NE(first, second);

  std::mt19937 random(11);
  std::uniform_int_distribution<int> delay_us(0, 40000);
  int killed_while_writing = 0;  // kills that found the child alive
  int temporaries_left = 0;      // kills that came between a temporary's creation and its rename
  for (int kill_count = 0; kill_count < 20; ++kill_count) {
    pid_t child = ::fork();
    if (child == 0) {
      try {
        for (int round = 0; round < 200; ++round) {
          if (round % 2 == 0) {
            write_settings(file_, 1, "1000", "0");
          } else {
            write_settings(file_, 2, "2000", "-250");
          }
        }
      } catch (const SettingsWriteError&) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) ++killed_while_writing;
    const std::string now = read_file(file_);
    EXPECT_TRUE(now == first || now == second)
        << "after kill " << kill_count << ": " << now.size() << " bytes";
    // A kill between creating and renaming the temporary file leaves it behind. Made old, it
    // goes at the next write (the next child's, or the last one below).
    for (const fs::path& name : names_in(folder_)) {
      if (name == "kalvor.ini") continue;
      EXPECT_TRUE(is_temporary_name_of(name, file_)) << name;
      fs::last_write_time(folder_ / name,
                          fs::file_time_type::clock::now() - std::chrono::minutes(2));
      ++temporaries_left;
    }
  }
  write_settings(file_, 1, "1000", "0");
  EXPECT_EQ(names_in(folder_), names({"kalvor.ini"}));
  RecordProperty("killed_while_writing", killed_while_writing);
  RecordProperty("temporaries_left", temporaries_left);
}

}  // namespace
}  // namespace kalvor
