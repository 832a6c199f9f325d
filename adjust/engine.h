#pragma once
// One adjustment cycle's decoding, without Qt and without any I/O of its own.
//
// Fed the bytes that arrive from the receiver, it assembles sentence texts
// ("$" starts a text, LF hands it over unchanged, CR and NUL are dropped,
// a text may not grow past 4096 bytes), passes each through the checksum
// gate, and hands it to the ZDA step and then the GGA step. The ZDA step
// takes a local date-time into FGpsTime; the next GGA sets the clock through
// the host with the offset added, and the cycle is done. A step whose text
// does not convert ends the cycle as failed; the caller then runs the failure
// path (close the port, restart the timer). The working state (sentence text,
// the two flags, the 100-slot field table) lives in one object per cycle.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/datetime.h"

namespace kalvor {

// What a cycle acts on; implemented by the window (and by recorders in tests).
class CycleHost {
 public:
  virtual ~CycleHost() = default;
  virtual void set_status_line(const std::string& text) = 0;      // the status line := text
  virtual void set_time_display(const std::string& text) = 0;     // lblDateTime's caption := text
  virtual std::string offset_text() const = 0;                    // edtOffset's text as it is now
  virtual ClockResult SetLocalTime(const SYSTEMTIME& local) = 0;  // set the local clock
};

// Where a cycle stands after a byte.
enum class Progress {
  Reading,  // waiting for more bytes
  Done,     // the clock was set (or its setting was attempted); read nothing more
  Failed,   // a field, the calendar text or the offset did not convert; read nothing more
};

inline constexpr std::size_t kMaxSentenceText = 4096;  // bytes, "$" included
inline constexpr int kFieldSlots = 100;                // field table slots, numbered 1..100

// The checksum gate. A text without "*" passes unchanged. A text with "*" passes only when it
// starts with "$", its first "*" is followed by exactly two hex digits (either case) that end
// the text, and they equal the XOR of the bytes between "$" and "*"; it passes without "*hh".
// Every other text is line noise: nullopt.
std::optional<std::string_view> pass_checksum_gate(std::string_view text);

class AdjustmentCycle {
 public:
  // FGpsTime and FClockTime belong to the window and outlive the cycle.
  AdjustmentCycle(CycleHost& host, TDateTime& FGpsTime, SYSTEMTIME& FClockTime);

  // Takes one received byte. Once Done or Failed, further bytes are ignored.
  Progress feed(unsigned char byte);
  // Takes bytes in order and stops at the byte that ends the cycle.
  Progress feed(std::string_view bytes);

  Progress progress() const { return progress_; }
  bool zda_taken() const { return zda_taken_; }
  const std::string& sentence_text() const { return sentence_; }
  const std::string& field(int slot) const;  // slot 1..kFieldSlots; throws std::out_of_range otherwise

 private:
  // The eight numbers a ZDA sentence gives, as converted (zone minutes before the sign rule).
  struct ZdaNumbers {
    std::int32_t hour, minute, second, day, month, year, zone_hours, zone_minutes;
  };

  void take_control_byte(unsigned char byte);   // LF, CR, NUL or "$"
  void append_ordinary(std::string_view run);   // bytes without control bytes, under the bound
  void drop_sentence();                         // the text outgrew its bound
  void finish_sentence();                       // LF: gate, then the ZDA and GGA steps, under the guard
  void hand_to_steps(std::string_view text);    // each step whose sentence identifier the text holds

  void zda_step(std::string_view text);
  void split_into_fields(std::string_view text);
  ZdaNumbers convert_zda_fields() const;

  void gga_step(std::string_view text);
  std::int32_t offset_ms();                     // edtOffset's text in ms; reports a text that is no number
  void set_clock();

  CycleHost& host_;
  TDateTime& gps_time_;
  SYSTEMTIME& clock_time_;
  Progress progress_ = Progress::Reading;
  bool zda_taken_ = false;
  bool dropping_ = false;  // the text outgrew its bound: bytes are dropped until the next "$"
  std::string sentence_;
  std::array<std::string, kFieldSlots> fields_{};  // fields_[0] is slot 1
};

}  // namespace kalvor
