// Extended precision in software. Every operation forms its exact result (a 128-bit
// significand with a sticky bit for what lies below it) and rounds it once, through
// round_to(); the decimal conversions do the same from exact big-integer quotients.
#include "platform/extended.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace kalvor {
namespace {

__extension__ typedef unsigned __int128 Uint128;

constexpr int kBias = 16383;
constexpr std::uint16_t kSignBit = 0x8000;
constexpr std::uint16_t kMaxBiased = 0x7FFF;
constexpr std::uint64_t kIntegerBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 62;
constexpr std::uint64_t kDefaultNanSignificand = kIntegerBit | kQuietBit;
// A finite value is significand x 2^(max(E, 1) - kLsbOffset) for the biased exponent E.
constexpr int kLsbOffset = kBias + 63;
constexpr int kExtendedMinLsb = 1 - kLsbOffset;  // 2^-16445, the last bit of a subnormal
constexpr int kDoubleMinLsb = -1074;             // the last bit of a subnormal double

int leading_zeros(Uint128 v) {  // v != 0
  const auto high = static_cast<std::uint64_t>(v >> 64);
  return high != 0 ? std::countl_zero(high) : 64 + std::countl_zero(static_cast<std::uint64_t>(v));
}

// significand x 2^lsb_exponent, the significand below 2^precision.
struct Rounded {
  std::uint64_t significand = 0;
  int lsb_exponent = 0;
};

// significand x 2^exponent (significand != 0), plus less than one unit of its last bit when
// `sticky`, rounded to nearest (ties to even) to `precision` bits (at most 64) whose last
// bit stands for at least 2^min_lsb. The result may carry up to 2^precision only as
// 2^(precision-1) with the next exponent, so it always fits.
Rounded round_to(Uint128 significand, int exponent, bool sticky, int precision, int min_lsb) {
  const int zeros = leading_zeros(significand);
  significand <<= zeros;
  exponent -= zeros;  // the top bit, bit 127, stands for 2^(exponent + 127)
  const int lsb = std::max(exponent + 128 - precision, min_lsb);
  const int dropped = lsb - exponent;  // at least 64
  if (dropped > 128) return {0, lsb};  // below half a unit of the last bit
  const Uint128 kept = dropped == 128 ? 0 : significand >> dropped;
  const bool half = ((significand >> (dropped - 1)) & 1) != 0;
  const Uint128 below_half_mask = (Uint128{1} << (dropped - 1)) - 1;
  const bool below_half = sticky || (significand & below_half_mask) != 0;
  auto result = static_cast<std::uint64_t>(kept);
  int result_lsb = lsb;
  if (half && (below_half || (result & 1) != 0)) {
    ++result;  // a 64-bit result may wrap to 0 here: 2^64 is 2^63 with the next exponent
    if (result == 0 || (precision < 64 && (result >> precision) != 0)) {
      result = precision < 64 ? result >> 1 : kIntegerBit;
      ++result_lsb;
    }
  }
  return {result, result_lsb};
}

enum class Kind { Zero, Finite, Infinite, Nan };

// A value taken apart: finite ones are significand x 2^exponent.
struct Parts {
  Kind kind = Kind::Zero;
  bool negative = false;
  std::uint64_t significand = 0;
  int exponent = 0;
};

Parts parts_of(SoftExtended value) {
  Parts p;
  const std::uint16_t biased = value.sign_exponent() & kMaxBiased;
  p.negative = (value.sign_exponent() & kSignBit) != 0;
  p.significand = value.significand();
  if (biased == kMaxBiased) {
    p.kind = p.significand == kIntegerBit ? Kind::Infinite : Kind::Nan;
  } else if (biased != 0 && (p.significand & kIntegerBit) == 0) {
    p.kind = Kind::Nan;  // an unnormal, which the x87 refuses as an operand
  } else if (p.significand == 0) {
    p.kind = Kind::Zero;
  } else {
    p.kind = Kind::Finite;
    p.exponent = std::max<int>(biased, 1) - kLsbOffset;
  }
  return p;
}

std::uint16_t sign_of(bool negative) { return negative ? kSignBit : 0; }

SoftExtended zero(bool negative) { return SoftExtended::from_bits(sign_of(negative), 0); }

SoftExtended infinity(bool negative) {
  return SoftExtended::from_bits(sign_of(negative) | kMaxBiased, kIntegerBit);
}

// The x87's answer to an invalid operation ("real indefinite").
SoftExtended default_nan() {
  return SoftExtended::from_bits(kSignBit | kMaxBiased, kDefaultNanSignificand);
}

// A NaN operand goes through quieted; of two, the one with the larger significand.
SoftExtended propagated_nan(SoftExtended a, SoftExtended b) {
  const bool a_nan = parts_of(a).kind == Kind::Nan;
  const bool b_nan = parts_of(b).kind == Kind::Nan;
  SoftExtended nan = a_nan ? a : b;
  if (a_nan && b_nan && (b.significand() & ~kQuietBit) > (a.significand() & ~kQuietBit)) nan = b;
  if ((nan.sign_exponent() & kMaxBiased) != kMaxBiased || (nan.significand() & kIntegerBit) == 0) {
    return default_nan();  // an unnormal or a pseudo-NaN
  }
  return SoftExtended::from_bits(nan.sign_exponent(), nan.significand() | kQuietBit);
}

// Packs a rounded extended result: 0, subnormal, normal or (beyond the range) an infinity.
SoftExtended pack(bool negative, Rounded r) {
  if (r.significand == 0) return zero(negative);
  const int biased = (r.significand & kIntegerBit) != 0 ? r.lsb_exponent + kLsbOffset : 0;
  if (biased >= kMaxBiased) return infinity(negative);
  return SoftExtended::from_bits(static_cast<std::uint16_t>(sign_of(negative) | biased),
                                 r.significand);
}

// significand x 2^exponent (+ sticky below), rounded to extended.
SoftExtended round_to_extended(bool negative, Uint128 significand, int exponent,
                               bool sticky = false) {
  if (significand == 0) return zero(negative);
  return pack(negative, round_to(significand, exponent, sticky, 64, kExtendedMinLsb));
}

// |b| shifted right by `count` bits, every bit shifted out ORed into the last one.
Uint128 shift_right_jamming(Uint128 v, int count) {
  if (count == 0) return v;
  if (count >= 128) return v != 0 ? 1 : 0;
  const bool lost = (v & ((Uint128{1} << count) - 1)) != 0;
  return (v >> count) | (lost ? 1 : 0);
}

SoftExtended add(SoftExtended a, SoftExtended b) {
  Parts x = parts_of(a);
  Parts y = parts_of(b);
  if (x.kind == Kind::Nan || y.kind == Kind::Nan) return propagated_nan(a, b);
  if (x.kind == Kind::Infinite || y.kind == Kind::Infinite) {
    if (x.kind == Kind::Infinite && y.kind == Kind::Infinite && x.negative != y.negative) {
      return default_nan();
    }
    return x.kind == Kind::Infinite ? a : b;
  }
  if (x.kind == Kind::Zero && y.kind == Kind::Zero) return zero(x.negative && y.negative);
  if (x.kind == Kind::Zero) return b;
  if (y.kind == Kind::Zero) return a;
  if (x.exponent < y.exponent) std::swap(x, y);
  // 63 guard bits below each significand; the smaller one's lost bits become a sticky bit.
  const Uint128 big = Uint128{x.significand} << 63;
  const Uint128 small = shift_right_jamming(Uint128{y.significand} << 63, x.exponent - y.exponent);
  const int exponent = x.exponent - 63;
  if (x.negative == y.negative) return round_to_extended(x.negative, big + small, exponent);
  if (big == small) return zero(false);  // an exact zero sum is +0 when rounding to nearest
  return big > small ? round_to_extended(x.negative, big - small, exponent)
                     : round_to_extended(y.negative, small - big, exponent);
}

SoftExtended multiply(SoftExtended a, SoftExtended b) {
  const Parts x = parts_of(a);
  const Parts y = parts_of(b);
  const bool negative = x.negative != y.negative;
  if (x.kind == Kind::Nan || y.kind == Kind::Nan) return propagated_nan(a, b);
  if (x.kind == Kind::Infinite || y.kind == Kind::Infinite) {
    return x.kind == Kind::Zero || y.kind == Kind::Zero ? default_nan() : infinity(negative);
  }
  if (x.kind == Kind::Zero || y.kind == Kind::Zero) return zero(negative);
  return round_to_extended(negative, Uint128{x.significand} * y.significand,
                           x.exponent + y.exponent);
}

SoftExtended divide(SoftExtended a, SoftExtended b) {
  Parts x = parts_of(a);
  Parts y = parts_of(b);
  const bool negative = x.negative != y.negative;
  if (x.kind == Kind::Nan || y.kind == Kind::Nan) return propagated_nan(a, b);
  if (x.kind == Kind::Infinite)
    return y.kind == Kind::Infinite ? default_nan() : infinity(negative);
  if (y.kind == Kind::Infinite) return zero(negative);
  if (y.kind == Kind::Zero) return x.kind == Kind::Zero ? default_nan() : infinity(negative);
  if (x.kind == Kind::Zero) return zero(negative);
  // Both significands with their top bit at bit 63; then floor(x * 2^127 / y) in two 64-bit
  // steps of long division, the remainder as sticky bit.
  const int x_zeros = std::countl_zero(x.significand);
  const int y_zeros = std::countl_zero(y.significand);
  x.significand <<= x_zeros;
  y.significand <<= y_zeros;
  const Uint128 numerator = Uint128{x.significand} << 63;
  const Uint128 high = numerator / y.significand;  // below 2^64
  const Uint128 rest = (numerator - high * y.significand) << 64;
  const Uint128 low = rest / y.significand;
  const bool sticky = rest != low * y.significand;
  const int exponent = (x.exponent - x_zeros) - (y.exponent - y_zeros) - 127;
  return round_to_extended(negative, (high << 64) | low, exponent, sticky);
}

SoftExtended from_magnitude(bool negative, unsigned long long magnitude) {
  return round_to_extended(negative, magnitude, 0);
}

}  // namespace

// ---- SoftExtended ----------------------------------------------------------------------

SoftExtended::SoftExtended(long long value)
    : SoftExtended(from_magnitude(value < 0, value < 0
                                                 ? 0ull - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value))) {}

SoftExtended::SoftExtended(unsigned long long value) : SoftExtended(from_magnitude(false, value)) {}

SoftExtended::SoftExtended(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0x7FF) {
    // An infinity, or a NaN whose payload moves to the top as the x87's FLD does.
    *this = fraction == 0
                ? infinity(negative)
                : from_bits(sign_of(negative) | kMaxBiased, kIntegerBit | (fraction << 11));
  } else if (biased == 0) {
    *this = round_to_extended(negative, fraction, kDoubleMinLsb);  // exact, also when 0
  } else {
    *this = round_to_extended(negative, fraction | (std::uint64_t{1} << 52), biased - 1075);
  }
}

SoftExtended::SoftExtended(long double value) {
  if constexpr (kLongDoubleIsX87) {
    // The x87 format in memory: the significand, then sign and exponent (little-endian).
    unsigned char bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &value, sizeof value);
    std::memcpy(&significand_, bytes, sizeof significand_);
    std::memcpy(&sign_exponent_, bytes + 8, sizeof sign_exponent_);
    return;
  }
  const bool negative = std::signbit(value);
  if (std::isnan(value)) {
    *this = from_bits(sign_of(negative) | kMaxBiased, kDefaultNanSignificand);
  } else if (std::isinf(value)) {
    *this = infinity(negative);
  } else if (value == 0) {
    *this = zero(negative);
  } else {
    // Up to 128 leading bits of the significand in two 64-bit steps, each exact in long
    // double; whatever is left below them makes the sticky bit.
    int exponent = 0;
    const long double fraction = std::frexp(std::fabs(value), &exponent);  // [0.5, 1)
    const long double scaled_high = std::ldexp(fraction, 64);
    const auto high = static_cast<std::uint64_t>(scaled_high);
    const long double scaled_low = std::ldexp(scaled_high - static_cast<long double>(high), 64);
    const auto low = static_cast<std::uint64_t>(scaled_low);
    const bool sticky = scaled_low != static_cast<long double>(low);
    *this = round_to_extended(negative, (Uint128{high} << 64) | low, exponent - 128, sticky);
  }
}

SoftExtended::operator double() const {
  const Parts p = parts_of(*this);
  std::uint64_t bits = p.negative ? std::uint64_t{1} << 63 : 0;
  switch (p.kind) {
    case Kind::Zero:
      break;
    case Kind::Infinite:
      bits |= std::uint64_t{0x7FF} << 52;
      break;
    case Kind::Nan:  // the payload's top bits, quieted
      bits |= (std::uint64_t{0x7FF} << 52) | (std::uint64_t{1} << 51) |
              ((significand_ >> 11) & ((std::uint64_t{1} << 52) - 1));
      break;
    case Kind::Finite: {
      const Rounded r = round_to(p.significand, p.exponent, false, 53, kDoubleMinLsb);
      const int biased = (r.significand >> 52) != 0 ? r.lsb_exponent + 1075 : 0;
      if (biased >= 0x7FF) {
        bits |= std::uint64_t{0x7FF} << 52;
      } else {
        bits |= (static_cast<std::uint64_t>(biased) << 52) |
                (r.significand & ((std::uint64_t{1} << 52) - 1));
      }
      break;
    }
  }
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

SoftExtended::operator long double() const {
  if constexpr (kLongDoubleIsX87) {
    unsigned char bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &significand_, sizeof significand_);
    std::memcpy(bytes + 8, &sign_exponent_, sizeof sign_exponent_);
    long double value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  const Parts p = parts_of(*this);
  long double magnitude = 0;
  switch (p.kind) {
    case Kind::Zero:
      break;
    case Kind::Infinite:
      magnitude = std::numeric_limits<long double>::infinity();
      break;
    case Kind::Nan:
      magnitude = std::numeric_limits<long double>::quiet_NaN();
      break;
    case Kind::Finite:
      magnitude = std::ldexp(static_cast<long double>(p.significand), p.exponent);
      break;
  }
  return p.negative ? -magnitude : magnitude;
}

SoftExtended operator+(SoftExtended a, SoftExtended b) { return add(a, b); }
SoftExtended operator-(SoftExtended a, SoftExtended b) { return add(a, -b); }
SoftExtended operator*(SoftExtended a, SoftExtended b) { return multiply(a, b); }
SoftExtended operator/(SoftExtended a, SoftExtended b) { return divide(a, b); }

bool operator==(SoftExtended a, SoftExtended b) { return (a <=> b) == 0; }

std::partial_ordering operator<=>(SoftExtended a, SoftExtended b) {
  const Parts x = parts_of(a);
  const Parts y = parts_of(b);
  if (x.kind == Kind::Nan || y.kind == Kind::Nan) return std::partial_ordering::unordered;
  if (x.kind == Kind::Zero && y.kind == Kind::Zero) return std::partial_ordering::equivalent;
  // Sign first (a zero counts as positive against a negative number and as negative
  // against a positive one), then the magnitude, which the fields order as they stand.
  const bool x_negative = x.negative && x.kind != Kind::Zero;
  const bool y_negative = y.negative && y.kind != Kind::Zero;
  if (x_negative != y_negative)
    return x_negative ? std::partial_ordering::less : std::partial_ordering::greater;
  const auto key = [](SoftExtended v) {
    return (Uint128{static_cast<std::uint16_t>(v.sign_exponent() & kMaxBiased)} << 64) |
           v.significand();
  };
  const Uint128 kx = key(a);
  const Uint128 ky = key(b);
  if (kx == ky) return std::partial_ordering::equivalent;
  return (kx < ky) != x_negative ? std::partial_ordering::less : std::partial_ordering::greater;
}

// ---- Free functions ----------------------------------------------------------------------

bool is_nan(SoftExtended value) { return parts_of(value).kind == Kind::Nan; }

bool is_finite(SoftExtended value) {
  const Kind kind = parts_of(value).kind;
  return kind == Kind::Zero || kind == Kind::Finite;
}

std::int64_t nearest_int64(SoftExtended value) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const Parts p = parts_of(value);
  switch (p.kind) {
    case Kind::Zero:
    case Kind::Nan:
      return 0;
    case Kind::Infinite:
      return p.negative ? kMin : kMax;
    case Kind::Finite:
      break;
  }
  const Rounded r = round_to(p.significand, p.exponent, false, 64, 0);
  // The magnitude is r.significand x 2^r.lsb_exponent; at 2^63 and beyond only -2^63 fits.
  const int bits = 64 - std::countl_zero(r.significand);
  if (r.significand == 0) return 0;
  if (bits + r.lsb_exponent > 63) {
    return p.negative ? kMin : kMax;  // -2^63 itself lands here too, and is kMin
  }
  const std::uint64_t magnitude = r.significand << r.lsb_exponent;
  return p.negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
}

// ---- Decimal conversions -------------------------------------------------------------------

namespace {

// An unsigned integer of any size, 32-bit limbs, least significant first, no leading zero
// limbs. Only what the two conversions need.
class BigUnsigned {
 public:
  explicit BigUnsigned(std::uint64_t value = 0) {
    while (value != 0) {
      limbs_.push_back(static_cast<std::uint32_t>(value));
      value >>= 32;
    }
  }

  bool is_zero() const { return limbs_.empty(); }

  int bit_length() const {
    if (limbs_.empty()) return 0;
    return static_cast<int>(limbs_.size() * 32) - std::countl_zero(limbs_.back());
  }

  // *this = *this x factor + addend.
  void multiply_add(std::uint32_t factor, std::uint32_t addend) {
    std::uint64_t carry = addend;
    for (auto& limb : limbs_) {
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
    trim();
  }

  // *this = *this x 10^count.
  void multiply_by_power_of_ten(std::int64_t count) {
    constexpr std::uint32_t kTenToNine = 1'000'000'000;
    for (; count >= 9; count -= 9) multiply_add(kTenToNine, 0);
    std::uint32_t rest = 1;
    for (; count > 0; --count) rest *= 10;
    multiply_add(rest, 0);
  }

  void shift_left(int count) {
    if (limbs_.empty() || count == 0) return;
    const auto whole = static_cast<std::size_t>(count / 32);
    const int part = count % 32;
    limbs_.insert(limbs_.begin(), whole, 0);
    if (part != 0) {
      std::uint32_t carry = 0;
      for (std::size_t i = whole; i < limbs_.size(); ++i) {
        const std::uint32_t limb = limbs_[i];
        limbs_[i] = (limb << part) | carry;
        carry = limb >> (32 - part);
      }
      if (carry != 0) limbs_.push_back(carry);
    }
  }

  void shift_right_one() {
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      const std::uint32_t next = i + 1 < limbs_.size() ? limbs_[i + 1] : 0;
      limbs_[i] = (limbs_[i] >> 1) | (next << 31);
    }
    trim();
  }

  // *this -= other, other <= *this.
  void subtract(const BigUnsigned& other) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      std::int64_t difference = std::int64_t{limbs_[i]} - borrow -
                                (i < other.limbs_.size() ? std::int64_t{other.limbs_[i]} : 0);
      borrow = difference < 0 ? 1 : 0;
      if (difference < 0) difference += std::int64_t{1} << 32;
      limbs_[i] = static_cast<std::uint32_t>(difference);
    }
    trim();
  }

  friend std::strong_ordering operator<=>(const BigUnsigned& a, const BigUnsigned& b) {
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() <=> b.limbs_.size();
    for (std::size_t i = a.limbs_.size(); i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] <=> b.limbs_[i];
    }
    return std::strong_ordering::equal;
  }

  // The top 128 bits (all of them when there are fewer) and how far they stand shifted
  // down; `lost` tells whether any bit below them is 1.
  Uint128 top_bits(int& shift, bool& lost) const {
    shift = std::max(0, bit_length() - 128);
    lost = false;
    Uint128 top = 0;
    for (int bit = bit_length() - 1; bit >= 0; --bit) {
      const bool one = ((limbs_[static_cast<std::size_t>(bit / 32)] >> (bit % 32)) & 1) != 0;
      if (bit >= shift) {
        top = (top << 1) | (one ? 1 : 0);
      } else if (one) {
        lost = true;
        break;
      }
    }
    return top;
  }

 private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }

  std::vector<std::uint32_t> limbs_;
};

// floor(numerator / denominator), known to be below 2^bits (bits <= 127); `remainder`
// tells whether the division left one. Restoring long division, one bit at a time.
Uint128 small_quotient(BigUnsigned numerator, BigUnsigned denominator, int bits, bool& remainder) {
  denominator.shift_left(bits - 1);
  Uint128 quotient = 0;
  for (int bit = bits - 1; bit >= 0; --bit) {
    if (numerator >= denominator) {
      numerator.subtract(denominator);
      quotient |= Uint128{1} << bit;
    }
    if (bit > 0) denominator.shift_right_one();
  }
  remainder = !numerator.is_zero();
  return quotient;
}

// More significant digits than any halfway point between two extended values has (those
// have at most about 11,520): cutting a longer text there and putting a 1 after the cut
// keeps it on the same side of every such point.
constexpr std::size_t kMostDigits = 12'000;
// Beyond these the value is certainly an infinity (at least 10^4933) or 0 (below 10^-4951,
// under half of 2^-16445).
constexpr std::int64_t kOverflowExponent10 = 4933;
constexpr std::int64_t kUnderflowExponent10 = -4951;

}  // namespace

SoftExtended extended_from_decimal(bool negative, std::string_view digits,
                                   std::int64_t exponent10) {
  // The significant digits only: leading zeros go, trailing zeros move into the exponent.
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return zero(negative);
  digits.remove_prefix(first);
  const std::size_t last = digits.find_last_not_of('0');
  exponent10 += static_cast<std::int64_t>(digits.size() - last - 1);
  digits = digits.substr(0, last + 1);
  bool cut = false;
  if (digits.size() > kMostDigits) {
    exponent10 += static_cast<std::int64_t>(digits.size() - kMostDigits) - 1;
    digits = digits.substr(0, kMostDigits);
    cut = true;  // the digits cut off were not all zeros: a 1 stands for them
  }
  // The value lies in [10^(n-1+e), 10^(n+e)) for n digits.
  const auto count = static_cast<std::int64_t>(digits.size()) + (cut ? 1 : 0);
  if (count - 1 + exponent10 >= kOverflowExponent10) return infinity(negative);
  if (count + exponent10 <= kUnderflowExponent10) return zero(negative);

  BigUnsigned mantissa;
  std::size_t at = 0;
  while (at < digits.size()) {  // nine digits at a time
    std::uint32_t chunk = 0, scale = 1;
    for (int i = 0; i < 9 && at < digits.size(); ++i, ++at) {
      chunk = chunk * 10 + static_cast<std::uint32_t>(digits[at] - '0');
      scale *= 10;
    }
    mantissa.multiply_add(scale, chunk);
  }
  if (cut) mantissa.multiply_add(10, 1);

  if (exponent10 >= 0) {
    mantissa.multiply_by_power_of_ten(exponent10);
    int shift = 0;
    bool lost = false;
    const Uint128 top = mantissa.top_bits(shift, lost);
    return round_to_extended(negative, top, shift, lost);
  }
  // mantissa / 10^-e: scaled by 2^s so that the quotient has 66 to 68 bits, enough for the
  // 64 kept, the rounding bit and one more; the remainder is the sticky bit.
  BigUnsigned divisor(1);
  divisor.multiply_by_power_of_ten(-exponent10);
  const int scale = 67 - mantissa.bit_length() + divisor.bit_length();
  if (scale >= 0) {
    mantissa.shift_left(scale);
  } else {
    divisor.shift_left(-scale);
  }
  bool remainder = false;
  const Uint128 quotient = small_quotient(mantissa, divisor, 68, remainder);
  return round_to_extended(negative, quotient, -scale, remainder);
}

DecimalPrefix leading_decimal_digits(SoftExtended value, int count) {
  const Parts p = parts_of(value);
  // |value| = m x 2^k lies in [2^(b-1+k), 2^(b+k)) for a b-bit m; its first digit stands for
  // 10^floor(log10 |value|), which the estimate below gives or misses by one.
  const int bits = 64 - std::countl_zero(p.significand);
  constexpr double kLog10Of2 = 0.30102999566398119521;
  int exponent10 = static_cast<int>(std::floor((bits - 1 + p.exponent) * kLog10Of2));
  std::uint64_t power = 1;  // 10^(count-1)
  for (int i = 1; i < count; ++i) power *= 10;
  for (;;) {
    // floor(|value| x 10^(count-1-exponent10)) as numerator / denominator.
    BigUnsigned numerator(p.significand);
    BigUnsigned denominator(1);
    if (p.exponent >= 0) {
      numerator.shift_left(p.exponent);
    } else {
      denominator.shift_left(-p.exponent);
    }
    const int scale = count - 1 - exponent10;
    if (scale >= 0) {
      numerator.multiply_by_power_of_ten(scale);
    } else {
      denominator.multiply_by_power_of_ten(-scale);
    }
    bool remainder = false;
    const Uint128 digits = small_quotient(numerator, denominator, 68, remainder);
    if (digits < power) {
      --exponent10;
    } else if (digits / 10 >= power) {
      ++exponent10;
    } else {
      return {static_cast<std::uint64_t>(digits), exponent10};
    }
  }
}

}  // namespace kalvor
