/*
 * Checks the conversions between text, doubles and integers. The text parsers take the whole
 * string or return an empty optional. Of the casts from double, saturatingCast clamps to the
 * target's range, while exactIntegerCast refuses a value it cannot represent exactly. Most cases
 * sit on either side of a limit, where rounding or overflow would show. The last test ties
 * formatDouble to parseDoubleWhole by a round trip.
 */
#include "base/number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace base {
namespace {

TEST(ParseDoubleWhole, AcceptsWhatStrtodConsumesWhole) {
  struct Case {
    std::string text;
    double value;
  };
  // Hexadecimal forms count too: 0x1p-2 is 1 * 2^-2 = 0.25. A value too large for a double, such
  // as 1e400, is accepted as infinity and not refused.
  const Case cases[] = {
      {"1", 1},
      {"-3.5", -3.5},
      {"+.5", 0.5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"0x10", 16},
      {"0x1p-2", 0.25},
      {"12.", 12},
      {"inf", HUGE_VAL},
      {"-Infinity", -HUGE_VAL},
      {"1e400", HUGE_VAL},
  };
  for (const auto& c : cases) {
    auto v = parseDoubleWhole(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
  // Tested apart from the table because NaN does not compare equal to itself.
  auto nan = parseDoubleWhole("nan");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(ParseDoubleWhole, RejectsAnythingLeftOverOrAround) {
  // strtod skips leading white space by itself, so that has to be refused separately. It would
  // also read 1e as 1 and 0x as 0, leaving a letter over. The strings with a NUL give their
  // length, or they would be cut at it.
  const std::string bad[] = {"",
                             " 1",
                             "1 ",
                             "\t1",
                             "\n1",
                             "1,5",
                             "12px",
                             ".",
                             "1e",
                             "-",
                             "0x",
                             "1\n",
                             "one",
                             std::string("1\0", 2),
                             std::string("\0"
                                         "1",
                                         2)};
  for (const auto& text : bad) EXPECT_FALSE(parseDoubleWhole(text)) << '"' << text << '"';
}

TEST(ParseDoubleWhole, IgnoresTheProcessLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied, because the text setlocale returns may be overwritten by a later call.
  std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
    GTEST_SKIP() << "no locale with a decimal comma installed";
  auto dot = parseDoubleWhole("1.5");
  auto comma = parseDoubleWhole("1,5");
  // Restored before the assertions: a failed ASSERT leaves the function, and the changed locale
  // would then reach the tests that follow.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_TRUE(dot);
  EXPECT_EQ(*dot, 1.5);
  EXPECT_FALSE(comma);
}

TEST(ParseInt, SignedDecimalWithinRange) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> value;
  };
  // Leading zeros do not mean octal, and the 0x10 that parseDoubleWhole takes is refused here.
  // Just ASCII digits count, so the Arabic-Indic digit three fails. The limits are not symmetric:
  // -2147483648 fits, 2147483648 does not.
  const Case cases[] = {
      {"+42", 42},
      {"-0", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"12ab", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
      {"\u0663", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseInt32(c.text), c.value) << '"' << c.text << '"';
}

TEST(ParseInt, SixtyFourBitBounds) {
  EXPECT_EQ(parseInt64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parseInt64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parseInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parseInt64("-9223372036854775809"), std::nullopt);
  EXPECT_EQ(parseUInt64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parseUInt64("18446744073709551616"), std::nullopt);
  // The unsigned parser takes no sign at all, not even the plus that parseInt32 accepts.
  EXPECT_EQ(parseUInt64("+1"), std::nullopt);
  EXPECT_EQ(parseUInt64("-1"), std::nullopt);
  EXPECT_EQ(parseUInt64(""), std::nullopt);
  EXPECT_EQ(parseUInt64("0"), 0u);
}

TEST(SaturatingCast, NeverUndefined) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
  constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(saturatingCast<std::int64_t>(nan), 0);
  EXPECT_EQ(saturatingCast<std::int64_t>(inf), i64max);
  EXPECT_EQ(saturatingCast<std::int64_t>(-inf), i64min);
  EXPECT_EQ(saturatingCast<std::int64_t>(1e300), i64max);
  EXPECT_EQ(saturatingCast<std::int64_t>(-1e300), i64min);
  // The largest int64 is 2^63 - 1, which rounds up to 2^63 as a double. A check that merely asks
  // whether the value is greater than that rounded limit would let this one through to an
  // undefined conversion.
  EXPECT_EQ(saturatingCast<std::int64_t>(9223372036854775808.0), i64max);  // 2^63 exactly
  EXPECT_EQ(saturatingCast<std::int64_t>(-9223372036854775808.0), i64min);
  // This is 2^63 - 1024, the largest double below 2^63, and has to come through unchanged.
  EXPECT_EQ(saturatingCast<std::int64_t>(9223372036854774784.0), 9223372036854774784);
  // Fractions are cut toward zero, not rounded down.
  EXPECT_EQ(saturatingCast<std::int64_t>(2.9), 2);
  EXPECT_EQ(saturatingCast<std::int64_t>(-2.9), -2);

  EXPECT_EQ(saturatingCast<std::int32_t>(2147483647.9), 2147483647);
  EXPECT_EQ(saturatingCast<std::int32_t>(2147483648.0), 2147483647);
  // Cutting the fraction brings this back to the minimum, so clamping and converting give the same
  // result.
  EXPECT_EQ(saturatingCast<std::int32_t>(-2147483648.9), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturatingCast<std::int32_t>(nan), 0);

  EXPECT_EQ(saturatingCast<std::uint64_t>(-1.0), 0u);
  EXPECT_EQ(saturatingCast<std::uint64_t>(18446744073709551616.0),
            std::numeric_limits<std::uint64_t>::max());
  // This is 2^64 - 2048, the largest double below 2^64.
  EXPECT_EQ(saturatingCast<std::uint64_t>(18446744073709549568.0), 18446744073709549568u);
  EXPECT_EQ(saturatingCast<std::uint8_t>(300.0), 255);
  EXPECT_EQ(saturatingCast<std::uint8_t>(-0.5), 0);
}

TEST(ExactIntegerCast, WholeNumbersInRangeOnly) {
  EXPECT_EQ(exactIntegerCast<std::int64_t>(9007199254740992.0), 9007199254740992);
  // -2^63 is both a valid int64 and an exact double, while +2^63 in the next check is one past the
  // maximum.
  EXPECT_EQ(exactIntegerCast<std::int64_t>(-9223372036854775808.0),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(exactIntegerCast<std::int64_t>(9223372036854775808.0), std::nullopt);
  EXPECT_EQ(exactIntegerCast<std::int64_t>(1.5), std::nullopt);
  EXPECT_EQ(exactIntegerCast<std::int64_t>(std::nan("")), std::nullopt);
  EXPECT_EQ(exactIntegerCast<std::int32_t>(-0.0), 0);
  EXPECT_EQ(exactIntegerCast<std::int32_t>(2147483648.0), std::nullopt);
  EXPECT_EQ(exactIntegerCast<std::uint32_t>(-1.0), std::nullopt);
}

TEST(FormatDouble, ShortestRoundTrip) {
  EXPECT_EQ(formatDouble(0.5), "0.5");
  EXPECT_EQ(formatDouble(1.0), "1");
  EXPECT_EQ(formatDouble(0.1), "0.1");
  EXPECT_EQ(formatDouble(1e300), "1e+300");
  EXPECT_EQ(formatDouble(-2.25), "-2.25");
  EXPECT_EQ(formatDouble(123456789012.0), "123456789012");
  // The values include a sum that is not exactly 0.3, the smallest subnormal and the largest
  // finite double. Each must come back as the very same number, so the comparison has no
  // tolerance.
  for (double v : {0.1 + 0.2, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, -123.456}) {
    auto back = parseDoubleWhole(formatDouble(v));
    ASSERT_TRUE(back) << formatDouble(v);
    EXPECT_EQ(*back, v);
  }
}

}  // namespace
}  // namespace base
