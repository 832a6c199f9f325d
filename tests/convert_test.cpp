// Number conversions, PosFrom and the locale separator rule.
#include "platform/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kalvor {
namespace {

LocaleSettings with_decimal_separator(char separator) {
  LocaleSettings settings;
  settings.decimal_separator = separator;
  return settings;
}

// ---- IntegerFromText / IntegerToText -------------------------------------------------

struct IntegerCase {
  std::string text;
  std::int32_t value;
};

TEST(IntegerFromText, AcceptsDecimalAndHexTexts) {
  const std::vector<IntegerCase> cases = {
      {"0", 0},
      {"12", 12},
      {" 12", 12},
      {"   -7", -7},
      {"+5", 5},
      {"-0", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"+0000000000002147483647", 2147483647},
      {"$7FFFFFFF", 2147483647},
      {"$FFFFFFFF", -1},
      {"$80000000", std::numeric_limits<std::int32_t>::min()},
      {"$00000000FFFFFFFF", -1},
      {"0x000000001", 1},
      {"x1f", 31},
      {"X1F", 31},
      {"0XaB", 171},
      {"  $10", 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IntegerFromText(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(IntegerFromText, RejectsEveryOtherText) {
  const std::vector<std::string> cases = {
      "",
      " ",
      "2147483648",
      "-2147483649",
      "99999999999999999999",
      "12 ",
      "1 2",
      "+",
      "-",
      "1-2",
      "+-1",
      "--1",
      "-$1",
      "+$1",
      "$",
      "0x",
      "x",
      "$-1",
      "$+1",
      "$G",
      "0x100000000",
      "$1FFFFFFFF",
      "\t12",
      "12a",
      "1.5",
      "1e3",
      "0 x1",
      std::string("1\0", 2),
  };
  for (const auto& text : cases) {
    EXPECT_THROW(IntegerFromText(text), ConvertError) << '"' << text << '"';
  }
}

TEST(IntegerToText, WritesPlainDecimal) {
  EXPECT_EQ(IntegerToText(0), "0");
  EXPECT_EQ(IntegerToText(5), "5");
  EXPECT_EQ(IntegerToText(-1), "-1");
  EXPECT_EQ(IntegerToText(2025), "2025");
  EXPECT_EQ(IntegerToText(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(IntegerToText(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(IntegerToText(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
}

// ---- RealFromText ----------------------------------------------------------------------

struct RealCase {
  std::string text;
  Extended value;
};

TEST(RealFromText, AcceptsTheNumberGrammar) {
  const std::vector<RealCase> cases = {
      {"1000", 1000.0L},     {"  1.5  ", 1.5L}, {"-0.25", -0.25L}, {"+3", 3.0L},
      {"0500", 500.0L},      {"1e3", 1000.0L},  {"1E-3", 1e-3L},   {"2.5e+2", 250.0L},
      {"-1.5E20", -1.5e20L}, {"0.1", 0.1L},     {"0", 0.0L},       {"1e-5000", 0.0L},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RealFromText(c.text, LocaleSettings{}), c.value) << '"' << c.text << '"';
  }
}

TEST(RealFromText, KeepsTheExtendedRangeAndPrecision) {
  const LocaleSettings locale;
  // One unit in the 64th significant bit above 1: lost in double, kept in extended.
  EXPECT_GT(RealFromText("1.0000000000000000002", locale), 1.0L);
  EXPECT_EQ(RealFromText("1.18973149535723176502e+4932", locale),
            std::numeric_limits<Extended>::max());
  EXPECT_GT(RealFromText("1e-4940", locale), 0.0L);  // subnormal, still representable
  EXPECT_THROW(RealFromText("1.2e4932", locale), ConvertError);
  EXPECT_THROW(RealFromText("1e5000", locale), ConvertError);
  EXPECT_THROW(RealFromText("-1e5000", locale), ConvertError);
}

TEST(RealFromText, RejectsEveryOtherText) {
  const std::vector<std::string> cases = {
      "",    "   ", "+",   "-",   "1.",  ".5",  "1e",   "1e+", "e5",    "1.5.5", "1 5",
      "--1", "+-1", "1,5", "abc", "inf", "nan", "0x10", "$10", "1e5.0", "1-",    "\t1",
  };
  for (const auto& text : cases) {
    EXPECT_THROW(RealFromText(text, LocaleSettings{}), ConvertError) << '"' << text << '"';
  }
}

TEST(RealFromText, ReadsOnlyTheLocaleDecimalSeparator) {
  const LocaleSettings comma = with_decimal_separator(',');
  EXPECT_EQ(RealFromText("1,5", comma), 1.5L);
  EXPECT_EQ(RealFromText(" -2,25e1 ", comma), -22.5L);
  EXPECT_THROW(RealFromText("1.5", comma), ConvertError);

  const LocaleSettings none = with_decimal_separator('\0');
  EXPECT_EQ(RealFromText("15", none), 15.0L);
  EXPECT_THROW(RealFromText("1.5", none), ConvertError);
  EXPECT_THROW(RealFromText(std::string("1\0"
                                        "5",
                                        3),
                            none),
               ConvertError);
}

// ---- RealToText ------------------------------------------------------------------------

TEST(RealToText, FifteenDigitsFixedOrScientific) {
  const std::vector<RealCase> cases = {
      {"1000", 1000.0L},
      {"0.5", 0.5L},
      {"0.0001", 0.0001L},
      {"1E-5", 0.00001L},
      {"1E15", 1e15L},
      {"1.5E20", 1.5e20L},
      {"0", 0.0L},
      {"0", -0.0L},
      {"-2.5", -2.5L},
      {"1234.5", 1234.5L},
      {"0.00012345", 0.00012345L},
      {"100000000000000", 1e14L},
      {"0.1", static_cast<Extended>(0.1)},  // the double nearest 0.1 comes out clean
      {"0.3", static_cast<Extended>(0.1 + 0.2)},
      {"0.333333333333333", 1.0L / 3.0L},
      {"0.666666666666667", 2.0L / 3.0L},
      {"1.23456789012346E17", 123456789012345678.0L},
      {"1.5E-300", 1.5e-300L},
      {"-1.5E-300", -1.5e-300L},
      {"1E4000", 1e4000L},
      // A 16th digit of exactly 5 rounds up, not to even.
      {"123456789012345", 123456789012344.5L},
      {"-123456789012345", -123456789012344.5L},
      {"123456789012344", 123456789012344.25L},
      // A carry through all digits moves the exponent, and the notation follows the
      // rounded magnitude.
      {"10", 9.9999999999999999L},
      {"1E15", 999999999999999.9L},
      {"0.0001", 0.000099999999999999995L},
      {"9.99999999999999E-5", 0.00009999999999999994L},
      {"9.99999999999994E-5", 0.0000999999999999994L},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RealToText(c.value, LocaleSettings{}), c.text) << "expected " << c.text;
  }
}

TEST(RealToText, WritesTheLocaleDecimalSeparator) {
  EXPECT_EQ(RealToText(0.5L, with_decimal_separator(',')), "0,5");
  EXPECT_EQ(RealToText(1.5e20L, with_decimal_separator(',')), "1,5E20");
  EXPECT_EQ(RealToText(1234.5L, with_decimal_separator('\0')), "12345");
}

TEST(RealToText, NonFiniteValuesDoNotFail) {
  EXPECT_EQ(RealToText(std::numeric_limits<Extended>::quiet_NaN(), LocaleSettings{}), "NAN");
  EXPECT_EQ(RealToText(std::numeric_limits<Extended>::infinity(), LocaleSettings{}), "INF");
  EXPECT_EQ(RealToText(-std::numeric_limits<Extended>::infinity(), LocaleSettings{}), "-INF");
  EXPECT_EQ(RealToText(std::numeric_limits<Extended>::max(), LocaleSettings{}),
            "1.18973149535723E4932");
  EXPECT_EQ(RealToText(std::numeric_limits<Extended>::denorm_min(), LocaleSettings{}),
            "3.64519953188247E-4951");
}

TEST(RealToText, ShowsAStoredSettingInNormalForm) {
  const LocaleSettings locale;
  EXPECT_EQ(RealToText(RealFromText("0500", locale), locale), "500");
  EXPECT_EQ(RealToText(RealFromText(" -12.50 ", locale), locale), "-12.5");
  EXPECT_EQ(RealToText(RealFromText("1000.0", locale), locale), "1000");
}

// ---- PosFrom ---------------------------------------------------------------------------

struct PosCase {
  std::string text;
  std::string sought;
  std::int32_t start;
  std::int32_t position;
};

TEST(PosFrom, FindsTheFirstOccurrenceAtOrAfterStart) {
  const std::vector<PosCase> cases = {
      {"a,b,c", ",", 1, 2},
      {"a,b,c", ",", 2, 2},
      {"a,b,c", ",", 3, 4},
      {"a,b,c", ",", 4, 4},
      {"a,b,c", ",", 5, 0},
      {"a,b,c", ",", 6, 0},
      {"a,b,c", "", 1, 0},
      {"", "", 1, 0},
      {"", ",", 1, 0},
      {"abc", "c", 3, 3},
      {"abc", "c", 4, 0},
      {"abc", "c", 1000, 0},
      {"abc", "abcd", 1, 0},
      {"aaa", "aa", 2, 2},
      {"abc", "a", 0, 0},
      {"$GPZDA,1", "$GPZDA", 1, 1},
      {"$gpzda,1", "$GPZDA", 1, 0},
      {"$GNZDA,1", "$GPZDA", 1, 0},
      {"xx$GPZDA", "$GPZDA", 1, 3},
      {std::string("a\0b", 3), "b", 1, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PosFrom(c.text, c.sought, c.start), c.position)
        << '"' << c.text << "\" \"" << c.sought << "\" from " << c.start;
  }
}

// ---- Locale settings -------------------------------------------------------------------

TEST(LocaleSettings, SeparatorRuleForPlatformSettings) {
  EXPECT_EQ(separator_from_setting(std::string_view("-"), '/'), '-');
  EXPECT_EQ(separator_from_setting(std::string_view(""), '/'), '\0');
  EXPECT_EQ(separator_from_setting(std::string_view(". "), '/'), '/');
  EXPECT_EQ(separator_from_setting(std::nullopt, ':'), ':');
}

TEST(LocaleSettings, ConversionsFollowTheSettingsInForce) {
  const LocaleSettings saved = current_locale();
  EXPECT_EQ(saved.decimal_separator, system_locale_settings().decimal_separator);
  set_current_locale(with_decimal_separator(','));
  EXPECT_EQ(RealToText(2.5L), "2,5");
  EXPECT_EQ(RealFromText("2,5"), 2.5L);
  set_current_locale(saved);
  EXPECT_EQ(RealToText(2.5L), "2.5");
}

}  // namespace
}  // namespace kalvor
