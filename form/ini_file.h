#pragma once
// An INI text held as it was read, so that setting a value changes only that
// key's line and the text written back is otherwise byte for byte the text read.
// Reading: "[name]" opens a section; "key=value" holds a key; section and key
// names match without regard to ASCII case; blanks (space, tab, CR, VT, FF)
// around names and values are dropped, then one pair of matching surrounding
// quotes (" or '), and the value is cut to its first 2047 characters. Every
// other line (comments ";...", blank lines, lines without "=", keys before the
// first section, binary bytes) is kept and ignored. When a section or a key
// occurs more than once, the first occurrence wins, for reading and writing.
// Writing stores the value as given (blanks and quotes included; reading
// drops them again), only cut at a line break or NUL so it stays on its line.
// Every lookup or change scans the text afresh: linear time, nothing stored
// per line.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvor {

// The longest value a read returns, in characters (bytes); longer ones are cut.
inline constexpr std::size_t kMaxIniValueLength = 2047;

class IniFile {
 public:
  // Holds `text` (lines end after each "\n"; a "\r" right before it belongs to the line end).
  // Lines added later end as the text's first line does; in a text without a line end, as
  // this OS's text files do (platform/file_replace.h, native_line_end).
  explicit IniFile(std::string text = {});

  // The whole text: the lines as read, changed where a value was set.
  const std::string& text() const;

  // The value of `key` in `section`, or nullopt when the section or the key is missing.
  std::optional<std::string> value(std::string_view section, std::string_view key) const;

  // Every key of `section` (its first occurrence) with its value, in file order; keys as written.
  std::vector<std::pair<std::string, std::string>> section_values(std::string_view section) const;

  // Sets `key` in `section` to `value`: replaces the key's line in place (keeping the key's
  // spelling and the line's own line end); a missing key goes after the section's last key
  // line (before any blank or comment lines that close the section), or right after the
  // section line when it has no keys; a missing section goes at the end of the text.
  void set_value(std::string_view section, std::string_view key, std::string_view value);

 private:
  struct Section {
    std::size_t body_begin;  // offset of the line after the section line
    std::size_t end;         // offset of the next section line, or the text's end
  };

  std::optional<Section> find_section(std::string_view section) const;
  void insert_line(std::size_t offset, std::string_view line);

  std::string text_;          // the whole text; lines are found by scanning it
  std::string new_line_end_;  // line end of lines this object adds
};

}  // namespace kalvor
