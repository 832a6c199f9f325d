// SoftExtended against the x87: every operation over about a million operands each, drawn
// to hit the edges (ties, carries into a new binade, cancellation, subnormal results,
// overflow, exact quotients, conversions to double at its ties and subnormals). Where long
// double is x87 each result is compared with the hardware's, bit for bit; everywhere the
// results fold into a digest that was recorded on x86-64 after that comparison passed, so
// an arm64 run proves the same bits. The exact decimal conversions are checked against
// halfway points built digit for digit, against glibc where long double is x87, and by digest.
#include "platform/extended.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "platform/convert.h"

namespace kalvor {
namespace {

using Limits = std::numeric_limits<SoftExtended>;
__extension__ typedef unsigned __int128 Uint128;

constexpr int kBias = 16383;
constexpr int kMaxFinite = 0x7FFE;
constexpr std::uint64_t kTop = std::uint64_t{1} << 63;

// SplitMix64: the same operands on every target.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // Uniform in [low, high].
  int between(int low, int high) {
    return low + static_cast<int>(next() % static_cast<std::uint64_t>(high - low + 1));
  }
  bool chance(int one_in) { return next() % static_cast<std::uint64_t>(one_in) == 0; }

 private:
  std::uint64_t state_;
};

std::string hex(SoftExtended v) {
  std::ostringstream out;
  out << std::hex << v.sign_exponent() << ':' << v.significand();
  return out.str();
}

bool same_bits(SoftExtended a, SoftExtended b) {
  return a.sign_exponent() == b.sign_exponent() && a.significand() == b.significand();
}

// Folds results into one number; every NaN counts alike (only NaN-ness is promised).
class Digest {
 public:
  void add(std::uint64_t v) {
    value_ ^= v;
    value_ *= 0x100000001B3u;
    value_ ^= value_ >> 29;
  }
  void add(SoftExtended v) {
    if (is_nan(v)) v = Limits::quiet_NaN();
    add(v.significand());
    add(v.sign_exponent());
  }
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 0xCBF29CE484222325u;
};

// A 64-bit significand (integer bit set) of one of the shapes that make rounding hard.
std::uint64_t significand(Rng& rng) {
  const std::uint64_t r = rng.next() | kTop;
  const int t = rng.between(1, 64);  // a position for the patterns
  const std::uint64_t below = t == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << t) - 1;
  switch (rng.between(0, 6)) {
    case 0:
      return r;
    case 1:
      return kTop | ((r & ~kTop) & ~below);  // few bits: exact results
    case 2:
      return (r & ~below) | (std::uint64_t{1} << (t - 1)) | kTop;  // a tie at bit t
    case 3:
      return r | below;  // a run of ones: carries
    case 4:
      return (r & ~below) | kTop;  // a run of zeros
    case 5:
      return ~std::uint64_t{0} << rng.between(0, 3);  // all ones
    default:
      return kTop | (rng.chance(2) ? 1 : 0);  // 1 and 1 + ulp
  }
}

// A finite value with the biased exponent `biased` (0 makes a subnormal).
SoftExtended value_at(Rng& rng, int biased) {
  const auto sign = static_cast<std::uint16_t>(rng.chance(2) ? 0x8000 : 0);
  if (biased <= 0) {
    const std::uint64_t m = (significand(rng) & ~kTop) >> rng.between(0, 63);
    return SoftExtended::from_bits(sign, m == 0 ? 1 : m);
  }
  biased = std::min(biased, kMaxFinite);
  return SoftExtended::from_bits(static_cast<std::uint16_t>(sign | biased), significand(rng));
}

SoftExtended special(Rng& rng) {
  const std::array<SoftExtended, 10> values = {
      SoftExtended(0),
      SoftExtended(1),
      Limits::infinity(),
      Limits::quiet_NaN(),
      Limits::max(),
      Limits::min(),
      Limits::denorm_min(),
      SoftExtended(0.5),
      SoftExtended::from_bits(0, kTop - 1),  // the largest subnormal
      SoftExtended(3),
  };
  const SoftExtended v = values[static_cast<std::size_t>(rng.between(0, values.size() - 1))];
  return rng.chance(2) ? -v : v;
}

enum class Op { Add, Subtract, Multiply, Divide };

// A pair of operands of one of the classes that reach each operation's edges.
std::pair<SoftExtended, SoftExtended> operands(Rng& rng, Op op) {
  const bool product = op == Op::Multiply;
  const bool quotient = op == Op::Divide;
  const int a_exp = rng.between(0, kMaxFinite);
  // The biased exponent b needs for a result with biased exponent `target`.
  const auto partner = [&](int target) {
    if (product) return target - a_exp + kBias;
    if (quotient) return a_exp - target + kBias;
    return target;
  };
  switch (rng.between(0, 8)) {
    case 0:  // anywhere
      return {value_at(rng, a_exp), value_at(rng, rng.between(0, kMaxFinite))};
    case 1: {  // close exponents: alignment, cancellation, ties on the sticky side
      const int e = rng.between(1, kMaxFinite);
      return {value_at(rng, e), value_at(rng, e + rng.between(-70, 70))};
    }
    case 2: {  // results at and below the smallest normal
      const int target = rng.between(-70, 5);
      if (!product && !quotient) return {value_at(rng, target), value_at(rng, rng.between(0, 70))};
      const int b_exp = partner(target);
      if (b_exp < 0 || b_exp > kMaxFinite) return {value_at(rng, a_exp), value_at(rng, 0)};
      return {value_at(rng, a_exp), value_at(rng, b_exp)};
    }
    case 3: {  // results at the top of the range
      const int target = rng.between(kMaxFinite - 4, kMaxFinite + 3);
      if (!product && !quotient)
        return {value_at(rng, kMaxFinite - rng.between(0, 2)), value_at(rng, target)};
      const int b_exp = partner(target);
      if (b_exp < 1 || b_exp > kMaxFinite)
        return {value_at(rng, kMaxFinite), value_at(rng, kMaxFinite)};
      return {value_at(rng, a_exp), value_at(rng, b_exp)};
    }
    case 4: {  // values of everyday size: doubles, small integers, exact results
      const int e = kBias + rng.between(-40, 40);
      return {value_at(rng, e), value_at(rng, e + rng.between(-66, 66))};
    }
    case 5: {  // exact multiples: b x k by b and by k
      const SoftExtended b = value_at(rng, kBias + rng.between(-100, 100));
      const SoftExtended k(static_cast<long long>(rng.between(1, 100000)));
      return rng.chance(2) ? std::pair{b * k, b} : std::pair{b * k, k};
    }
    case 6: {  // what the program computes: days from doubles and small integer divisors
      const double days = static_cast<double>(rng.next() >> 11) / 9007199254740992.0 * 80000.0;
      const std::array<int, 6> divisors = {24, 60, 1000, 86'400'000, 3, 7};
      return {SoftExtended(rng.chance(2) ? days : -days),
              SoftExtended(divisors[static_cast<std::size_t>(rng.between(0, 5))])};
    }
    case 7:  // specials against anything
      return rng.chance(2) ? std::pair{special(rng), value_at(rng, a_exp)}
                           : std::pair{value_at(rng, a_exp), special(rng)};
    default:
      return {special(rng), special(rng)};
  }
}

SoftExtended apply(Op op, SoftExtended a, SoftExtended b) {
  switch (op) {
    case Op::Add:
      return a + b;
    case Op::Subtract:
      return a - b;
    case Op::Multiply:
      return a * b;
    case Op::Divide:
      return a / b;
  }
  return {};
}

// The x87's result, where long double is x87.
SoftExtended hardware(Op op, SoftExtended a, SoftExtended b) {
  volatile long double x = static_cast<long double>(a);
  volatile long double y = static_cast<long double>(b);
  long double r = 0;
  switch (op) {
    case Op::Add:
      r = x + y;
      break;
    case Op::Subtract:
      r = x - y;
      break;
    case Op::Multiply:
      r = x * y;
      break;
    case Op::Divide:
      r = x / y;
      break;
  }
  return SoftExtended(r);
}

constexpr int kOperands = 1 << 20;

// Runs `count` cases through `check`, which returns an error text or "" and feeds the digest;
// reports the first few errors and the digest.
std::uint64_t run_cases(int count, const std::function<std::string(Rng&, Digest&)>& check,
                        std::uint64_t seed) {
  Rng rng(seed);
  Digest digest;
  int errors = 0;
  for (int i = 0; i < count; ++i) {
    const std::string error = check(rng, digest);
    if (!error.empty() && ++errors <= 10) ADD_FAILURE() << "case " << i << ": " << error;
  }
  EXPECT_EQ(errors, 0);
  return digest.value();
}

// Results fold into these digests; recorded on x86-64 where every one matched the x87.
struct DigestCase {
  const char* name;
  Op op;
  std::uint64_t digest;
};

void PrintTo(const DigestCase& c, std::ostream* out) { *out << c.name; }

class Arithmetic : public testing::TestWithParam<DigestCase> {};

TEST_P(Arithmetic, MatchesTheX87BitForBit) {
  const DigestCase c = GetParam();
  const std::uint64_t digest = run_cases(
      kOperands,
      [&](Rng& rng, Digest& d) -> std::string {
        const auto [a, b] = operands(rng, c.op);
        const SoftExtended soft = apply(c.op, a, b);
        d.add(soft);
        if constexpr (kLongDoubleIsX87) {
          const SoftExtended x87 = hardware(c.op, a, b);
          const bool same = is_nan(x87) ? is_nan(soft) : same_bits(soft, x87);
          if (!same)
            return hex(a) + " " + c.name + " " + hex(b) + ": " + hex(soft) + ", x87 " + hex(x87);
        }
        return "";
      },
      static_cast<std::uint64_t>(c.op) + 1);
  EXPECT_EQ(digest, c.digest) << std::hex << "digest 0x" << digest;
}

std::string operation_name(const testing::TestParamInfo<DigestCase>& info) {
  const std::array<const char*, 4> names = {"Add", "Subtract", "Multiply", "Divide"};
  return names[static_cast<std::size_t>(info.param.op)];
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, Arithmetic,
                         testing::Values(DigestCase{"+", Op::Add, 0x79482fd50f74dbc0u},
                                         DigestCase{"-", Op::Subtract, 0x8e998675c60b7fa6u},
                                         DigestCase{"*", Op::Multiply, 0x799d88b999772340u},
                                         DigestCase{"/", Op::Divide, 0xc38c7293df01c4aau}),
                         operation_name);

TEST(SoftExtendedConversions, ToDoubleRoundsOnceToNearestEven) {
  const std::uint64_t digest = run_cases(
      kOperands,
      [](Rng& rng, Digest& d) -> std::string {
        // Across double's range and past both of its ends, ties at every position.
        const SoftExtended v =
            rng.chance(50) ? special(rng) : value_at(rng, kBias + rng.between(-1080, 1030));
        const double soft = static_cast<double>(v);
        std::uint64_t bits = 0;
        std::memcpy(&bits, &soft, sizeof bits);
        d.add(std::isnan(soft) ? 0x7FF8000000000000u : bits);
        if constexpr (kLongDoubleIsX87) {
          const volatile long double x = static_cast<long double>(v);
          const double x87 = static_cast<double>(x);
          if (std::isnan(x87) ? !std::isnan(soft) : std::memcmp(&soft, &x87, sizeof soft) != 0) {
            return hex(v) + ": " + std::to_string(soft) + ", x87 " + std::to_string(x87);
          }
        }
        return "";
      },
      11);
  EXPECT_EQ(digest, 0xcf3c0272365b8317u) << std::hex << "digest 0x" << digest;
}

TEST(SoftExtendedConversions, FromDoublesAndIntegersExactly) {
  const std::uint64_t digest = run_cases(
      kOperands,
      [](Rng& rng, Digest& d) -> std::string {
        std::uint64_t bits = rng.next();
        if (rng.chance(4)) bits &= 0x800FFFFFFFFFFFFFu;  // a subnormal double
        double number = 0;
        std::memcpy(&number, &bits, sizeof number);
        const auto integer =
            static_cast<long long>(rng.chance(8) ? bits : bits >> rng.between(0, 63));
        const SoftExtended from_double(number);
        const SoftExtended from_integer(integer);
        d.add(from_double);
        d.add(from_integer);
        if (!std::isnan(number) && static_cast<double>(from_double) != number) return "double back";
        if (nearest_int64(from_integer) != integer)
          return "integer back " + std::to_string(integer);
        if constexpr (kLongDoubleIsX87) {
          const SoftExtended x87_double(static_cast<long double>(number));
          const SoftExtended x87_integer(static_cast<long double>(integer));
          if (!(std::isnan(number) ? is_nan(from_double) : same_bits(from_double, x87_double))) {
            return "double " + hex(from_double) + ", x87 " + hex(x87_double);
          }
          if (!same_bits(from_integer, x87_integer)) return "integer " + std::to_string(integer);
        }
        return "";
      },
      12);
  EXPECT_EQ(digest, 0x894a01078ae85faau) << std::hex << "digest 0x" << digest;
}

TEST(SoftExtendedConversions, NearestIntegerTiesToEven) {
  const std::uint64_t digest = run_cases(
      kOperands,
      [](Rng& rng, Digest& d) -> std::string {
        const SoftExtended v = value_at(rng, kBias + rng.between(-3, 61));  // |v| < 2^62
        const std::int64_t soft = nearest_int64(v);
        d.add(static_cast<std::uint64_t>(soft));
        if constexpr (kLongDoubleIsX87) {
          const volatile long double x = static_cast<long double>(v);
          if (soft != std::llrint(x)) return hex(v) + ": " + std::to_string(soft);
        }
        return "";
      },
      13);
  EXPECT_EQ(digest, 0xb0ff09b0cae0d5dfu) << std::hex << "digest 0x" << digest;
}

TEST(SoftExtendedConversions, NearestIntegerEnds) {
  EXPECT_EQ(nearest_int64(SoftExtended(2.5)), 2);
  EXPECT_EQ(nearest_int64(SoftExtended(3.5)), 4);
  EXPECT_EQ(nearest_int64(SoftExtended(-2.5)), -2);
  EXPECT_EQ(nearest_int64(SoftExtended(0.5)), 0);
  EXPECT_EQ(nearest_int64(Limits::denorm_min()), 0);
  EXPECT_EQ(nearest_int64(Limits::quiet_NaN()), 0);
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(nearest_int64(SoftExtended(kMax)), kMax);
  EXPECT_EQ(nearest_int64(SoftExtended(kMin)), kMin);
  EXPECT_EQ(nearest_int64(SoftExtended(kMax) + 1), kMax);  // 2^63
  EXPECT_EQ(nearest_int64(SoftExtended(1e300)), kMax);
  EXPECT_EQ(nearest_int64(SoftExtended(-1e300)), kMin);
  EXPECT_EQ(nearest_int64(Limits::infinity()), kMax);
  EXPECT_EQ(nearest_int64(-Limits::infinity()), kMin);
  // The long double overload answers the same at the ends.
  EXPECT_EQ(nearest_int64(9223372036854775808.0L), kMax);
  EXPECT_EQ(nearest_int64(-9223372036854775808.0L), kMin);
  EXPECT_EQ(nearest_int64(std::numeric_limits<long double>::quiet_NaN()), 0);
}

TEST(SoftExtendedComparisons, MatchTheX87) {
  const std::uint64_t digest = run_cases(
      kOperands / 4,
      [](Rng& rng, Digest& d) -> std::string {
        const auto [a, b] = operands(rng, Op::Subtract);
        const int soft = (a < b ? 1 : 0) | (a == b ? 2 : 0) | (a > b ? 4 : 0) | (a <= b ? 8 : 0) |
                         (a >= b ? 16 : 0) | (a != b ? 32 : 0);
        d.add(static_cast<std::uint64_t>(soft));
        if constexpr (kLongDoubleIsX87) {
          const volatile long double x = static_cast<long double>(a),
                                     y = static_cast<long double>(b);
          const int x87 = (x < y ? 1 : 0) | (x == y ? 2 : 0) | (x > y ? 4 : 0) | (x <= y ? 8 : 0) |
                          (x >= y ? 16 : 0) | (x != y ? 32 : 0);
          if (soft != x87) return hex(a) + " vs " + hex(b);
        }
        return "";
      },
      14);
  EXPECT_EQ(digest, 0xc86b9a243f4df115u) << std::hex << "digest 0x" << digest;
}

// Named edges, with results written out: they hold on every target.
TEST(SoftExtendedEdges, RoundOnceAtTheEdges) {
  const SoftExtended one(1);
  const SoftExtended half_ulp = SoftExtended::from_bits(kBias - 64, kTop);  // 2^-64
  const SoftExtended largest_below_two = SoftExtended::from_bits(kBias, ~std::uint64_t{0});
  const SoftExtended tiny = Limits::denorm_min();
  struct Case {
    const char* what;
    SoftExtended result;
    SoftExtended expected;
  };
  const std::vector<Case> cases = {
      {"1 + 2^-64 ties to even 1", one + half_ulp, one},
      {"1 + 3 x 2^-64 ties up", one + half_ulp * 3, SoftExtended::from_bits(kBias, kTop | 2)},
      {"a carry into the next binade", largest_below_two + half_ulp, SoftExtended(2)},
      {"1 - 2^-64 is exact below 1", one - half_ulp,
       SoftExtended::from_bits(kBias - 1, ~std::uint64_t{0})},
      {"1 - 2^-65 ties to 1", one - half_ulp / 2, one},
      {"half the smallest subnormal ties to 0", tiny / 2, SoftExtended(0)},
      {"three halves of it ties up to two", tiny * SoftExtended(1.5), tiny * 2},
      {"the smallest normal less a subnormal", Limits::min() - tiny,
       SoftExtended::from_bits(0, kTop - 1)},
      {"subnormal sums are exact", tiny + tiny, SoftExtended::from_bits(0, 2)},
      {"max x 2 overflows", Limits::max() * 2, Limits::infinity()},
      {"max + half an ulp overflows",
       Limits::max() + SoftExtended::from_bits(kMaxFinite - 64, kTop), Limits::infinity()},
      {"-max - max overflows to -inf", -Limits::max() - Limits::max(), -Limits::infinity()},
      {"x - x is +0", SoftExtended(5) - SoftExtended(5), SoftExtended(0)},
      {"1 / 3 rounds down", one / 3, SoftExtended::from_bits(kBias - 2, 0xAAAAAAAAAAAAAAABu)},
      {"2 / 3 rounds up", SoftExtended(2) / 3,
       SoftExtended::from_bits(kBias - 1, 0xAAAAAAAAAAAAAAABu)},
      {"exact quotient", SoftExtended(86'400'000) / 24, SoftExtended(3'600'000)},
      {"1 / 0 is inf", one / 0, Limits::infinity()},
      {"-1 / 0 is -inf", -one / 0, -Limits::infinity()},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(same_bits(c.result, c.expected))
        << c.what << ": " << hex(c.result) << ", not " << hex(c.expected);
  }
  EXPECT_EQ(std::signbit(static_cast<double>(-SoftExtended(5) + SoftExtended(5))), false);
  EXPECT_EQ(std::signbit(static_cast<double>(-SoftExtended(0) + -SoftExtended(0))), true);
  for (const SoftExtended invalid :
       {Limits::infinity() - Limits::infinity(), SoftExtended(0) / 0, Limits::infinity() * 0,
        Limits::infinity() / Limits::infinity()}) {
    EXPECT_TRUE(same_bits(invalid, -Limits::quiet_NaN())) << hex(invalid);  // the x87's default NaN
  }
}

TEST(SoftExtendedEdges, ToDoubleAtItsTiesAndSubnormals) {
  const SoftExtended one(1);
  const SoftExtended two_to_minus_53 = SoftExtended::from_bits(kBias - 53, kTop);
  EXPECT_EQ(static_cast<double>(one + two_to_minus_53), 1.0);  // a tie: to even
  EXPECT_EQ(static_cast<double>(one + two_to_minus_53 * 3), 1.0 + 0x1p-51);
  EXPECT_EQ(static_cast<double>(one + two_to_minus_53 + SoftExtended::from_bits(kBias - 63, kTop)),
            1.0 + 0x1p-52);
  EXPECT_EQ(static_cast<double>(SoftExtended::from_bits(kBias - 1075, kTop)),
            0.0);  // 2^-1075 ties to 0
  EXPECT_EQ(static_cast<double>(SoftExtended::from_bits(kBias - 1075, kTop | 1)), 0x1p-1074);
  EXPECT_EQ(static_cast<double>(SoftExtended::from_bits(kBias - 1074, kTop | kTop >> 1)),
            0x1p-1073);  // 1.5 ulp
  EXPECT_EQ(static_cast<double>(SoftExtended::from_bits(kBias + 1024, kTop)), HUGE_VAL);
  EXPECT_EQ(static_cast<double>(SoftExtended(std::numeric_limits<double>::max())),
            std::numeric_limits<double>::max());
  // Double's max and just under half its ulp stays finite; half an ulp overflows.
  const std::uint64_t max_bits = ((std::uint64_t{1} << 53) - 1) << 11;
  EXPECT_EQ(static_cast<double>(SoftExtended::from_bits(kBias + 1023, max_bits | 0x3FF)),
            std::numeric_limits<double>::max());
  EXPECT_EQ(static_cast<double>(SoftExtended::from_bits(kBias + 1023, max_bits | 0x400)), HUGE_VAL);
}

TEST(SoftExtendedEdges, LongDoubleConvertsOnceRounded) {
  EXPECT_TRUE(same_bits(SoftExtended(0.5L), SoftExtended(0.5)));
  EXPECT_TRUE(same_bits(SoftExtended(-3.0L), SoftExtended(-3)));
  EXPECT_TRUE(same_bits(SoftExtended(0.1L), extended_from_decimal(false, "1", -1)));
  EXPECT_TRUE(is_nan(SoftExtended(std::numeric_limits<long double>::quiet_NaN())));
  EXPECT_EQ(static_cast<long double>(SoftExtended(0.25)), 0.25L);
  for (const SoftExtended v :
       {Limits::max(), Limits::min(), Limits::denorm_min(), SoftExtended(1) / 3}) {
    EXPECT_TRUE(same_bits(SoftExtended(static_cast<long double>(v)), v)) << hex(v);
  }
}

// ---- Decimal conversions ---------------------------------------------------------------

// A decimal digit string times a small factor, and one of its powers, exactly.
class DecimalDigits {
 public:
  explicit DecimalDigits(Uint128 v) {
    do {
      limbs_.push_back(static_cast<std::uint32_t>(v % kBase));
      v /= kBase;
    } while (v != 0);
  }
  // x factor^times, several factors at a time.
  void multiply(std::uint32_t factor, int times) {
    while (times > 0) {
      std::uint32_t chunk = 1;
      for (; times > 0 && std::uint64_t{chunk} * factor < kBase; --times) chunk *= factor;
      std::uint64_t carry = 0;
      for (auto& limb : limbs_) {
        const std::uint64_t p = std::uint64_t{limb} * chunk + carry;
        limb = static_cast<std::uint32_t>(p % kBase);
        carry = p / kBase;
      }
      while (carry != 0) {
        limbs_.push_back(static_cast<std::uint32_t>(carry % kBase));
        carry /= kBase;
      }
    }
  }
  std::string text() const {
    std::string s = std::to_string(limbs_.back());
    for (std::size_t i = limbs_.size() - 1; i-- > 0;) {
      const std::string part = std::to_string(limbs_[i]);
      s += std::string(9 - part.size(), '0') + part;
    }
    return s;
  }

 private:
  static constexpr std::uint32_t kBase = 1'000'000'000;
  std::vector<std::uint32_t> limbs_;  // base 10^9, least significant first
};

// x and the next value up, and the exact decimal text of the point halfway between them.
struct Halfway {
  SoftExtended below, above;
  std::string digits;  // the halfway point is digits x 10^exponent10
  std::int64_t exponent10 = 0;
};

Halfway halfway_above(SoftExtended x) {
  Halfway h;
  h.below = x;
  const int biased = x.sign_exponent() & 0x7FFF;
  const std::uint64_t m = x.significand();
  // A carry out of the significand, or out of the subnormals, moves to the next exponent.
  h.above = m == ~std::uint64_t{0} || m + 1 == kTop
                ? SoftExtended::from_bits(static_cast<std::uint16_t>(x.sign_exponent() + 1), kTop)
                : SoftExtended::from_bits(x.sign_exponent(), m + 1);
  // (2m + 1) x 2^(q - 1), q the exponent of x's last bit.
  const int q = std::max(biased, 1) - kBias - 63;
  DecimalDigits d((static_cast<Uint128>(m) << 1) | 1);
  if (q - 1 >= 0) {
    d.multiply(2, q - 1);
  } else {
    d.multiply(5, 1 - q);  // x 5^k / 10^k
    h.exponent10 = q - 1;
  }
  h.digits = d.text();
  return h;
}

TEST(DecimalToExtended, HalfwayPointsTieToEvenAndTheSmallestStepAsideDecides) {
  Rng rng(21);
  for (int i = 0; i < 3000; ++i) {
    // Everyday sizes mostly; now and then the extremes, whose halfway points run to
    // thousands of digits.
    const int biased = i % 100 == 0   ? rng.between(0, 30)
                       : i % 100 == 1 ? rng.between(kMaxFinite - 30, kMaxFinite - 1)
                                      : kBias + rng.between(-300, 300);
    const SoftExtended x = value_at(rng, biased);
    const SoftExtended magnitude = x < 0 ? -x : x;
    const Halfway h = halfway_above(magnitude);
    const SoftExtended even = (h.below.significand() & 1) == 0 ? h.below : h.above;
    EXPECT_TRUE(same_bits(extended_from_decimal(false, h.digits, h.exponent10), even))
        << hex(magnitude);
    // A 1 far behind the halfway point, or the digits just under it.
    EXPECT_TRUE(same_bits(extended_from_decimal(false, h.digits + "0000000001", h.exponent10 - 10),
                          h.above));
    std::string under = h.digits;
    std::size_t last = under.size() - 1;
    while (under[last] == '0') under[last--] = '9';
    --under[last];
    EXPECT_TRUE(
        same_bits(extended_from_decimal(false, under + "99999999", h.exponent10 - 8), h.below));
    EXPECT_TRUE(same_bits(extended_from_decimal(true, h.digits + "1", h.exponent10 - 1), -h.above));
  }
}

TEST(DecimalToExtended, RangeEnds) {
  EXPECT_TRUE(
      same_bits(extended_from_decimal(false, "118973149535723176502", 4912), Limits::max()));
  EXPECT_TRUE(same_bits(extended_from_decimal(false, "119", 4930), Limits::infinity()));
  EXPECT_TRUE(same_bits(extended_from_decimal(true, "1", 1'000'000'000), -Limits::infinity()));
  EXPECT_TRUE(
      same_bits(extended_from_decimal(false, "3645199531882474602528405933619419816", -4987),
                Limits::denorm_min()));
  EXPECT_TRUE(same_bits(extended_from_decimal(false, "18", -4952), SoftExtended(0)));  // below half
  EXPECT_TRUE(
      same_bits(extended_from_decimal(false, "19", -4952), Limits::denorm_min()));  // above half
  EXPECT_TRUE(same_bits(extended_from_decimal(true, "1", -1'000'000'000), -SoftExtended(0)));
  EXPECT_TRUE(same_bits(extended_from_decimal(false, "000", 5000), SoftExtended(0)));
  EXPECT_TRUE(same_bits(extended_from_decimal(false, "00012500", -5), SoftExtended(0.125)));
  // Twenty thousand digits: the cut keeps the side of every halfway point.
  const Halfway h = halfway_above(SoftExtended(1));
  EXPECT_TRUE(same_bits(
      extended_from_decimal(false, h.digits + std::string(20'000, '0'), h.exponent10 - 20'000),
      SoftExtended(1)));
  EXPECT_TRUE(same_bits(extended_from_decimal(false, h.digits + std::string(20'000, '0') + "1",
                                              h.exponent10 - 20'001),
                        h.above));
}

// A random decimal text: digits and a decimal exponent anywhere in the range and beyond.
std::pair<std::string, int> random_decimal(Rng& rng) {
  const int count = rng.chance(20) ? rng.between(20, 60) : rng.between(1, 21);
  std::string digits;
  for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + rng.between(i == 0 ? 1 : 0, 9));
  const int exponent = rng.chance(2) ? rng.between(-40, 40) : rng.between(-4975, 4940);
  return {digits, exponent};
}

TEST(DecimalToExtended, MatchesGlibcOnRandomTexts) {
  std::setlocale(LC_ALL, "C");
  const std::uint64_t digest = run_cases(
      10'000,
      [](Rng& rng, Digest& d) -> std::string {
        const auto [digits, exponent] = random_decimal(rng);
        const SoftExtended soft = extended_from_decimal(false, digits, exponent);
        d.add(soft);
        if constexpr (kLongDoubleIsX87) {
          const std::string text = digits + "e" + std::to_string(exponent);
          const SoftExtended glibc(std::strtold(text.c_str(), nullptr));
          if (!same_bits(soft, glibc)) return text + ": " + hex(soft) + ", glibc " + hex(glibc);
        }
        return "";
      },
      22);
  EXPECT_EQ(digest, 0x4030dee574b1d6c3u) << std::hex << "digest 0x" << digest;
}

TEST(ExtendedToDecimal, LeadingDigitsAreTheExactExpansionCut) {
  const std::uint64_t digest = run_cases(
      10'000,
      [](Rng& rng, Digest& d) -> std::string {
        SoftExtended v = value_at(
            rng, rng.chance(2) ? kBias + rng.between(-200, 200) : rng.between(0, kMaxFinite));
        if (v < 0) v = -v;
        const int count = rng.between(1, 19);
        const DecimalPrefix p = leading_decimal_digits(v, count);
        d.add(p.digits);
        d.add(static_cast<std::uint64_t>(p.exponent10));
        if constexpr (kLongDoubleIsX87) {
          // glibc prints the exact expansion; 60 digits leave the first 19 uncut by its rounding.
          char buffer[128];
          std::snprintf(buffer, sizeof buffer, "%.60Le", static_cast<long double>(v));
          std::string digits = std::string(1, buffer[0]) +
                               std::string(buffer + 2, static_cast<std::size_t>(count - 1));
          const int exponent = std::atoi(std::strchr(buffer, 'e') + 1);
          if (std::to_string(p.digits) != digits || p.exponent10 != exponent) {
            return std::string(buffer) + ": " + std::to_string(p.digits) + "e" +
                   std::to_string(p.exponent10);
          }
        }
        return "";
      },
      23);
  EXPECT_EQ(digest, 0x991f76c529cf0c64u) << std::hex << "digest 0x" << digest;
}

TEST(ExtendedToDecimal, TextsAtTheEnds) {
  const LocaleSettings locale;
  EXPECT_EQ(RealToText(static_cast<Extended>(Limits::denorm_min()), locale),
            "3.64519953188247E-4951");
  EXPECT_EQ(RealToText(static_cast<Extended>(Limits::max()), locale), "1.18973149535723E4932");
  EXPECT_EQ(RealToText(static_cast<Extended>(Limits::min()), locale), "3.36210314311209E-4932");
  EXPECT_EQ(RealToText(static_cast<Extended>(SoftExtended(1) / 3), locale), "0.333333333333333");
}

}  // namespace
}  // namespace kalvor
