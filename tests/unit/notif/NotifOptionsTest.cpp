/*
 * Checks how command-line arguments become a NotifState, how a comma-separated list of apps
 * becomes an AllowSet, and how times in seconds since 2001 become Unix milliseconds. The functions
 * run in this process on plain values, so no database and no program is needed. In the state, a
 * since of -1 stands both for an option not given and for a value that cannot be read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "sensors/notif/NotifReader.h"

namespace notif {
namespace {

using Args = std::vector<std::string>;

TEST(NotifOptions, DefaultsWithoutArguments) {
  const NotifState state = parseOptions(Args{});
  EXPECT_EQ(state.dbPath, defaultDb());
  EXPECT_EQ(state.since, -1);
  EXPECT_TRUE(state.appsCsv.empty());
  EXPECT_TRUE(state.allow.empty());
}

TEST(NotifOptions, DefaultDbIsUnderTheHomeDirectory) {
  const std::string db = defaultDb();
  EXPECT_NE(db.front(), '~');
  EXPECT_TRUE(db.ends_with("/Library/Group Containers/group.com.apple.usernoted/db2/db")) << db;
}

// The word "stray" belongs to no option and is passed over without an error. The allow set follows
// the last --apps alone, so "x" leaves no trace in it.
TEST(NotifOptions, ValuesAreTakenUnchangedAndLaterOccurrencesWin) {
  const NotifState state = parseOptions(
      Args{"--db", "~/a.db", "stray", "--apps", "x", "--since", "12.5", "--apps", "com.b"});
  EXPECT_EQ(state.dbPath, "~/a.db");  // no tilde expansion of a given path
  EXPECT_EQ(state.since, 12.5);
  EXPECT_EQ(state.appsCsv, "com.b");
  EXPECT_EQ(state.allow, (AllowSet{"com.b"}));
}

TEST(NotifOptions, OptionAsLastArgumentIsSkipped) {
  const NotifState state = parseOptions(Args{"--since", "5", "--db"});
  EXPECT_EQ(state.dbPath, defaultDb());
  EXPECT_EQ(state.since, 5);
}

// Here --db consumes "--since", which leaves 7 as a stray word, so since keeps its default.
TEST(NotifOptions, OptionNameAsValueIsConsumedAsTheValue) {
  const NotifState state = parseOptions(Args{"--db", "--since", "7"});
  EXPECT_EQ(state.dbPath, "--since");
  EXPECT_EQ(state.since, -1);
}

struct SinceCase {
  std::string text;
  double expected;  // NaN means NaN
};

void PrintTo(const SinceCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class NotifSinceParsing : public ::testing::TestWithParam<SinceCase> {};

TEST_P(NotifSinceParsing, ReadsTheWholeTextAsAStrtodNumber) {
  const NotifState state = parseOptions(Args{"--since", GetParam().text});
  // NaN is unequal even to itself, so EXPECT_EQ could not pass for that case.
  if (std::isnan(GetParam().expected)) {
    EXPECT_TRUE(std::isnan(state.since)) << GetParam().text;
  } else {
    EXPECT_EQ(state.since, GetParam().expected) << GetParam().text;
  }
}

// The number must fill the text: "5s" and "1,5" give -1 instead of 5 and 1. The blank in " 5" is
// refused too, although strtod itself would skip it.
INSTANTIATE_TEST_SUITE_P(
    Texts, NotifSinceParsing,
    ::testing::Values(SinceCase{"0", 0}, SinceCase{"752000000.125", 752000000.125},
                      SinceCase{"1e3", 1000}, SinceCase{"0x10", 16}, SinceCase{"-3", -3},
                      SinceCase{"inf", std::numeric_limits<double>::infinity()},
                      SinceCase{"nan", std::numeric_limits<double>::quiet_NaN()},
                      SinceCase{" 5", -1}, SinceCase{"5 ", -1}, SinceCase{"5s", -1},
                      SinceCase{"", -1}, SinceCase{"1,5", -1}));

TEST(NotifOptions, UnreadableSinceResetsAnEarlierReadableOne) {
  EXPECT_EQ(parseOptions(Args{"--since", "100", "--since", "abc"}).since, -1);
}

struct AllowCase {
  std::string csv;
  AllowSet expected;
};

// Without this overload a failing case would be shown as raw bytes of the struct.
void PrintTo(const AllowCase& c, std::ostream* os) {
  *os << '"' << c.csv << '"';
}

class NotifAllowList : public ::testing::TestWithParam<AllowCase> {};

TEST_P(NotifAllowList, SplitsTrimsAndDropsEmptyPieces) {
  EXPECT_EQ(buildAllow(GetParam().csv), GetParam().expected) << GetParam().csv;
}

INSTANTIATE_TEST_SUITE_P(
    Values, NotifAllowList,
    ::testing::Values(AllowCase{"", {}}, AllowCase{" , ,\t,,", {}},
                      AllowCase{" com.a.x ,\tcom.b.y\t,,", {"com.a.x", "com.b.y"}},
                      // No-break space and ideographic space are blanks too; letter case is kept.
                      AllowCase{"\u00a0Com.A\u3000,com.a", {"Com.A", "com.a"}},
                      // Line breaks are not blanks: the piece keeps them and matches nothing real.
                      AllowCase{"com.a\n", {"com.a\n"}}, AllowCase{"a b", {"a b"}}));

// The two epochs lie 978307200 seconds apart: 700000000.5 + 978307200 = 1678307200.5 seconds, and
// that times 1000 is the last expected value.
TEST(NotifTimestamp, ConvertsSecondsSince2001ToMillisecondsSince1970) {
  EXPECT_EQ(timestampMs(0), 978307200000);
  EXPECT_EQ(timestampMs(1.0009), 978307201000);  // truncated, not rounded
  EXPECT_EQ(timestampMs(700000000.5), 1678307200500);
}

TEST(NotifTimestamp, TooLargeForTheMillisecondFieldHasNoValue) {
  EXPECT_EQ(timestampMs(1e300), std::nullopt);
  EXPECT_EQ(timestampMs(9.3e15), std::nullopt);  // just past 2^63 ms
  EXPECT_EQ(timestampMs(std::numeric_limits<double>::infinity()), std::nullopt);
  // 9.2e15 seconds are about 9.2e18 ms, still below 2^63, which is about 9.223e18.
  EXPECT_TRUE(timestampMs(9.2e15).has_value());
}

}  // namespace
}  // namespace notif
