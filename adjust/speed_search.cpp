// A receiver's line speed told from its bytes; see speed_search.h.
#include "adjust/speed_search.h"

#include "adjust/engine.h"

namespace kalvor {
namespace {

bool is_upper_letter(char c) { return c >= 'A' && c <= 'Z'; }
bool is_printable(char c) { return c >= 32 && c <= 126; }

}  // namespace

bool is_well_formed_sentence(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  // "$" + 5 letters + "*hh" at the least.
  if (text.size() < 9 || text.size() > kLongestSentence || text.front() != '$') return false;
  for (std::size_t i = 1; i <= 5; ++i) {
    if (!is_upper_letter(text[i])) return false;
  }
  if (text[6] != ',' && text[6] != '*') return false;
  for (const char c : text) {
    if (!is_printable(c)) return false;
  }
  const std::size_t star = text.find('*');
  // The checksum gate of the engine: two hex digits that end the text and match.
  return star == text.size() - 3 && pass_checksum_gate(text).has_value();
}

bool SentenceSpotter::take(std::string_view bytes) {
  for (const char c : bytes) {
    if (found_) break;
    if (c == '$') {
      text_.assign(1, '$');
      collecting_ = true;
    } else if (!collecting_) {
      continue;
    } else if (c == '\n') {
      found_ = is_well_formed_sentence(text_);
      collecting_ = false;
    } else if (text_.size() >= kLongestSentence) {
      collecting_ = false;  // no sentence is this long
    } else {
      text_.push_back(c);
    }
  }
  return found_;
}

void SentenceSpotter::reset() {
  text_.clear();
  collecting_ = false;
  found_ = false;
}

}  // namespace kalvor
