// The adjustment cycle's decoding, driven through a recording host: byte assembly,
// the checksum gate, the ZDA and GGA steps, and replays of real receiver captures.
#include "adjust/engine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "adjust/status_texts.h"
#include "platform/convert.h"
#include "platform/datetime.h"

namespace kalvor {

// Readable failure messages for the two records.
void PrintTo(const SYSTEMTIME& t, std::ostream* os) {
  *os << t.wYear << '-' << t.wMonth << '-' << t.wDay << ' ' << t.wHour << ':' << t.wMinute << ':'
      << t.wSecond << '.' << t.wMilliseconds << " dow " << t.wDayOfWeek;
}
void PrintTo(const CalendarFields& f, std::ostream* os) {
  *os << f.year << '-' << f.month << '-' << f.day << ' ' << f.hour << ':' << f.minute << ':' << f.second
      << '.' << f.millisecond;
}

namespace {

using namespace std::string_literals;

// Records what the cycle does to the window; answers the offset and the clock call as told.
class RecordingHost final : public CycleHost {
 public:
  void set_status_line(const std::string& text) override { status_lines.push_back(text); }
  void set_time_display(const std::string& text) override { displays.push_back(text); }
  std::string offset_text() const override { return offset; }
  ClockResult SetLocalTime(const SYSTEMTIME& local) override {
    clock_calls.push_back(local);
    return clock_result;
  }

  std::string status() const { return status_lines.empty() ? "" : status_lines.back(); }

  std::string offset = "0";
  ClockResult clock_result;
  std::vector<std::string> status_lines;
  std::vector<std::string> displays;
  std::vector<SYSTEMTIME> clock_calls;
};

// How bytes reach the cycle: one at a time, all in one call, or in small chunks (so runs of
// ordinary bytes are cut at awkward places).
enum class Feeding { ByteByByte, Whole, Chunks };

// One cycle with the window's two fields, as the window would hold them.
struct Cycle {
  explicit Cycle(std::string offset_text = "0", TDateTime gps_time = 0.0) : gps_time(gps_time) {
    host.offset = std::move(offset_text);
  }

  Progress feed(std::string_view bytes, Feeding how = Feeding::ByteByByte) {
    switch (how) {
      case Feeding::ByteByByte:
        for (const char c : bytes) cycle.feed(static_cast<unsigned char>(c));
        break;
      case Feeding::Whole:
        cycle.feed(bytes);
        break;
      case Feeding::Chunks:
        for (std::size_t at = 0; at < bytes.size(); at += 7) cycle.feed(bytes.substr(at, 7));
        break;
    }
    return cycle.progress();
  }

  RecordingHost host;
  TDateTime gps_time;
  SYSTEMTIME clock_time{};
  AdjustmentCycle cycle{host, gps_time, clock_time};
};

constexpr Feeding kAllFeedings[] = {Feeding::ByteByByte, Feeding::Whole, Feeding::Chunks};

CalendarFields fields(std::uint16_t y, std::uint16_t mo, std::uint16_t d, std::uint16_t h,
                      std::uint16_t mi, std::uint16_t s, std::uint16_t ms = 0) {
  return CalendarFields{y, mo, d, h, mi, s, ms};
}

SYSTEMTIME system_time(std::uint16_t y, std::uint16_t mo, std::uint16_t d, std::uint16_t h,
                       std::uint16_t mi, std::uint16_t s, std::uint16_t ms = 0) {
  SYSTEMTIME t;
  t.wYear = y;
  t.wMonth = mo;
  t.wDay = d;
  t.wHour = h;
  t.wMinute = mi;
  t.wSecond = s;
  t.wMilliseconds = ms;
  return t;
}

// Real sentences with their receivers' checksums.
const std::string kSaabZda = "$GPZDA,130711,01,06,2011,01,00*49";
const std::string kNavikaZda = "$GPZDA,223251.00,21,04,2016,-00,00*4C";
const std::string kSaabGga = "$GPGGA,130711,5012.790800,N,00806.879600,W,2,,,,,,,*6A";
const std::string kFurunoGga = "$GNGGA,120213.000,5957.0062,N,01100.6429,E,2,00,1.3,168.9,M,39.5,M,,*4A";

// ---------------------------------------------------------------------------------------------
// Byte assembly

struct ByteCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> status_lines;  // every ZDA text handed over, in order
  Progress progress;
  std::string sentence_text;  // the text as it stands after the last byte
};

const std::string kZda = "$GPZDA,150000.00,31,12,2024,-09,00";

std::vector<ByteCase> byte_cases() {
  return {
      {"LfOnly", kZda + "\n", {kZda}, Progress::Reading, kZda},
      {"CrLf", kZda + "\r\n", {kZda}, Progress::Reading, kZda},
      {"CrAloneEndsNothing", kZda + "\r", {}, Progress::Reading, kZda},
      {"NulDropped", "$GP\0ZDA,150000.00,31,12,2024,-09,00\n"s, {kZda}, Progress::Reading, kZda},
      {"CutGgaThenZda", "$GPGGA,1234" + kZda + "\n", {kZda}, Progress::Reading, kZda},
      {"EmptyLineHandsZdaAgain", kZda + "\n\r\n", {kZda, kZda}, Progress::Reading, kZda},
      {"AppendedXIsPartOfTheText", kZda + "\nX\n", {kZda, kZda + "X"}, Progress::Failed, kZda + "X"},
      {"TailBeforeFirstDollarTakenByNone", "00,-09,00\nGPZDA,1*00\n" + kZda + "\n", {kZda},
       Progress::Reading, kZda},
      {"DollarStartsAfresh", "$GPZDA,1,2$" + kZda.substr(1) + "\n", {kZda}, Progress::Reading, kZda},
  };
}

TEST(EngineBytes, SentenceTextsAsHandedToTheSteps) {
  for (const ByteCase& c : byte_cases()) {
    for (const Feeding how : kAllFeedings) {
      SCOPED_TRACE(std::string(c.name) + " feeding " + std::to_string(static_cast<int>(how)));
      Cycle run;
      EXPECT_EQ(run.feed(c.bytes, how), c.progress);
      EXPECT_EQ(run.host.status_lines, c.status_lines);
      EXPECT_EQ(run.cycle.sentence_text(), c.sentence_text);
    }
  }
}

TEST(EngineBytes, WholeFeedStopsAtTheByteThatEndsTheCycle) {
  Cycle run;
  const std::string rest = "\n$GPZDA,120000,15,06,2025,00,00\n";
  EXPECT_EQ(run.feed(kZda + "\n$GPGGA\n" + rest, Feeding::Whole), Progress::Done);
  EXPECT_EQ(run.cycle.sentence_text(), "$GPGGA");
  EXPECT_EQ(run.host.status_lines, std::vector<std::string>{kZda});
  // Bytes after the end change nothing.
  EXPECT_EQ(run.cycle.feed(static_cast<unsigned char>('$')), Progress::Done);
  EXPECT_EQ(run.cycle.sentence_text(), "$GPGGA");
}

TEST(EngineBytes, FailedCycleIgnoresFurtherBytes) {
  Cycle run;
  EXPECT_EQ(run.feed("$GPZDA,,,,,,\n"), Progress::Failed);
  EXPECT_EQ(run.feed(kZda + "\n$GPGGA\n"), Progress::Failed);
  EXPECT_EQ(run.host.status_lines, std::vector<std::string>{"$GPZDA,,,,,,"});
  EXPECT_TRUE(run.host.clock_calls.empty());
}

// ---------------------------------------------------------------------------------------------
// ZDA step

struct ZdaCase {
  const char* name;
  std::string bytes;                      // one or more sentences, each ending in LF
  Progress progress;
  bool zda_taken;
  std::string status;                     // the status line at the end
  std::optional<CalendarFields> local;    // FGpsTime when a time was taken
};

std::vector<ZdaCase> zda_cases() {
  const auto at_noon = [](const char* zone) {
    return "$GPZDA,120000,15,06,2025,"s + zone;
  };
  return {
      {"NewYearWestOfUtc", kZda + "\n", Progress::Reading, true, kZda, fields(2025, 1, 1, 0, 0, 0)},
      {"FractionDropped", "$GPZDA,235959.99,31,12,2025,00,00\n", Progress::Reading, true,
       "$GPZDA,235959.99,31,12,2025,00,00", fields(2025, 12, 31, 23, 59, 59)},
      {"NoFraction", "$GPZDA,235959,31,12,2025,00,00\n", Progress::Reading, true,
       "$GPZDA,235959,31,12,2025,00,00", fields(2025, 12, 31, 23, 59, 59)},
      {"Year2011Taken", "$GPZDA,080503,05,01,2011,00,00\n", Progress::Reading, true,
       "$GPZDA,080503,05,01,2011,00,00", fields(2011, 1, 5, 8, 5, 3)},
      {"Year2010Rejected", "$GPZDA,080503,05,01,2010,00,00\n", Progress::Reading, false,
       texts::kDateTimeCannotGet, std::nullopt},
      {"ZoneMinus0530", at_noon("-05,30") + "\n", Progress::Reading, true, at_noon("-05,30"),
       fields(2025, 6, 15, 17, 30, 0)},
      {"Zone05Minus30", at_noon("05,-30") + "\n", Progress::Reading, true, at_noon("05,-30"),
       fields(2025, 6, 15, 7, 30, 0)},
      {"ZoneMinus05Minus30", at_noon("-05,-30") + "\n", Progress::Reading, true, at_noon("-05,-30"),
       fields(2025, 6, 15, 16, 30, 0)},
      {"ZoneMinus00Plus30", at_noon("-00,30") + "\n", Progress::Reading, true, at_noon("-00,30"),
       fields(2025, 6, 15, 11, 30, 0)},
      {"ZoneHours48NotRefused", at_noon("48,00") + "\n", Progress::Reading, true, at_noon("48,00"),
       fields(2025, 6, 13, 12, 0, 0)},
      {"TrailingCommaAddsNoField", kZda + ",\n", Progress::Reading, true, kZda + ",",
       fields(2025, 1, 1, 0, 0, 0)},
      {"ShortTimeField", "$GPZDA,0805,15,06,2025,00,00\n", Progress::Failed, false,
       "$GPZDA,0805,15,06,2025,00,00", std::nullopt},
      {"AllFieldsEmpty", "$GPZDA,,,,,,\n", Progress::Failed, false, "$GPZDA,,,,,,", std::nullopt},
      {"DateThatDoesNotExist", "$GPZDA,120000,29,02,2025,00,00\n", Progress::Failed, false,
       "$GPZDA,120000,29,02,2025,00,00", std::nullopt},
      {"LeapSecondRefused", "$GPZDA,235960,31,12,2025,00,00\n", Progress::Failed, false,
       "$GPZDA,235960,31,12,2025,00,00", std::nullopt},
      {"BlankInsideAField", "$GPZDA,120000,15,06,2025, 1,00\n", Progress::Reading, true,
       "$GPZDA,120000,15,06,2025, 1,00", fields(2025, 6, 15, 11, 0, 0)},
      {"TrailingBlankFails", "$GPZDA,120000,15 ,06,2025,00,00\n", Progress::Failed, false,
       "$GPZDA,120000,15 ,06,2025,00,00", std::nullopt},
      // Slot 7 keeps the first sentence's zone minutes (30) for the six-field second sentence.
      {"SixFieldsReuseSlot7", at_noon("-05,30") + "\n$GPZDA,130000,15,06,2025,-05\n",
       Progress::Reading, true, "$GPZDA,130000,15,06,2025,-05", fields(2025, 6, 15, 18, 30, 0)},
      // A later accepted sentence replaces the earlier one; a rejected year keeps it.
      {"LaterSentenceReplaces", at_noon("00,00") + "\n$GPZDA,130000,15,06,2025,00,00\n",
       Progress::Reading, true, "$GPZDA,130000,15,06,2025,00,00", fields(2025, 6, 15, 13, 0, 0)},
      {"RejectedYearKeepsEarlierTime", at_noon("00,00") + "\n$GPZDA,130000,15,06,2010,00,00\n",
       Progress::Reading, true, texts::kDateTimeCannotGet, fields(2025, 6, 15, 12, 0, 0)},
      {"FailureKeepsEarlierTime", at_noon("00,00") + "\n$GPZDA,130000,15,13,2025,00,00\n",
       Progress::Failed, true, "$GPZDA,130000,15,13,2025,00,00", fields(2025, 6, 15, 12, 0, 0)},
  };
}

TEST(EngineZda, DecodesIntoLocalTime) {
  for (const ZdaCase& c : zda_cases()) {
    SCOPED_TRACE(c.name);
    Cycle run;
    EXPECT_EQ(run.feed(c.bytes), c.progress);
    EXPECT_EQ(run.cycle.zda_taken(), c.zda_taken);
    EXPECT_EQ(run.host.status(), c.status);
    EXPECT_EQ(DecodeCalendar(run.gps_time), c.local.value_or(fields(1899, 12, 30, 0, 0, 0)));
    EXPECT_TRUE(run.host.displays.empty());
    EXPECT_TRUE(run.host.clock_calls.empty());
  }
}

TEST(EngineZda, ShowsTheSentenceBeforeConverting) {
  Cycle run;
  run.feed("$GPZDA,120000,15,06,2010,00,00\n");
  EXPECT_EQ(run.host.status_lines,
            (std::vector<std::string>{"$GPZDA,120000,15,06,2010,00,00", texts::kDateTimeCannotGet}));
}

TEST(EngineZda, ZoneCorrectionIsExact) {
  // 2024-12-31 15:00 plus 9 h is exactly 2025-01-01 00:00.
  Cycle run;
  run.feed(kZda + "\n");
  EXPECT_EQ(run.gps_time, 45658.0);

  // 12:00 plus 8 h 30 min: in extended precision the nearest double to 20:30 comes out;
  // the same expression in double would end one unit higher (0x1.65ffb55555556p+15).
  Cycle west;
  west.feed("$GPZDA,120000,15,06,2025,-08,30\n");
  EXPECT_EQ(west.gps_time, 0x1.65ffb55555555p+15);
}

TEST(EngineZda, FieldTableSlotsFromOne) {
  Cycle run;
  run.feed(kZda + ",,x\n");
  EXPECT_EQ(run.cycle.field(1), "$GPZDA");
  EXPECT_EQ(run.cycle.field(2), "150000.00");
  EXPECT_EQ(run.cycle.field(7), "00");
  EXPECT_EQ(run.cycle.field(8), "");
  EXPECT_EQ(run.cycle.field(9), "x");
  EXPECT_EQ(run.cycle.field(10), "");
  EXPECT_THROW(run.cycle.field(0), std::out_of_range);
  EXPECT_THROW(run.cycle.field(kFieldSlots + 1), std::out_of_range);
}

TEST(EngineZda, FieldsBeyondTheHundredthAreNotStored) {
  std::string text = kZda;
  for (int extra = 8; extra <= 150; ++extra) text += "," + std::to_string(extra);
  Cycle run;
  EXPECT_EQ(run.feed(text + "\n"), Progress::Reading);
  EXPECT_TRUE(run.cycle.zda_taken());
  EXPECT_EQ(run.cycle.field(kFieldSlots), "100");
}

// ---------------------------------------------------------------------------------------------
// GGA step

struct GgaCase {
  const char* name;
  std::string zda;     // the accepted ZDA sentence
  std::string offset;  // edtOffset's text
  SYSTEMTIME set;      // what the clock is set to
};

TEST(EngineGga, SetsTheClockToZdaTimePlusOffset) {
  const std::vector<GgaCase> cases = {
      {"Offset0", "$GPZDA,080503,05,01,2025,00,00", "0", system_time(2025, 1, 5, 8, 5, 3)},
      {"Offset250", "$GPZDA,080503,05,01,2025,00,00", "250", system_time(2025, 1, 5, 8, 5, 3, 250)},
      {"OffsetMinus250", "$GPZDA,080503,05,01,2025,00,00", "-250",
       system_time(2025, 1, 5, 8, 5, 2, 750)},
      {"Offset1500AcrossYearEnd", "$GPZDA,235959,31,12,2024,00,00", "1500",
       system_time(2025, 1, 1, 0, 0, 0, 500)},
      {"NegativeOffsetAcrossMidnight", "$GPZDA,000000,05,01,2025,00,00", "-1",
       system_time(2025, 1, 4, 23, 59, 59, 999)},
      {"OffsetWithLeadingBlanksAndHex", "$GPZDA,080503,05,01,2025,00,00", "  $3E8",
       system_time(2025, 1, 5, 8, 5, 4)},
  };
  for (const GgaCase& c : cases) {
    SCOPED_TRACE(c.name);
    Cycle run(c.offset);
    run.clock_time.wDayOfWeek = 7;  // the window's record: this member is never written
    run.feed(c.zda + "\n");
    const TDateTime zda_time = run.gps_time;
    EXPECT_EQ(run.feed("$GPGGA,080503,,,,,,,,,,,,,\n"), Progress::Done);

    SYSTEMTIME expected = c.set;
    expected.wDayOfWeek = 7;
    ASSERT_EQ(run.host.clock_calls.size(), 1u);
    EXPECT_EQ(run.host.clock_calls[0], expected);
    EXPECT_EQ(run.clock_time, expected);
    // The display shows the ZDA time before the offset; FGpsTime holds the set time after it.
    EXPECT_EQ(run.host.displays, std::vector<std::string>{FormatCalendarText(zda_time)});
    EXPECT_EQ(DecodeCalendar(run.gps_time),
              fields(c.set.wYear, c.set.wMonth, c.set.wDay, c.set.wHour, c.set.wMinute,
                     c.set.wSecond, c.set.wMilliseconds));
    EXPECT_EQ(run.host.status(), c.zda);  // the status line keeps the sentence whose time was set
  }
}

TEST(EngineGga, OffsetZeroLeavesFGpsTimeUnchanged) {
  Cycle run;
  run.feed(kZda + "\n");
  run.feed("$GPGGA\n");
  EXPECT_EQ(run.gps_time, 45658.0);
}

TEST(EngineGga, OffsetIsAddedInExtendedPrecision) {
  // 08:05:03 plus 9826 ms: in extended precision the nearest double to 08:05:12.826 comes
  // out; the same expression in double would end one unit higher (0x1.64bcac853c3c5p+15).
  Cycle run("9826");
  run.feed("$GPZDA,080503,05,01,2025,00,00\n$GPGGA\n");
  EXPECT_EQ(run.gps_time, 0x1.64bcac853c3c4p+15);
  EXPECT_EQ(run.clock_time, system_time(2025, 1, 5, 8, 5, 12, 826));
}

TEST(EngineGga, BeforeAnyZdaOnlyTheDisplayChanges) {
  Cycle run;
  EXPECT_EQ(run.feed("$GPGGA,1,2,3\n$GPGGA\n"), Progress::Reading);
  EXPECT_EQ(run.host.displays,
            (std::vector<std::string>{"1899/12/30 00:00:00", "1899/12/30 00:00:00"}));
  EXPECT_TRUE(run.host.clock_calls.empty());
  EXPECT_TRUE(run.host.status_lines.empty());
}

TEST(EngineGga, LaterCycleShowsWhatTheLastCycleLeft) {
  const TDateTime left = EncodeCalendar(2025, 1, 5, 8, 5, 4);
  Cycle run("0", left);
  run.feed("$GPGGA\n");
  EXPECT_EQ(run.host.displays, std::vector<std::string>{"2025/01/05 08:05:04"});
  EXPECT_EQ(run.gps_time, left);
}

TEST(EngineGga, AfterRejectedYearOnlyTheDisplayChanges) {
  Cycle run;
  EXPECT_EQ(run.feed("$GPZDA,080503,05,01,2010,00,00\n$GPGGA\n"), Progress::Reading);
  EXPECT_EQ(run.host.displays, std::vector<std::string>{"1899/12/30 00:00:00"});
  EXPECT_TRUE(run.host.clock_calls.empty());
}

TEST(EngineGga, FirstGgaAfterZdaEndsTheCycle) {
  for (const Feeding how : kAllFeedings) {
    Cycle run;
    EXPECT_EQ(run.feed(kZda + "\n$GPGGA\n$GPGGA\n", how), Progress::Done);
    EXPECT_EQ(run.host.clock_calls.size(), 1u);
    EXPECT_EQ(run.host.displays.size(), 1u);
  }
}

TEST(EngineGga, BareAndFullGgaBothSetTheClock) {
  for (const std::string& gga : {"$GPGGA"s, "$GPGGA,,,,,,,,,,,,,,"s, kSaabGga}) {
    SCOPED_TRACE(gga);
    Cycle run;
    EXPECT_EQ(run.feed(kZda + "\n" + gga + "\n"), Progress::Done);
    EXPECT_EQ(run.host.clock_calls.size(), 1u);
  }
}

// ---------------------------------------------------------------------------------------------
// Checksums: a text with "*" must end in "*hh" matching the XOR between "$" and "*".

struct ChecksumCase {
  const char* name;
  std::string text;
  bool taken;
};

TEST(EngineChecksum, GateDecidesWhetherTheStepsSeeTheText) {
  const std::vector<ChecksumCase> cases = {
      {"Matching", kSaabZda, true},
      {"MatchingWithLetters", kNavikaZda, true},
      {"LowercaseHex", "$GPZDA,223251.00,21,04,2016,-00,00*4c", true},
      {"WrongChecksum", "$GPZDA,223251.00,21,04,2016,-00,00*4D", false},
      {"OneDigit", "$GPZDA,130711,01,06,2011,01,00*4", false},
      {"ThreeDigits", "$GPZDA,130711,01,06,2011,01,00*490", false},
      {"NotHex", "$GPZDA,130711,01,06,2011,01,00*4G", false},
      {"SignInsteadOfDigit", "$GPZDA,130711,01,06,2011,01,00*-1", false},
      {"StarAlone", "$GPZDA,130711,01,06,2011,01,00*", false},
      {"TwoStars", "$GPZDA,130711,01,06,2011,01,00**49", false},
      {"AppendedAfterChecksum", kSaabZda + "X", false},
  };
  for (const ChecksumCase& c : cases) {
    SCOPED_TRACE(c.name);
    Cycle run;
    EXPECT_EQ(run.feed(c.text + "\r\n"), Progress::Reading);
    EXPECT_EQ(run.cycle.zda_taken(), c.taken);
    if (c.taken) {
      EXPECT_EQ(run.host.status_lines, std::vector<std::string>{c.text.substr(0, c.text.size() - 3)});
    } else {
      EXPECT_TRUE(run.host.status_lines.empty());  // line noise: no status change
    }
  }
}

TEST(EngineChecksum, StrippedBeforeSplitting) {
  Cycle run;
  run.feed(kSaabZda + "\r\n");
  EXPECT_EQ(run.cycle.field(7), "00");
  EXPECT_EQ(DecodeCalendar(run.gps_time), fields(2011, 6, 1, 12, 7, 11));
}

TEST(EngineChecksum, AppliesToGgaAsWell) {
  Cycle run;
  run.feed(kSaabZda + "\n");
  EXPECT_EQ(run.feed("$GPGGA,130711,5012.790800,N,00806.879600,W,2,,,,,,,*6B\n"), Progress::Reading);
  EXPECT_TRUE(run.host.displays.empty());
  EXPECT_EQ(run.feed(kSaabGga + "\n"), Progress::Done);
}

TEST(EngineChecksum, TextWithoutDollarAndStarIsIgnored) {
  EXPECT_EQ(pass_checksum_gate("GPZDA*00"), std::nullopt);
  EXPECT_EQ(pass_checksum_gate("*00"), std::nullopt);
  EXPECT_EQ(pass_checksum_gate("$*00"), std::optional<std::string_view>("$"));
  EXPECT_EQ(pass_checksum_gate(""), std::optional<std::string_view>(""));
  EXPECT_EQ(pass_checksum_gate("GPZDA,1"), std::optional<std::string_view>("GPZDA,1"));
}

// ---------------------------------------------------------------------------------------------
// Talkers: GP and GN are taken, every other talker is ignored.

TEST(EngineTalkers, GnTakenOthersIgnored) {
  struct TalkerCase {
    std::string zda_talker, gga_talker;
    bool zda_taken, clock_set;
  };
  const std::vector<TalkerCase> cases = {
      {"GN", "GN", true, true}, {"GP", "GN", true, true}, {"GN", "GP", true, true},
      {"GL", "GP", false, false}, {"GP", "GL", true, false}, {"GA", "GA", false, false},
  };
  for (const TalkerCase& c : cases) {
    SCOPED_TRACE(c.zda_talker + "ZDA then " + c.gga_talker + "GGA");
    Cycle run;
    run.feed("$" + c.zda_talker + "ZDA,150000.00,31,12,2024,-09,00\n$" + c.gga_talker + "GGA\n");
    EXPECT_EQ(run.cycle.zda_taken(), c.zda_taken);
    EXPECT_EQ(run.host.status_lines.size(), c.zda_taken ? 1u : 0u);
    EXPECT_EQ(run.host.clock_calls.size(), c.clock_set ? 1u : 0u);
  }
}

TEST(EngineTalkers, RealGnggaTriggers) {
  Cycle run;
  EXPECT_EQ(run.feed(kSaabZda + "\r\n" + kFurunoGga + "\r\n"), Progress::Done);
  EXPECT_EQ(run.host.clock_calls, std::vector<SYSTEMTIME>{system_time(2011, 6, 1, 12, 7, 11)});
}

// ---------------------------------------------------------------------------------------------
// Empty zone fields count as 0; any other text in them must still convert.

TEST(EngineZone, EmptyZoneFields) {
  struct ZoneCase {
    const char* name;
    std::string text;
    Progress progress;
    std::string status;
    std::optional<CalendarFields> local;
  };
  const std::vector<ZoneCase> cases = {
      {"BothEmptyWithChecksum", "$GPZDA,202640.000,13,04,2015,,*54", Progress::Reading,
       "$GPZDA,202640.000,13,04,2015,,", fields(2015, 4, 13, 20, 26, 40)},
      {"HoursEmpty", "$GPZDA,120000,15,06,2025,,30", Progress::Reading, "$GPZDA,120000,15,06,2025,,30",
       fields(2025, 6, 15, 11, 30, 0)},
      {"MinutesEmpty", "$GPZDA,120000,15,06,2025,-02,", Progress::Reading,
       "$GPZDA,120000,15,06,2025,-02,", fields(2025, 6, 15, 14, 0, 0)},
      // A first sentence with six fields: slot 7 is still empty, so the minutes are 0.
      {"FirstSentenceSixFields", "$GPZDA,120000,15,06,2025,-02", Progress::Reading,
       "$GPZDA,120000,15,06,2025,-02", fields(2025, 6, 15, 14, 0, 0)},
      // All conversions now succeed, so the year test speaks.
      {"Year2010MinutesEmpty", "$GPZDA,120000,15,06,2010,00,", Progress::Reading,
       texts::kDateTimeCannotGet, std::nullopt},
      {"ZoneHoursText", "$GPZDA,120000,15,06,2025,+0X,00", Progress::Failed,
       "$GPZDA,120000,15,06,2025,+0X,00", std::nullopt},
      {"ZoneMinutesBlank", "$GPZDA,120000,15,06,2025,00, ", Progress::Failed,
       "$GPZDA,120000,15,06,2025,00, ", std::nullopt},
      {"DayEmptyStillFails", "$GPZDA,120000,,06,2025,00,00", Progress::Failed,
       "$GPZDA,120000,,06,2025,00,00", std::nullopt},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.name);
    Cycle run;
    EXPECT_EQ(run.feed(c.text + "\n"), c.progress);
    EXPECT_EQ(run.host.status(), c.status);
    EXPECT_EQ(run.cycle.zda_taken(), c.local.has_value());
    if (c.local) {
      EXPECT_EQ(DecodeCalendar(run.gps_time), *c.local);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Clock-set failure and offsets that are no number.

TEST(EngineClock, RefusedSettingIsReportedAndTheCycleStillEnds) {
  Cycle run("250");
  run.host.clock_result = ClockResult{false, "Operation not permitted"};
  EXPECT_EQ(run.feed(kSaabZda + "\n" + kSaabGga + "\n"), Progress::Done);
  EXPECT_EQ(run.host.status(), "Clock could not be set: Operation not permitted");
  EXPECT_EQ(run.clock_time, system_time(2011, 6, 1, 12, 7, 11, 250));
  EXPECT_EQ(DecodeCalendar(run.gps_time), fields(2011, 6, 1, 12, 7, 11, 250));
}

TEST(EngineClock, OffsetThatIsNoNumberFailsTheCycle) {
  for (const std::string& offset : {""s, "-"s, "1-2"s, "12 "s, "2147483648"s}) {
    SCOPED_TRACE("offset '" + offset + "'");
    Cycle run(offset);
    run.clock_time.wYear = 1999;
    EXPECT_EQ(run.feed(kSaabZda + "\n" + kSaabGga + "\n"), Progress::Failed);
    EXPECT_EQ(run.host.status(), texts::kOffsetNotNumber);
    EXPECT_EQ(run.host.displays, std::vector<std::string>{"2011/06/01 12:07:11"});
    EXPECT_TRUE(run.host.clock_calls.empty());
    EXPECT_EQ(run.clock_time.wYear, 1999);
    EXPECT_EQ(DecodeCalendar(run.gps_time), fields(2011, 6, 1, 12, 7, 11));
  }
}

// ---------------------------------------------------------------------------------------------
// The 4096-byte bound on the sentence text.

TEST(EngineBound, LongRunWithoutDollarIsDroppedAndTheNextSentenceDecodes) {
  for (const Feeding how : kAllFeedings) {
    SCOPED_TRACE(static_cast<int>(how));
    Cycle run;
    run.feed("$GPZDA,1" + std::string(5000, '1'), how);
    EXPECT_EQ(run.cycle.sentence_text(), "");
    run.feed("\n" + std::string(5000, 'x') + "\n", how);  // LF and more noise: still dropped
    EXPECT_EQ(run.cycle.sentence_text(), "");
    EXPECT_TRUE(run.host.status_lines.empty());
    EXPECT_EQ(run.feed(kZda + "\n", how), Progress::Reading);
    EXPECT_EQ(run.host.status_lines, std::vector<std::string>{kZda});
    EXPECT_TRUE(run.cycle.zda_taken());
  }
}

TEST(EngineBound, NoiseBeforeTheFirstDollarIsBoundedToo) {
  Cycle run;
  run.feed(std::string(kMaxSentenceText + 1, 'x'), Feeding::Whole);
  EXPECT_EQ(run.cycle.sentence_text(), "");
}

TEST(EngineBound, TextOfExactly4096BytesPassesWhole) {
  for (const Feeding how : kAllFeedings) {
    SCOPED_TRACE(static_cast<int>(how));
    const std::string padded = kZda + "," + std::string(kMaxSentenceText - kZda.size() - 1, 'p');
    ASSERT_EQ(padded.size(), kMaxSentenceText);
    Cycle fits;
    fits.feed(padded + "\r\n", how);
    EXPECT_TRUE(fits.cycle.zda_taken());
    EXPECT_EQ(fits.cycle.sentence_text().size(), kMaxSentenceText);

    Cycle too_long;
    too_long.feed(padded + "p\r\n", how);
    EXPECT_FALSE(too_long.cycle.zda_taken());
    EXPECT_TRUE(too_long.host.status_lines.empty());
  }
}

// ---------------------------------------------------------------------------------------------
// Replays of real receiver captures, one cycle per file with offset 0, byte by byte.

struct Capture {
  const char* file;
  int zda_line;                                         // line whose LF has the ZDA time taken; 0: never
  int set_line;                                         // line whose LF sets the clock; 0: never
  std::optional<SYSTEMTIME> set;                        // the time the clock is set to
  std::string status;                                   // the status line at the end
  std::vector<std::pair<int, std::string>> displays;    // (line, caption) at each GGA
};

void PrintTo(const Capture& c, std::ostream* os) { *os << c.file; }

std::vector<Capture> captures() {
  const std::string empty_time = "1899/12/30 00:00:00";
  return {
      {"saab-r4.nmea", 5, 7, system_time(2011, 6, 1, 12, 7, 11), "$GPZDA,130711,01,06,2011,01,00",
       {{7, "2011/06/01 12:07:11"}}},
      {"navika-100-fix.nmea", 9, 12, system_time(2016, 4, 21, 22, 32, 51),
       "$GPZDA,223251.00,21,04,2016,-00,00", {{3, empty_time}, {12, "2016/04/21 22:32:51"}}},
      {"skytraq-fix.nmea", 6, 9, system_time(2016, 3, 28, 23, 27, 12),
       "$GPZDA,232712.000,28,03,2016,00,00", {{1, empty_time}, {9, "2016/03/28 23:27:12"}}},
      {"mt3339.nmea", 4, 5, system_time(2015, 4, 13, 20, 26, 40), "$GPZDA,202640.000,13,04,2015,,",
       {{1, empty_time}, {5, "2015/04/13 20:26:40"}}},
      {"furuno_gl_ga.nmea", 6, 23, system_time(2022, 7, 31, 12, 2, 13),
       "$GPZDA,120213.000,31,07,2022,+00,00", {{3, empty_time}, {23, "2022/07/31 12:02:13"}}},
      {"hp58534a.nmea", 0, 0, std::nullopt, texts::kDateTimeCannotGet,
       {{1, empty_time}, {8, empty_time}}},
  };
}

std::optional<std::string> read_capture(const std::string& file) {
  const std::filesystem::path path = std::filesystem::path(KALVOR_NMEA_DIR) / file;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class EngineCaptures : public testing::TestWithParam<Capture> {};

TEST_P(EngineCaptures, ReplayGivesTheKnownOutcome) {
  if (!std::filesystem::is_directory(KALVOR_NMEA_DIR)) GTEST_SKIP() << "no captures at " KALVOR_NMEA_DIR;
  const Capture& c = GetParam();
  const std::optional<std::string> bytes = read_capture(c.file);
  ASSERT_TRUE(bytes.has_value()) << c.file;

  Cycle run;
  int line = 0;  // LFs fed so far
  int zda_line = 0;
  int set_line = 0;
  std::vector<std::pair<int, std::string>> displays;
  for (const char byte : *bytes) {
    const std::size_t shown = run.host.displays.size();
    const Progress p = run.cycle.feed(static_cast<unsigned char>(byte));
    if (byte != '\n') continue;
    ++line;
    if (run.host.displays.size() > shown) displays.emplace_back(line, run.host.displays.back());
    if (zda_line == 0 && run.cycle.zda_taken()) zda_line = line;
    if (p == Progress::Done) {
      set_line = line;
      break;
    }
    if (p != Progress::Reading) {
      ADD_FAILURE() << "cycle failed at line " << line;
      break;
    }
  }

  EXPECT_EQ(zda_line, c.zda_line);
  EXPECT_EQ(set_line, c.set_line);
  EXPECT_EQ(run.host.status(), c.status);
  EXPECT_EQ(displays, c.displays);
  if (c.set) {
    EXPECT_EQ(run.host.clock_calls, std::vector<SYSTEMTIME>{*c.set});
  } else {
    EXPECT_TRUE(run.host.clock_calls.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Files, EngineCaptures, testing::ValuesIn(captures()),
                         [](const testing::TestParamInfo<Capture>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace kalvor
