// The receiver simulator: sentences, burst cutting of captures, pacing, the pty player
// and the kalvor-sim program's ends.
#include "tools/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "adjust/speed_search.h"

namespace kalvor::sim {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const sys_seconds kSample = sys_days(2015y / 4 / 13) + 20h + 26min + 40s;

// Recomputes the XOR of a "$body*hh<line end>" sentence on its own and compares.
bool checksum_matches(std::string_view sentence) {
  const std::size_t star = sentence.rfind('*');
  if (sentence.empty() || sentence[0] != '$' || star == std::string_view::npos) return false;
  unsigned sum = 0;
  for (char c : sentence.substr(1, star - 1)) sum ^= static_cast<unsigned char>(c);
  const std::string hex(sentence.substr(star + 1, 2));
  return hex.size() == 2 && std::strtoul(hex.c_str(), nullptr, 16) == sum &&
         hex == checksum_hex(sentence.substr(1, star - 1));
}

// The LF-terminated lines of `bytes`, line ends kept.
std::vector<std::string> lines_of(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    const std::size_t length = lf == std::string_view::npos ? bytes.size() : lf + 1;
    lines.emplace_back(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
  return lines;
}

// The comma-separated fields of a sentence without its checksum and line end; [0] is the
// address with its "$".
std::vector<std::string> fields_of(std::string_view sentence) {
  sentence = sentence.substr(0, sentence.find_first_of("*\r\n"));
  std::vector<std::string> fields;
  for (std::size_t comma; (comma = sentence.find(',')) != std::string_view::npos;) {
    fields.emplace_back(sentence.substr(0, comma));
    sentence.remove_prefix(comma + 1);
  }
  fields.emplace_back(sentence);
  return fields;
}

std::string burst_of(const LiveOptions& options, sys_seconds utc = kSample) {
  return LiveReceiver(options).burst(utc);
}

// ---------------------------------------------------------------- sentences

TEST(Checksum, MatchesRealReceivers) {
  const struct {
    const char* body;
    const char* hex;
  } cases[] = {
      {"GPZDA,130711,01,06,2011,01,00", "49"},      // saab-r4
      {"GPZDA,202640.000,13,04,2015,,", "54"},      // mt3339, empty zone
      {"GPZDA,223251.00,21,04,2016,-00,00", "4C"},  // navika-100
      {"GPZDA,,,,,,", "48"},                        // before a fix
  };
  for (const auto& c : cases) EXPECT_EQ(checksum_hex(c.body), c.hex) << c.body;
}

TEST(Checksum, ModesShapeTheSentence) {
  EXPECT_EQ(make_sentence("GPZDA,,,,,,", ChecksumMode::On, "\r\n"), "$GPZDA,,,,,,*48\r\n");
  EXPECT_EQ(make_sentence("GPZDA,,,,,,", ChecksumMode::Off, "\n"), "$GPZDA,,,,,,\n");
  const std::string corrupt = make_sentence("GPZDA,,,,,,", ChecksumMode::Corrupt, "\r\n");
  EXPECT_EQ(corrupt.size(), std::string("$GPZDA,,,,,,*48\r\n").size());
  EXPECT_FALSE(checksum_matches(corrupt)) << corrupt;
  // The corruption must also work where the right sum is FF.
  std::string body = "GPGGA";
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  body += static_cast<char>(sum ^ 0xFF);
  ASSERT_EQ(checksum_hex(body), "FF");
  EXPECT_FALSE(checksum_matches(make_sentence(body, ChecksumMode::Corrupt, "\r\n")));
}

TEST(LiveReceiver, DefaultBurstIsZdaGgaRmcWithValidChecksums) {
  const std::vector<std::string> lines = lines_of(burst_of({}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "$GPZDA,202640.00,13,04,2015,00,00*" +
                          checksum_hex("GPZDA,202640.00,13,04,2015,00,00") + "\r\n");
  EXPECT_EQ(lines[1].substr(0, 17), "$GPGGA,202640.00,");
  EXPECT_EQ(lines[2].substr(0, 17), "$GPRMC,202640.00,");
  EXPECT_NE(lines[2].find(",130415,"), std::string::npos) << lines[2];
  for (const std::string& line : lines) EXPECT_TRUE(checksum_matches(line)) << line;
}

TEST(LiveReceiver, OptionsShapeTheSentences) {
  const struct {
    const char* what;
    void (*set)(LiveOptions&);
    const char* zda;  // the ZDA line without checksum and line end
    const char* rmc_date;
  } cases[] = {
      {"talker GN", [](LiveOptions& o) { o.talker = "GN"; }, "$GNZDA,202640.00,13,04,2015,00,00",
       ",130415,"},
      {"empty zone", [](LiveOptions& o) { o.zone = ""; }, "$GPZDA,202640.00,13,04,2015,,",
       ",130415,"},
      {"zone +09,00", [](LiveOptions& o) { o.zone = "+09,00"; },
       "$GPZDA,202640.00,13,04,2015,+09,00", ",130415,"},
      {"zone -05,30", [](LiveOptions& o) { o.zone = "-05,30"; },
       "$GPZDA,202640.00,13,04,2015,-05,30", ",130415,"},
      {"year 2010", [](LiveOptions& o) { o.year = 2010; }, "$GPZDA,202640.00,13,04,2010,00,00",
       ",130410,"},
      // The week rollover moves the dates alone: the time of day stays the true one.
      {"1024 weeks behind", [](LiveOptions& o) { o.weeks_behind = 1024; },
       "$GPZDA,202640.00,28,08,1995,00,00", ",280895,"},
      {"2048 weeks behind", [](LiveOptions& o) { o.weeks_behind = 2048; },
       "$GPZDA,202640.00,12,01,1976,00,00", ",120176,"},
  };
  for (const auto& c : cases) {
    LiveOptions options;
    c.set(options);
    const std::vector<std::string> lines = lines_of(burst_of(options));
    ASSERT_EQ(lines.size(), 3u) << c.what;
    const std::string zda = c.zda;
    EXPECT_EQ(lines[0], zda + "*" + checksum_hex(zda.substr(1)) + "\r\n") << c.what;
    EXPECT_NE(lines[2].find(c.rmc_date), std::string::npos) << c.what << ": " << lines[2];
    for (const std::string& line : lines) {
      EXPECT_EQ(line.substr(1, 2), options.talker) << c.what;
      EXPECT_TRUE(checksum_matches(line)) << c.what << ": " << line;
    }
  }
}

// A receiver with a faster update rate names each instant to the hundredth; at 1 Hz every
// time field ends in .00 as before.
TEST(LiveSource, FasterRatesNameEachPeriodToTheHundredth) {
  const sys_seconds start = sys_days(2015y / 4 / 13) + 20h + 26min + 59s;
  const struct {
    int rate;
    std::vector<std::string> times;  // the time fields of the first bursts
  } cases[] = {
      {1, {"202659.00", "202700.00", "202701.00"}},
      {2, {"202659.00", "202659.50", "202700.00"}},
      {10,
       {"202659.00", "202659.10", "202659.20", "202659.30", "202659.40", "202659.50", "202659.60",
        "202659.70", "202659.80", "202659.90", "202700.00"}},
  };
  for (const auto& c : cases) {
    LiveOptions options;
    options.rate = c.rate;
    LiveSource source(options, start);
    for (const std::string& time : c.times) {
      const std::vector<std::string> lines = lines_of(*source.next_burst(Epoch{}));
      ASSERT_EQ(lines.size(), 3u);
      for (const std::string& line : lines) {
        EXPECT_EQ(line.substr(7, 9), time) << c.rate << " Hz: " << line;
        EXPECT_TRUE(checksum_matches(line)) << line;
      }
    }
  }
}

TEST(LiveReceiver, EmptyZoneHasTheShapeOfTheRealCapture) {
  LiveOptions options;
  options.zone = "";
  const std::string zda = lines_of(burst_of(options))[0];
  EXPECT_NE(zda.find(",2015,,*"), std::string::npos) << zda;
}

TEST(LiveReceiver, ZdaLastPutsZdaAfterGga) {
  LiveOptions options;
  options.time_last = true;
  const std::vector<std::string> lines = lines_of(burst_of(options));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 6), "$GPRMC");
  EXPECT_EQ(lines[1].substr(0, 6), "$GPGGA");
  EXPECT_EQ(lines[2].substr(0, 6), "$GPZDA");
}

TEST(LiveReceiver, TimeSourceAndOrderChooseTheSentences) {
  const struct {
    TimeSource source;
    bool time_last;
    std::vector<std::string> addresses;
  } cases[] = {
      {TimeSource::Zda, false, {"$GPZDA", "$GPGGA", "$GPRMC"}},
      {TimeSource::Zda, true, {"$GPRMC", "$GPGGA", "$GPZDA"}},
      {TimeSource::Rmc, false, {"$GPRMC", "$GPGGA"}},
      {TimeSource::Rmc, true, {"$GPGGA", "$GPRMC"}},
  };
  for (const auto& c : cases) {
    LiveOptions options;
    options.time_source = c.source;
    options.time_last = c.time_last;
    const std::string bytes = burst_of(options);
    const std::string what = std::string(c.source == TimeSource::Rmc ? "rmc" : "zda") +
                             (c.time_last ? ", time last" : "");
    std::vector<std::string> addresses;
    for (const std::string& line : lines_of(bytes)) {
      addresses.push_back(fields_of(line)[0]);
      EXPECT_TRUE(checksum_matches(line)) << what << ": " << line;
      if (addresses.back() != "$GPRMC") continue;
      // A valid RMC: the second's time, status A, the second's date (ddmmyy).
      const std::vector<std::string> rmc = fields_of(line);
      ASSERT_EQ(rmc.size(), 13u) << what << ": " << line;
      EXPECT_EQ(rmc[1], "202640.00") << what;
      EXPECT_EQ(rmc[2], "A") << what;
      EXPECT_EQ(rmc[9], "130415") << what;
    }
    EXPECT_EQ(addresses, c.addresses) << what;
    if (c.source == TimeSource::Rmc) {
      EXPECT_EQ(bytes.find("ZDA"), std::string::npos) << what;
    }
  }
}

TEST(LiveReceiver, RmcSourceBeforeAFixSendsNoZdaEither) {
  LiveOptions options;
  options.time_source = TimeSource::Rmc;
  options.no_fix_bursts = 1;
  LiveReceiver receiver(options);
  EXPECT_EQ(receiver.burst(kSample),
            "$GPRMC,,V,,,,,,,,,,N*53\r\n$GPGGA,,,,,,0,00,99.99,,,,,,*48\r\n");
  EXPECT_EQ(lines_of(receiver.burst(kSample + 1s))[0].substr(0, 19), "$GPRMC,202641.00,A,");
}

TEST(LiveReceiver, LineEndsAndChecksumsFollowTheOptions) {
  LiveOptions options;
  options.line_end = "\n";
  options.checksum = ChecksumMode::Off;
  const std::string bytes = burst_of(options);
  EXPECT_EQ(bytes.find('\r'), std::string::npos);
  EXPECT_EQ(bytes.find('*'), std::string::npos);
  EXPECT_EQ(lines_of(bytes)[0], "$GPZDA,202640.00,13,04,2015,00,00\n");

  options.checksum = ChecksumMode::Corrupt;
  for (const std::string& line : lines_of(burst_of(options))) {
    EXPECT_FALSE(checksum_matches(line)) << line;
  }
}

TEST(LiveReceiver, NoFixPhaseSendsBlankFieldsFirst) {
  LiveOptions options;
  options.no_fix_bursts = 2;
  LiveReceiver receiver(options);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(receiver.burst(kSample + seconds(i)),
              "$GPZDA,,,,,,*48\r\n$GPGGA,,,,,,0,00,99.99,,,,,,*48\r\n$GPRMC,,V,,,,,,,,,,N*53\r\n");
  }
  EXPECT_EQ(lines_of(receiver.burst(kSample + 2s))[0].substr(0, 17), "$GPZDA,202642.00,");
}

TEST(LiveReceiver, NoiseGoesBetweenSentencesOnly) {
  LiveOptions options;
  options.noise_rate = 1.0;
  options.seed = 7;
  const std::string clean = burst_of({});
  const std::string noisy = burst_of(options);
  EXPECT_EQ(noisy, burst_of(options)) << "same seed, same noise";
  std::size_t at = 0;
  for (const std::string& sentence : lines_of(clean)) {
    ASSERT_EQ(noisy.compare(at, sentence.size(), sentence), 0) << "sentence kept whole at " << at;
    at += sentence.size();
    const std::size_t next = sentence[3] == 'R' ? noisy.size() : noisy.find("$GP", at);
    ASSERT_NE(next, std::string::npos);
    EXPECT_GE(next - at, 1u);
    EXPECT_LE(next - at, 16u);
    at = next;
  }
}

// ---------------------------------------------------------------- replay

TEST(Replay, SentenceSecondReadsTheTimeFieldOfTimedSentences) {
  const struct {
    const char* line;
    std::optional<int> second;
  } cases[] = {
      {"$GPZDA,130711,01,06,2011,01,00*49\n", 13 * 3600 + 7 * 60 + 11},
      {"$GNGGA,120213.000,5957.0062,N,01100.6429,E,2,00,1.3,168.9,M,39.5,M,,*4A\r\n", 43333},
      {"$GPRMC,223251.00,A,3757.92653,N,12231.94543,W,0.068,338.51,210416,0.00,E,A,V*5B\r\n",
       22 * 3600 + 32 * 60 + 51},
      {"$GPGLL,3757.92653,N,12231.94543,W,223251.00,A,A*7F\r\n", 22 * 3600 + 32 * 60 + 51},
      {"$GPGSV,3,1,12,28,70,351,18*67\r\n", std::nullopt},
      {"$PFEC,AIcmd,0,35,A,01062011,130712*06\n", std::nullopt},
      {"!AIVDO,1,1,,B,13`kvwO005wJnb0Lfo:P7h8H05`L,0*7D\n", std::nullopt},
      {"$GPZDA,,,,,,*48\r\n", std::nullopt},
      {"$GPGGA,256000,x*00\r\n", std::nullopt},
      {"$\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sentence_second(c.line), c.second) << c.line;
}

TEST(Replay, BurstEndsBeforeTheNextTimeAndKeepsUntimedLinesWithTheirNeighbours) {
  const std::string capture =
      "$\n"
      "!AIVDM,x*00\n"
      "$GPZDA,130711,01,06,2011,01,00*49\n"
      "$GPGGA,130711.00,x*00\n"
      "$PFEC,AIcmd,130712*06\n"
      "$GPGLL,a,N,b,W,130712,A*00\n"
      "$GPGGA,130712.50,x*00\n"
      "$GPGSV,1,1*00\n"
      "$GPRMC,130713,A*00";  // no line end at the end of the file
  const std::vector<std::string> bursts = split_bursts(capture);
  ASSERT_EQ(bursts.size(), 3u);
  EXPECT_EQ(bursts[0],
            "$\n!AIVDM,x*00\n$GPZDA,130711,01,06,2011,01,00*49\n$GPGGA,130711.00,x*00\n"
            "$PFEC,AIcmd,130712*06\n");
  EXPECT_EQ(bursts[1], "$GPGLL,a,N,b,W,130712,A*00\n$GPGGA,130712.50,x*00\n$GPGSV,1,1*00\n");
  EXPECT_EQ(bursts[2], "$GPRMC,130713,A*00");
}

class SharedCapture : public ::testing::TestWithParam<const char*> {
 protected:
  std::string read() {
    const std::string path = std::string(KALVOR_NMEA_DIR) + "/" + GetParam();
    std::string bytes;
    if (!std::filesystem::exists(path) || !read_capture(path, bytes).ok) return {};
    return bytes;
  }
};

TEST_P(SharedCapture, SplitsIntoBurstsOfOneSecondEach) {
  const std::string capture = read();
  if (capture.empty()) GTEST_SKIP() << "captures not found in " << KALVOR_NMEA_DIR;
  const std::vector<std::string> bursts = split_bursts(capture);
  ASSERT_GT(bursts.size(), 1u);
  std::string joined;
  std::optional<int> previous;
  for (const std::string& burst : bursts) {
    joined += burst;
    std::optional<int> second;
    for (const std::string& line : lines_of(burst)) {
      const std::optional<int> s = sentence_second(line);
      if (!s) continue;
      if (!second) second = s;
      EXPECT_EQ(s, second) << "one second per burst: " << line;
    }
    ASSERT_TRUE(second) << "every burst has a timed sentence";
    EXPECT_NE(second, previous);
    previous = second;
  }
  EXPECT_EQ(joined, capture) << "the bursts give the capture back byte for byte";
}

INSTANTIATE_TEST_SUITE_P(Captures, SharedCapture,
                         ::testing::Values("saab-r4.nmea", "navika-100-fix.nmea",
                                           "skytraq-fix.nmea", "mt3339.nmea", "furuno_gl_ga.nmea",
                                           "hp58534a.nmea"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(Replay, FirstBurstsOfCapturesEndWhereTheirEpochEnds) {
  const std::string dir = KALVOR_NMEA_DIR;
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "captures not found in " << dir;
  const struct {
    const char* file;
    std::size_t lines;      // lines of the first burst
    const char* last_line;  // how its last line begins
  } cases[] = {
      {"mt3339.nmea", 4, "$GPZDA,202640.000"},
      {"navika-100-fix.nmea", 9, "$GPZDA,223251.00"},
      {"hp58534a.nmea", 7, "$PFEC,GPtps"},
  };
  for (const auto& c : cases) {
    std::string capture;
    ASSERT_TRUE(read_capture(dir + "/" + c.file, capture).ok) << c.file;
    const std::vector<std::string> first = lines_of(split_bursts(capture).at(0));
    ASSERT_EQ(first.size(), c.lines) << c.file;
    EXPECT_EQ(first.back().rfind(c.last_line, 0), 0u) << c.file << ": " << first.back();
  }
}

TEST(Replay, MissingFileGivesTheSystemsReason) {
  std::string bytes;
  const Result result = read_capture("/nonexistent/capture.nmea", bytes);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.reason.find("No such file or directory"), std::string::npos) << result.reason;
}

TEST(ReplaySource, PlaysInOrderAndLoopsOnRequest) {
  ReplaySource once({"a", "b"}, false);
  EXPECT_EQ(once.next_burst({}), "a");
  EXPECT_EQ(once.next_burst({}), "b");
  EXPECT_EQ(once.next_burst({}), std::nullopt);
  ReplaySource looping({"a", "b"}, true);
  for (const char* expected : {"a", "b", "a", "b"}) EXPECT_EQ(looping.next_burst({}), expected);
}

// ---------------------------------------------------------------- pacing

TEST(Pacing, LineTimeIsTenBitsPerByteAt38400) {
  EXPECT_EQ(line_time(0), 0ns);
  EXPECT_EQ(line_time(1), 260416ns);
  EXPECT_EQ(line_time(80), 20833333ns);  // an 80-character sentence: about 21 ms
  EXPECT_EQ(line_time(3840), 1s);
  EXPECT_EQ(line_time(kPaceChunk), nanoseconds(kPaceChunk * 10 * 1'000'000'000LL / 38400));
}

TEST(Pacing, LineTimeFollowsTheRate) {
  const struct {
    int rate;
    std::size_t bytes;
    nanoseconds time;
  } cases[] = {
      {4800, 1, 2083333ns},    {4800, 480, 1s},     {9600, 80, 83333333ns}, {19200, 1920, 1s},
      {38400, 80, 20833333ns}, {57600, 576, 100ms}, {115200, 1152, 100ms},  {230400, 23040, 1s},
  };
  for (const auto& c : cases) EXPECT_EQ(line_time(c.bytes, c.rate), c.time) << c.rate << " bit/s";
  for (const int rate : kBaudRates) {
    EXPECT_EQ(line_time(rate / 10, rate), 1s) << rate << " bit/s: rate / 10 bytes a second";
  }
}

// A burst as the live receiver sends it, with noise so that chunks and line ends fall apart.
std::string paced_burst() {
  LiveOptions options;
  options.noise_rate = 1.0;
  options.seed = 3;
  return burst_of(options);
}

TEST(Pacing, ScheduleHandsEachLineFeedOverWhenTheLineDeliversIt) {
  const std::string burst = paced_burst();
  const struct {
    int rate;
    milliseconds lateness;
  } cases[] = {{38400, 300ms}, {4800, 0ms}, {9600, 250ms}, {230400, 1500ms}};
  for (const auto& c : cases) {
    PlayOptions options;
    options.line_rate = c.rate;
    options.lateness = c.lateness;
    const std::vector<PacedChunk> chunks = pace_schedule(burst, options);
    ASSERT_FALSE(chunks.empty());
    std::size_t begin = 0;
    for (const PacedChunk& chunk : chunks) {
      ASSERT_GT(chunk.end, begin) << c.rate;
      EXPECT_LE(chunk.end - begin, kPaceChunk) << c.rate;
      // No line feed inside a chunk: only at its end.
      EXPECT_EQ(burst.substr(begin, chunk.end - begin - 1).find('\n'), std::string::npos);
      EXPECT_EQ(chunk.at, c.lateness + line_time(chunk.end, c.rate)) << c.rate;
      begin = chunk.end;
    }
    EXPECT_EQ(begin, burst.size()) << "the whole burst";
    for (std::size_t lf = burst.find('\n'); lf != std::string::npos;
         lf = burst.find('\n', lf + 1)) {
      const auto ends_here = [&](const PacedChunk& chunk) { return chunk.end == lf + 1; };
      EXPECT_TRUE(std::any_of(chunks.begin(), chunks.end(), ends_here)) << "line feed at " << lf;
    }
  }
  EXPECT_TRUE(pace_schedule("", {}).empty());
}

TEST(Pacing, BurstAt4800TakesEightTimesAsLongAsAt38400) {
  const std::string burst = paced_burst();
  const auto duration = [&](int rate) {
    PlayOptions options;
    options.line_rate = rate;
    return pace_schedule(burst, options).back().at - options.lateness;
  };
  EXPECT_EQ(duration(38400), line_time(burst.size()));
  const double ratio = double(duration(4800).count()) / double(duration(38400).count());
  EXPECT_NEAR(ratio, 8.0, 1e-6);
  EXPECT_GT(duration(4800), 100ms) << burst.size() << " bytes";
}

TEST(Pacing, LatenessShiftsTheWholeSchedule) {
  const std::string burst = paced_burst();
  PlayOptions on_time;
  on_time.lateness = 0ms;
  PlayOptions late = on_time;
  late.lateness = 250ms;
  const std::vector<PacedChunk> base = pace_schedule(burst, on_time);
  const std::vector<PacedChunk> shifted = pace_schedule(burst, late);
  ASSERT_EQ(shifted.size(), base.size());
  for (std::size_t i = 0; i < base.size(); ++i) {
    EXPECT_EQ(shifted[i].end, base[i].end);
    EXPECT_EQ(shifted[i].at, base[i].at + 250ms);
  }
  // The first sentence's line feed: 250 ms plus the line time of the sentence.
  const std::size_t first_line = burst.find('\n') + 1;
  const auto first_lf = std::find_if(shifted.begin(), shifted.end(),
                                     [&](const PacedChunk& c) { return c.end == first_line; });
  ASSERT_NE(first_lf, shifted.end());
  EXPECT_EQ(first_lf->at, 250ms + line_time(first_line));
}

// What a UART at the wrong rate receives: at the line's own rate every byte as sent, each when
// its stop bit is half through; at any other rate never a sentence the speed search would take.
TEST(Misread, TheLinesRateGivesTheBytesAnyOtherGarbage) {
  const std::string burst = burst_of(LiveOptions{});
  for (const int sent : kBaudRates) {
    const Misread same = misread(burst, sent, sent);
    EXPECT_EQ(same.bytes, burst) << sent;
    ASSERT_EQ(same.done.size(), burst.size());
    // The last stop bit's middle: half a bit before the line time of the burst.
    const nanoseconds last = line_time(burst.size(), sent) - line_time(1, sent) / 20;
    EXPECT_LE(abs(same.done.back() - last), 1us) << sent;
    for (const int read : kBaudRates) {
      if (read == sent) continue;
      SCOPED_TRACE(std::to_string(sent) + " read at " + std::to_string(read));
      const Misread garbled = misread(burst, sent, read);
      SentenceSpotter spotter;
      EXPECT_FALSE(spotter.take(garbled.bytes));
      EXPECT_EQ(garbled.done.size(), garbled.bytes.size());
      EXPECT_TRUE(std::is_sorted(garbled.done.begin(), garbled.done.end()));
      EXPECT_LE(garbled.done.back(), line_time(burst.size(), sent) + line_time(1, read));
    }
  }
  // A slower reader gets fewer bytes, a faster one more.
  EXPECT_LT(misread(burst, 9600, 4800).bytes.size(), burst.size());
  EXPECT_GT(misread(burst, 4800, 38400).bytes.size(), burst.size());
}

// ---------------------------------------------------------------- the pty player

// Reads from `fd` until `wanted` bytes came, the line closed or 10 s passed.
std::string read_from(int fd, std::size_t wanted) {
  std::string bytes;
  const auto give_up = steady_clock::now() + 10s;
  while (bytes.size() < wanted && steady_clock::now() < give_up) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, wanted - bytes.size()));
    if (n <= 0) break;
    bytes.append(buffer, std::size_t(n));
  }
  return bytes;
}

struct PlayerRun {
  Pty pty;
  std::atomic<bool> stop{false};
  PlayResult result;
  std::thread thread;

  void start(BurstSource& source, PlayOptions options) {
    thread = std::thread([this, &source, options] { result = play(pty, source, options, stop); });
  }
  ~PlayerRun() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

TEST(Player, FastRunDeliversExactlyTheBursts) {
  const sys_seconds start = sys_days(2025y / 12 / 31) + 23h + 59min + 58s;
  LiveOptions options;
  options.zone = "+09,00";
  LiveReceiver expected_receiver(options);
  std::string expected;
  for (int i = 0; i < 3; ++i) expected += expected_receiver.burst(start + seconds(i));

  PlayerRun run;
  ASSERT_TRUE(run.pty.open().ok);
  LiveSource source(options, start);
  PlayOptions play_options;
  play_options.fast = true;
  play_options.max_bursts = 3;
  run.start(source, play_options);
  const int reader = ::open(run.pty.slave_path().c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_GE(reader, 0);
  const std::string received = read_from(reader, expected.size());
  run.thread.join();
  ::close(reader);
  EXPECT_EQ(received, expected) << "raw line: CR, LF and every byte unchanged";
  EXPECT_NE(received.find("$GPZDA,000000.00,01,01,2026,+09,00*"), std::string::npos);
  EXPECT_EQ(run.result.end, PlayEnd::BurstLimit);
  EXPECT_EQ(run.result.bursts, 3);
}

TEST(Player, FastReplayDeliversTheCaptureByteForByte) {
  std::string capture;
  if (!read_capture(std::string(KALVOR_NMEA_DIR) + "/navika-100-fix.nmea", capture).ok) {
    GTEST_SKIP() << "captures not found in " << KALVOR_NMEA_DIR;
  }
  PlayerRun run;
  ASSERT_TRUE(run.pty.open().ok);
  ReplaySource source(split_bursts(capture), false);
  PlayOptions play_options;
  play_options.fast = true;
  run.start(source, play_options);
  const int reader = ::open(run.pty.slave_path().c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_GE(reader, 0);
  const std::string received = read_from(reader, capture.size());
  run.thread.join();
  ::close(reader);
  EXPECT_EQ(received, capture);
  EXPECT_EQ(run.result.end, PlayEnd::SourceEnded);
}

TEST(Player, PacedLineFeedsNeverArriveBeforeTheLineCouldDeliverThem) {
  const struct {
    int rate;
    milliseconds lateness;
    long long bursts;
    milliseconds jitter;  // a burst may go this much earlier
  } cases[] = {{38400, 100ms, 2, 0ms}, {4800, 250ms, 1, 0ms}, {38400, 100ms, 3, 40ms}};
  for (const auto& c : cases) {
    PlayerRun run;
    ASSERT_TRUE(run.pty.open().ok);
    const int reader = ::open(run.pty.slave_path().c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(reader, 0);
    LiveSource source({}, std::nullopt);
    PlayOptions play_options;
    play_options.lateness = c.lateness;
    play_options.line_rate = c.rate;
    play_options.max_bursts = c.bursts;
    play_options.jitter = c.jitter;
    play_options.jitter_seed = 7;
    run.start(source, play_options);
    for (long long burst = 0; burst < c.bursts; ++burst) {
      std::string bytes;
      std::vector<std::pair<std::size_t, system_clock::time_point>> line_feeds;  // offset, arrival
      while (line_feeds.size() < 3) {
        const std::string more = read_from(reader, 1);
        ASSERT_FALSE(more.empty()) << c.rate << ": burst " << burst << " incomplete: " << bytes;
        bytes += more;
        if (more == "\n") line_feeds.emplace_back(bytes.size() - 1, system_clock::now());
      }
      // The ZDA names the second whose boundary the burst is aligned to.
      const std::string zda = lines_of(bytes)[0];
      ASSERT_EQ(zda.substr(0, 7), "$GPZDA,") << zda;
      const int hh = std::stoi(zda.substr(7, 2)), mm = std::stoi(zda.substr(9, 2)),
                ss = std::stoi(zda.substr(11, 2));
      const auto arrived = line_feeds.back().second;
      const auto day = floor<days>(arrived - 5s);  // the second lies less than 5 s back
      sys_seconds second = day + hours(hh) + minutes(mm) + seconds(ss);
      if (second > arrived) second -= days(1);
      for (const auto& [offset, at] : line_feeds) {
        // 1 ms of slack for the two clocks (realtime, monotonic) the player uses.
        EXPECT_GE(at, second + c.lateness - c.jitter + line_time(offset + 1, c.rate) - 1ms)
            << c.rate << " bit/s, line feed at " << offset;
      }
      EXPECT_LT(arrived, second + 5s) << "a burst belongs to the second it describes";
    }
    run.thread.join();
    ::close(reader);
    EXPECT_EQ(run.result.end, PlayEnd::BurstLimit) << c.rate;
  }
}

// At 10 Hz each burst goes at its own tenth of a second + lateness, one tenth after the other.
TEST(Player, PacedFasterRateSendsEachBurstAtItsOwnPeriod) {
  PlayerRun run;
  ASSERT_TRUE(run.pty.open().ok);
  const int reader = ::open(run.pty.slave_path().c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_GE(reader, 0);
  LiveOptions live;
  live.rate = 10;
  LiveSource source(live, std::nullopt);
  PlayOptions play_options;
  play_options.lateness = 30ms;
  play_options.period = 100ms;
  play_options.max_bursts = 5;
  run.start(source, play_options);
  std::vector<Epoch> epochs;
  for (int burst = 0; burst < 5; ++burst) {
    std::string zda;
    while (zda.empty() || zda.back() != '\n') {
      const std::string more = read_from(reader, 1);
      ASSERT_FALSE(more.empty()) << "burst " << burst << " incomplete: " << zda;
      zda += more;
    }
    const auto arrived = system_clock::now();
    ASSERT_EQ(zda.substr(0, 7), "$GPZDA,") << zda;
    const auto day = floor<days>(arrived - 5s);  // the instant lies less than 5 s back
    Epoch epoch = day + hours(std::stoi(zda.substr(7, 2))) + minutes(std::stoi(zda.substr(9, 2))) +
                  seconds(std::stoi(zda.substr(11, 2))) +
                  milliseconds(10 * std::stoi(zda.substr(14, 2)));
    if (epoch > arrived) epoch -= days(1);
    EXPECT_GE(arrived, epoch + play_options.lateness + line_time(zda.size()) - 1ms) << zda;
    epochs.push_back(epoch);
    // The GGA and RMC of the burst.
    for (int line_feeds = 0; line_feeds < 2;) {
      const std::string more = read_from(reader, 1);
      ASSERT_FALSE(more.empty());
      if (more == "\n") ++line_feeds;
    }
  }
  for (std::size_t i = 1; i < epochs.size(); ++i) {
    EXPECT_EQ(epochs[i] - epochs[i - 1], 100ms) << "burst " << i;
  }
  run.thread.join();
  ::close(reader);
  EXPECT_EQ(run.result.end, PlayEnd::BurstLimit);
}

TEST(Player, WaitingForTheReaderStartsWithTheFirstBurst) {
  const sys_seconds start = sys_days(2025y / 6 / 1) + 12h;
  PlayerRun run;
  ASSERT_TRUE(run.pty.open().ok);
  LiveSource source({}, start);
  PlayOptions play_options;
  play_options.lateness = 0ms;
  play_options.max_bursts = 2;
  play_options.wait_for_reader = true;
  play_options.reader_settle = 100ms;
  run.start(source, play_options);
  std::this_thread::sleep_for(1500ms);  // a paced line without the wait would drop a burst here
  const int reader = ::open(run.pty.slave_path().c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_GE(reader, 0);
  LiveReceiver receiver({});
  const std::string first = receiver.burst(start);
  const std::string expected = first + receiver.burst(start + 1s);
  EXPECT_EQ(read_from(reader, expected.size()), expected);
  run.thread.join();
  ::close(reader);
  EXPECT_EQ(run.result.end, PlayEnd::BurstLimit);
}

TEST(Player, PacedLineWithoutAReaderDropsItsBursts) {
  PlayerRun run;
  ASSERT_TRUE(run.pty.open().ok);
  LiveSource source({}, std::nullopt);
  PlayOptions play_options;
  play_options.lateness = 0ms;
  play_options.max_bursts = 1;
  run.start(source, play_options);
  run.thread.join();
  EXPECT_EQ(run.result.end, PlayEnd::BurstLimit);
  EXPECT_EQ(run.pty.unread(), 0u) << "nothing waits for a later reader";
}

TEST(Pty, SeesWhetherAReaderHoldsTheSlave) {
  Pty pty;
  ASSERT_TRUE(pty.open().ok);
  EXPECT_FALSE(pty.reader_present());
  const int reader = ::open(pty.slave_path().c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(pty.reader_present());
  ::close(reader);
  EXPECT_FALSE(pty.reader_present());
}

TEST(Pty, DiscardUnreadDropsWhatAReaderLeft) {
  Pty pty;
  ASSERT_TRUE(pty.open().ok);
  int reader = ::open(pty.slave_path().c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::write(pty.master(), "stale\r\n", 7), 7);
  ::close(reader);
  pty.discard_unread();
  EXPECT_EQ(pty.unread(), 0u);
  reader = ::open(pty.slave_path().c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(::write(pty.master(), "fresh\r\n", 7), 7);
  EXPECT_EQ(read_from(reader, 7), "fresh\r\n");
  ::close(reader);
}

// ---------------------------------------------------------------- the program

// The words of KALVOR_EMULATOR: what runs a program of this build here (qemu-user in the
// arm64 build, which needs no binfmt_misc this way), none in a native build.
std::vector<std::string> emulator_words() {
  std::vector<std::string> words;
  std::istringstream in(KALVOR_EMULATOR);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// kalvor-sim as a child process with its stdout on a pipe.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    args.insert(args.begin(), std::string(KALVOR_BINARY_DIR) + "/kalvor-sim");
    const std::vector<std::string> emulator = emulator_words();
    args.insert(args.begin(), emulator.begin(), emulator.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~SimProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // The first line of its output, without the line end.
  std::string first_line() {
    std::string line;
    char c = 0;
    while (line.size() < 256) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0 || ::read(out_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }
  // Its wait status once it has ended; nullopt while it runs after `patience`.
  std::optional<int> wait(milliseconds patience) {
    const auto give_up = steady_clock::now() + patience;
    while (!status_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
      } else if (steady_clock::now() >= give_up) {
        break;
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
    return status_;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::optional<int> status_;
};

bool exited_cleanly(std::optional<int> status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

TEST(Program, EndsOnSigtermAndRemovesItsLink) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kalvor-sim-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string link = (dir / "gps").string();
  for (const int signal : {SIGTERM, SIGINT}) {
    SimProcess sim({"--link", link});
    const std::string path = sim.first_line();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), path);
    kill(sim.pid(), signal);
    EXPECT_TRUE(exited_cleanly(sim.wait(10s))) << "signal " << signal;
    EXPECT_FALSE(std::filesystem::is_symlink(link));
  }
  std::filesystem::remove_all(dir);
}

// Started by hand for Kalvor (--link, no --close-grace): Kalvor closes the port between its
// cycles and after a Disconnect, for as long as it likes; the receiver stays.
TEST(Program, WithALinkItOutlivesTheReadersCloseByDefault) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kalvor-sim-grace-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  SimProcess sim({"--fast", "--link", (dir / "gps").string()});
  const std::string path = sim.first_line();
  const int reader = ::open(path.c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(read_from(reader, 6), "$GPZDA");
  ::close(reader);
  EXPECT_FALSE(sim.wait(6s)) << "ended after the reader closed (the old grace was 5 s)";
  kill(sim.pid(), SIGTERM);
  EXPECT_TRUE(exited_cleanly(sim.wait(10s)));
  std::filesystem::remove_all(dir);
}

TEST(Program, EndsWhenTheReaderClosesButNotBeforeOneCame) {
  SimProcess sim({"--fast", "--close-grace", "0"});
  const std::string path = sim.first_line();
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  EXPECT_FALSE(sim.wait(1s)) << "no reader yet: keeps running";
  const int reader = ::open(path.c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(read_from(reader, 6), "$GPZDA");
  ::close(reader);
  EXPECT_TRUE(exited_cleanly(sim.wait(10s)));
}

// --strict-baud: the reader gets sentences at the line's rate only.
TEST(Program, StrictBaudGarblesTheLineForAReaderAtAnotherRate) {
  SimProcess sim({"--fast", "--strict-baud", "--baud", "9600"});
  const std::string path = sim.first_line();
  const int reader = ::open(path.c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_GE(reader, 0);
  const auto at_rate = [reader](speed_t speed) {
    termios line{};
    tcgetattr(reader, &line);
    cfmakeraw(&line);
    cfsetspeed(&line, speed);
    tcsetattr(reader, TCSANOW, &line);
    tcflush(reader, TCIFLUSH);  // what the terminal holds came at the rate before
    // The rest of a burst garbled for the rate before comes first (a burst read at 38400 from a
    // 9600 line is four times its size): enough for that and a few bursts after it.
    return read_from(reader, 4000);
  };
  SentenceSpotter wrong;
  EXPECT_FALSE(wrong.take(at_rate(B4800)));
  EXPECT_FALSE(wrong.take(at_rate(B38400)));
  SentenceSpotter right;
  const std::string sentences = at_rate(B9600);
  EXPECT_TRUE(right.take(sentences)) << sentences.size() << " bytes: " << sentences.substr(0, 200);
  EXPECT_NE(sentences.find("$GPZDA,"), std::string::npos);
  ::close(reader);
}

TEST(Program, OptionsReachTheSentences) {
  const sys_seconds start = sys_days(2025y / 6 / 1) + 12h;
  const struct {
    std::vector<std::string> args;
    void (*set)(LiveOptions&);
  } cases[] = {
      {{}, [](LiveOptions&) {}},  // zone 00,00
      {{"--zone", "-09,00"}, [](LiveOptions& o) { o.zone = "-09,00"; }},
      {{"--zone="}, [](LiveOptions& o) { o.zone = ""; }},
      {{"--time-source", "rmc"}, [](LiveOptions& o) { o.time_source = TimeSource::Rmc; }},
      {{"--time-source=rmc", "--time-last"},
       [](LiveOptions& o) {
         o.time_source = TimeSource::Rmc;
         o.time_last = true;
       }},
      {{"--time-source", "zda", "--zda-last"}, [](LiveOptions& o) { o.time_last = true; }},
      {{"--baud", "4800", "--lateness", "250"}, [](LiveOptions&) {}},  // the sentences stay
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--fast", "--seconds", "1", "--start", "2025-06-01 12:00:00"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string what = c.args.empty() ? "defaults" : c.args[0];
    LiveOptions options;
    c.set(options);
    const std::string expected = LiveReceiver(options).burst(start);
    SimProcess sim(args);
    const std::string path = sim.first_line();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << what << ": " << path;
    const int reader = ::open(path.c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(reader, 0) << what;
    EXPECT_EQ(read_from(reader, expected.size()), expected) << what;
    EXPECT_TRUE(exited_cleanly(sim.wait(10s))) << what;
    ::close(reader);
  }
}

TEST(Program, RejectsAWrongCommandLine) {
  const std::vector<std::vector<std::string>> wrong = {
      {"--zone", "9"},
      {"--talker", "GL"},
      {"--checksum", "maybe"},
      {"--noise", "2"},
      {"--start", "2025-02-30 00:00:00"},
      {"--replay", "x.nmea", "--zone", "01,00"},
      {"--loop"},
      {"--bogus"},
      {"stray"},
      {"--baud", "1200"},
      {"--baud", "38400x"},
      {"--lateness", "-1"},
      {"--lateness", "60001"},
      {"--time-source", "gll"},
      {"--time-source", "rmc", "--zone", "00,00"},
      {"--zone=", "--time-source", "rmc"},
      {"--replay", "x.nmea", "--time-source", "rmc"},
      {"--rate", "3"},
      {"--rate", "20"},
      {"--replay", "x.nmea", "--rate", "10"},
  };
  for (const auto& args : wrong) {
    SimProcess sim(args);
    const std::optional<int> status = sim.wait(10s);
    ASSERT_TRUE(status && WIFEXITED(*status)) << args[0];
    EXPECT_EQ(WEXITSTATUS(*status), 2) << args[0];
  }
  SimProcess help({"--help"});
  EXPECT_EQ(help.first_line().rfind("Usage: kalvor-sim", 0), 0u);
  EXPECT_TRUE(exited_cleanly(help.wait(10s)));
}

}  // namespace
}  // namespace kalvor::sim
