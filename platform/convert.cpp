// Number conversions. The integer reader and the real-number grammar are our
// own because their accepted texts are exact; integer digits are left to
// std::from_chars / std::to_chars, and the real numbers' digit work to the exact
// decimal conversions of platform/extended.h. None of them depends on the process
// locale (Qt sets it from the environment, and a "," decimal point must never
// sneak in from there) or on the C library, so every target gives the same bits.
#include "platform/convert.h"

#include <algorithm>
#include <array>
#include <charconv>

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
  if (ec != std::errc{} || end != digits.data() + digits.size())
    fail("not a 32-bit hex number", whole);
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
  if (ec != std::errc{} || end != text.data() + text.size())
    fail("not a 32-bit decimal number", whole);
  return value;
}

// Length of the run of decimal digits at `pos`.
std::size_t digit_run(std::string_view text, std::size_t pos) {
  std::size_t n = 0;
  while (pos + n < text.size() && is_digit(text[pos + n])) ++n;
  return n;
}

// A real-number text taken apart: the number is digits x 10^exponent10, negated when negative.
struct DecimalText {
  bool negative = false;
  std::string digits;           // the digits before and after the separator, in order
  std::int64_t exponent10 = 0;  // the written exponent less the digits after the separator
};

// Far beyond any exponent that gives a finite nonzero value; larger written exponents
// stop growing here.
constexpr std::int64_t kExponentCap = 1'000'000'000;

// Checks [sign] digits [separator digits] [(E|e) [sign] digits] and takes the number apart.
DecimalText read_real_grammar(std::string_view text, char separator, std::string_view whole) {
  DecimalText number;
  std::size_t pos = 0;
  const auto take_sign = [&] {
    const bool negative = pos < text.size() && text[pos] == '-';
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    return negative;
  };
  const auto take_digits = [&] {
    const std::size_t n = digit_run(text, pos);
    if (n == 0) fail("not a real number", whole);
    const std::string_view digits = text.substr(pos, n);
    pos += n;
    return digits;
  };
  number.negative = take_sign();
  number.digits = take_digits();
  if (separator != '\0' && pos < text.size() && text[pos] == separator) {
    ++pos;
    const std::string_view fraction = take_digits();
    number.digits += fraction;
    number.exponent10 = -static_cast<std::int64_t>(fraction.size());
  }
  if (pos < text.size() && (text[pos] == 'E' || text[pos] == 'e')) {
    ++pos;
    const bool negative = take_sign();
    std::int64_t exponent = 0;
    for (const char digit : take_digits()) {
      exponent = std::min(kExponentCap, exponent * 10 + (digit - '0'));
    }
    number.exponent10 += negative ? -exponent : exponent;
  }
  if (pos != text.size()) fail("not a real number", whole);
  return number;
}

// Decimal digits of |value| rounded to 15 significant ones (the 16th digit of the exact
// expansion rounds half up), without trailing zeros, and the decimal exponent of the first
// digit.
struct RoundedDigits {
  std::string digits;  // "1".."999999999999999", no trailing zeros
  int exponent = 0;    // the first digit stands for 10^exponent
};

constexpr int kSignificantDigits = 15;

RoundedDigits round_to_significant(const SoftExtended& value) {
  constexpr std::uint64_t kCarried = 1'000'000'000'000'000;  // 10^15: one digit too many
  const DecimalPrefix prefix = leading_decimal_digits(value, kSignificantDigits + 1);
  std::uint64_t kept = prefix.digits / 10;
  int exponent = prefix.exponent10;
  if (prefix.digits % 10 >= 5) ++kept;
  if (kept == kCarried) {  // 999...9 carried into a new leading digit
    kept /= 10;
    ++exponent;
  }
  std::string digits = IntegerToText(static_cast<std::int64_t>(kept));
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
  const DecimalText number = read_real_grammar(body, locale.decimal_separator, text);
  const SoftExtended value =
      extended_from_decimal(number.negative, number.digits, number.exponent10);
  // Overflow gives an infinity; an underflow keeps the nearest value (subnormal or zero).
  if (!is_finite(value)) fail("beyond the extended range", text);
  return static_cast<Extended>(value);
}

std::string RealToText(Extended value, const LocaleSettings& locale) {
  if (is_nan(value)) return "NAN";
  if (!is_finite(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  const RoundedDigits rounded = round_to_significant(to_soft(value));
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
