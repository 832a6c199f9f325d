// Number readers and writers: nothing crashes, and whatever is read writes and reads back.
#include "convert_check.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "check_support.h"
#include "platform/convert.h"

namespace kalvor::fuzz {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "-" first at most, then decimal digits without a leading zero (or the lone "0").
bool is_integer_text(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty() || (text.front() == '0' && text.size() > 1)) return false;
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// ["-"] digits [separator digits] ["E" ["-"] digits]
bool is_real_text(std::string_view text, char separator) {
  std::size_t pos = 0;
  const auto digits = [&] {
    const std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    return pos > start;
  };
  if (pos < text.size() && text[pos] == '-') ++pos;
  if (!digits()) return false;
  if (pos < text.size() && text[pos] == separator) {
    ++pos;
    if (!digits()) return false;
  }
  if (pos < text.size() && text[pos] == 'E') {
    ++pos;
    if (pos < text.size() && text[pos] == '-') ++pos;
    if (!digits()) return false;
  }
  return pos == text.size();
}

void require_integer_round_trip(std::int32_t value) {
  const std::string text = IntegerToText(value);
  if (!is_integer_text(text)) fail("IntegerToText wrote " + printable(text));
  std::int32_t again = 0;
  try {
    again = IntegerFromText(text);
  } catch (const ConvertError&) {
    fail("IntegerFromText refuses what IntegerToText wrote: " + printable(text));
  }
  if (again != value) fail(printable(text) + " reads back as " + IntegerToText(again));
}

// A written number reads back as the same 15 significant digits.
void require_real_round_trip(Extended value, const LocaleSettings& locale) {
  const std::string text = RealToText(value, locale);
  if (!is_real_text(text, locale.decimal_separator)) fail("RealToText wrote " + printable(text));
  std::string again;
  try {
    again = RealToText(RealFromText(text, locale), locale);
  } catch (const ConvertError&) {
    fail("RealFromText refuses what RealToText wrote: " + printable(text));
  }
  if (again != text) fail(printable(text) + " reads back and writes as " + printable(again));
}

std::optional<std::int32_t> integer_from(std::string_view text) {
  try {
    return IntegerFromText(text);
  } catch (const ConvertError&) {
    return std::nullopt;
  }
}

std::optional<Extended> real_from(std::string_view text, const LocaleSettings& locale) {
  try {
    return RealFromText(text, locale);
  } catch (const ConvertError&) {
    return std::nullopt;
  }
}

LocaleSettings with_decimal_separator(char separator) {
  LocaleSettings locale;
  locale.decimal_separator = separator;
  return locale;
}

}  // namespace

void check_convert(std::string_view input) {
  if (const auto value = integer_from(input)) require_integer_round_trip(*value);

  for (const char separator : {'.', ','}) {
    const LocaleSettings locale = with_decimal_separator(separator);
    if (const auto value = real_from(input, locale)) {
      require(is_finite(*value), "RealFromText gave a value that is not finite");
      require_real_round_trip(*value, locale);
    }
  }

  if (input.size() >= sizeof(std::int32_t)) {
    std::int32_t pattern = 0;
    std::memcpy(&pattern, input.data(), sizeof pattern);
    require_integer_round_trip(pattern);
  }
  if (input.size() >= sizeof(double)) {
    double number = 0;
    std::memcpy(&number, input.data(), sizeof number);
    if (std::isfinite(number)) require_real_round_trip(number, with_decimal_separator('.'));
  }
}

}  // namespace kalvor::fuzz
