#pragma once
// The --log trace: one line per event, prefixed with the local time to the millisecond, e.g.
//   2026-12-15 10:00:00.123 status: COM3 closed.
// Events: every status-line text, every caption of the time display, every clock setting
// (or would-be setting) with the way it went, whether it is the second a pulse marks ("at the
// pulse"), how far the clock was off and its outcome, every reading the gate refused and why
// (and the spread of a median's readings), what became of the receiver's pulse and the
// reader's notes about it ("reading: pulse: ..."), why a port did
// not open or failed, and the line speed a search found ("port: COM3: 9600 bit/s"). Receiver
// bytes are written with control characters and bytes above 126
// escaped (\x1b), so a receiver cannot forge log lines or send terminal sequences.
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "form/form_logic.h"
#include "platform/time_sink.h"

namespace kalvor {

// `text` with every byte below 32, 127 and above written as \xhh. A backslash stands for
// itself (a Windows path reads as it is), except where what follows it would make it read as
// an escape: before another backslash, an "x" or an escaped byte it is written as \\. So the
// line reads back exactly: \\ is one backslash, \xhh the byte hh, any other \ itself.
std::string escaped_for_log(std::string_view text);

// "clock was 0.183 s behind" / "ahead" / "exactly right" for the clock's reading just before a
// setting to `set` (positive: the clock was behind).
std::string clock_offset_text(UtcTime clock_before, UtcTime set);

class EventLog final : public FormObserver {
 public:
  // Each setting's line starts with `verb` ("set", "would set"); `now` reads the computer's
  // clock.
  EventLog(
      std::ostream& out, std::string verb, std::function<UtcTime()> now = [] {
        return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
      });
  // Each setting's line starts with the way `sink` (the run's door, which must outlive the
  // log) took it: "set through the clock service", "set directly", "would set".
  EventLog(
      std::ostream& out, const TimeSink& sink, std::function<UtcTime()> now = [] {
        return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
      });
  // Writes "<local time> <kind>: <text>" and a line end, and flushes.
  void write(std::string_view kind, std::string_view text);

  void status_shown(const std::string& text) override;
  void display_shown(const std::string& text) override;
  void clock_set(const Reading& setting, const Result& result, UtcTime clock_before) override;
  void reading_noted(const std::string& text) override;
  void cycle_ended(CycleEnd how, const std::string& port, const std::string& reason) override;
  void line_speed_found(const std::string& port, int baud) override;  // "port: COM3: 9600 bit/s"

 private:
  std::ostream& out_;
  std::function<std::string()> verb_;
  std::function<UtcTime()> now_;
};

}  // namespace kalvor
