// The --log trace; see event_log.h.
#include "form/event_log.h"

#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "adjust/status_texts.h"
#include "platform/local_zone.h"

namespace kalvor {

namespace {

bool escaped(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte >= 127;
}

}  // namespace

std::string escaped_for_log(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      const bool before_escape =
          i + 1 < text.size() &&
          (text[i + 1] == '\\' || text[i + 1] == 'x' || escaped(text[i + 1]));
      out += before_escape ? "\\\\" : "\\";
    } else if (escaped(c)) {
      out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    } else {
      out += c;
    }
  }
  return out;
}

std::string clock_offset_text(UtcTime clock_before, UtcTime set) {
  const long long ms = (set - clock_before).count();
  if (ms == 0) return "clock was exactly right";
  char text[64];
  std::snprintf(text, sizeof text, "clock was %lld.%03lld s %s", std::llabs(ms) / 1000,
                std::llabs(ms) % 1000, ms > 0 ? "behind" : "ahead");
  return text;
}

EventLog::EventLog(std::ostream& out, std::string verb, std::function<UtcTime()> now)
    : out_(out), verb_([verb = std::move(verb)] { return verb; }), now_(std::move(now)) {}

EventLog::EventLog(std::ostream& out, const TimeSink& sink, std::function<UtcTime()> now)
    : out_(out), verb_([&sink] { return sink.way(); }), now_(std::move(now)) {}

void EventLog::write(std::string_view kind, std::string_view text) {
  out_ << format_system_time(local_fields_at(now_())) << ' ' << kind << ": " << text << std::endl;
}

void EventLog::status_shown(const std::string& text) { write("status", escaped_for_log(text)); }

void EventLog::display_shown(const std::string& text) { write("display", escaped_for_log(text)); }

void EventLog::clock_set(const Reading& setting, const Result& result, UtcTime clock_before) {
  std::string line = verb_() + ' ' + format_system_time(local_fields_at(setting.utc)) + " (UTC " +
                     format_utc(setting.utc) + ")" +
                     (setting.kind == Evidence::Pulse ? " at the pulse; " : "; ") +
                     clock_offset_text(clock_before, setting.utc);
  // No answer (Failure::Busy) is no failure: the clock may have been set.
  if (!result.ok) {
    line += (result.why == Failure::Busy ? "; outcome not known: " : "; failed: ") +
            escaped_for_log(result.reason);
  }
  write("clock", line);
}

void EventLog::reading_noted(const std::string& text) { write("reading", text); }

void EventLog::cycle_ended(CycleEnd how, const std::string& port, const std::string& reason) {
  if (reason.empty()) return;
  if (how == CycleEnd::OpenFailed)
    write("port", port + " could not open: " + escaped_for_log(reason));
  if (how == CycleEnd::ReadError) write("port", port + " read error: " + escaped_for_log(reason));
  if (how == CycleEnd::NoNmea) write("port", port + ": " + reason);
}

void EventLog::line_speed_found(const std::string& port, int baud) {
  write("port", port + ": " + std::to_string(baud) + texts::kBitPerSecond);
}

}  // namespace kalvor
