#pragma once
// Telling a receiver's line speed from its bytes, without any toolkit and without any I/O.
//
// A port read at the wrong speed delivers framing garbage: bytes that may hold a "$", letters
// and line feeds, but hardly ever a whole sentence whose checksum matches. So a speed counts
// as found once a well-formed sentence has come at it: "$", a talker of two letters and a
// type of three (A to Z), "," or "*" after them, printable ASCII only (32 to 126), "*" and two
// hex digits that equal the XOR of the bytes between "$" and "*", then the line end (LF, or
// CR LF). A sentence without a checksum never counts here, whatever it looks like; it is only
// noted, so that the trace can say at which rate such sentences came (a receiver that sends
// no checksums needs its rate set in the settings).
//
// The cycle controller tries the rates of kBaudRates in their order, kSpeedStep at each.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/serial_port.h"

namespace kalvor {

inline constexpr std::chrono::milliseconds kSpeedStep{1200};  // reading time at each rate
inline constexpr std::size_t kLongestSentence = 120;          // bytes, "$" to LF; NMEA allows 82

// Whether `text` (from "$" up to, not including, its line end) is a well-formed sentence.
bool is_well_formed_sentence(std::string_view text);
// Whether `text` is shaped as one but carries no checksum ("*" nowhere).
bool is_unchecked_sentence(std::string_view text);

// Watches a byte stream, chunk by chunk, for a well-formed sentence.
class SentenceSpotter {
 public:
  // Takes the next bytes in order; true once a well-formed sentence has ended in them or before.
  bool take(std::string_view bytes);
  bool found() const { return found_; }
  bool unchecked_found() const { return unchecked_found_; }  // an unchecked sentence ended
  bool shaped_found() const { return shaped_found_; }  // a sentence ended, whatever its checksum
  void reset();                                        // forgets everything taken

 private:
  std::string text_;         // "$" and what followed it, while it may still become a sentence
  bool collecting_ = false;  // text_ holds the start of a candidate
  bool found_ = false;
  bool unchecked_found_ = false;
  bool shaped_found_ = false;
};

}  // namespace kalvor
