// INI text: write the three settings, read them back, and find every other line unchanged.
#include "ini_check.h"

#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "form/ini_file.h"
#include "form/settings_file.h"
#include "form/text_encoding.h"
#include "check_support.h"
#include "platform/convert.h"
#include "platform/file_replace.h"

namespace kalvor::fuzz {
namespace {

constexpr std::string_view kSection = "KALVOR";
constexpr std::array<std::string_view, 3> kKeys{"COMMPORT", "FREQUENCY", "OFFSET"};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool same_name(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The lines of a text, each with its line end ("\n", or none for a last line without one).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    const std::size_t length = newline == std::string_view::npos ? text.size() : newline + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

// A line without its line end ("\n" or "\r\n"; a last line without "\n" keeps a final "\r").
std::string_view content_of(std::string_view line) {
  if (line.empty() || line.back() != '\n') return line;
  line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view ending_of(std::string_view line) { return line.substr(content_of(line).size()); }

enum class Kind { other, section, key };

struct Classified {
  Kind kind = Kind::other;
  std::string_view name;  // section or key name, blanks dropped
};

// What a reader makes of one line: "[name]", "key=value", or anything else.
Classified classify(std::string_view line) {
  const std::string_view rest = trimmed(content_of(line));
  if (rest.empty() || rest.front() == ';') return {};
  if (rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return {};
    return {Kind::section, trimmed(rest.substr(1, close - 1))};
  }
  const std::size_t equals = rest.find('=');
  if (equals == std::string_view::npos) return {};
  const std::string_view name = trimmed(rest.substr(0, equals));
  if (name.empty()) return {};
  return {Kind::key, name};
}

// Where the settings stand in a list of lines: the first KALVOR section line, and in that
// section the first line of each key (indices into the list).
struct SettingsLines {
  std::optional<std::size_t> section;
  std::array<std::optional<std::size_t>, 3> keys;
  std::array<std::string_view, 3> names;  // each key as spelled on its line
};

SettingsLines settings_lines(const std::vector<std::string_view>& lines) {
  SettingsLines found;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Classified c = classify(lines[i]);
    if (!found.section) {
      if (c.kind == Kind::section && same_name(c.name, kSection)) found.section = i;
      continue;
    }
    if (c.kind == Kind::section) break;
    if (c.kind != Kind::key) continue;
    for (std::size_t k = 0; k < kKeys.size(); ++k) {
      if (!found.keys[k] && same_name(c.name, kKeys[k])) {
        found.keys[k] = i;
        found.names[k] = c.name;
      }
    }
  }
  return found;
}

// The value as the writer stores it: up to its first CR, LF or NUL.
std::string_view stored(std::string_view value) {
  return value.substr(0, value.find_first_of(std::string_view("\r\n\0", 3)));
}

// A stored value as a read gives it back: blanks and one pair of matching quotes dropped, cut.
std::string read_back(std::string_view stored_value) {
  std::string_view v = trimmed(stored_value);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v.substr(0, kMaxIniValueLength));
}

// The line end the writer gives the lines it adds: that of the text's first line, or this
// OS's own when the text has no line end yet.
std::string_view new_line_end(std::string_view text) {
  const std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return native_line_end();
  return newline > 0 && text[newline - 1] == '\r' ? "\r\n" : "\n";
}

struct Written {
  std::int32_t index = 0;
  std::string_view frequency;
  std::string_view offset;
  std::array<std::string, 3> values() const {
    return {IntegerToText(index), std::string(frequency), std::string(offset)};
  }
};

void require_key_lines(const std::vector<std::string_view>& before, const SettingsLines& old,
                       const std::vector<std::string_view>& after, const SettingsLines& now,
                       const Written& written, std::string_view line_end) {
  require(now.section.has_value(), "no KALVOR section after the write");
  if (!old.section) {
    require(ending_of(after[*now.section]) == line_end, "the added section line ends wrongly");
  }
  const std::array<std::string, 3> values = written.values();
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    if (!now.keys[k]) fail(std::string(kKeys[k]) + " missing after the write");
    const std::string_view line = after[*now.keys[k]];
    const std::string_view name = old.keys[k] ? old.names[k] : kKeys[k];
    const std::string expected = std::string(name) + "=" + std::string(stored(values[k]));
    if (content_of(line) != expected) {
      fail("key line " + printable(content_of(line)) + " is not " + printable(expected));
    }
    const std::string_view ending = ending_of(line);
    if (!old.keys[k]) {
      if (ending != line_end) fail(std::string(kKeys[k]) + ": an added line ends wrongly");
    } else {
      // A last line without a line end gets one when a line is added after it; a "\r" it
      // ended in then belongs to that line end.
      const std::string_view old_line = before[*old.keys[k]];
      const std::string_view old_ending = ending_of(old_line);
      const bool gained_end =
          old_ending.empty() &&
          (ending == line_end || (old_line.ends_with('\r') && ending == "\r\n"));
      if (ending != old_ending && !gained_end) {
        fail(std::string(kKeys[k]) + ": the replaced line changed its line end");
      }
    }
  }
}

// The lines that are neither the three key lines nor an added section line.
std::vector<std::string_view> other_lines(const std::vector<std::string_view>& lines,
                                          const SettingsLines& where, bool drop_section) {
  std::vector<bool> drop(lines.size(), false);
  for (const auto& key : where.keys) {
    if (key) drop[*key] = true;
  }
  if (drop_section && where.section) drop[*where.section] = true;
  std::vector<std::string_view> kept;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!drop[i]) kept.push_back(lines[i]);
  }
  return kept;
}

void require_other_lines_kept(const std::vector<std::string_view>& before, const SettingsLines& old,
                              const std::vector<std::string_view>& after, const SettingsLines& now,
                              std::string_view line_end) {
  const std::vector<std::string_view> was = other_lines(before, old, false);
  const std::vector<std::string_view> is = other_lines(after, now, !old.section);
  if (was.size() != is.size()) {
    fail("the write changed the number of other lines: " + std::to_string(was.size()) + " -> " +
         std::to_string(is.size()));
  }
  for (std::size_t i = 0; i < was.size(); ++i) {
    const bool last_without_end = i + 1 == was.size() && ending_of(was[i]).empty();
    const bool kept = is[i] == was[i] ||
                      (last_without_end && is[i] == std::string(was[i]) + std::string(line_end));
    if (!kept) fail("line " + printable(was[i]) + " became " + printable(is[i]));
  }
}

void require_read_back(const IniFile& ini, const Written& written) {
  const std::array<std::string, 3> values = written.values();
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    const std::optional<std::string> read = ini.value(kSection, kKeys[k]);
    const std::string expected = read_back(stored(values[k]));
    if (read != expected) {
      fail(std::string(kKeys[k]) + " reads back as " + (read ? printable(*read) : "nothing") +
           ", not " + printable(expected));
    }
  }
}

std::optional<std::string> normal_number(const std::string& text) {
  try {
    return RealToText(RealFromText(text));
  } catch (const ConvertError&) {
    return std::nullopt;
  }
}

std::string text_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The same write through the settings file, and the program's read rules over the result.
// `file_before` is the file as stored; `before` and `after` its text before and after the write.
void check_through_file(const std::filesystem::path& folder, std::string_view file_before,
                        std::string_view before, const std::string& file_after,
                        const Written& written) {
  const std::filesystem::path file = folder / "kalvor.ini";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(file_before.data(), static_cast<std::streamsize>(file_before.size()));
    if (!out) fail("cannot prepare " + file.string());
  }
  try {
    write_settings(file, written.index, written.frequency, written.offset);
  } catch (const SettingsWriteError& error) {
    fail(error.what());
  }
  require(text_of(file) == file_after, "write_settings wrote another text than IniFile");

  const StoredChoices choices = read_settings(file);
  require(choices.item_index == written.index, "COMMPORT reads back as another index");
  // Each key on its own: an empty FREQUENCY leaves the interval as it is, not the offset.
  const std::string frequency = read_back(stored(written.frequency));
  const std::string offset = read_back(stored(written.offset));
  require(choices.frequency_text == normal_number(frequency), "FREQUENCY read by other rules");
  require(choices.offset_text == normal_number(offset), "OFFSET read by other rules");
  require(choices.ports == IniFile(std::string(before)).section_values("PORTS"),
          "the PORTS section reads differently after the write");
}

}  // namespace

void check_ini(std::string_view input, const std::filesystem::path& scratch_folder) {
  InputReader in(input);
  Written written;
  written.frequency = in.text(in.u16());
  written.offset = in.text(in.u16());
  written.index = in.i32();
  const std::string_view file_before = in.rest();
  // The file's text: a byte-order mark read past, UTF-16 as UTF-8; storing it again must give
  // the very bytes back.
  const DecodedText decoded = decode_text(file_before);
  require(encode_text(decoded) == file_before, "the file's text does not give its bytes back");
  const std::string_view before = decoded.text;

  IniFile ini{std::string(before)};
  const std::array<std::string, 3> values = written.values();
  for (std::size_t k = 0; k < kKeys.size(); ++k) ini.set_value(kSection, kKeys[k], values[k]);
  const std::string& after = ini.text();

  const std::vector<std::string_view> before_lines = lines_of(before);
  const std::vector<std::string_view> after_lines = lines_of(after);
  const SettingsLines old = settings_lines(before_lines);
  const SettingsLines now = settings_lines(after_lines);
  const std::string_view line_end = new_line_end(before);
  require_key_lines(before_lines, old, after_lines, now, written, line_end);
  require_other_lines_kept(before_lines, old, after_lines, now, line_end);
  require_read_back(IniFile(after), written);

  if (!scratch_folder.empty() && file_before.size() <= kMaxSettingsFileSize) {
    DecodedText stored_after = decoded;
    stored_after.text = after;
    check_through_file(scratch_folder, file_before, before, encode_text(stored_after), written);
  }
}

}  // namespace kalvor::fuzz
