// A receiver's line speed told from its bytes; see speed_search.h.
#include "adjust/speed_search.h"

#include "adjust/engine.h"

namespace kalvor {
namespace {

bool is_upper_letter(char c) { return c >= 'A' && c <= 'Z'; }
bool is_printable(char c) { return c >= 32 && c <= 126; }

// "$", five letters, "," or "*", then printable ASCII only; without a line end.
bool is_shaped_as_sentence(std::string_view text) {
  if (text.size() < 7 || text.size() > kLongestSentence || text.front() != '$') return false;
  for (std::size_t i = 1; i <= 5; ++i) {
    if (!is_upper_letter(text[i])) return false;
  }
  if (text[6] != ',' && text[6] != '*') return false;
  for (const char c : text) {
    if (!is_printable(c)) return false;
  }
  return true;
}

std::string_view without_cr(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_unchecked_sentence(std::string_view text) {
  text = without_cr(text);
  return is_shaped_as_sentence(text) && text.find('*') == std::string_view::npos;
}

bool is_well_formed_sentence(std::string_view text) {
  text = without_cr(text);
  if (!is_shaped_as_sentence(text)) return false;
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
      unchecked_found_ = unchecked_found_ || is_unchecked_sentence(text_);
      shaped_found_ = shaped_found_ || is_shaped_as_sentence(without_cr(text_));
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
  unchecked_found_ = false;
  shaped_found_ = false;
}

}  // namespace kalvor
