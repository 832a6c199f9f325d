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
  const std::string& field(int slot) const;  // slot 1..kFieldSlots

 private:
  // Implementation is the engine's own (see engine.cpp).
  CycleHost& host_;
  TDateTime& gps_time_;
  SYSTEMTIME& clock_time_;
  Progress progress_ = Progress::Reading;
  bool zda_taken_ = false;
  std::string sentence_;
  std::array<std::string, kFieldSlots> fields_{};
};

}  // namespace kalvor
