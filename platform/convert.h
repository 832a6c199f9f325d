#pragma once
// Number conversions and the text search shared by the decoder, the window
// and the settings file. Texts are 8-bit byte strings. A conversion that does
// not accept its text throws ConvertError; its message is for developers and
// never reaches the user.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "extended.h"
#include "locale_settings.h"

namespace kalvor {

// The one exception type of the conversions and the calendar text reader.
class ConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Text to 32-bit signed integer: leading blanks (32 only), then decimal with an optional
// sign (-2147483648..2147483647) or hex after "$", "x", "X", "0x", "0X" (at most eight
// significant digits, read as a 32-bit pattern: "$FFFFFFFF" is -1); nothing after the
// last digit. Throws ConvertError on every other text, the empty one included.
std::int32_t IntegerFromText(std::string_view text);

// Decimal digits without leading zeros, "-" before a negative number.
std::string IntegerToText(std::int64_t value);

// Text to extended precision: blanks before and after; optional sign, digits, the locale's
// decimal separator and more digits, optional exponent "E"/"e" with optional sign.
// Digits are needed before the separator and after it. The value is the text's exact number
// rounded once to Extended (nearest, ties to even), the same on every target. Throws
// ConvertError on every other text and on overflow beyond the extended range; an underflow
// gives the nearest value (0 or subnormal).
Extended RealFromText(std::string_view text, const LocaleSettings& locale = current_locale());

// 15 significant digits (a 16th digit of the exact expansion of 5 or more rounds up),
// trailing zeros dropped; fixed for
// 0.0001 <= |rounded| < 1E15, otherwise d.dddE[-]x; 0 gives "0" (also -0); NaN and the
// infinities, which RealFromText never gives, are written "NAN", "INF" and "-INF".
std::string RealToText(Extended value, const LocaleSettings& locale = current_locale());

// Position (from 1) of the first occurrence of `sought` in `text` that begins at or after
// `start` (from 1), or 0 when there is none, `sought` is empty or `start` is below 1.
// Bytes compared exactly.
std::int32_t PosFrom(std::string_view text, std::string_view sought, std::int32_t start);

}  // namespace kalvor
