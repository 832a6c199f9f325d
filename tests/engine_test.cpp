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
#include "platform/system_time.h"
#include "test_zone.h"

namespace kalvor {

void PrintTo(const Reading& f, std::ostream* os) {
  *os << format_utc(f.utc) << " UTC received at +"
      << std::chrono::duration_cast<std::chrono::milliseconds>(f.at.time_since_epoch()).count()
      << " ms";
}

namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;
using testing::ScopedTimeZone;

// The moment the test's bytes are read, unless a test says otherwise.
const Moment kT0 = Moment{} + std::chrono::hours{1};

// Records what the cycle does to the window and hands down the road; answers the offset and
// the setting as told. Keeps FGpsTime as the window does: the last time taken, then the last
// setting.
class RecordingHost final : public CycleHost, public ReadingRoad {
 public:
  void set_status_line(const std::string& text) override { status_lines.push_back(text); }
  void take_gps_time(const Reading& fix) override {
    gps_time = fix;
    taken.push_back(fix);
  }
  void time_sentence(const TimeSentence& sentence, bool /*taken*/) override {
    sentences.push_back((sentence.kind == TimeSentence::Kind::Zda ? "ZDA " : "RMC ") +
                        format_utc(sentence.fix.utc));
  }
  void show_gps_time() override {
    displays.push_back(gps_time ? format_utc(gps_time->utc) : texts::kInitialDateTime);
  }
  std::string offset_text() const override { return offset; }
  SettingAnswer take(const Reading& fix, milliseconds offset, Moment gga) override {
    const Reading setting{fix.utc + offset, gga};
    settings.push_back(setting);
    gps_time = setting;
    return clock_result;
  }
  void receiver_fix(const ReceiverFix& fix) override { fixes.push_back(fix); }

  std::string status() const { return status_lines.empty() ? "" : status_lines.back(); }
  std::vector<std::string> set_texts() const {
    std::vector<std::string> texts;
    for (const Reading& s : settings) texts.push_back(format_utc(s.utc));
    return texts;
  }

  std::string offset = "0";
  Result clock_result = Result::success();
  std::optional<Reading> gps_time;  // FGpsTime
  std::vector<std::string> status_lines;
  std::vector<std::string> displays;  // FGpsTime at each GGA, as UTC text
  std::vector<Reading> taken;
  std::vector<Reading> settings;
  std::vector<std::string> sentences;  // every time sentence shown, "ZDA <utc>" / "RMC <utc>"
  std::vector<ReceiverFix> fixes;      // what each GGA said of the fix
};

// How bytes reach the cycle: one at a time, all in one call, or in small chunks (so runs of
// ordinary bytes are cut at awkward places).
enum class Feeding { ByteByByte, Whole, Chunks };

// One cycle with its window side.
struct Cycle {
  explicit Cycle(std::string offset_text = "0", CycleRules rules = {})
      : cycle(host, host, rules, kT0) {
    host.offset = std::move(offset_text);
  }

  Progress feed(std::string_view bytes, Feeding how = Feeding::ByteByByte, Moment at = kT0) {
    switch (how) {
      case Feeding::ByteByByte:
        for (const char c : bytes) cycle.feed(static_cast<unsigned char>(c), at);
        break;
      case Feeding::Whole:
        cycle.feed(bytes, at);
        break;
      case Feeding::Chunks:
        for (std::size_t at_byte = 0; at_byte < bytes.size(); at_byte += 7) {
          cycle.feed(bytes.substr(at_byte, 7), at);
        }
        break;
    }
    return cycle.progress();
  }
  Progress feed_at(std::string_view bytes, Moment at) { return feed(bytes, Feeding::Whole, at); }

  RecordingHost host;
  AdjustmentCycle cycle;
};

constexpr Feeding kAllFeedings[] = {Feeding::ByteByByte, Feeding::Whole, Feeding::Chunks};

// Real sentences with their receivers' checksums.
const std::string kSaabZda = "$GPZDA,130711,01,06,2011,01,00*49";
const std::string kNavikaZda = "$GPZDA,223251.00,21,04,2016,-00,00*4C";
const std::string kSaabGga = "$GPGGA,130711,5012.790800,N,00806.879600,W,2,,,,,,,*6A";
const std::string kFurunoGga =
    "$GNGGA,120213.000,5957.0062,N,01100.6429,E,2,00,1.3,168.9,M,39.5,M,,*4A";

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
const std::string kZdaUtc = "2024-12-31 15:00:00.000";

std::vector<ByteCase> byte_cases() {
  return {
      {"LfOnly", kZda + "\n", {kZda}, Progress::Reading, kZda},
      {"CrLf", kZda + "\r\n", {kZda}, Progress::Reading, kZda},
      {"CrAloneEndsNothing", kZda + "\r", {}, Progress::Reading, kZda},
      {"NulDropped", "$GP\0ZDA,150000.00,31,12,2024,-09,00\n"s, {kZda}, Progress::Reading, kZda},
      {"CutGgaThenZda", "$GPGGA,1234" + kZda + "\n", {kZda}, Progress::Reading, kZda},
      {"EmptyLineHandsZdaAgain", kZda + "\n\r\n", {kZda, kZda}, Progress::Reading, kZda},
      {"AppendedXIsPartOfTheText",
       kZda + "\nX\n",
       {kZda, kZda + "X"},
       Progress::Failed,
       kZda + "X"},
      {"TailBeforeFirstDollarTakenByNone",
       "00,-09,00\nGPZDA,1*00\n" + kZda + "\n",
       {kZda},
       Progress::Reading,
       kZda},
      {"DollarStartsAfresh",
       "$GPZDA,1,2$" + kZda.substr(1) + "\n",
       {kZda},
       Progress::Reading,
       kZda},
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
  EXPECT_EQ(run.cycle.feed(static_cast<unsigned char>('$'), kT0), Progress::Done);
  EXPECT_EQ(run.cycle.sentence_text(), "$GPGGA");
}

TEST(EngineBytes, FailedCycleIgnoresFurtherBytes) {
  Cycle run;
  EXPECT_EQ(run.feed("$GPZDA,,,,,,\n"), Progress::Failed);
  EXPECT_EQ(run.feed(kZda + "\n$GPGGA\n"), Progress::Failed);
  EXPECT_EQ(run.host.status_lines, std::vector<std::string>{"$GPZDA,,,,,,"});
  EXPECT_TRUE(run.host.settings.empty());
}

// ---------------------------------------------------------------------------------------------
// ZDA step: the time fields are UTC; the zone fields are converted and then not used.

struct ZdaCase {
  const char* name;
  std::string bytes;  // one or more sentences, each ending in LF
  Progress progress;
  std::string status;              // the status line at the end
  std::optional<std::string> utc;  // the instant taken, as UTC text
};

std::vector<ZdaCase> zda_cases() {
  const auto later = [](int years) { return std::to_string(build_year() + years); };
  const auto at_noon = [](const char* zone) { return "$GPZDA,120000,15,06,2025,"s + zone; };
  const std::string noon = "2025-06-15 12:00:00.000";
  return {
      {"ZoneFieldsNotApplied", kZda + "\n", Progress::Reading, kZda, kZdaUtc},
      // The fraction of the second is kept to the millisecond (receivers faster than 1 Hz).
      {"FractionKept", "$GPZDA,235959.99,31,12,2025,00,00\n", Progress::Reading,
       "$GPZDA,235959.99,31,12,2025,00,00", "2025-12-31 23:59:59.990"},
      {"TenthOfASecond", "$GPZDA,120000.1,15,06,2025,00,00\n", Progress::Reading,
       "$GPZDA,120000.1,15,06,2025,00,00", "2025-06-15 12:00:00.100"},
      {"FractionCutToTheMillisecond", "$GPZDA,120000.123456,15,06,2025,00,00\n", Progress::Reading,
       "$GPZDA,120000.123456,15,06,2025,00,00", "2025-06-15 12:00:00.123"},
      {"FractionThatIsNoNumberPassedOver", "$GPZDA,120000.5X,15,06,2025,00,00\n", Progress::Reading,
       "$GPZDA,120000.5X,15,06,2025,00,00", noon},
      {"NoFraction", "$GPZDA,235959,31,12,2025,00,00\n", Progress::Reading,
       "$GPZDA,235959,31,12,2025,00,00", "2025-12-31 23:59:59.000"},
      {"Year2011Taken", "$GPZDA,080503,05,01,2011,00,00\n", Progress::Reading,
       "$GPZDA,080503,05,01,2011,00,00", "2011-01-05 08:05:03.000"},
      {"Year2010Rejected", "$GPZDA,080503,05,01,2010,00,00\n", Progress::Reading,
       texts::kDateTimeCannotGet, std::nullopt},
      // Plausible years end 20 years after the build, refused like those before 2011.
      {"YearTwentyAfterTheBuildTaken", "$GPZDA,120000,15,06," + later(20) + ",00,00\n",
       Progress::Reading, "$GPZDA,120000,15,06," + later(20) + ",00,00",
       later(20) + "-06-15 12:00:00.000"},
      {"YearTwentyOneAfterTheBuildRefused", "$GPZDA,120000,15,06," + later(21) + ",00,00\n",
       Progress::Reading, texts::kDateTimeCannotGet, std::nullopt},
      {"Year2099Refused", "$GPZDA,120000,15,06,2099,00,00\n", Progress::Reading,
       texts::kDateTimeCannotGet, std::nullopt},
      {"Year10000Refused", "$GPZDA,000000,01,01,10000,00,00\n", Progress::Reading,
       texts::kDateTimeCannotGet, std::nullopt},
      {"ZoneMinus0530Ignored", at_noon("-05,30") + "\n", Progress::Reading, at_noon("-05,30"),
       noon},
      {"ZoneHours48Ignored", at_noon("48,00") + "\n", Progress::Reading, at_noon("48,00"), noon},
      {"TrailingCommaAddsNoField", kZda + ",\n", Progress::Reading, kZda + ",", kZdaUtc},
      {"ShortTimeField", "$GPZDA,0805,15,06,2025,00,00\n", Progress::Failed,
       "$GPZDA,0805,15,06,2025,00,00", std::nullopt},
      {"AllFieldsEmpty", "$GPZDA,,,,,,\n", Progress::Failed, "$GPZDA,,,,,,", std::nullopt},
      // A ZDA cut short: shown, then its empty date fails the cycle; only the zone may be missing.
      {"ShortWithoutYearFails", "$GPZDA,120000,15,06\n", Progress::Failed, "$GPZDA,120000,15,06",
       std::nullopt},
      {"ShortWithoutZoneTaken", "$GPZDA,120000,15,06,2025\n", Progress::Reading,
       "$GPZDA,120000,15,06,2025", noon},
      {"IdentifierAloneFails", "$GPZDA\n", Progress::Failed, "$GPZDA", std::nullopt},
      // The field table outlives a sentence: a short ZDA after a full one reads its slots.
      {"ShortAfterFullReadsTheEarlierSlots", at_noon("00,00") + "\n$GPZDA,130000\n",
       Progress::Reading, "$GPZDA,130000", "2025-06-15 13:00:00.000"},
      {"DateThatDoesNotExist", "$GPZDA,120000,29,02,2025,00,00\n", Progress::Failed,
       "$GPZDA,120000,29,02,2025,00,00", std::nullopt},
      {"LeapDay", "$GPZDA,120000,29,02,2024,00,00\n", Progress::Reading,
       "$GPZDA,120000,29,02,2024,00,00", "2024-02-29 12:00:00.000"},
      {"Month13", "$GPZDA,120000,15,13,2025,00,00\n", Progress::Failed,
       "$GPZDA,120000,15,13,2025,00,00", std::nullopt},
      {"Hour24", "$GPZDA,240000,15,06,2025,00,00\n", Progress::Failed,
       "$GPZDA,240000,15,06,2025,00,00", std::nullopt},
      {"LeapSecondRefused", "$GPZDA,235960,31,12,2025,00,00\n", Progress::Failed,
       "$GPZDA,235960,31,12,2025,00,00", std::nullopt},
      {"NegativeHourFails", "$GPZDA,-10000,15,06,2025,00,00\n", Progress::Failed,
       "$GPZDA,-10000,15,06,2025,00,00", std::nullopt},
      {"BlankInsideAField", "$GPZDA,120000,15,06,2025, 1,00\n", Progress::Reading,
       "$GPZDA,120000,15,06,2025, 1,00", noon},
      {"TrailingBlankFails", "$GPZDA,120000,15 ,06,2025,00,00\n", Progress::Failed,
       "$GPZDA,120000,15 ,06,2025,00,00", std::nullopt},
      {"ZoneFieldThatIsNoNumberStillFails", "$GPZDA,120000,15,06,2025,+0X,00\n", Progress::Failed,
       "$GPZDA,120000,15,06,2025,+0X,00", std::nullopt},
      // A later accepted sentence replaces the earlier one; a rejected year keeps it.
      {"LaterSentenceReplaces", at_noon("00,00") + "\n$GPZDA,130000,15,06,2025,00,00\n",
       Progress::Reading, "$GPZDA,130000,15,06,2025,00,00", "2025-06-15 13:00:00.000"},
      {"RejectedYearKeepsEarlierTime", at_noon("00,00") + "\n$GPZDA,130000,15,06,2010,00,00\n",
       Progress::Reading, texts::kDateTimeCannotGet, noon},
      {"FailureKeepsEarlierTime", at_noon("00,00") + "\n$GPZDA,130000,15,13,2025,00,00\n",
       Progress::Failed, "$GPZDA,130000,15,13,2025,00,00", noon},
  };
}

TEST(EngineZda, TakesTheUtcInstant) {
  for (const ZdaCase& c : zda_cases()) {
    SCOPED_TRACE(c.name);
    Cycle run;
    EXPECT_EQ(run.feed(c.bytes), c.progress);
    EXPECT_EQ(run.cycle.zda_taken(), c.utc.has_value());
    EXPECT_EQ(run.host.status(), c.status);
    if (c.utc) {
      ASSERT_TRUE(run.cycle.taken());
      EXPECT_EQ(format_utc(run.cycle.taken()->utc), *c.utc);
      EXPECT_EQ(run.host.gps_time, run.cycle.taken());  // the host got the same value
    }
    EXPECT_TRUE(run.host.displays.empty());
    EXPECT_TRUE(run.host.settings.empty());
  }
}

TEST(EngineZda, ShowsTheSentenceBeforeConverting) {
  Cycle run;
  run.feed("$GPZDA,120000,15,06,2010,00,00\n");
  EXPECT_EQ(run.host.status_lines, (std::vector<std::string>{"$GPZDA,120000,15,06,2010,00,00",
                                                             texts::kDateTimeCannotGet}));
}

TEST(EngineZda, KeepsTheMomentItsLineFeedWasRead) {
  Cycle run;
  const Moment at = kT0 + milliseconds{1234};
  run.feed_at("$GPZDA,120000,15,06,2025,00,", kT0);
  run.feed_at("00\r\n", at);
  ASSERT_TRUE(run.cycle.taken());
  EXPECT_EQ(run.cycle.taken()->at, at);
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

// Under ZONE=SENTENCE the zone fields move the time into local time, which the machine's zone
// turns into the instant: in a UTC machine zone, these are the local times the sentence names.
TEST(EngineZda, SentenceZoneRuleMovesByTheZoneFields) {
  ScopedTimeZone zone("UTC");
  const auto at_noon = [](const char* fields) {
    return "$GPZDA,120000,15,06,2025,"s + fields + "\n";
  };
  const struct {
    std::string bytes;
    std::string utc;  // = the local time the sentence names, in a UTC machine
  } cases[] = {
      {kZda + "\n", "2025-01-01 00:00:00.000"},
      {at_noon("-05,30"), "2025-06-15 17:30:00.000"},
      {at_noon("05,-30"), "2025-06-15 07:30:00.000"},
      {at_noon("-05,-30"), "2025-06-15 16:30:00.000"},
      {at_noon("-00,30"), "2025-06-15 11:30:00.000"},
      {at_noon("48,00"), "2025-06-13 12:00:00.000"},
      {at_noon(",30"), "2025-06-15 11:30:00.000"},  // an empty zone field counts as 0
      {at_noon("-02,"), "2025-06-15 14:00:00.000"},
      {"$GPZDA,120000,15,06,2025,-08,30\n", "2025-06-15 20:30:00.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Cycle run("0", CycleRules{ZoneRule::Sentence});
    EXPECT_EQ(run.feed(c.bytes), Progress::Reading);
    ASSERT_TRUE(run.cycle.taken());
    EXPECT_EQ(format_utc(run.cycle.taken()->utc), c.utc);
  }
  // Slot 7 keeps the first sentence's zone minutes (30) for the six-field second sentence.
  Cycle reuse("0", CycleRules{ZoneRule::Sentence});
  reuse.feed(at_noon("-05,30") + "$GPZDA,130000,15,06,2025,-05\n");
  EXPECT_EQ(format_utc(reuse.cycle.taken()->utc), "2025-06-15 18:30:00.000");
}

// The local time the zone fields give is read by the machine's rules, right in gaps.
TEST(EngineZda, SentenceZoneRuleReadsLocalTimeByTheMachinesZone) {
  const struct {
    const char* zone;
    std::string zda;
    std::string utc;
  } cases[] = {
      // Tokyo receiver set to send its own zone: 00:00 local on 1 January is 15:00 UTC.
      {"Asia/Tokyo", kZda, "2024-12-31 15:00:00.000"},
      // Moscow 2011-03-27: 02:00 MSK became 03:00 MSK with no DST flag change; 02:30 in the
      // gap is read with the offset before it (+3 h).
      {"Europe/Moscow", "$GPZDA,023000,27,03,2011,00,00", "2011-03-26 23:30:00.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.zda);
    ScopedTimeZone zone(c.zone);
    Cycle run("0", CycleRules{ZoneRule::Sentence});
    run.feed(c.zda + "\n");
    ASSERT_TRUE(run.cycle.taken());
    EXPECT_EQ(format_utc(run.cycle.taken()->utc), c.utc);
  }
}

// ---------------------------------------------------------------------------------------------
// GGA step

struct GgaCase {
  const char* name;
  std::string zda;     // the accepted ZDA sentence
  std::string offset;  // edtOffset's text
  std::string set;     // what the clock is set to (UTC)
};

TEST(EngineGga, SetsTheClockToZdaTimePlusOffset) {
  const std::vector<GgaCase> cases = {
      {"Offset0", "$GPZDA,080503,05,01,2025,00,00", "0", "2025-01-05 08:05:03.000"},
      {"Offset250", "$GPZDA,080503,05,01,2025,00,00", "250", "2025-01-05 08:05:03.250"},
      {"OffsetMinus250", "$GPZDA,080503,05,01,2025,00,00", "-250", "2025-01-05 08:05:02.750"},
      {"Offset1500AcrossYearEnd", "$GPZDA,235959,31,12,2024,00,00", "1500",
       "2025-01-01 00:00:00.500"},
      {"NegativeOffsetAcrossMidnight", "$GPZDA,000000,05,01,2025,00,00", "-1",
       "2025-01-04 23:59:59.999"},
      {"OffsetWithLeadingBlanksAndHex", "$GPZDA,080503,05,01,2025,00,00", "  $3E8",
       "2025-01-05 08:05:04.000"},
      {"OffsetNotRoundedAway", "$GPZDA,080503,05,01,2025,00,00", "9826", "2025-01-05 08:05:12.826"},
  };
  for (const GgaCase& c : cases) {
    SCOPED_TRACE(c.name);
    Cycle run(c.offset);
    run.feed(c.zda + "\n");
    const Reading taken = *run.cycle.taken();
    const Moment gga_read = taken.at + milliseconds{300};
    EXPECT_EQ(run.feed("$GPGGA,080503,,,,,,,,,,,,,\n", Feeding::Whole, gga_read), Progress::Done);

    ASSERT_EQ(run.host.settings.size(), 1u);
    EXPECT_EQ(format_utc(run.host.settings[0].utc), c.set);
    // What the clock should read as the GGA's line feed was read.
    EXPECT_EQ(run.host.settings[0].at, gga_read);
    // The display shows the ZDA time before the offset; FGpsTime holds the setting after it.
    EXPECT_EQ(run.host.displays, std::vector<std::string>{format_utc(taken.utc)});
    EXPECT_EQ(run.host.gps_time, run.host.settings[0]);
    EXPECT_EQ(run.host.status(), c.zda);  // the status line keeps the sentence whose time was set
  }
}

TEST(EngineGga, BeforeAnyZdaOnlyTheDisplayChanges) {
  Cycle run;
  EXPECT_EQ(run.feed("$GPGGA,1,2,3\n$GPGGA\n"), Progress::Reading);
  EXPECT_EQ(run.host.displays,
            (std::vector<std::string>{texts::kInitialDateTime, texts::kInitialDateTime}));
  EXPECT_TRUE(run.host.settings.empty());
  EXPECT_TRUE(run.host.status_lines.empty());
}

TEST(EngineGga, AfterRejectedYearOnlyTheDisplayChanges) {
  Cycle run;
  EXPECT_EQ(run.feed("$GPZDA,080503,05,01,2010,00,00\n$GPGGA\n"), Progress::Reading);
  EXPECT_EQ(run.host.displays, std::vector<std::string>{texts::kInitialDateTime});
  EXPECT_TRUE(run.host.settings.empty());
}

TEST(EngineGga, FirstGgaAfterZdaEndsTheCycle) {
  for (const Feeding how : kAllFeedings) {
    Cycle run;
    EXPECT_EQ(run.feed(kZda + "\n$GPGGA\n$GPGGA\n", how), Progress::Done);
    EXPECT_EQ(run.host.settings.size(), 1u);
    EXPECT_EQ(run.host.displays.size(), 1u);
  }
}

TEST(EngineGga, BareAndFullGgaBothSetTheClock) {
  for (const std::string& gga : {"$GPGGA"s, "$GPGGA,,,,,,,,,,,,,,"s, kSaabGga}) {
    SCOPED_TRACE(gga);
    Cycle run;
    EXPECT_EQ(run.feed(kZda + "\n" + gga + "\n"), Progress::Done);
    EXPECT_EQ(run.host.settings.size(), 1u);
  }
}

// The fix quality and the satellites in use go to the road before the setting; a field that
// does not read is not known, and the GGA sets the clock all the same.
TEST(EngineGga, FixQualityAndSatellitesForTheHistory) {
  using Count = std::optional<std::uint8_t>;
  const struct {
    std::string gga;
    Count quality, satellites;
  } cases[] = {
      {kFurunoGga, 2, 0},
      {"$GPGGA,120213.000,5957.0062,N,01100.6429,E,1,09,1.3,168.9,M,39.5,M,,", 1, 9},
      {kSaabGga, 2, std::nullopt},                               // empty satellites field
      {"$GPGGA", std::nullopt, std::nullopt},                    // bare
      {"$GPGGA,1,2,N,3,E,x,1O,", std::nullopt, std::nullopt},    // letters
      {"$GPGGA,1,2,N,3,E,-1,256,", std::nullopt, std::nullopt},  // out of range
      {"$GPGGA,1,2,N,3,E,6, 7,", 6, std::nullopt},               // a space before the digits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gga);
    Cycle run;
    EXPECT_EQ(run.feed_at(kZda + "\n" + c.gga + "\n", kT0 + milliseconds{300}), Progress::Done);
    EXPECT_EQ(run.host.settings.size(), 1u);
    ASSERT_EQ(run.host.fixes.size(), 1u);
    EXPECT_EQ(run.host.fixes[0], (ReceiverFix{c.quality, c.satellites, kT0 + milliseconds{300}}));
  }
}

// A receiver that stalls between its ZDA and the next GGA: a time more than 2 s old is not
// used; the cycle waits for the next ZDA and sets the clock from that one.
TEST(EngineGga, StaleZdaIsNotUsed) {
  const struct {
    milliseconds gga_after;
    bool set;
  } cases[] = {{milliseconds{0}, true},
               {milliseconds{2000}, true},
               {milliseconds{2001}, false},
               {milliseconds{8000}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gga_after.count());
    Cycle run;
    run.feed_at("$GPZDA,080503,05,01,2025,00,00\n", kT0);
    EXPECT_EQ(run.feed_at("$GPGGA\n", kT0 + c.gga_after),
              c.set ? Progress::Done : Progress::Reading);
    EXPECT_EQ(run.host.settings.size(), c.set ? 1u : 0u);
    EXPECT_EQ(run.cycle.zda_taken(), c.set);
    EXPECT_EQ(run.host.status(), "$GPZDA,080503,05,01,2025,00,00");  // no text for a stale time
    if (c.set) continue;
    const Moment later = kT0 + c.gga_after + milliseconds{1000};
    run.feed_at("$GPZDA,080512,05,01,2025,00,00\n", later);
    EXPECT_EQ(run.feed_at("$GPGGA\n", later + milliseconds{50}), Progress::Done);
    EXPECT_EQ(run.host.set_texts(), std::vector<std::string>{"2025-01-05 08:05:12.000"});
  }
}

// ---------------------------------------------------------------------------------------------
// The time source: ZDA first; RMC (status A) only after 1.5 s of a cycle without any ZDA.

std::string with_checksum(const std::string& body) {
  unsigned char sum = 0;
  for (const char c : body) sum ^= static_cast<unsigned char>(c);
  static constexpr char kHex[] = "0123456789ABCDEF";
  return "$" + body + "*" + kHex[sum >> 4] + kHex[sum & 15] + "\r\n";
}

TEST(EngineTimeSource, ZdaFirstRmcOnlyWithoutZda) {
  const std::string zda = with_checksum("GPZDA,080503.00,05,01,2025,00,00");
  const std::string rmc =
      with_checksum("GPRMC,080504.00,A,3540.0000,N,13945.0000,E,0.0,0.0,050125,,,A");
  const std::string gn_rmc =
      with_checksum("GNRMC,080504.00,A,3540.0000,N,13945.0000,E,0.0,0.0,050125,,,A");
  const std::string rmc_no_fix = with_checksum("GPRMC,080504.00,V,,,,,,,050125,,,N");
  const std::string rmc_bad_sum =
      "$GPRMC,080504.00,A,3540.0000,N,13945.0000,E,0.0,0.0,050125,,,A*00\r\n";
  const std::string rmc_bad_date =
      with_checksum("GPRMC,080504.00,A,3540.0000,N,13945.0000,E,0.0,0.0,310225,,,A");
  const std::string rmc_year_2010 =
      with_checksum("GPRMC,080504.00,A,3540.0000,N,13945.0000,E,0.0,0.0,050110,,,A");
  const std::string gl_rmc =
      with_checksum("GLRMC,080504.00,A,3540.0000,N,13945.0000,E,0.0,0.0,050125,,,A");
  const std::string gga =
      with_checksum("GPGGA,080504.00,3540.0000,N,13945.0000,E,1,08,1.0,10.0,M,40.0,M,,");
  const auto rmc_dated = [](const std::string& year) {
    return with_checksum("GPRMC,080504.00,A,3540.0000,N,13945.0000,E,0.0,0.0,0501" + year + ",,,A");
  };
  const auto yy = [](int after_build) {
    const int year = (build_year() + after_build) % 100;
    return std::string{static_cast<char>('0' + year / 10), static_cast<char>('0' + year % 10)};
  };
  const milliseconds late{1600};  // past the 1.5 s a cycle waits for a ZDA
  const struct {
    const char* name;
    std::vector<std::pair<milliseconds, std::string>> stream;  // (time since the start, bytes)
    std::optional<std::string> set;
  } cases[] = {
      {"ZdaOnly", {{milliseconds{100}, zda + gga}}, "2025-01-05 08:05:03.000"},
      {"RmcOnlyEarlyWaits", {{milliseconds{100}, rmc + gga}}, std::nullopt},
      {"RmcOnlyAfterTheWait",
       {{milliseconds{100}, rmc + gga}, {late, rmc + gga}},
       "2025-01-05 08:05:04.000"},
      {"GnRmc", {{late, gn_rmc + gga}}, "2025-01-05 08:05:04.000"},
      {"ZdaThenRmc", {{late, zda + rmc + gga}}, "2025-01-05 08:05:03.000"},
      {"RmcThenZda", {{late, rmc + zda + gga}}, "2025-01-05 08:05:03.000"},
      // Once a ZDA has been seen in the cycle, RMC is never taken, even if that ZDA was refused.
      {"RefusedZdaThenRmc",
       {{late, with_checksum("GPZDA,080503.00,05,01,2010,00,00") + rmc + gga}},
       std::nullopt},
      {"RmcWithoutFix", {{late, rmc_no_fix + gga}}, std::nullopt},
      // Cut short before its date (field 10), or before its status: passed over.
      {"RmcWithoutDate",
       {{late, with_checksum("GPRMC,080504.00,A,3540.0000,N,13945.0000,E,0.0,0.0") + gga}},
       std::nullopt},
      {"RmcWithoutStatus", {{late, with_checksum("GPRMC,080504.00") + gga}}, std::nullopt},
      {"RmcWithBadChecksum", {{late, rmc_bad_sum + gga}}, std::nullopt},
      {"RmcWithNoSuchDate", {{late, rmc_bad_date + gga}}, std::nullopt},
      {"RmcBefore2011", {{late, rmc_year_2010 + gga}}, std::nullopt},
      {"OtherTalker", {{late, gl_rmc + gga}}, std::nullopt},
      {"NoFixThenFix", {{late, rmc_no_fix + gga + rmc + gga}}, "2025-01-05 08:05:04.000"},
      // Two-digit years lie within the hundred years from the build year - 79: a receiver hit
      // by the week rollover that sends 99 means 1999, refused like any year before 2011.
      {"Rmc99Is1999", {{late, rmc_dated("99") + gga}}, std::nullopt},
      {"RmcTwentyYearsAfterTheBuild",
       {{late, rmc_dated(yy(20)) + gga}},
       std::to_string(build_year() + 20) + "-01-05 08:05:04.000"},
      {"RmcTwentyOneYearsAfterTheBuildIsEightyYearsBefore",
       {{late, rmc_dated(yy(21)) + gga}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost host;
    AdjustmentCycle cycle(host, host, CycleRules{}, kT0);
    for (const auto& [after, bytes] : c.stream) cycle.feed(bytes, kT0 + after);
    EXPECT_EQ(cycle.progress(), c.set ? Progress::Done : Progress::Reading);
    EXPECT_EQ(host.set_texts(),
              c.set ? std::vector<std::string>{*c.set} : std::vector<std::string>{});
  }
}

// The host sees every plausible time sentence as it comes, taken or not: an RMC before the
// wait is over, an RMC beside a ZDA; never one without a fix or with an implausible year.
TEST(EngineTimeSource, EveryPlausibleTimeSentenceIsShownToTheHost) {
  RecordingHost host;
  AdjustmentCycle cycle(host, host, CycleRules{}, kT0);
  cycle.feed(with_checksum("GPRMC,080501.00,A,3540.0000,N,13945.0000,E,0.0,0.0,050125,,,A"), kT0);
  cycle.feed(with_checksum("GPRMC,080502.00,V,,,,,,,050125,,,N"), kT0);
  cycle.feed(with_checksum("GPZDA,080503.25,05,01,2025,00,00"), kT0);
  cycle.feed(with_checksum("GPZDA,080504.00,05,01,2099,00,00"), kT0);
  cycle.feed(with_checksum("GPRMC,080505.00,A,3540.0000,N,13945.0000,E,0.0,0.0,050125,,,A"), kT0);
  EXPECT_EQ(host.sentences,
            (std::vector<std::string>{"RMC 2025-01-05 08:05:01.000", "ZDA 2025-01-05 08:05:03.250",
                                      "RMC 2025-01-05 08:05:05.000"}));
  EXPECT_EQ(host.taken.size(), 1u) << "only the ZDA was taken";
  EXPECT_TRUE(cycle.zda_seen());
  EXPECT_FALSE(cycle.rmc_taken());
  EXPECT_TRUE(cycle.saw_time_without_fix());
}

// Status V says "no fix" in an RMC of any length that has the status field.
TEST(EngineTimeSource, RmcWithStatusVSaysNoFix) {
  const struct {
    std::string body;
    bool without_fix;
  } cases[] = {{"GPRMC,,V,,,,,,,,,,N", true},
               {"GPRMC,080502.00,V", true},
               {"GPRMC,080502.00", false},
               {"GPRMC,080502.00,A", false}};
  for (const auto& c : cases) {
    RecordingHost host;
    AdjustmentCycle cycle(host, host, CycleRules{}, kT0);
    cycle.feed(with_checksum(c.body), kT0);
    EXPECT_EQ(cycle.saw_time_without_fix(), c.without_fix) << c.body;
    EXPECT_TRUE(host.sentences.empty()) << c.body;
  }
}

// The rules may take an RMC at once (its port's last cycle took one).
TEST(EngineTimeSource, RmcAtOnceWhenTheRulesSaySo) {
  RecordingHost host;
  CycleRules rules;
  rules.rmc_after = milliseconds{0};
  AdjustmentCycle cycle(host, host, rules, kT0);
  cycle.feed(
      with_checksum("GPRMC,080501.00,A,3540.0000,N,13945.0000,E,0.0,0.0,050125,,,A") + "$GPGGA\n",
      kT0 + milliseconds{100});
  EXPECT_EQ(host.set_texts(), std::vector<std::string>{"2025-01-05 08:05:01.000"});
  EXPECT_TRUE(cycle.rmc_taken());
}

TEST(EngineTimeSource, RmcTimeIsShownAndGoesStaleLikeAZda) {
  RecordingHost host;
  AdjustmentCycle cycle(host, host, CycleRules{}, kT0);
  const std::string rmc_body = "GPRMC,235959.00,A,3540.0000,N,13945.0000,E,0.0,0.0,311225,,,A";
  cycle.feed(with_checksum(rmc_body), kT0 + milliseconds{2000});
  EXPECT_EQ(host.status(), "$" + rmc_body);
  ASSERT_TRUE(cycle.taken());
  EXPECT_EQ(format_utc(cycle.taken()->utc), "2025-12-31 23:59:59.000");
  EXPECT_EQ(cycle.feed("$GPGGA\n", kT0 + milliseconds{4500}), Progress::Reading);  // 2.5 s later
  EXPECT_TRUE(host.settings.empty());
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
      EXPECT_EQ(run.host.status_lines,
                std::vector<std::string>{c.text.substr(0, c.text.size() - 3)});
    } else {
      EXPECT_TRUE(run.host.status_lines.empty());  // line noise: no status change
    }
  }
}

TEST(EngineChecksum, StrippedBeforeSplitting) {
  Cycle run;
  run.feed(kSaabZda + "\r\n");
  EXPECT_EQ(run.cycle.field(7), "00");
  EXPECT_EQ(format_utc(run.cycle.taken()->utc), "2011-06-01 13:07:11.000");
}

TEST(EngineChecksum, AppliesToGgaAsWell) {
  Cycle run;
  run.feed(kSaabZda + "\n");
  EXPECT_EQ(run.feed("$GPGGA,130711,5012.790800,N,00806.879600,W,2,,,,,,,*6B\n"),
            Progress::Reading);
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
      {"GN", "GN", true, true},   {"GP", "GN", true, true},  {"GN", "GP", true, true},
      {"GL", "GP", false, false}, {"GP", "GL", true, false}, {"GA", "GA", false, false},
  };
  for (const TalkerCase& c : cases) {
    SCOPED_TRACE(c.zda_talker + "ZDA then " + c.gga_talker + "GGA");
    Cycle run;
    run.feed("$" + c.zda_talker + "ZDA,150000.00,31,12,2024,-09,00\n$" + c.gga_talker + "GGA\n");
    EXPECT_EQ(run.host.taken.size(), c.zda_taken ? 1u : 0u);
    EXPECT_EQ(run.host.status_lines.size(), c.zda_taken ? 1u : 0u);
    EXPECT_EQ(run.host.settings.size(), c.clock_set ? 1u : 0u);
  }
}

// The type is read apart from the talker; the talkers taken are GP and GN only.
TEST(EngineTalkers, SentenceTypeByTalkerAndType) {
  const struct {
    std::string text;
    SentenceType type;
  } cases[] = {
      {"$GPZDA,1", SentenceType::Zda},   {"$GNZDA", SentenceType::Zda},
      {"$GPRMC,", SentenceType::Rmc},    {"$GNGGA,1", SentenceType::Gga},
      {"$GPGSV,1", SentenceType::Other}, {"$GLGGA,1", SentenceType::Other},
      {"$BDZDA,1", SentenceType::Other}, {"$gpzda,1", SentenceType::Other},
      {"GPZDA,1", SentenceType::Other},  {"$GPZD", SentenceType::Other},
      {"$GPZDAX,1", SentenceType::Zda},  // the letters after it are not read
  };
  for (const auto& c : cases) EXPECT_EQ(sentence_type(c.text), c.type) << c.text;
}

TEST(EngineTalkers, RealGnggaTriggers) {
  Cycle run;
  EXPECT_EQ(run.feed(kSaabZda + "\r\n" + kFurunoGga + "\r\n"), Progress::Done);
  EXPECT_EQ(run.host.set_texts(), std::vector<std::string>{"2011-06-01 13:07:11.000"});
}

// ---------------------------------------------------------------------------------------------
// Empty zone fields count as 0; any other text in them must still convert.

TEST(EngineZone, EmptyZoneFields) {
  struct ZoneCase {
    const char* name;
    std::string text;
    Progress progress;
    std::string status;
    bool taken;
  };
  const std::vector<ZoneCase> cases = {
      {"BothEmptyWithChecksum", "$GPZDA,202640.000,13,04,2015,,*54", Progress::Reading,
       "$GPZDA,202640.000,13,04,2015,,", true},
      {"HoursEmpty", "$GPZDA,120000,15,06,2025,,30", Progress::Reading,
       "$GPZDA,120000,15,06,2025,,30", true},
      {"MinutesEmpty", "$GPZDA,120000,15,06,2025,-02,", Progress::Reading,
       "$GPZDA,120000,15,06,2025,-02,", true},
      // A first sentence with six fields: slot 7 is still empty, so the minutes are 0.
      {"FirstSentenceSixFields", "$GPZDA,120000,15,06,2025,-02", Progress::Reading,
       "$GPZDA,120000,15,06,2025,-02", true},
      // All conversions now succeed, so the year test speaks.
      {"Year2010MinutesEmpty", "$GPZDA,120000,15,06,2010,00,", Progress::Reading,
       texts::kDateTimeCannotGet, false},
      {"ZoneHoursText", "$GPZDA,120000,15,06,2025,+0X,00", Progress::Failed,
       "$GPZDA,120000,15,06,2025,+0X,00", false},
      {"ZoneMinutesBlank", "$GPZDA,120000,15,06,2025,00, ", Progress::Failed,
       "$GPZDA,120000,15,06,2025,00, ", false},
      {"DayEmptyStillFails", "$GPZDA,120000,,06,2025,00,00", Progress::Failed,
       "$GPZDA,120000,,06,2025,00,00", false},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.name);
    Cycle run;
    EXPECT_EQ(run.feed(c.text + "\n"), c.progress);
    EXPECT_EQ(run.host.status(), c.status);
    EXPECT_EQ(run.cycle.zda_taken(), c.taken);
  }
}

// ---------------------------------------------------------------------------------------------
// Clock-set failure and offsets that are no number.

TEST(EngineClock, RefusedSettingIsReportedAndTheCycleStillEnds) {
  Cycle run("250");
  run.host.clock_result = Result::failure("Operation not permitted");
  EXPECT_EQ(run.feed(kSaabZda + "\n" + kSaabGga + "\n"), Progress::Done);
  EXPECT_EQ(run.host.status(), "Clock could not be set: Operation not permitted");
  EXPECT_EQ(run.host.set_texts(), std::vector<std::string>{"2011-06-01 13:07:11.250"});
}

TEST(EngineClock, OffsetThatIsNoNumberFailsTheCycle) {
  const std::pair<std::string, std::string> cases[] = {
      {"", texts::kOffsetNotNumber},          {"-", texts::kOffsetNotNumber},
      {"1-2", texts::kOffsetNotNumber},       {"12 ", texts::kOffsetNotNumber},
      {"2147483648", texts::kOffsetTooLarge}, {"-9223372036854", texts::kOffsetTooLarge},
  };
  for (const auto& [offset, status] : cases) {
    SCOPED_TRACE("offset '" + offset + "'");
    Cycle run(offset);
    EXPECT_EQ(run.feed(kSaabZda + "\n" + kSaabGga + "\n"), Progress::Failed);
    EXPECT_EQ(run.host.status(), status);
    EXPECT_EQ(run.host.displays, std::vector<std::string>{"2011-06-01 13:07:11.000"});
    EXPECT_TRUE(run.host.settings.empty());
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
  int zda_line;                    // line whose LF has the ZDA time taken; 0: never
  int set_line;                    // line whose LF sets the clock; 0: never
  std::optional<std::string> set;  // the instant the clock is set to (UTC)
  std::string status;              // the status line at the end
  std::vector<std::pair<int, std::string>> displays;  // (line, FGpsTime as UTC) at each GGA
};

void PrintTo(const Capture& c, std::ostream* os) { *os << c.file; }

std::vector<Capture> captures() {
  const std::string none = texts::kInitialDateTime;
  return {
      // Zone fields 01,00 (a receiver set to UTC+1): the time fields are UTC all the same.
      {"saab-r4.nmea",
       5,
       7,
       "2011-06-01 13:07:11.000",
       "$GPZDA,130711,01,06,2011,01,00",
       {{7, "2011-06-01 13:07:11.000"}}},
      {"navika-100-fix.nmea",
       9,
       12,
       "2016-04-21 22:32:51.000",
       "$GPZDA,223251.00,21,04,2016,-00,00",
       {{3, none}, {12, "2016-04-21 22:32:51.000"}}},
      {"skytraq-fix.nmea",
       6,
       9,
       "2016-03-28 23:27:12.000",
       "$GPZDA,232712.000,28,03,2016,00,00",
       {{1, none}, {9, "2016-03-28 23:27:12.000"}}},
      {"mt3339.nmea",
       4,
       5,
       "2015-04-13 20:26:40.000",
       "$GPZDA,202640.000,13,04,2015,,",
       {{1, none}, {5, "2015-04-13 20:26:40.000"}}},
      {"furuno_gl_ga.nmea",
       6,
       23,
       "2022-07-31 12:02:13.000",
       "$GPZDA,120213.000,31,07,2022,+00,00",
       {{3, none}, {23, "2022-07-31 12:02:13.000"}}},
      {"hp58534a.nmea", 0, 0, std::nullopt, texts::kDateTimeCannotGet, {{1, none}, {8, none}}},
  };
}

std::optional<std::string> read_capture(const std::string& file) {
  const std::filesystem::path path = std::filesystem::path(KALVOR_NMEA_DIR) / file;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class EngineCaptures : public ::testing::TestWithParam<Capture> {};

TEST_P(EngineCaptures, ReplayGivesTheKnownOutcome) {
  if (!std::filesystem::is_directory(KALVOR_NMEA_DIR))
    GTEST_SKIP() << "no captures at " KALVOR_NMEA_DIR;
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
    const Progress p = run.cycle.feed(static_cast<unsigned char>(byte), kT0);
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
    EXPECT_EQ(run.host.set_texts(), std::vector<std::string>{*c.set});
  } else {
    EXPECT_TRUE(run.host.settings.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Files, EngineCaptures, ::testing::ValuesIn(captures()),
                         [](const ::testing::TestParamInfo<Capture>& info) {
                           std::string name = info.param.file;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace kalvor
