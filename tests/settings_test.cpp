// The settings file: the INI reader/writer (lookup rules, in-place writing that keeps every
// other byte), the read rules of the choices (each key on its own), byte-order marks and
// UTF-16, the size bound, the atomic write and its failures, leftovers of killed writes, and
// the file's location. What needs POSIX (permission bits, links, owners, kills, a file-size
// limit, names that are not UTF-8) is in settings_posix_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "adjust/status_texts.h"
#include "form/ini_file.h"
#include "form/settings_file.h"
#include "form/text_encoding.h"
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

// `text` as UTF-16 bytes with their byte-order mark, low byte first when `little`.
std::string utf16(std::u16string_view text, bool little) {
  std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t unit : text) {
    const auto low = static_cast<char>(unit & 0xFF);
    const auto high = static_cast<char>(unit >> 8);
    bytes += little ? low : high;
    bytes += little ? high : low;
  }
  return bytes;
}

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
        LookupCase{"[k]\na=5\n", "A", "5"},  // names without case
        LookupCase{"[K]\nkey=5\n", "KeY", "5"},
        LookupCase{"  [ K ]  \n \t A \t=  5 \t\n", "A", "5"},  // blanks around names and value
        LookupCase{"[K]\r\nA=5\r\n", "A", "5"},                // CRLF
        LookupCase{"[K]\nA=5", "A", "5"},                      // no final line end
        LookupCase{"[K]\nA=\n", "A", ""},                      // present but empty
        LookupCase{"[K]\nA=\"x y\"\n", "A", "x y"},            // one pair of quotes dropped
        LookupCase{"[K]\nA='x'\n", "A", "x"},
        LookupCase{"[K]\nA= \" x \" \n", "A", " x "},  // blanks inside quotes stay
        LookupCase{"[K]\nA=''x''\n", "A", "'x'"},      // only one pair
        LookupCase{"[K]\nA=\"x'\n", "A", "\"x'"},      // quotes that do not match stay
        LookupCase{"[K]\nA=\"\n", "A", "\""}, LookupCase{"[K]\nA=\"\"\n", "A", ""},
        LookupCase{"[K]\nA=1=2\n", "A", "1=2"},                      // the first "=" splits
        LookupCase{"[K]\nA=1\nA=2\n", "A", "1"},                     // first key wins
        LookupCase{"[K]\nA=1\n[K]\nA=2\nB=3\n", "A", "1"},           // first section wins...
        LookupCase{"[K]\nA=1\n[K]\nA=2\nB=3\n", "B", std::nullopt},  // ...and only it counts
        LookupCase{"[K] ; note\nA=5\n", "A", "5"},                   // text after "]" ignored
        LookupCase{"[K]\n[X\nA=5\n", "A", "5"},                      // no "]": not a section line
        LookupCase{"[K]\n;A=5\n", "A", std::nullopt},                // comment
        LookupCase{"[K]\nA\n", "A", std::nullopt},                   // no "="
        LookupCase{"A=5\n[K]\n", "A", std::nullopt},                 // before any section
        LookupCase{"[X]\nA=5\n[K]\nB=1\n", "A", std::nullopt},       // other section
        LookupCase{"[X]\nA=5\n", "A", std::nullopt},                 // missing section
        LookupCase{"", "A", std::nullopt},
        LookupCase{"[K]\n\x01\xff\0garbage\n\nA=5\n"s, "A", "5"}));  // binary lines ignored

TEST(IniValueLength, CutsValuesToTheirFirst2047Characters) {
  std::string long_value(100000, 'v');
  long_value[2046] = 'e';
  IniFile ini("[K]\nA=" + long_value + "\nQ=\"" + long_value + "\"\nB=" + std::string(2047, 'w') +
              "\n");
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

// `text` with each "\n" as this OS's text files end a line (CRLF on Windows).
std::string native_lines(std::string_view text) {
  std::string lines;
  for (const char c : text) {
    if (c == '\n') {
      lines += native_line_end();
    } else {
      lines += c;
    }
  }
  return lines;
}

struct WriteCase {
  std::string before;
  std::string key;  // set in section K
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
        WriteCase{"[k]\n  a  =  1 \nB=2\n", "A", "7", "[k]\na=7\nB=2\n"},   // key's spelling kept
        WriteCase{"[K]\r\nA=1\r\nB=2\n", "A", "7", "[K]\r\nA=7\r\nB=2\n"},  // line's own end kept
        WriteCase{"[K]\nA=1", "A", "7", "[K]\nA=7"},
        WriteCase{"[K]\nA=1\nA=2\n", "A", "7", "[K]\nA=7\nA=2\n"},  // the first one
        WriteCase{"[K]\nA=1\n[K]\nB=2\n", "B", "7", "[K]\nA=1\nB=7\n[K]\nB=2\n"},
        // A missing key goes after the section's last key, before its closing blanks/comments.
        WriteCase{"[K]\nA=1\n; c\nB=2\n\n; end\n[X]\nC=3\n", "C", "7",
                  "[K]\nA=1\n; c\nB=2\nC=7\n\n; end\n[X]\nC=3\n"},
        WriteCase{"[K]\n; c\n\n[X]\n", "C", "7", "[K]\nC=7\n; c\n\n[X]\n"},
        WriteCase{"[K]", "C", "7", native_lines("[K]\nC=7\n")},  // no line end yet: the OS's
        WriteCase{"[K]\nA=1", "C", "7", "[K]\nA=1\nC=7\n"},
        WriteCase{"[K]\r\nA=1\r\n", "C", "7", "[K]\r\nA=1\r\nC=7\r\n"},
        // A missing section goes at the end.
        WriteCase{"", "C", "7", native_lines("[K]\nC=7\n")},
        WriteCase{"[X]\nC=1\n\n", "C", "7", "[X]\nC=1\n\n[K]\nC=7\n"},
        WriteCase{"; only a comment", "C", "7", native_lines("; only a comment\n[K]\nC=7\n")},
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
        ReadCase{"FREQUENCY=\nOFFSET=250\n", 0, std::nullopt, "250"},  // each key on its own
        ReadCase{"OFFSET=250\n", 0, std::nullopt, "250"},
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
    EXPECT_EQ(choices.notice, std::nullopt);
    EXPECT_FALSE(choices.keep_file);
  }
  EXPECT_EQ(names_in(folder_), std::vector<fs::path>{});  // reading creates nothing
}

TEST_F(SettingsFolder, ReadsThePortsSection) {
  write_file(
      file_,
      "[KALVOR]\nCOMMPORT=2\n[PORTS]\nCOM3 = \"/dev/serial/by-id/usb-gps\"\nCOM1=/dev/ttyUSB1\n");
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

// ADJUST and STEPLIMIT: each missing, bad, 0 or negative value has its meaning, and a value that
// cannot be read is said once on the status line.
TEST_F(SettingsFolder, ReadsHowTheClockIsAdjusted) {
  using std::chrono::milliseconds;
  const struct {
    const char* section_text;
    AdjustMode adjust;
    milliseconds step_limit;
    const char* notice;  // nullptr: none
  } cases[] = {
      {"", AdjustMode::Step, milliseconds{500}, nullptr},
      {"ADJUST=\nSTEPLIMIT=\n", AdjustMode::Step, milliseconds{500}, nullptr},
      {"ADJUST=STEP\n", AdjustMode::Step, milliseconds{500}, nullptr},
      {"adjust = slew\n", AdjustMode::Slew, milliseconds{500}, nullptr},
      {"ADJUST=Slew\nSTEPLIMIT=125\n", AdjustMode::Slew, milliseconds{125}, nullptr},
      {"ADJUST=SLEW\nSTEPLIMIT=60000\n", AdjustMode::Slew, milliseconds{60000}, nullptr},
      {"ADJUST=GENTLE\n", AdjustMode::Step, milliseconds{500}, texts::kAdjustUnknown},
      {"ADJUST=0\n", AdjustMode::Step, milliseconds{500}, texts::kAdjustUnknown},
      {"ADJUST=SLEW\nSTEPLIMIT=0\n", AdjustMode::Slew, milliseconds{500}, texts::kStepLimitUnknown},
      {"ADJUST=SLEW\nSTEPLIMIT=-200\n", AdjustMode::Slew, milliseconds{500},
       texts::kStepLimitUnknown},
      {"ADJUST=SLEW\nSTEPLIMIT=60001\n", AdjustMode::Slew, milliseconds{500},
       texts::kStepLimitUnknown},
      {"ADJUST=SLEW\nSTEPLIMIT=half a second\n", AdjustMode::Slew, milliseconds{500},
       texts::kStepLimitUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section_text);
    write_file(file_, std::string("[KALVOR]\n") + c.section_text);
    const StoredChoices choices = read_settings(file_, LocaleSettings{});
    EXPECT_EQ(choices.adjust, c.adjust);
    EXPECT_EQ(choices.step_limit, c.step_limit);
    EXPECT_EQ(choices.notice, c.notice ? std::optional<std::string>(c.notice) : std::nullopt);
  }
}

// 900 KiB of random bytes (NULs included), then the section with a 100,000-character value:
// the whole file lies just under the bound.
TEST_F(SettingsFolder, ReadsLargeBinaryFilesWholeAndCutsLongValues) {
  std::mt19937 random(7);
  std::string noise(900 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string long_value(100000, '9');
  write_file(file_, noise + "\n[KALVOR]\nCOMMPORT=7\nFREQUENCY=" + long_value + "\nOFFSET=1\n");
  ASSERT_LE(fs::file_size(file_), kMaxSettingsFileSize);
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
// The keys only the user writes: ZONE and BAUD

struct UserKeyCase {
  std::string section_text;  // what follows "[KALVOR]\n"
  ZoneRule zone;
  std::optional<int> baud;  // bit/s; nullopt: found by trying each rate
};

constexpr std::optional<int> kFound;  // no rate set: the speed is found

void PrintTo(const UserKeyCase& c, std::ostream* out) { *out << shown(c.section_text); }

class UserKeys : public SettingsFolder, public ::testing::WithParamInterface<UserKeyCase> {};

TEST_P(UserKeys, GiveTheZoneRuleAndTheLineRate) {
  const UserKeyCase& c = GetParam();
  write_file(file_, "[KALVOR]\n" + c.section_text);
  const StoredChoices choices = read_settings(file_, LocaleSettings{});
  EXPECT_EQ(choices.zone, c.zone) << c.section_text;
  EXPECT_EQ(choices.baud, c.baud) << c.section_text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UserKeys,
    ::testing::Values(
        UserKeyCase{"", ZoneRule::Utc, kFound},
        UserKeyCase{"ZONE=SENTENCE\n", ZoneRule::Sentence, kFound},
        UserKeyCase{"zone = Sentence \n", ZoneRule::Sentence, kFound},  // any case, blanks around
        UserKeyCase{"ZONE=\"sentence\"\n", ZoneRule::Sentence, kFound},
        UserKeyCase{"ZONE=UTC\n", ZoneRule::Utc, kFound},
        UserKeyCase{"ZONE=\n", ZoneRule::Utc, kFound},
        UserKeyCase{"ZONE=SENTENCES\n", ZoneRule::Utc, kFound},
        UserKeyCase{"ZONE=SENTENCE;\n", ZoneRule::Utc, kFound},
        UserKeyCase{"ZONE=SENTENCE\nZONE=UTC\n", ZoneRule::Sentence, kFound},  // the first wins
        UserKeyCase{"BAUD=4800\n", ZoneRule::Utc, 4800},
        UserKeyCase{"BAUD=9600\n", ZoneRule::Utc, 9600},
        UserKeyCase{"BAUD=19200\n", ZoneRule::Utc, 19200},
        UserKeyCase{"BAUD=38400\n", ZoneRule::Utc, 38400},
        UserKeyCase{"BAUD=57600\n", ZoneRule::Utc, 57600},
        UserKeyCase{"baud = 115200 \n", ZoneRule::Utc, 115200},
        UserKeyCase{"BAUD=230400\n", ZoneRule::Utc, 230400},
        UserKeyCase{"BAUD=AUTO\n", ZoneRule::Utc, kFound},
        UserKeyCase{"BAUD=auto\n", ZoneRule::Utc, kFound},
        UserKeyCase{"BAUD=009600\n", ZoneRule::Utc, 9600},
        UserKeyCase{"BAUD=300\n", ZoneRule::Utc, kFound},  // a rate not offered
        UserKeyCase{"BAUD=460800\n", ZoneRule::Utc, kFound},
        UserKeyCase{"BAUD=\n", ZoneRule::Utc, kFound},
        UserKeyCase{"BAUD=9600.0\n", ZoneRule::Utc, kFound},  // not a decimal integer
        UserKeyCase{"BAUD=-9600\n", ZoneRule::Utc, kFound},
        UserKeyCase{"BAUD=+9600\n", ZoneRule::Utc, kFound},
        UserKeyCase{"BAUD=$2580\n", ZoneRule::Utc, kFound},  // 9600 in hexadecimal
        UserKeyCase{"BAUD=9600 bit/s\n", ZoneRule::Utc, kFound},
        UserKeyCase{"BAUD=4294977896\n", ZoneRule::Utc, kFound},  // 9600 after a 32-bit wrap
        UserKeyCase{"ZONE=sentence\nBAUD=4800\nCOMMPORT=2\n", ZoneRule::Sentence, 4800},
        UserKeyCase{"COMMPORT=2\n[OTHER]\nZONE=SENTENCE\nBAUD=9600\n", ZoneRule::Utc, kFound}));

// OUTPUT picks where the readings go, CHRONYSOCK and SHMUNIT where exactly; anything not
// understood keeps the defaults (the clock; /run/kalvor/chrony.sock; unit 2), and a write of
// the window's three choices keeps the keys.
TEST_F(SettingsFolder, ReadsAndKeepsTheOutputKeys) {
  const struct {
    const char* section_text;
    TimeOutput output;
    const char* socket;
    int unit;
  } cases[] = {
      {"", TimeOutput::Clock, kDefaultChronySocket, 2},
      {"OUTPUT=CLOCK\n", TimeOutput::Clock, kDefaultChronySocket, 2},
      {"OUTPUT=chrony\n", TimeOutput::Chrony, kDefaultChronySocket, 2},
      {"output = Shm \nSHMUNIT=0\n", TimeOutput::Shm, kDefaultChronySocket, 0},
      {"OUTPUT=NTP\n", TimeOutput::Clock, kDefaultChronySocket, 2},
      {"OUTPUT=CHRONY\nCHRONYSOCK=/tmp/c.sock\n", TimeOutput::Chrony, "/tmp/c.sock", 2},
      {"CHRONYSOCK=\n", TimeOutput::Clock, kDefaultChronySocket, 2},
      {"SHMUNIT=3\n", TimeOutput::Clock, kDefaultChronySocket, 3},
      {"SHMUNIT=4\n", TimeOutput::Clock, kDefaultChronySocket, 2},
      {"SHMUNIT=-1\n", TimeOutput::Clock, kDefaultChronySocket, 2},
      {"SHMUNIT=x\n", TimeOutput::Clock, kDefaultChronySocket, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section_text);
    write_file(file_, std::string("[KALVOR]\n") + c.section_text);
    const StoredChoices choices = read_settings(file_, LocaleSettings{});
    EXPECT_EQ(choices.output, c.output);
    EXPECT_EQ(choices.chrony_socket, c.socket);
    EXPECT_EQ(choices.shm_unit, c.unit);
  }
  write_file(file_, "[KALVOR]\nOUTPUT=SHM\nSHMUNIT=3\nCHRONYSOCK=/tmp/c.sock\n");
  write_settings(file_, 1, "2000", "-250");
  const StoredChoices kept = read_settings(file_, LocaleSettings{});
  EXPECT_EQ(kept.output, TimeOutput::Shm);
  EXPECT_EQ(kept.shm_unit, 3);
  EXPECT_EQ(kept.chrony_socket, "/tmp/c.sock");
  EXPECT_EQ(kept.frequency_text, "2000");
}

// ---------------------------------------------------------------------------------------
// The size bound

// Up to 1 MiB a file is read; past it (a 1 GB file once took 2 GB of memory and froze the
// window for 26 s) the window gets the defaults, one notice and the instruction to keep the
// file, and a write refuses it and leaves it as it is. The files are sparse: the bytes after
// the section are zeros the disk does not hold.
TEST_F(SettingsFolder, AFileOverOneMebibyteIsNeitherReadNorWritten) {
  const std::string head = "[KALVOR]\nCOMMPORT=7\nFREQUENCY=500\n; ";
  const std::pair<std::uintmax_t, bool> cases[] = {{kMaxSettingsFileSize, true},
                                                   {kMaxSettingsFileSize + 1, false},
                                                   {std::uintmax_t{1} << 30, false}};
  for (const auto& [size, read] : cases) {
    SCOPED_TRACE(size);
    write_file(file_, head);
    fs::resize_file(file_, size);
    const StoredChoices choices = read_settings(file_, LocaleSettings{});
    if (read) {
      EXPECT_EQ(choices.item_index, 7);
      EXPECT_EQ(choices.frequency_text, "500");
      EXPECT_EQ(choices.notice, std::nullopt);
      EXPECT_FALSE(choices.keep_file);
      // Written, it would grow past the limit and not be read at the next start: refused.
      EXPECT_NE(write_error(file_).find("it would grow past 1 MiB"), std::string::npos);
      EXPECT_EQ(fs::file_size(file_), size);
      continue;
    }
    EXPECT_EQ(choices.item_index, 0);
    EXPECT_EQ(choices.frequency_text, std::nullopt);
    EXPECT_EQ(choices.notice, std::string(texts::kSettingsTooLarge));
    EXPECT_TRUE(choices.keep_file);
    const std::u8string name = file_.u8string();
    EXPECT_TRUE(write_error(file_).starts_with("Cannot write the settings file " +
                                               std::string(name.begin(), name.end()) + ": "));
    EXPECT_EQ(fs::file_size(file_), size);
    EXPECT_EQ(names_in(folder_), names({"kalvor.ini"}));
  }
}

// ---------------------------------------------------------------------------------------
// Byte-order marks and UTF-16

struct EncodedCase {
  const char* name;
  std::string before;  // the file as an editor saved it
  int item_index;      // what a read gives
  std::optional<std::string> frequency_text;
  std::string after;  // the file after write_settings(file, 4, "500", "-20")
};

void PrintTo(const EncodedCase& c, std::ostream* out) { *out << c.name; }

class EncodedFile : public SettingsFolder, public ::testing::WithParamInterface<EncodedCase> {};

TEST_P(EncodedFile, IsReadWithoutItsMarkAndWrittenBackInItsEncoding) {
  const EncodedCase& c = GetParam();
  write_file(file_, c.before);
  const StoredChoices choices = read_settings(file_, LocaleSettings{});
  EXPECT_EQ(choices.item_index, c.item_index);
  EXPECT_EQ(choices.frequency_text, c.frequency_text);
  write_settings(file_, 4, "500", "-20");
  EXPECT_EQ(shown(read_file(file_)), shown(c.after));
  EXPECT_EQ(read_settings(file_, LocaleSettings{}).offset_text, "-20");
}

const std::u16string kUnicodeBefore =
    u"; GPS \u53D7\u4FE1\u6A5F \U0001F6F0\r\n[KALVOR]\r\nCOMMPORT=2\r\nFREQUENCY=0700\r\n"
    u"OFFSET=-5\r\n\r\n[PORTS]\r\nCOM1=/dev/ttyUSB0\r\n";
const std::u16string kUnicodeAfter =
    u"; GPS \u53D7\u4FE1\u6A5F \U0001F6F0\r\n[KALVOR]\r\nCOMMPORT=4\r\nFREQUENCY=500\r\n"
    u"OFFSET=-20\r\n\r\n[PORTS]\r\nCOM1=/dev/ttyUSB0\r\n";

INSTANTIATE_TEST_SUITE_P(
    Notepad, EncodedFile,
    ::testing::Values(
        EncodedCase{
            "Utf8Mark",
            "\xEF\xBB\xBF[KALVOR]\nCOMMPORT=2\nFREQUENCY=0700\nOFFSET=-5\n[PORTS]\nCOM1=/dev/x\n",
            2, "700",
            "\xEF\xBB\xBF[KALVOR]\nCOMMPORT=4\nFREQUENCY=500\nOFFSET=-20\n[PORTS]\nCOM1=/dev/x\n"},
        EncodedCase{
            "Utf8MarkBeforeAComment",
            "\xEF\xBB\xBF; \xE5\x8F\x97\xE4\xBF\xA1\r\n[KALVOR]\r\nCOMMPORT=2\r\nFREQUENCY=700\r\n",
            2, "700",
            "\xEF\xBB\xBF; \xE5\x8F\x97\xE4\xBF\xA1\r\n[KALVOR]\r\nCOMMPORT=4\r\nFREQUENCY=500\r\n"
            "OFFSET=-20\r\n"},
        // No line end of its own yet: the OS's.
        EncodedCase{
            "Utf8MarkOnly", "\xEF\xBB\xBF", 0, std::nullopt,
            "\xEF\xBB\xBF" + native_lines("[KALVOR]\nCOMMPORT=4\nFREQUENCY=500\nOFFSET=-20\n")},
        EncodedCase{"Utf16LittleEndian", utf16(kUnicodeBefore, true), 2, "700",
                    utf16(kUnicodeAfter, true)},
        EncodedCase{"Utf16BigEndian", utf16(kUnicodeBefore, false), 2, "700",
                    utf16(kUnicodeAfter, false)},
        // Without a mark, as some editors and scripts save it: known by its zero bytes.
        EncodedCase{"Utf16LittleEndianWithoutAMark", utf16(kUnicodeBefore, true).substr(2), 2,
                    "700", utf16(kUnicodeAfter, true).substr(2)},
        EncodedCase{"Utf16BigEndianWithoutAMark", utf16(kUnicodeBefore, false).substr(2), 2, "700",
                    utf16(kUnicodeAfter, false).substr(2)},
        EncodedCase{
            "Utf16WithoutTheSection", utf16(u"; \u00E9t\u00E9\r\n", true), 0, std::nullopt,
            utf16(u"; \u00E9t\u00E9\r\n[KALVOR]\r\nCOMMPORT=4\r\nFREQUENCY=500\r\nOFFSET=-20\r\n",
                  true)},
        // A surrogate without its partner and an odd last byte come back as they were.
        EncodedCase{
            "Utf16WithBrokenUnits",
            utf16(u"; \xD800 \xDC00\n[KALVOR]\nFREQUENCY=700\n", false) + "\x01", 0, "700",
            utf16(u"; \xD800 \xDC00\n[KALVOR]\nFREQUENCY=500\nCOMMPORT=4\nOFFSET=-20\n", false) +
                "\x01"}));

// A file without a mark is told by where its zero bytes stand, and the write moves them: one
// that would be read as another encoding after the write is written with its mark instead.
struct MarkGainedCase {
  const char* name;
  std::string before;  // the file, read as `encoding`
  TextEncoding encoding;
  std::string after;  // the file after write_settings(file, 255, "1000", "0")
};

void PrintTo(const MarkGainedCase& c, std::ostream* out) { *out << c.name; }

class MarkGained : public SettingsFolder, public ::testing::WithParamInterface<MarkGainedCase> {};

TEST_P(MarkGained, WhenTheFileWouldReadBackAsAnotherEncoding) {
  const MarkGainedCase& c = GetParam();
  ASSERT_EQ(decode_text(c.before).encoding, c.encoding);
  write_file(file_, c.before);
  write_settings(file_, 255, "1000", "0");
  EXPECT_EQ(shown(read_file(file_)), shown(c.after));
  const StoredChoices choices = read_settings(file_, LocaleSettings{});
  EXPECT_EQ(choices.item_index, 255);
  EXPECT_EQ(choices.frequency_text, "1000");
  EXPECT_EQ(choices.offset_text, "0");
}

// 8-bit text with a zero in its first line and a line pasted from a UTF-16 file: "255" for
// "10" moves the pasted zeros to odd places, all zeros odd now, one in four bytes.
const std::string kPastedBefore =
    ";\0\r\n[KALVOR]\r\nCOMMPORT=10\r\nFREQUENCY=1000\r\nOFFSET=0\r\n"s +
    utf16(u"; notes\r\n", true).substr(2);
// UTF-16 mostly outside ASCII: the shorter COMMPORT line leaves fewer than one zero in four.
const std::u16string kFewAsciiBefore =
    u"[KALVOR]\r\nCOMMPORT=0000000000000000000010\r\nFREQUENCY=1000\r\nOFFSET=0\r\n; " +
    std::u16string(200, u'\u6642') + u"\r\n";
const std::u16string kFewAsciiAfter =
    u"[KALVOR]\r\nCOMMPORT=255\r\nFREQUENCY=1000\r\nOFFSET=0\r\n; " +
    std::u16string(200, u'\u6642') + u"\r\n";

INSTANTIATE_TEST_SUITE_P(
    ZeroBytesMoved, MarkGained,
    ::testing::Values(
        MarkGainedCase{
            "EightBitWithUtf16Pasted", kPastedBefore, TextEncoding::bytes,
            "\xEF\xBB\xBF;\0\r\n[KALVOR]\r\nCOMMPORT=255\r\nFREQUENCY=1000\r\nOFFSET=0\r\n"s +
                utf16(u"; notes\r\n", true).substr(2)},
        MarkGainedCase{"Utf16WithoutAMarkMostlyOutsideAscii",
                       utf16(kFewAsciiBefore, true).substr(2), TextEncoding::utf16le_unmarked,
                       utf16(kFewAsciiAfter, true)}));

// For any bytes at all, the text read gives the same bytes back.
TEST(TextEncoding, GivesBackEveryFileByteForByte) {
  std::vector<std::string> inputs = {
      "",
      "plain\r\n",
      "\xC0\x80\xFF\xFE",
      "\xEF\xBB\xBF",
      "\xEF\xBB",
      "\xEF\xBB\xBF\xFF\xFE",
      "\xFF\xFE",
      "\xFE\xFF",
      "\xFF",
      "\xFF\xFE\xFF\xFE",
      "\xFF\xFE\x3D\xD8\x80\xDE"s,  // a pair
      "\xFF\xFE\x00\xD8"
      "a\0"s,                       // a high surrogate alone
      "\xFF\xFE\x00\xDC\x00\xD8"s,  // low before high
      "\xFF\xFE"
      "a\0\x3D\xD8"s,                       // a high surrogate at the end
      "\xFE\xFF\xD8\x3D\xDE\x80\xDB\xFF"s,  // big-endian pair, then a lone one
      "\xFF\xFE\0\0\n\0\r\0\0\n"s,          // NUL units, and 0x0A00, which is no line feed
      "\xFF\xFE"
      "abc"s,  // an odd last byte
  };
  std::mt19937 random(3);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(round % 2 == 0 ? "\xFF\xFE" : "\xFE\xFF");
    for (int i = round; i > 0; --i) bytes += static_cast<char>(random());
    inputs.push_back(bytes);
  }
  for (const std::string& bytes : inputs) {
    EXPECT_EQ(shown(encode_text(decode_text(bytes))), shown(bytes));
  }
}

TEST(TextEncoding, ReadsUtf16AsUtf8) {
  const std::string expected = "K=\xC3\xA9\xE5\x8F\x97\xF0\x9F\x9B\xB0\r\n";
  EXPECT_EQ(decode_text(utf16(u"K=\u00E9\u53D7\U0001F6F0\r\n", true)).text, expected);
  EXPECT_EQ(decode_text(utf16(u"K=\u00E9\u53D7\U0001F6F0\r\n", false)).text, expected);
  EXPECT_EQ(decode_text("\xEF\xBB\xBF[K]").text, "[K]");
}

TEST(TextEncoding, StoresNewBytesThatAreNotUtf8AsReplacementCharacters) {
  EXPECT_EQ(encode_text({TextEncoding::utf16le,
                         "a\xFF"
                         "b\xC3",
                         ""}),
            utf16(u"a\uFFFDb\uFFFD", true));
}

// ---------------------------------------------------------------------------------------
// Writing the settings file

// A new file ends its lines as the OS's text files do; an existing one keeps its own (below).
TEST_F(SettingsFolder, WritesANewFileWithTheSectionAndTheThreeKeys) {
  write_settings(file_, 0, "1000", "0");
  EXPECT_EQ(read_file(file_), native_lines("[KALVOR]\nCOMMPORT=0\nFREQUENCY=1000\nOFFSET=0\n"));
  EXPECT_EQ(names_in(folder_), names({"kalvor.ini"}));  // no temporary left
}

TEST_F(SettingsFolder, WritesMinusOneWhenNoPortIsSelectedAndTheTextsAsTyped) {
  write_settings(file_, -1, "", "-");
  EXPECT_EQ(read_file(file_), native_lines("[KALVOR]\nCOMMPORT=-1\nFREQUENCY=\nOFFSET=-\n"));
}

TEST_F(SettingsFolder, KeepsEveryOtherLineOfAnExistingFileByteForByte) {
  write_file(
      file_,
      "; my receiver settings\r\n\r\n[PORTS]\r\nCOM3=/dev/ttyUSB0\r\n\r\n"
      "[kalvor]\r\n  Offset = 12 \r\n; keep me\r\ncommport=2\r\n\r\n[Other]\r\nX=\x01\xff\r\n");
  write_settings(file_, 4, "2000", "-30");
  EXPECT_EQ(read_file(file_),
            "; my receiver settings\r\n\r\n[PORTS]\r\nCOM3=/dev/ttyUSB0\r\n\r\n"
            "[kalvor]\r\nOffset=-30\r\n; keep me\r\ncommport=4\r\nFREQUENCY=2000\r\n\r\n"
            "[Other]\r\nX=\x01\xff\r\n");
}

// The program never writes ZONE or BAUD: their lines stay as the user typed them.
TEST_F(SettingsFolder, LeavesTheKeysOnlyTheUserWritesAsTheyAre) {
  write_file(file_, "[KALVOR]\r\n Zone = sentence \r\nBAUD=\"9600\"\r\nCOMMPORT=1\r\n");
  write_settings(file_, 2, "1000", "0");
  EXPECT_EQ(read_file(file_),
            "[KALVOR]\r\n Zone = sentence \r\nBAUD=\"9600\"\r\nCOMMPORT=2\r\nFREQUENCY=1000\r\n"
            "OFFSET=0\r\n");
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

TEST_F(SettingsFolder, CreatesAMissingFolder) {
  fs::path file = folder_ / "config" / "Kalvor" / "kalvor.ini";
  write_settings(file, 0, "1000", "0");
  EXPECT_EQ(read_file(file), native_lines("[KALVOR]\nCOMMPORT=0\nFREQUENCY=1000\nOFFSET=0\n"));
}

TEST_F(SettingsFolder, AFolderInPlaceOfTheFileIsAnError) {
  fs::create_directory(file_);
  EXPECT_EQ(write_error(file_),
            "Cannot write the settings file " + file_.string() + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(file_));
  EXPECT_EQ(names_in(folder_), names({"kalvor.ini"}));
}

// A read-only file (no write bit on POSIX, even for root; the read-only attribute on Windows)
// is an error naming it, and it stays as it was. settings_posix_test.cpp checks the reason.
TEST_F(SettingsFolder, ARead_onlyFileIsAnErrorOnEverySystem) {
  const std::string old = "[KALVOR]\nCOMMPORT=1\n";
  write_file(file_, old);
  fs::permissions(file_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_TRUE(
      write_error(file_).starts_with("Cannot write the settings file " + file_.string() + ": "));
  EXPECT_EQ(read_file(file_), old);
  EXPECT_EQ(names_in(folder_), names({"kalvor.ini"}));
}

// A temporary file that a killed write left behind goes at the next write once it is older
// than any write takes. A younger one may be another copy's write in progress and stays, and
// so do the temporaries of other files, names that only look alike, and folders.
TEST_F(SettingsFolder, TheNextWriteRemovesLeftoversOfKilledWritesOnly) {
  write_file(file_, "[KALVOR]\nCOMMPORT=1\n");
  const fs::path stale = temporary_name_for(file_);
  const fs::path young = temporary_name_for(file_);
  const fs::path of_another_file = temporary_name_for(folder_ / "other.ini");
  const fs::path look_alike = folder_ / ".kalvor.ini.kalvor-0123.tmp";
  const fs::path a_folder = temporary_name_for(file_);
  ASSERT_TRUE(is_temporary_name_of(stale.filename(), file_));
  ASSERT_EQ(stale.parent_path(), folder_);
  ASSERT_EQ(stale.extension(), ".tmp");  // what the fault tests watch for
  for (const fs::path& file : {stale, young, of_another_file, look_alike}) {
    write_file(file, "[KALVOR]\nCOMMP");  // cut off in the middle, as by a kill
  }
  fs::create_directory(a_folder);
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  for (const fs::path& file : {stale, of_another_file, look_alike})
    fs::last_write_time(file, long_ago);
  std::error_code not_on_windows;  // the C library there cannot date a folder back
  fs::last_write_time(a_folder, long_ago, not_on_windows);

  write_settings(file_, 3, "1000", "0");
  EXPECT_FALSE(fs::exists(stale));
  for (const fs::path& kept : {young, of_another_file, look_alike, a_folder}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  EXPECT_EQ(read_settings(file_, LocaleSettings{}).item_index, 3);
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

// Where the settings of a program in the test folder go, with installation folders below it.
struct LocationCase {
  const char* program_folder;          // below the test folder (created)
  std::vector<const char*> installed;  // installation folders, below the test folder
  bool beside;                         // true: beside the program, false: the per-user file
};

void PrintTo(const LocationCase& c, std::ostream* out) { *out << c.program_folder; }

class Location : public SettingsFolder, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(Location, IsBesideTheProgramOnlyOutsideTheInstallationFolders) {
  const LocationCase& c = GetParam();
  fs::create_directories(folder_ / c.program_folder);
  std::vector<fs::path> installed;
  for (const char* folder : c.installed) installed.push_back(folder_ / folder);
  const fs::path per_user = folder_ / "config" / "Kalvor" / "kalvor.ini";
  const fs::path executable = folder_ / c.program_folder / "kalvor.exe";
  EXPECT_EQ(default_settings_path(executable, per_user, installed),
            c.beside ? folder_ / c.program_folder / "kalvor.ini" : per_user);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Location,
    ::testing::Values(
        LocationCase{"build", {"usr", "opt"}, true},
        LocationCase{"usr/bin", {"usr", "opt"}, false},  // writable, as /usr/bin is for root
        LocationCase{"opt/kalvor/bin", {"usr", "opt"}, false},
        LocationCase{"usr", {"usr"}, false},          // right in the folder
        LocationCase{"usrlocal/bin", {"usr"}, true},  // a name that only starts alike
        LocationCase{"Program Files/Kalvor", {"PROGRAM FILES"}, false},  // names without case
        LocationCase{"inst/bin", {"inst/"}, false},                      // a trailing separator
        LocationCase{"inst/bin", {"other/../inst"}, false}, LocationCase{"portable", {}, true}));

TEST(SettingsLocation, TheOptionIsTakenAsGiven) {
  EXPECT_EQ(settings_file_for(fs::path("some/where.ini")), fs::path("some/where.ini"));
}

// This test program runs from the build folder: in no installation folder, and writable.
TEST(SettingsLocation, AProgramInABuildFolderKeepsItsFileBesideItself) {
  fs::path executable;
  ASSERT_TRUE(executable_path(executable).ok);
  EXPECT_TRUE(executable.is_absolute()) << executable;
  EXPECT_TRUE(executable.filename().string().starts_with("settings_test")) << executable;
  EXPECT_EQ(settings_file_for(std::nullopt), settings_path_beside(executable));
}

// One window per settings file: the lock of a file is taken while its first holder lives, a
// different file has a lock of its own, and the same file named another way is the same.
TEST_F(SettingsFolder, TheInstanceLockIsHeldOncePerSettingsFile) {
  const fs::path other = folder_ / "other.ini";
  {
    const InstanceLock first(file_);
    EXPECT_EQ(first.claim(), InstanceClaim::First);
    const InstanceLock second(file_);
    EXPECT_EQ(second.claim(), InstanceClaim::Taken);
    const InstanceLock another(other);
    EXPECT_EQ(another.claim(), InstanceClaim::First);
  }
  const InstanceLock after(file_);
  EXPECT_EQ(after.claim(), InstanceClaim::First) << "released with its holder";

  EXPECT_EQ(instance_name(file_), instance_name(folder_ / "sub" / ".." / file_.filename()));
  EXPECT_NE(instance_name(file_), instance_name(other));
  EXPECT_EQ(instance_name(file_).size(), std::string("kalvor-").size() + 16);
  EXPECT_EQ(instance_name_for_key("a"), "kalvor-af63dc4c8601ec8c");  // FNV-1a of "a"
}

}  // namespace
}  // namespace kalvor
