// The settings file: the INI reader/writer (lookup rules, in-place writing that keeps every
// other byte), the read rules of the three choices, the atomic write and its failures (a
// read-only file, a full disk, a kill in the middle of a write) and the file's location.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "form/ini_file.h"
#include "form/settings_file.h"
#include "test_files.h"

namespace kalvor {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::read_file;
using testing::write_file;

// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// `text` on one line for test names: line ends and other unprintable bytes as <LF>, <CR>, <xx>.
std::string shown(std::string_view text) {
  if (text.empty()) return "<empty>";
  static const char hex[] = "0123456789abcdef";
  std::string result;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      result += "<LF>";
    } else if (c == '\r') {
      result += "<CR>";
    } else if (byte < 0x20 || byte >= 0x7f || c == '\\') {
      result += {'<', hex[byte >> 4], hex[byte & 15], '>'};
    } else {
      result += c;
    }
  }
  return result;
}

mode_t mode_of(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// A fresh folder for each test, removed afterwards (write bits restored first).
class SettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kalvor-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    file_ = folder_ / "kalvor.ini";
  }
  void TearDown() override {
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
      if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
    }
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(folder_);
  }

  fs::path folder_;
  fs::path file_;
};

// ---------------------------------------------------------------------------------------
// INI reading

struct LookupCase {
  std::string text;
  std::string key;                      // looked up in section K
  std::optional<std::string> expected;  // nullopt: missing
};

void PrintTo(const LookupCase& c, std::ostream* out) { *out << shown(c.text) << " " << c.key; }

class IniLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(IniLookup, FindsTheValueByTheProfileRules) {
  const LookupCase& c = GetParam();
  EXPECT_EQ(IniFile(c.text).value("K", c.key), c.expected) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, IniLookup,
    ::testing::Values(
        LookupCase{"[K]\nA=5\n", "A", "5"},
        LookupCase{"[k]\na=5\n", "A", "5"},                  // names without case
        LookupCase{"[K]\nkey=5\n", "KeY", "5"},
        LookupCase{"  [ K ]  \n \t A \t=  5 \t\n", "A", "5"},  // blanks around names and value
        LookupCase{"[K]\r\nA=5\r\n", "A", "5"},              // CRLF
        LookupCase{"[K]\nA=5", "A", "5"},                    // no final line end
        LookupCase{"[K]\nA=\n", "A", ""},                    // present but empty
        LookupCase{"[K]\nA=\"x y\"\n", "A", "x y"},          // one pair of quotes dropped
        LookupCase{"[K]\nA='x'\n", "A", "x"},
        LookupCase{"[K]\nA= \" x \" \n", "A", " x "},        // blanks inside quotes stay
        LookupCase{"[K]\nA=''x''\n", "A", "'x'"},            // only one pair
        LookupCase{"[K]\nA=\"x'\n", "A", "\"x'"},            // quotes that do not match stay
        LookupCase{"[K]\nA=\"\n", "A", "\""},
        LookupCase{"[K]\nA=\"\"\n", "A", ""},
        LookupCase{"[K]\nA=1=2\n", "A", "1=2"},              // the first "=" splits
        LookupCase{"[K]\nA=1\nA=2\n", "A", "1"},             // first key wins
        LookupCase{"[K]\nA=1\n[K]\nA=2\nB=3\n", "A", "1"},   // first section wins...
        LookupCase{"[K]\nA=1\n[K]\nA=2\nB=3\n", "B", std::nullopt},  // ...and only it counts
        LookupCase{"[K] ; note\nA=5\n", "A", "5"},           // text after "]" ignored
        LookupCase{"[K]\n[X\nA=5\n", "A", "5"},              // no "]": not a section line
        LookupCase{"[K]\n;A=5\n", "A", std::nullopt},        // comment
        LookupCase{"[K]\nA\n", "A", std::nullopt},           // no "="
        LookupCase{"A=5\n[K]\n", "A", std::nullopt},         // before any section
        LookupCase{"[X]\nA=5\n[K]\nB=1\n", "A", std::nullopt},  // other section
        LookupCase{"[X]\nA=5\n", "A", std::nullopt},         // missing section
        LookupCase{"", "A", std::nullopt},
        LookupCase{"[K]\n\x01\xff\0garbage\n\nA=5\n"s, "A", "5"}));  // binary lines ignored

TEST(IniValueLength, CutsValuesToTheirFirst2047Characters) {
  std::string long_value(100000, 'v');
  long_value[2046] = 'e';
  IniFile ini("[K]\nA=" + long_value + "\nQ=\"" + long_value + "\"\nB=" +
              std::string(2047, 'w') + "\n");
  EXPECT_EQ(ini.value("K", "A"), long_value.substr(0, 2047));
  EXPECT_EQ(ini.value("K", "Q"), long_value.substr(0, 2047));
  EXPECT_EQ(ini.value("K", "B"), std::string(2047, 'w'));
}

TEST(IniSectionValues, GivesEachKeyOnceInFileOrder) {
  IniFile ini(
      "[KALVOR]\nCOM9=/dev/no\n"
      "[Ports]\nCOM1 = /dev/ttyUSB0\n; COM2=/dev/no\ncom1=/dev/no\nCOM3=\"/dev/my port\"\n"
      "[OTHER]\nCOM4=/dev/no\n");
  using Values = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ini.section_values("PORTS"),
            (Values{{"COM1", "/dev/ttyUSB0"}, {"COM3", "/dev/my port"}}));
  EXPECT_EQ(ini.section_values("MISSING"), Values{});
}

// ---------------------------------------------------------------------------------------
// INI writing: the whole text after one set_value

struct WriteCase {
  std::string before;
  std::string key;    // set in section K
  std::string value;
  std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* out) {
  *out << shown(c.before) << " " << c.key << "=" << shown(c.value);
}

class IniWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWrite, ChangesOnlyWhatItMust) {
  const WriteCase& c = GetParam();
  IniFile ini(c.before);
  ini.set_value("K", c.key, c.value);
  EXPECT_EQ(ini.text(), c.after) << c.before;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, IniWrite,
    ::testing::Values(
        // In place: only the key's line changes, every other byte stays.
        WriteCase{"; head\r\n\n[X]\nA=1\n\n[K]\nA=1\n; c\nB=2\n[Y]\nA=1\n", "A", "7",
                  "; head\r\n\n[X]\nA=1\n\n[K]\nA=7\n; c\nB=2\n[Y]\nA=1\n"},
        WriteCase{"[k]\n  a  =  1 \nB=2\n", "A", "7", "[k]\na=7\nB=2\n"},  // key's spelling kept
        WriteCase{"[K]\r\nA=1\r\nB=2\n", "A", "7", "[K]\r\nA=7\r\nB=2\n"},  // line's own end kept
        WriteCase{"[K]\nA=1", "A", "7", "[K]\nA=7"},
        WriteCase{"[K]\nA=1\nA=2\n", "A", "7", "[K]\nA=7\nA=2\n"},          // the first one
        WriteCase{"[K]\nA=1\n[K]\nB=2\n", "B", "7", "[K]\nA=1\nB=7\n[K]\nB=2\n"},
        // A missing key goes after the section's last key, before its closing blanks/comments.
        WriteCase{"[K]\nA=1\n; c\nB=2\n\n; end\n[X]\nC=3\n", "C", "7",
                  "[K]\nA=1\n; c\nB=2\nC=7\n\n; end\n[X]\nC=3\n"},
        WriteCase{"[K]\n; c\n\n[X]\n", "C", "7", "[K]\nC=7\n; c\n\n[X]\n"},
        WriteCase{"[K]", "C", "7", "[K]\nC=7\n"},
        WriteCase{"[K]\nA=1", "C", "7", "[K]\nA=1\nC=7\n"},
        WriteCase{"[K]\r\nA=1\r\n", "C", "7", "[K]\r\nA=1\r\nC=7\r\n"},
        // A missing section goes at the end.
        WriteCase{"", "C", "7", "[K]\nC=7\n"},
        WriteCase{"[X]\nC=1\n\n", "C", "7", "[X]\nC=1\n\n[K]\nC=7\n"},
        WriteCase{"; only a comment", "C", "7", "; only a comment\n[K]\nC=7\n"},
        WriteCase{"[X]\r\nC=1\r\n", "C", "7", "[X]\r\nC=1\r\n[K]\r\nC=7\r\n"},
        // The value as given; cut at a line break or NUL so it stays on its line.
        WriteCase{"[K]\nA=1\n", "A", " 'q' ", "[K]\nA= 'q' \n"},
        WriteCase{"[K]\nA=1\n", "A", "", "[K]\nA=\n"},
        WriteCase{"[K]\nA=1\n", "A", "5\n[PORTS]\nCOM1=/dev/sda", "[K]\nA=5\n"},
        WriteCase{"[K]\nA=1\n", "A", "5\r6", "[K]\nA=5\n"},
        WriteCase{"[K]\nA=1\n", "A", "5\0006"s, "[K]\nA=5\n"}));

TEST(IniWriteThenRead, ReadsBackWithoutTheBlanksAndQuotesItStored) {
  IniFile ini;
  ini.set_value("K", "A", "  \"x\"  ");
  EXPECT_EQ(ini.value("K", "A"), "x");
}

// ---------------------------------------------------------------------------------------
// Reading the three choices

struct ReadCase {
  std::string section_text;  // what follows "[KALVOR]\n"
  int item_index;
  std::optional<std::string> frequency_text;
  std::optional<std::string> offset_text;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << shown(c.section_text); }

class ReadRules : public SettingsFolder, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadRules, GiveTheChoicesTheWindowTakes) {
  const ReadCase& c = GetParam();
  write_file(file_, "[KALVOR]\n" + c.section_text);
  StoredChoices choices = read_settings(file_, LocaleSettings{});
  EXPECT_EQ(choices.item_index, c.item_index) << c.section_text;
  EXPECT_EQ(choices.frequency_text, c.frequency_text) << c.section_text;
  EXPECT_EQ(choices.offset_text, c.offset_text) << c.section_text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadRules,
    ::testing::Values(
        ReadCase{"COMMPORT=5\n", 5, std::nullopt, std::nullopt},
        ReadCase{"COMMPORT=abc\n", 0, std::nullopt, std::nullopt},
        ReadCase{"COMMPORT=\n", 0, std::nullopt, std::nullopt},
        ReadCase{"", 0, std::nullopt, std::nullopt},
        ReadCase{"COMMPORT=300\n", 300, std::nullopt, std::nullopt},  // the window selects none
        ReadCase{"COMMPORT=-1\n", -1, std::nullopt, std::nullopt},
        ReadCase{"commport= 3 \n", 3, std::nullopt, std::nullopt},
        ReadCase{"COMMPORT=$A\n", 10, std::nullopt, std::nullopt},
        ReadCase{"FREQUENCY=\nOFFSET=250\n", 0, std::nullopt, std::nullopt},  // early stop
        ReadCase{"OFFSET=250\n", 0, std::nullopt, std::nullopt},
        ReadCase{"FREQUENCY=x\nOFFSET=250\n", 0, std::nullopt, "250"},  // guards per field
        ReadCase{"FREQUENCY=0500\nOFFSET=0\n", 0, "500", "0"},          // the normal form
        ReadCase{"FREQUENCY=1000\nOFFSET=-\n", 0, "1000", std::nullopt},
        ReadCase{"FREQUENCY=1000\nOFFSET=\n", 0, "1000", std::nullopt},
        ReadCase{"FREQUENCY=1000\n", 0, "1000", std::nullopt},
        ReadCase{"FREQUENCY=12.50\nOFFSET=-020\n", 0, "12.5", "-20"},
        ReadCase{"Frequency = '2000' \nOffset=\"-30\"\n", 0, "2000", "-30"}));

TEST_F(SettingsFolder, MissingFileOrFolderReadsAsEmpty) {
  for (const fs::path& file : {file_, folder_}) {
    StoredChoices choices = read_settings(file, LocaleSettings{});
    EXPECT_EQ(choices.item_index, 0);
    EXPECT_EQ(choices.frequency_text, std::nullopt);
    EXPECT_EQ(choices.offset_text, std::nullopt);
    EXPECT_TRUE(choices.ports.empty());
  }
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{});  // reading creates nothing
}

TEST_F(SettingsFolder, ReadsThePortsSection) {
  write_file(file_, "[KALVOR]\nCOMMPORT=2\n[PORTS]\nCOM3 = \"/dev/serial/by-id/usb-gps\"\nCOM1=/dev/ttyUSB1\n");
  using Ports = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(read_settings(file_, LocaleSettings{}).ports,
            (Ports{{"COM3", "/dev/serial/by-id/usb-gps"}, {"COM1", "/dev/ttyUSB1"}}));
}

// ZONE=SENTENCE (any case) reads the ZDA's zone fields, whatever else the section holds;
// anything else, or no ZONE, keeps the time fields as UTC.
TEST_F(SettingsFolder, ReadsTheZoneRule) {
  const struct {
    const char* section_text;
    ZoneRule zone;
  } cases[] = {
      {"", ZoneRule::Utc},
      {"ZONE=SENTENCE\n", ZoneRule::Sentence},
      {"zone = sentence\nFREQUENCY=\n", ZoneRule::Sentence},  // before the early stop
      {"COMMPORT=2\nFREQUENCY=1000\nOFFSET=0\nZONE=Sentence\n", ZoneRule::Sentence},
      {"ZONE=UTC\n", ZoneRule::Utc},
      {"ZONE=\n", ZoneRule::Utc},
      {"ZONE=SENTENCES\n", ZoneRule::Utc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section_text);
    write_file(file_, std::string("[KALVOR]\n") + c.section_text);
    EXPECT_EQ(read_settings(file_, LocaleSettings{}).zone, c.zone);
  }
}

// 10 MB of random bytes (NULs included), then the section with a 100,000-character value.
TEST_F(SettingsFolder, ReadsLargeBinaryFilesWholeAndCutsLongValues) {
  std::mt19937 random(7);
  std::string noise(10 * 1024 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string long_value(100000, '9');
  write_file(file_, noise + "\n[KALVOR]\nCOMMPORT=7\nFREQUENCY=" + long_value + "\nOFFSET=1\n");
  StoredChoices choices = read_settings(file_, LocaleSettings{});
  EXPECT_EQ(choices.item_index, 7);
  EXPECT_TRUE(choices.frequency_text.has_value());  // 2047 nines still make a number
  EXPECT_EQ(choices.offset_text, "1");
  EXPECT_EQ(IniFile(read_file(file_)).value("KALVOR", "FREQUENCY"), long_value.substr(0, 2047));
}

// Shapes that would cost per line or per character again and again if the scan were not linear.
TEST(IniLargeText, ReadsDegenerateTextsOfTenMegabytes) {
  const std::size_t size = 10 * 1024 * 1024;
  for (const std::string& filler : {std::string(size, '\n'), std::string(size, '['),
                                    std::string(size, '='), std::string(size, '\0')}) {
    IniFile ini(filler + "\n[KALVOR]\nCOMMPORT=4\n");
    EXPECT_EQ(ini.value("KALVOR", "COMMPORT"), "4");
    ini.set_value("KALVOR", "OFFSET", "1");
    EXPECT_EQ(ini.text().size(), filler.size() + 30);
  }
}

// ---------------------------------------------------------------------------------------
// Writing the settings file

TEST_F(SettingsFolder, WritesANewFileWithTheSectionAndTheThreeKeys) {
  write_settings(file_, 0, "1000", "0");
  EXPECT_EQ(read_file(file_), "[KALVOR]\nCOMMPORT=0\nFREQUENCY=1000\nOFFSET=0\n");
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"kalvor.ini"});  // no temporary left
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(file_), 0666 & ~mask);
}

TEST_F(SettingsFolder, WritesMinusOneWhenNoPortIsSelectedAndTheTextsAsTyped) {
  write_settings(file_, -1, "", "-");
  EXPECT_EQ(read_file(file_), "[KALVOR]\nCOMMPORT=-1\nFREQUENCY=\nOFFSET=-\n");
}

TEST_F(SettingsFolder, KeepsEveryOtherLineOfAnExistingFileByteForByte) {
  write_file(file_,
             "; my receiver settings\r\n\r\n[PORTS]\r\nCOM3=/dev/ttyUSB0\r\n\r\n"
             "[kalvor]\r\n  Offset = 12 \r\n; keep me\r\ncommport=2\r\n\r\n[Other]\r\nX=\x01\xff\r\n");
  write_settings(file_, 4, "2000", "-30");
  EXPECT_EQ(read_file(file_),
            "; my receiver settings\r\n\r\n[PORTS]\r\nCOM3=/dev/ttyUSB0\r\n\r\n"
            "[kalvor]\r\nOffset=-30\r\n; keep me\r\ncommport=4\r\nFREQUENCY=2000\r\n\r\n"
            "[Other]\r\nX=\x01\xff\r\n");
}

TEST_F(SettingsFolder, AppendsTheSectionToAFileWithoutIt) {
  write_file(file_, "[PORTS]\nCOM1=/dev/ttyUSB3");
  write_settings(file_, 1, "500", "0");
  EXPECT_EQ(read_file(file_),
            "[PORTS]\nCOM1=/dev/ttyUSB3\n[KALVOR]\nCOMMPORT=1\nFREQUENCY=500\nOFFSET=0\n");
}

TEST_F(SettingsFolder, ReadsBackWhatItWrote) {
  write_settings(file_, 2, "0500", "-50");
  StoredChoices choices = read_settings(file_, LocaleSettings{});
  EXPECT_EQ(choices.item_index, 2);
  EXPECT_EQ(choices.frequency_text, "500");
  EXPECT_EQ(choices.offset_text, "-50");
}

TEST_F(SettingsFolder, KeepsThePermissionBitsOfTheOldFile) {
  write_file(file_, "[KALVOR]\n");
  fs::permissions(file_, fs::perms(0640));
  write_settings(file_, 0, "1000", "0");
  EXPECT_EQ(mode_of(file_), 0640u);
}

TEST_F(SettingsFolder, CreatesAMissingFolder) {
  fs::path file = folder_ / "config" / "Kalvor" / "kalvor.ini";
  write_settings(file, 0, "1000", "0");
  EXPECT_EQ(read_file(file), "[KALVOR]\nCOMMPORT=0\nFREQUENCY=1000\nOFFSET=0\n");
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

// Calls write_settings and returns the error's message ("" when it did not fail).
std::string write_error(const fs::path& file) {
  try {
    write_settings(file, 5, "1000", "0");
  } catch (const SettingsWriteError& error) {
    return error.what();
  }
  return "";
}

TEST_F(SettingsFolder, ARead_onlyFileIsAnErrorNamingItAndStaysUnchanged) {
  const std::string old = "[KALVOR]\nCOMMPORT=1\n";
  write_file(file_, old);
  fs::permissions(file_, fs::perms(0444));  // root too: no write bit counts as read-only
  EXPECT_EQ(write_error(file_), "Cannot write the settings file " + file_.string() +
                                    ": Permission denied");
  EXPECT_EQ(read_file(file_), old);
  EXPECT_EQ(mode_of(file_), 0444u);
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"kalvor.ini"});
}

TEST_F(SettingsFolder, AnUnwritableFolderIsAnErrorAndTheFileStaysUnchanged) {
  const std::string old = "[KALVOR]\nCOMMPORT=1\n";
  write_file(file_, old);
  fs::permissions(folder_, fs::perms(0555));
  EXPECT_EQ(write_error(file_), "Cannot write the settings file " + file_.string() +
                                    ": Permission denied");
  EXPECT_EQ(read_file(file_), old);
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"kalvor.ini"});
}

TEST_F(SettingsFolder, AFolderInPlaceOfTheFileIsAnError) {
  fs::create_directory(file_);
  EXPECT_EQ(write_error(file_), "Cannot write the settings file " + file_.string() +
                                    ": Is a directory");
  EXPECT_TRUE(fs::is_directory(file_));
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
    struct rlimit limit {1000, 1000};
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
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"kalvor.ini"});
}

// A writer killed at random moments leaves either the old or the new file, never a mix.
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
    EXPECT_TRUE(now == first || now == second) << "after kill " << kill_count << ": "
                                               << now.size() << " bytes";
    // A kill between creating and renaming the temporary file leaves it behind; clear it.
    for (const std::string& name : names_in(folder_)) {
      if (name != "kalvor.ini") {
        fs::remove(folder_ / name);
        ++temporaries_left;
      }
    }
  }
  RecordProperty("killed_while_writing", killed_while_writing);
  RecordProperty("temporaries_left", temporaries_left);
}

// ---------------------------------------------------------------------------------------
// Location

TEST(SettingsPathBeside, ReplacesTheFileNamesExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/kalvor/kalvor", "/opt/kalvor/kalvor.ini"},
      {"/opt/kal.vor/kalvor", "/opt/kal.vor/kalvor.ini"},  // a dot in a folder does not count
      {"/tools/setter.exe", "/tools/setter.ini"},
      {"/tools/a.b.c", "/tools/a.b.ini"},
      {"/tools/kalvor.", "/tools/kalvor.ini"},
      {"kalvor", "kalvor.ini"},
  };
  for (const auto& [executable, expected] : cases) {
    EXPECT_EQ(settings_path_beside(executable), fs::path(expected)) << executable;
  }
}

TEST_F(SettingsFolder, DefaultPathIsBesideTheExecutableWhenItsFolderIsWritable) {
  EXPECT_EQ(default_settings_path(folder_ / "kalvor", "/home/u/.config/Kalvor/kalvor.ini"),
            folder_ / "kalvor.ini");
}

TEST_F(SettingsFolder, DefaultPathIsThePerUserFileWhenTheExecutablesFolderIsNotWritable) {
  fs::create_directory(folder_ / "bin");
  fs::permissions(folder_ / "bin", fs::perms(0555));  // root too: no write bit counts
  EXPECT_EQ(default_settings_path(folder_ / "bin" / "kalvor", "/home/u/.config/Kalvor/kalvor.ini"),
            fs::path("/home/u/.config/Kalvor/kalvor.ini"));
  EXPECT_EQ(default_settings_path(folder_ / "missing" / "kalvor", "/per/user.ini"),
            fs::path("/per/user.ini"));
}

}  // namespace
}  // namespace kalvor
