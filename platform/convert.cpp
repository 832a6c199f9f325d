// Number conversions. The integer reader and the real-number grammar are our
// own because their accepted texts are exact; the digit work itself is left
// to std::from_chars / std::to_chars and the C library's strtold_l, all of
// which are independent of the process locale (Qt sets it from the
// environment, and a "," decimal point must never sneak in from there).
#include "platform/convert.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace kalvor {
namespace {

constexpr char kBlank = ' ';

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view skip_leading_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(kBlank);
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

std::string_view skip_trailing_blanks(std::string_view text) {
  const auto last = text.find_last_not_of(kBlank);
  return last == std::string_view::npos ? std::string_view{} : text.substr(0, last + 1);
}

[[noreturn]] void fail(std::string_view what, std::string_view text) {
  std::string message(what);
  message += ": \"";
  message += text;
  message += '"';
  throw ConvertError(message);
}

// Length of the hex prefix ("$", "x", "X", "0x", "0X") that opens `text`, or 0 when none does.
std::size_t hex_prefix_length(std::string_view text) {
  if (text.empty()) return 0;
  if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') return 1;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return 2;
  return 0;
}

// Hex digits only, up to eight significant ones, as a 32-bit pattern.
std::int32_t hex_from_text(std::string_view digits, std::string_view whole) {
  std::uint32_t pattern = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pattern, 16);
  if (ec != std::errc{} || end != digits.data() + digits.size()) fail("not a 32-bit hex number", whole);
  return static_cast<std::int32_t>(pattern);
}

// Optional "+" or "-" directly followed by decimal digits, within the 32-bit range.
std::int32_t decimal_from_text(std::string_view text, std::string_view whole) {
  const std::size_t sign = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (text.size() <= sign || !is_digit(text[sign])) fail("not a decimal number", whole);
  // from_chars takes a "-" itself but no "+".
  if (text[0] == '+') text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc{} || end != text.data() + text.size()) fail("not a 32-bit decimal number", whole);
  return value;
}

// Length of the run of decimal digits at `pos`.
std::size_t digit_run(std::string_view text, std::size_t pos) {
  std::size_t n = 0;
  while (pos + n < text.size() && is_digit(text[pos + n])) ++n;
  return n;
}

// Checks [sign] digits [separator digits] [(E|e) [sign] digits] and returns the same number
// written with "." as its decimal point, for strtold_l.
std::string real_grammar_to_c(std::string_view text, char separator, std::string_view whole) {
  std::string c_text;
  std::size_t pos = 0;
  const auto take_sign = [&] {
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) c_text += text[pos++];
  };
  const auto take_digits = [&] {
    const std::size_t n = digit_run(text, pos);
    if (n == 0) fail("not a real number", whole);
    c_text.append(text.substr(pos, n));
    pos += n;
  };
  take_sign();
  take_digits();
  if (separator != '\0' && pos < text.size() && text[pos] == separator) {
    ++pos;
    c_text += '.';
    take_digits();
  }
  if (pos < text.size() && (text[pos] == 'E' || text[pos] == 'e')) {
    ++pos;
    c_text += 'e';
    take_sign();
    take_digits();
  }
  if (pos != text.size()) fail("not a real number", whole);
  return c_text;
}

// The "C" locale as an object, so the C library reads "." whatever the process locale is.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  return locale;
}

// Decimal digits of |value| rounded to 15 significant ones (the 16th rounds half up), without
// trailing zeros, and the decimal exponent of the first digit.
struct RoundedDigits {
  std::string digits;  // "1".."999999999999999", no trailing zeros
  int exponent = 0;    // the first digit stands for 10^exponent
};

constexpr int kSignificantDigits = 15;
// Enough digits that the 16th is the exact expansion's own (the printed value is correctly rounded).
constexpr int kPrintedDigits = 40;

RoundedDigits round_to_significant(Extended magnitude) {
  std::array<char, 96> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                    std::chars_format::scientific, kPrintedDigits);
  const std::string_view printed(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  // printed is "d.ddd...de[+-]x"
  const std::size_t e_pos = printed.find('e');
  std::string all_digits;
  all_digits += printed[0];
  all_digits.append(printed.substr(2, e_pos - 2));
  int exponent = 0;
  const std::string_view exp_text = printed.substr(e_pos + 1);
  std::from_chars(exp_text.data() + (exp_text[0] == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                  exponent);

  std::string digits = all_digits.substr(0, kSignificantDigits);
  if (all_digits[kSignificantDigits] >= '5') {
    int i = kSignificantDigits - 1;
    while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
    if (i >= 0) {
      ++digits[static_cast<std::size_t>(i)];
    } else {  // 999...9 carried into a new leading digit
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++exponent;
    }
  }
  digits.erase(digits.find_last_not_of('0') + 1);
  return {digits, exponent};
}

// A separator of code 0 is written as nothing.
void append_separator(std::string& text, char separator) {
  if (separator != '\0') text += separator;
}

// Fixed notation of rounded digits, for -4 <= exponent <= 14.
std::string fixed_text(const RoundedDigits& r, char separator) {
  std::string text;
  if (r.exponent < 0) {
    text = "0";
    append_separator(text, separator);
    text.append(static_cast<std::size_t>(-r.exponent - 1), '0');
    text += r.digits;
    return text;
  }
  const auto whole_digits = static_cast<std::size_t>(r.exponent) + 1;
  if (r.digits.size() <= whole_digits) {
    text = r.digits;
    text.append(whole_digits - r.digits.size(), '0');
  } else {
    text = r.digits.substr(0, whole_digits);
    append_separator(text, separator);
    text += r.digits.substr(whole_digits);
  }
  return text;
}

// Scientific notation: first digit, separator and the rest if any, "E", exponent.
std::string scientific_text(const RoundedDigits& r, char separator) {
  std::string text(1, r.digits[0]);
  if (r.digits.size() > 1) {
    append_separator(text, separator);
    text += r.digits.substr(1);
  }
  text += 'E';
  text += IntegerToText(r.exponent);
  return text;
}

}  // namespace

std::int32_t IntegerFromText(std::string_view text) {
  const std::string_view rest = skip_leading_blanks(text);
  const std::size_t prefix = hex_prefix_length(rest);
  if (prefix > 0) return hex_from_text(rest.substr(prefix), text);
  return decimal_from_text(rest, text);
}

std::string IntegerToText(std::int64_t value) {
  std::array<char, 24> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

Extended RealFromText(std::string_view text, const LocaleSettings& locale) {
  const std::string_view body = skip_trailing_blanks(skip_leading_blanks(text));
  const std::string c_text = real_grammar_to_c(body, locale.decimal_separator, text);
  errno = 0;
  const Extended value = strtold_l(c_text.c_str(), nullptr, c_locale());
  // Overflow gives +-HUGE_VALL; an underflow keeps the nearest value (subnormal or zero).
  if (std::isinf(value)) fail("beyond the extended range", text);
  return value;
}

std::string RealToText(Extended value, const LocaleSettings& locale) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  const RoundedDigits rounded = round_to_significant(std::fabs(value));
  const bool fixed = rounded.exponent >= -4 && rounded.exponent < kSignificantDigits;
  std::string text = value < 0 ? "-" : "";
  text += fixed ? fixed_text(rounded, locale.decimal_separator)
                : scientific_text(rounded, locale.decimal_separator);
  return text;
}

std::int32_t PosFrom(std::string_view text, std::string_view sought, std::int32_t start) {
  if (sought.empty() || start < 1) return 0;
  const auto from = static_cast<std::size_t>(start) - 1;
  if (from >= text.size()) return 0;
  const std::size_t found = text.find(sought, from);
  return found == std::string_view::npos ? 0 : static_cast<std::int32_t>(found + 1);
}

}  // namespace kalvor
