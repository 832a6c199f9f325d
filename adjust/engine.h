#pragma once
// One adjustment cycle's decoding, without any toolkit and without any I/O of its own.
//
// Fed the bytes that arrive from the receiver, each chunk with the boot-clock moment it was
// read, it assembles sentence texts ("$" starts a text, LF hands it over unchanged, CR and
// NUL are dropped, a text may not grow past 4096 bytes), passes each through the checksum
// gate, and hands it to the step of its type (ZDA, RMC, GGA), read apart from its talker
// (GP or GN, no other); a table gives each type the fewest fields it is read with.
//
// The ZDA step takes the UTC instant the sentence names, to the millisecond (a fix: a reading
// of that instant as at the moment its line feed was read) and hands it to the host. The next
// GGA shows the host's time and, unless the fix is older than 2 s by then (a stalled receiver:
// the cycle waits for the next ZDA), hands the fix and the offset to the road below the
// window (ReadingRoad: the gate, then the door), to set the clock to the fix plus the offset,
// as at the GGA's line feed; the cycle is done, unless the road holds the setting back.
//
// Plausible years: 2011 up to the build year + 20. A ZDA outside them gives
// "Date/Time cannot get."; an RMC's two-digit year is read in the hundred years from the build
// year − 79 to the build year + 20, then held to the same rule. Every plausible time sentence
// (a ZDA, an RMC with a fix) is also shown to the road as it comes, taken or not, so that the
// gate can check each against the ones before it.
// A ZDA whose fields do not convert ends the cycle as failed; the caller then runs the
// failure path (close the port, restart the timer). The working state (sentence text, the
// taken fix, the 100-slot field table) lives in one object per cycle.
//
// Receivers that send no ZDA (many send RMC, GGA, GSA and GSV only): once a cycle has run
// 1.5 s without any ZDA sentence (at once where the rules say so: the port's last cycle took
// an RMC), an RMC with status A and a date and time that convert is taken instead, as UTC, and
// the next GGA sets the clock as for a ZDA. A cycle that has seen a ZDA never takes an RMC; an
// RMC without a fix (status V) is never taken.
//
// Under the sentence zone rule (the settings' ZONE=SENTENCE, for receivers set up to send a
// local zone) the ZDA's time is first moved by its zone fields into local time, and that local
// time is read as an instant by the machine's own zone rules.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/boot_clock.h"
#include "platform/convert.h"
#include "platform/line_edge.h"
#include "platform/reading.h"
#include "platform/result.h"
#include "platform/system_time.h"

namespace kalvor {

// How a ZDA's zone fields are used.
enum class ZoneRule {
  Utc,       // converted, then ignored: the time fields are UTC (what NMEA 0183 sends)
  Sentence,  // local time = UTC moved by the zone fields; the instant by the machine's zone
};

// The year this program was built (UTC), the base of the plausible years.
int build_year();

// Longer than a second: a receiver that reports once a second has sent each of its sentences
// within this time, whatever their order. So long a cycle waits for a ZDA before it takes an
// RMC, and so long at most a line waits to be handed over with the GGA after it (the
// controller's line rule).
inline constexpr std::chrono::milliseconds kOneReportAndMore{1500};

// A time sentence as the host sees it, taken or not.
struct TimeSentence {
  enum class Kind { Zda, Rmc };
  Kind kind = Kind::Zda;
  Reading fix;           // the instant it names (by the zone rule) as at its line feed
  UtcTime fields_utc{};  // its date and time fields read as UTC, what ZDA and RMC must agree on
};

// The rules of a cycle that the settings may change.
struct CycleRules {
  ZoneRule zone = ZoneRule::Utc;
  std::chrono::milliseconds stale_after{
      kMaxReadingAge};  // a fix older than this at the GGA is not used
  // No ZDA this long after the start: an RMC is taken.
  std::chrono::milliseconds rmc_after{kOneReportAndMore};
  int build_year = kalvor::build_year();  // plausible years: 2011 to build_year + 20
};

// What became of a setting the cycle handed to the road.
struct SettingAnswer {
  enum class Next {
    End,     // the setting was made, or the clock refused it: the cycle is done
    ReadOn,  // held back (the time is not confirmed yet): nothing set, the cycle reads on
    Repeat,  // held back (a large step to confirm): nothing set, the cycle ends and the next
             // one starts at once
  };
  SettingAnswer(Result made) : result(std::move(made)) {}  // NOLINT: a made setting, as End
  SettingAnswer(Next held) : result(Result::success()), next(held) {}  // NOLINT
  Result result;  // End: the outcome of the setting (a failure goes on the status line)
  Next next = Next::End;
  // False when the reading went to another time service rather than to the clock: a failure
  // is shown as its reason alone, without "Clock could not be set: ".
  bool clock_door = true;
};

// What a cycle shows and asks of the window side (and of recorders in tests).
class CycleHost {
 public:
  virtual ~CycleHost() = default;
  virtual void set_status_line(const std::string& text) = 0;  // the status line := text
  virtual void take_gps_time(const Reading& fix) = 0;         // FGpsTime := fix (a ZDA's time)
  virtual void show_gps_time() = 0;                           // the display := FGpsTime, local
  virtual std::string offset_text() const = 0;                // edtOffset's text as it is now
};

// Where a cycle's times go below the window: the reading path (adjust/reading_path.h: the
// gate, then the door), or a recorder in tests.
class ReadingRoad {
 public:
  virtual ~ReadingRoad() = default;
  // A cycle on `port` (its name, "COM3") begins; what follows comes from it.
  virtual void cycle_starts(const std::string& /*port*/) {}
  // Every plausible time sentence in order of arrival; `taken` when the cycle takes its time
  // from it (the fix it will hand to take(), unless another is taken before the GGA).
  virtual void time_sentence(const TimeSentence& sentence, bool taken) = 0;
  // At a GGA: the clock := fix.utc + offset (ms, positive sets it later) as at `gga`, the
  // moment the GGA's line feed was read; or the setting is held back (SettingAnswer::Next).
  virtual SettingAnswer take(const Reading& fix, std::chrono::milliseconds offset, Moment gga) = 0;
  // A pulse the cycle's reader saw (platform/line_edge.h), before the bytes that came after it.
  virtual void pulse_edge(const LineEdge& /*edge*/) {}
  // What of the pulses cannot be watched on this port (the reader's note); nothing by default.
  virtual void pulse_note(const std::string& /*note*/) {}
  // A time sentence the cycle would take names no time ("the ZDA names 23:59:60, a leap
  // second"), for the trace; nothing by default.
  virtual void time_unused(const std::string& /*why*/) {}
};

// Where a cycle stands after a chunk of bytes.
enum class Progress {
  Reading,  // waiting for more bytes
  Done,     // the clock was set (or its setting was attempted); read nothing more
  Failed,   // a field or the offset did not convert; read nothing more
  Repeat,   // the host held a setting back for another cycle at once; read nothing more
};

inline constexpr std::size_t kMaxSentenceText = 4096;  // bytes, "$" included
inline constexpr int kFieldSlots = 100;                // field table slots, numbered 1..100

// The sentences a cycle reads, whatever their talker.
enum class SentenceType { Zda, Rmc, Gga, Other };
// The type of a sentence text ("$GNZDA,…" is Zda): "$", a talker the cycle takes (GP, GN),
// then the type; Other for every other text (another talker, another sentence, no "$" first).
SentenceType sentence_type(std::string_view text);

// A time of day as a time field gives it ("hhmmss", maybe ".s…" after it).
struct TimeOfDay {
  std::int32_t hour, minute, second;
  std::int32_t millisecond;  // of a fraction after the seconds, else 0
};

// The checksum gate. A text without "*" passes unchanged. A text with "*" passes only when it
// starts with "$", its first "*" is followed by exactly two hex digits (either case) that end
// the text, and they equal the XOR of the bytes between "$" and "*"; it passes without "*hh".
// Every other text is line noise: nullopt.
std::optional<std::string_view> pass_checksum_gate(std::string_view text);

class AdjustmentCycle {
 public:
  // `started` is when the cycle began (the port opened), on the boot clock. Both `host` and
  // `road` must outlive the cycle.
  AdjustmentCycle(CycleHost& host, ReadingRoad& road, CycleRules rules = {}, Moment started = {});

  // Takes bytes in order, all read at `received`, and stops at the byte that ends the cycle.
  // Once Done or Failed, further bytes are ignored.
  Progress feed(std::string_view bytes, Moment received);
  // One byte read at `received`.
  Progress feed(unsigned char byte, Moment received);

  Progress progress() const { return progress_; }
  bool zda_taken() const { return taken_.has_value(); }  // a usable fix is held
  bool zda_seen() const { return zda_seen_; }            // a ZDA passed the checksum gate
  bool rmc_taken() const { return rmc_taken_; }          // a time was taken from an RMC
  // A time sentence without a fix came (a ZDA with an empty time field, an RMC with status V).
  bool saw_time_without_fix() const { return unfixed_seen_; }
  const std::optional<Reading>& taken() const { return taken_; }
  const std::string& sentence_text() const { return sentence_; }
  // Whether a time sentence (ZDA or RMC) or a GGA passed the checksum gate in this cycle.
  bool time_sentence_seen() const { return time_sentence_seen_; }
  bool gga_seen() const { return gga_seen_; }
  const std::string& field(
      int slot) const;  // slot 1..kFieldSlots; throws std::out_of_range otherwise

 private:
  // The numbers a ZDA sentence gives, as converted (zone minutes before the sign rule).
  struct ZdaNumbers {
    TimeOfDay time;
    std::int32_t day, month, year, zone_hours, zone_minutes;
  };
  // A sentence's fields, the identifier first.
  using Fields = std::span<const std::string_view>;

  void take_control_byte(unsigned char byte);  // LF, CR, NUL or "$"
  void append_ordinary(std::string_view run);  // bytes without control bytes, under the bound
  void drop_sentence();                        // the text outgrew its bound
  void finish_sentence();                      // LF: gate, then the handlers, under the guard
  void hand_to_steps(std::string_view text);   // to the step of its type, if any (the table)

  void zda_step(std::string_view text, Fields fields);
  void store_in_field_table(Fields fields);
  ZdaNumbers convert_zda_fields() const;
  UtcTime instant_of(const ZdaNumbers& n) const;  // by the zone rule; throws ConvertError
  static UtcTime utc_of(const ZdaNumbers& n);     // the numbers as UTC; throws ConvertError
  bool plausible(std::int32_t year) const;        // 2011 up to the build year + 20

  void rmc_step(std::string_view text, Fields fields);
  void gga_step(std::string_view text, Fields fields);
  std::int32_t offset_ms();     // edtOffset's text in ms; reports a text that is no number
  bool would_take_rmc() const;  // no ZDA in this cycle, and its RMC wait is over
  // For the trace: why a time sentence's numbers name no moment (a leap second, 31 April).
  static std::string unused_reason(const char* sentence, const ZdaNumbers& n,
                                   const ConvertError& error);
  void set_clock();

  CycleHost& host_;
  ReadingRoad& road_;
  CycleRules rules_;
  Moment started_;
  Moment now_{};           // when the bytes being fed were read
  bool zda_seen_ = false;  // a ZDA sentence passed the gate in this cycle: no RMC is taken
  bool time_sentence_seen_ = false;  // a ZDA or RMC passed the gate in this cycle
  bool gga_seen_ = false;            // a GGA passed the gate in this cycle
  bool rmc_taken_ = false;           // a time was taken from an RMC in this cycle
  bool unfixed_seen_ = false;        // a time sentence without a fix came in this cycle
  Progress progress_ = Progress::Reading;
  std::optional<Reading> taken_;  // the last time taken in this cycle and not gone stale
  bool dropping_ = false;  // the text outgrew its bound: bytes are dropped until the next "$"
  std::string sentence_;
  std::array<std::string, kFieldSlots> fields_{};  // fields_[0] is slot 1
};

}  // namespace kalvor
