// The adjustment cycle driven by arbitrary bytes through a host that checks every call.
#include "cycle_check.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <cstdint>
#include <string>

#include "adjust/engine.h"
#include "adjust/status_texts.h"
#include "check_support.h"
#include "platform/convert.h"
#include "platform/system_time.h"
#include "platform/week_rollover.h"

namespace kalvor::fuzz {
namespace {

// Offset texts the control byte picks from: numbers, edge values and texts that fail.
constexpr std::array<std::string_view, 31> kOffsetTexts{"250",
                                                        "-250",
                                                        "1500",
                                                        "-1500",
                                                        "0",
                                                        "1000",
                                                        "",
                                                        "-",
                                                        "1-2",
                                                        "2147483647",
                                                        "-2147483648",
                                                        "2147483648",
                                                        " 7",
                                                        "7 ",
                                                        "$7FFFFFFF",
                                                        "0x80000000",
                                                        "+15",
                                                        "86400000",
                                                        "-86400000",
                                                        "999",
                                                        "-1",
                                                        "1",
                                                        "00000000000000000000000000012",
                                                        "x",
                                                        "abc",
                                                        "1e3",
                                                        "-999999999",
                                                        "999999999",
                                                        "3600000",
                                                        "-3600000",
                                                        "5"};
constexpr std::uint8_t kOffsetFollows = 31;

struct RunSettings {
  bool clock_refuses = false;
  int feeding = 0;  // 0 whole, 1 byte by byte, 2-3 chunks
  std::uint32_t chunk_seed = 0;
  std::string offset;
};

RunSettings settings_from(InputReader& in) {
  const std::uint8_t control = in.byte();
  RunSettings s;
  s.clock_refuses = (control & 1) != 0;
  s.feeding = (control >> 1) & 3;
  s.chunk_seed = 0x9E3779B9u ^ control;
  const std::uint8_t choice = control >> 3;
  if (choice == kOffsetFollows) {
    s.offset = std::string(in.text(in.byte()));
  } else {
    s.offset = std::string(kOffsetTexts[choice]);
  }
  return s;
}

// Chunk lengths 1..64 from a small xorshift generator.
class ChunkLengths {
 public:
  explicit ChunkLengths(std::uint32_t seed) : state_(seed | 1) {}
  std::size_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return 1 + state_ % 64;
  }

 private:
  std::uint32_t state_;
};

void require_sentence_text_shape(const std::string& text) {
  if (text.size() > kMaxSentenceText) {
    fail("sentence text longer than its bound: " + std::to_string(text.size()) + " bytes");
  }
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    fail("sentence text holds CR, LF or NUL: " + printable(text));
  }
  const std::size_t dollar = text.find('$');
  if (dollar != std::string::npos && (dollar != 0 || text.find('$', 1) != std::string::npos)) {
    fail("sentence text holds a \"$\" that is not its only first character: " + printable(text));
  }
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The window's side of the cycles: checks every call against the state the cycle is in.
class CheckingHost final : public CycleHost, public ReadingRoad {
 public:
  explicit CheckingHost(const RunSettings& settings) : settings_(settings) {}

  // A fresh cycle begins.
  void begin(const AdjustmentCycle& cycle) {
    cycle_ = &cycle;
    ended_ = false;
    clock_calls_ = 0;
    last_call_was_display_ = false;
  }
  void end() { ended_ = true; }
  int clock_calls() const { return clock_calls_; }

  void set_status_line(const std::string& text) override {
    called("set_status_line");
    last_call_was_display_ = false;
    const bool message = text == texts::kDateTimeCannotGet || text == texts::kOffsetNotNumber ||
                         text == texts::kOffsetTooLarge || starts_with(text, texts::kClockNotSet);
    if (message) return;
    const bool time_sentence = starts_with(text, "$GPZDA") || starts_with(text, "$GNZDA") ||
                               starts_with(text, "$GPRMC") || starts_with(text, "$GNRMC");
    if (!time_sentence)
      fail("status line shows neither a time sentence nor a message: " + printable(text));
    if (text.find('*') != std::string::npos) {
      fail("status line shows a text that kept its checksum: " + printable(text));
    }
    require_sentence_text_shape(text);
  }

  void take_gps_time(const Reading& fix) override {
    called("take_gps_time");
    last_call_was_display_ = false;
    require(cycle_->taken() && *cycle_->taken() == fix,
            "the host got another time than the cycle holds");
    const SYSTEMTIME t = utc_fields(fix.utc);
    require(t.wYear >= kFirstPlausibleYear && t.wYear <= build_year() + 20,
            "a time outside the plausible years was taken");
    require(utc_from_fields(t) == fix.utc, "a time beyond the calendar's range was taken");
    gps_time_ = fix;
  }

  void show_gps_time() override {
    called("show_gps_time");
    displayed_text_ = cycle_->sentence_text();
    last_call_was_display_ = true;
  }

  std::string offset_text() const override {
    require(!ended_, "offset read after the cycle ended");
    return settings_.offset;
  }

  void time_sentence(const TimeSentence& sentence, bool taken) override {
    called("time_sentence");
    last_call_was_display_ = false;
    const SYSTEMTIME t = utc_fields(sentence.fix.utc);
    require(t.wYear >= kFirstPlausibleYear && t.wYear <= build_year() + 20,
            "a time sentence outside the plausible years");
    // A date moved past the week rollover: by one or two whole cycles, to on or after the
    // build date and less than a cycle after it.
    const int weeks = sentence.weeks_behind;
    if (weeks != 0 && weeks != kWeekCycle.count() &&
        weeks != kMostWeekCycles * kWeekCycle.count()) {
      fail("a date moved by another number of weeks: " + std::to_string(weeks));
    }
    if (weeks != 0) {
      const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(sentence.fields_utc);
      require(day >= build_date() && day < build_date() + kWeekCycle,
              "a date moved past the week rollover lies before the build or a cycle after it");
      require(sentence.fields_utc == sentence.fix.utc, "a moved date whose fields differ");
    }
    require(!taken || !cycle_->zda_seen() || sentence.kind == TimeSentence::Kind::Zda,
            "an RMC taken after a ZDA");
  }

  SettingAnswer take(const Reading& fix, std::chrono::milliseconds offset, Moment gga) override {
    called("take");
    if (!last_call_was_display_ || displayed_text_ != cycle_->sentence_text()) {
      fail("clock set without a display call for the same text: " +
           printable(cycle_->sentence_text()));
    }
    last_call_was_display_ = false;
    require(cycle_->zda_taken(), "clock set before a ZDA time was taken");
    require(++clock_calls_ == 1, "clock set twice in one cycle");
    require(gps_time_.has_value(), "clock set before the host got a time");
    require(fix == *gps_time_, "the road got another time than the host");
    require(offset == std::chrono::milliseconds{IntegerFromText(settings_.offset)},
            "the road got another offset than the field's");
    require(gga >= fix.at && gga - fix.at <= std::chrono::seconds{2},
            "the setting's moment is not a GGA's within 2 s after the taken time");
    gps_time_ = Reading{fix.utc + offset, gga};
    if (!settings_.clock_refuses) return Result::success();
    return Result::failure("Operation not permitted");
  }

 private:
  void called(const char* what) const {
    if (ended_) fail(std::string(what) + " called after the cycle ended");
    require_sentence_text_shape(cycle_->sentence_text());
  }

  const RunSettings& settings_;
  const AdjustmentCycle* cycle_ = nullptr;
  bool ended_ = false;
  int clock_calls_ = 0;
  bool last_call_was_display_ = false;
  std::string displayed_text_;
  std::optional<Reading> gps_time_;  // FGpsTime: outlives every cycle
};

// The bytes a feed added to the sentence text must obey the text's rules as well. Checking
// only what is new keeps a long stream fed byte by byte linear: a text longer than what the
// feed could have made after a "$" must be the old text with bytes appended.
void require_text_after_feed(const std::string& text, std::size_t old_size, std::size_t fed) {
  if (text.size() <= fed + 1) {
    require_sentence_text_shape(text);
    return;
  }
  if (text.size() < old_size || text.size() > kMaxSentenceText) {
    fail("sentence text changed its length from " + std::to_string(old_size) + " to " +
         std::to_string(text.size()) + " without a \"$\"");
  }
  if (text.find_first_of(std::string_view("\r\n\0$", 4), old_size) != std::string::npos) {
    fail("bytes appended to the sentence text hold CR, LF, NUL or \"$\": " + printable(text));
  }
}

// After each feed: the result, the text, and how the clock calls fit the progress.
void require_consistent(const AdjustmentCycle& cycle, Progress result, const CheckingHost& host) {
  require(result == cycle.progress(), "feed's result differs from progress()");
  const int expected_calls = result == Progress::Done ? 1 : 0;
  if (host.clock_calls() != expected_calls) {
    fail("clock calls do not fit the progress: " + std::to_string(host.clock_calls()));
  }
}

// An ended cycle takes no more: no host call (the host throws on one), nothing changes.
void require_inert(AdjustmentCycle& cycle, std::string_view more, Moment at) {
  const Progress before = cycle.progress();
  const std::string text = cycle.sentence_text();
  require(cycle.feed(more, at) == before, "an ended cycle changed its progress");
  for (const char c : more) cycle.feed(static_cast<unsigned char>(c), at);
  require(cycle.progress() == before && cycle.sentence_text() == text,
          "an ended cycle took more bytes");
}

}  // namespace

void check_cycle(std::string_view input) {
  InputReader in(input);
  const RunSettings settings = settings_from(in);
  std::string_view stream = in.rest();

  CheckingHost host(settings);
  ChunkLengths chunks(settings.chunk_seed);
  Moment now{};  // one millisecond on per chunk: RMC counts after 1,500 chunks of a cycle

  while (!stream.empty()) {
    AdjustmentCycle cycle(host, host, CycleRules{}, now);
    host.begin(cycle);
    Progress result = Progress::Reading;
    while (!stream.empty() && result == Progress::Reading) {
      std::size_t length = stream.size();
      if (settings.feeding == 1) length = 1;
      if (settings.feeding >= 2) length = std::min(length, chunks.next());
      const std::string_view chunk = stream.substr(0, length);
      stream.remove_prefix(length);
      const std::size_t old_size = cycle.sentence_text().size();
      now += std::chrono::milliseconds{1};
      result = length == 1 ? cycle.feed(static_cast<unsigned char>(chunk[0]), now)
                           : cycle.feed(chunk, now);
      require_text_after_feed(cycle.sentence_text(), old_size, length);
      require_consistent(cycle, result, host);
    }
    if (result == Progress::Reading) break;
    host.end();
    require_inert(cycle, "\n$GPGGA\n$GPZDA,120000,01,01,2025,00,00\n$GPGGA\n", now);
  }
}

}  // namespace kalvor::fuzz
