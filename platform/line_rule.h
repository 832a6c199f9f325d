#pragma once
// How soon a line the serial reader (serial_reader.h) has read wakes its owner. The owner
// decides (the cycle controller: adjust/cycle_controller.h), the reader obeys; the rule spares
// the owner a wake for lines it only needs to have before a later one. Nothing here runs a
// thread: the rule is a plain function of the bytes.
#include <chrono>
#include <functional>
#include <string_view>

namespace kalvor {

// How soon a chunk with a line feed wakes the owner.
enum class LineWake {
  Now,       // at once
  Soon,      // within the rule's `soon` of its arrival, or at once with a Now line before that
  WithNext,  // with the next chunk that wakes the owner (the port's failure included)
};

struct LineRule {
  // What a chunk's lines call for; `bytes` holds the lines a read ended, each from its first
  // byte (one line at a time on POSIX). It runs on the reader's thread with the reader's lock
  // held, so it looks at nothing but the bytes. Empty: every line wakes the owner at once.
  std::function<LineWake(std::string_view bytes)> wake;
  std::chrono::milliseconds soon{0};  // the longest a Soon line is held
};

}  // namespace kalvor
