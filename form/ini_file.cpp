// INI reading and in-place writing over one text, scanned line by line.
#include "form/ini_file.h"

#include <set>

#include "platform/file_replace.h"

namespace kalvor {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string lower_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = ascii_lower(c);
  return lower;
}

enum class Kind { other, section, key };

// One line of the text, read where it stands.
struct Line {
  std::size_t begin = 0;        // offset of its first character
  std::size_t content_end = 0;  // offset just past its content (before "\n" or "\r\n")
  std::size_t next = 0;         // offset of the next line (the text's size after the last)
  Kind kind = Kind::other;
  std::string_view name;       // section or key name, blanks dropped
  std::string_view raw_value;  // key lines: the value, blanks dropped, quotes kept
};

void classify(Line& line, std::string_view content) {
  std::string_view rest = trimmed(content);
  if (rest.empty() || rest.front() == ';') return;
  if (rest.front() == '[') {
    std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return;
    line.kind = Kind::section;
    line.name = trimmed(rest.substr(1, close - 1));
    return;
  }
  std::size_t equals = rest.find('=');
  if (equals == std::string_view::npos) return;
  std::string_view name = trimmed(rest.substr(0, equals));
  if (name.empty()) return;
  line.kind = Kind::key;
  line.name = name;
  line.raw_value = trimmed(rest.substr(equals + 1));
}

// The line that starts at `begin` (< text.size()).
Line line_at(std::string_view text, std::size_t begin) {
  Line line;
  line.begin = begin;
  std::size_t newline = text.find('\n', begin);
  if (newline == std::string_view::npos) {
    line.content_end = line.next = text.size();
  } else {
    line.next = newline + 1;
    line.content_end = (newline > begin && text[newline - 1] == '\r') ? newline - 1 : newline;
  }
  classify(line, text.substr(begin, line.content_end - begin));
  return line;
}

// The value as a read returns it: one pair of matching quotes dropped, cut to the longest length.
std::string read_value(std::string_view raw) {
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    raw = raw.substr(1, raw.size() - 2);
  }
  return std::string(raw.substr(0, kMaxIniValueLength));
}

// The part of a value that fits on one line: up to the first line break or NUL.
std::string_view one_line(std::string_view value) {
  return value.substr(0, value.find_first_of(std::string_view("\r\n\0", 3)));
}

}  // namespace

IniFile::IniFile(std::string text) : text_(std::move(text)) {
  const std::size_t newline = text_.find('\n');
  if (newline == std::string::npos) {
    new_line_end_ = native_line_end();
  } else {
    new_line_end_ = newline > 0 && text_[newline - 1] == '\r' ? "\r\n" : "\n";
  }
}

const std::string& IniFile::text() const { return text_; }

std::optional<IniFile::Section> IniFile::find_section(std::string_view section) const {
  std::size_t offset = 0;
  bool header_seen = false;
  while (offset < text_.size() && !header_seen) {
    Line line = line_at(text_, offset);
    offset = line.next;
    header_seen = line.kind == Kind::section && same_name(line.name, section);
  }
  if (!header_seen) return std::nullopt;
  Section found{offset, text_.size()};
  while (offset < text_.size()) {
    Line line = line_at(text_, offset);
    if (line.kind == Kind::section) {
      found.end = offset;
      break;
    }
    offset = line.next;
  }
  return found;
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
  std::optional<Section> found = find_section(section);
  if (!found) return std::nullopt;
  for (std::size_t offset = found->body_begin; offset < found->end;) {
    Line line = line_at(text_, offset);
    if (line.kind == Kind::key && same_name(line.name, key)) return read_value(line.raw_value);
    offset = line.next;
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> IniFile::section_values(
    std::string_view section) const {
  std::vector<std::pair<std::string, std::string>> values;
  std::optional<Section> found = find_section(section);
  if (!found) return values;
  std::set<std::string> seen;  // lower-case names of the keys taken so far
  for (std::size_t offset = found->body_begin; offset < found->end;) {
    Line line = line_at(text_, offset);
    if (line.kind == Kind::key && seen.insert(lower_name(line.name)).second) {
      values.emplace_back(std::string(line.name), read_value(line.raw_value));
    }
    offset = line.next;
  }
  return values;
}

void IniFile::set_value(std::string_view section, std::string_view key, std::string_view value) {
  std::string_view stored = one_line(value);
  std::optional<Section> found = find_section(section);
  if (!found) {
    insert_line(text_.size(), "[" + std::string(section) + "]");
    insert_line(text_.size(), std::string(key) + "=" + std::string(stored));
    return;
  }
  std::size_t after_last_key = found->body_begin;
  for (std::size_t offset = found->body_begin; offset < found->end;) {
    Line line = line_at(text_, offset);
    if (line.kind == Kind::key && same_name(line.name, key)) {
      std::string replacement = std::string(line.name) + "=" + std::string(stored);
      text_.replace(line.begin, line.content_end - line.begin, replacement);
      return;
    }
    if (line.kind == Kind::key) after_last_key = line.next;
    offset = line.next;
  }
  insert_line(after_last_key, std::string(key) + "=" + std::string(stored));
}

// Inserts `line` and a line end at `offset`, the start of a line or the text's end; a last
// line without a line end gets one first.
void IniFile::insert_line(std::size_t offset, std::string_view line) {
  std::string inserted;
  if (offset > 0 && text_[offset - 1] != '\n') inserted += new_line_end_;
  inserted += line;
  inserted += new_line_end_;
  text_.insert(offset, inserted);
}

}  // namespace kalvor
