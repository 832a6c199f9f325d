#pragma once
// Extended precision with the same bits on every target: the x87 80-bit format (sign, 15-bit
// exponent with bias 16383, 64-bit significand with an explicit integer bit, subnormals down
// to 2^-16445, infinities, NaN). Every operation rounds its exact result once to a 64-bit
// significand, to nearest with ties to even, with the x87's exponent range: what x87 long
// double gives on x86-64. SoftExtended does it in software everywhere; Extended, the type
// the program computes with, is long double where long double is that format and
// SoftExtended elsewhere (arm64's 128-bit long double, a compiler's 64-bit long double) and
// wherever the build defines KALVOR_SOFT_EXTENDED (platform/CMakeLists.txt does on Windows,
// whose threads started by the system, CreateThread and the thread pool, run the x87 with
// 53-bit precision).
// Code written against Extended uses only what both provide: conversions from integers and
// doubles, static_cast<double> (nearest even), + - * / and comparisons with Extendeds and
// integers, and the free functions below (is_nan, is_finite, nearest_int64, to_soft).
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

namespace kalvor {

// True where long double is the x87 80-bit format (x86-64 with GCC, Clang or mingw-w64).
inline constexpr bool kLongDoubleIsX87 = std::numeric_limits<long double>::digits == 64 &&
                                         std::numeric_limits<long double>::max_exponent == 16384 &&
                                         std::numeric_limits<long double>::min_exponent == -16381;

// The x87 format in software. Results are the x87's bit for bit for every canonical operand
// (the encodings arithmetic produces); a NaN operand gives a NaN (quieted, the larger
// significand of two), an invalid operation (inf - inf, 0 * inf, 0 / 0, inf / inf) gives
// the x87's default NaN, a division of a nonzero number by zero gives an infinity.
class SoftExtended {
 public:
  // +0.
  constexpr SoftExtended() = default;
  // Integers and doubles convert exactly.
  SoftExtended(int value) : SoftExtended(static_cast<long long>(value)) {}
  SoftExtended(long value) : SoftExtended(static_cast<long long>(value)) {}
  SoftExtended(long long value);
  SoftExtended(unsigned value) : SoftExtended(static_cast<unsigned long long>(value)) {}
  SoftExtended(unsigned long value) : SoftExtended(static_cast<unsigned long long>(value)) {}
  SoftExtended(unsigned long long value);
  SoftExtended(double value);
  // Rounded once to nearest even: exact where long double is x87 (or binary128) extended.
  // The product never computes in long double; this is for the tests' literals and for
  // Extended where it is long double.
  SoftExtended(long double value);

  // The value with these x87 fields: sign_exponent holds the sign in bit 15 and the biased
  // exponent in bits 0..14; significand holds the explicit integer bit in bit 63.
  static constexpr SoftExtended from_bits(std::uint16_t sign_exponent, std::uint64_t significand) {
    SoftExtended value;
    value.sign_exponent_ = sign_exponent;
    value.significand_ = significand;
    return value;
  }
  constexpr std::uint16_t sign_exponent() const { return sign_exponent_; }  // sign bit 15
  constexpr std::uint64_t significand() const { return significand_; }      // integer bit 63

  // Nearest double, ties to even; double's subnormals; beyond its range an infinity.
  explicit operator double() const;
  // Exact where long double is x87 or binary128; elsewhere rounded once more.
  explicit operator long double() const;

  friend SoftExtended operator+(SoftExtended a, SoftExtended b);
  friend SoftExtended operator-(SoftExtended a, SoftExtended b);
  friend SoftExtended operator*(SoftExtended a, SoftExtended b);
  friend SoftExtended operator/(SoftExtended a, SoftExtended b);
  // Flips the sign only (of zeros and NaNs too), as the x87's FCHS.
  friend constexpr SoftExtended operator-(SoftExtended a) {
    return from_bits(static_cast<std::uint16_t>(a.sign_exponent_ ^ 0x8000u), a.significand_);
  }
  friend constexpr SoftExtended operator+(SoftExtended a) { return a; }
  SoftExtended& operator+=(SoftExtended b) { return *this = *this + b; }
  SoftExtended& operator-=(SoftExtended b) { return *this = *this - b; }
  SoftExtended& operator*=(SoftExtended b) { return *this = *this * b; }
  SoftExtended& operator/=(SoftExtended b) { return *this = *this / b; }

  // IEEE comparisons: -0 == +0, a NaN is unordered (equal to nothing, itself included).
  friend bool operator==(SoftExtended a, SoftExtended b);
  friend std::partial_ordering operator<=>(SoftExtended a, SoftExtended b);

 private:
  std::uint64_t significand_ = 0;
  std::uint16_t sign_exponent_ = 0;
};

// True where Extended is long double.
#ifdef KALVOR_SOFT_EXTENDED
inline constexpr bool kExtendedIsLongDouble = false;
#else
inline constexpr bool kExtendedIsLongDouble = kLongDoubleIsX87;
#endif

// The type the program computes with: the hardware's where it has the format.
using Extended = std::conditional_t<kExtendedIsLongDouble, long double, SoftExtended>;

// ---- What product code may ask of an Extended (overloads for both types) ----

bool is_nan(SoftExtended value);
inline bool is_nan(long double value) { return std::isnan(value); }
// Neither NaN nor an infinity.
bool is_finite(SoftExtended value);
inline bool is_finite(long double value) { return std::isfinite(value); }
// The nearest integer, ties to even; NaN gives 0, beyond the 64-bit range the nearest end.
std::int64_t nearest_int64(SoftExtended value);
inline std::int64_t nearest_int64(long double value) {
  // llrint rounds as the mode says, nearest even by default; only inside the range.
  constexpr long double kLimit = 9223372036854775808.0L;  // 2^63
  if (std::isnan(value)) return 0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return std::llrint(value);
}
// The same value in software form (exact from x87 long double).
inline SoftExtended to_soft(SoftExtended value) { return value; }
inline SoftExtended to_soft(long double value) { return SoftExtended(value); }

// ---- Exact decimal conversions (the number texts' digit work) ----

// digits (decimal digits only, any number of them, leading zeros allowed) x 10^exponent10,
// negated when `negative`, rounded once to the nearest SoftExtended (ties to even): beyond
// the range an infinity, below it 0 or a subnormal.
SoftExtended extended_from_decimal(bool negative, std::string_view digits, std::int64_t exponent10);

// The first significant decimal digits of a finite nonzero |value|'s exact expansion, cut
// (not rounded) after `count` digits.
struct DecimalPrefix {
  std::uint64_t digits = 0;  // exactly `count` digits: 10^(count-1) <= digits < 10^count
  int exponent10 = 0;        // the first digit stands for 10^exponent10
};
// count from 1 to 19.
DecimalPrefix leading_decimal_digits(SoftExtended value, int count);

}  // namespace kalvor

// Limits as for x87 long double.
template <>
class std::numeric_limits<kalvor::SoftExtended> {
 public:
  using T = kalvor::SoftExtended;
  static constexpr bool is_specialized = true;
  static constexpr bool is_signed = true;
  static constexpr bool is_integer = false;
  static constexpr bool is_exact = false;
  static constexpr bool has_infinity = true;
  static constexpr bool has_quiet_NaN = true;
  static constexpr bool has_signaling_NaN = true;
  static constexpr std::float_denorm_style has_denorm = std::denorm_present;
  static constexpr bool has_denorm_loss = false;
  static constexpr bool traps = false;
  static constexpr bool tinyness_before = false;
  static constexpr bool is_iec559 = true;
  static constexpr bool is_bounded = true;
  static constexpr bool is_modulo = false;
  static constexpr int digits = 64;
  static constexpr int digits10 = 18;
  static constexpr int max_digits10 = 21;
  static constexpr int radix = 2;
  static constexpr int min_exponent = -16381;
  static constexpr int min_exponent10 = -4931;
  static constexpr int max_exponent = 16384;
  static constexpr int max_exponent10 = 4932;
  static constexpr std::float_round_style round_style = std::round_to_nearest;
  static constexpr T min() noexcept { return T::from_bits(0x0001, 0x8000000000000000u); }
  static constexpr T max() noexcept { return T::from_bits(0x7FFE, 0xFFFFFFFFFFFFFFFFu); }
  static constexpr T lowest() noexcept { return T::from_bits(0xFFFE, 0xFFFFFFFFFFFFFFFFu); }
  static constexpr T epsilon() noexcept { return T::from_bits(0x3FC0, 0x8000000000000000u); }
  static constexpr T round_error() noexcept { return T::from_bits(0x3FFE, 0x8000000000000000u); }
  static constexpr T infinity() noexcept { return T::from_bits(0x7FFF, 0x8000000000000000u); }
  static constexpr T quiet_NaN() noexcept { return T::from_bits(0x7FFF, 0xC000000000000000u); }
  static constexpr T signaling_NaN() noexcept { return T::from_bits(0x7FFF, 0xA000000000000000u); }
  static constexpr T denorm_min() noexcept { return T::from_bits(0x0000, 0x0000000000000001u); }
};
