#include "tandrel/cli/CommandLine.h"
#include "tandrel/support/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "base/json.h"

namespace tandrel {
namespace {

using Args = std::vector<std::string>;

TEST(ArgValue, TakesTheElementAfterTheFirstOccurrence) {
  EXPECT_EQ(argValue("--app", {"click", "--app", "Notes", "--app", "Mail"}), "Notes");
  EXPECT_EQ(argValue("--app", {"click", "--app", "--x"}), "--x");
  EXPECT_EQ(argValue("--value", {"set-value", "--value", ""}), "");
}

TEST(ArgValue, AbsentWhenMissingOrLast) {
  EXPECT_EQ(argValue("--app", {"click", "--x", "1"}), std::nullopt);
  EXPECT_EQ(argValue("--app", {"click", "--app"}), std::nullopt);
  // The first occurrence is last: later ones are never looked at, and there are none anyway.
  EXPECT_EQ(argValue("--app", {"--app"}), std::nullopt);
  EXPECT_EQ(argValue("--APP", {"click", "--app", "Notes"}), std::nullopt);
}

TEST(HasFlag, AnyPositionCounts) {
  EXPECT_TRUE(hasFlag("--full-text", {"snapshot", "--app", "--full-text"}));
  EXPECT_FALSE(hasFlag("--full-text", {"snapshot", "--app", "Notes"}));
}

class EnvFlag : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv(kName); }
  static constexpr const char* kName = "TANDREL_TEST_ENV_FLAG";
};

TEST_F(EnvFlag, ReadsTheWordsAfterTrimmingAndLowerCasing) {
  struct Case {
    const char* value;
    bool defaultValue;
    bool expected;
  };
  for (const Case& c : {Case{" ON ", false, true}, Case{"\tYes\n", false, true}, Case{"1", false, true},
                        Case{"true", false, true}, Case{"off", true, false}, Case{"No", true, false},
                        Case{"0", true, false}, Case{"FALSE", true, false}, Case{"maybe", true, true},
                        Case{"maybe", false, false}, Case{"", true, true}, Case{"", false, false},
                        Case{"o n", false, false}}) {
    setenv(kName, c.value, 1);
    EXPECT_EQ(envFlag(kName, c.defaultValue), c.expected) << "'" << c.value << "'";
  }
}

TEST_F(EnvFlag, UnsetGivesTheDefaultAndIsReadAfreshEachCall) {
  unsetenv(kName);
  EXPECT_TRUE(envFlag(kName, true));
  EXPECT_FALSE(envFlag(kName, false));
  setenv(kName, "on", 1);
  EXPECT_TRUE(envFlag(kName, false));
  setenv(kName, "off", 1);
  EXPECT_FALSE(envFlag(kName, true));
}

TEST(CommandLineNumber, WholeTextMustBeANumber) {
  EXPECT_EQ(commandLineNumber(std::string("12")), 12);
  EXPECT_EQ(commandLineNumber(std::string("-3.5")), -3.5);
  EXPECT_EQ(commandLineNumber(std::string("1e2")), 100);
  EXPECT_EQ(commandLineNumber(std::string(" 12")), std::nullopt);
  EXPECT_EQ(commandLineNumber(std::string("12 ")), std::nullopt);
  EXPECT_EQ(commandLineNumber(std::string("12px")), std::nullopt);
  EXPECT_EQ(commandLineNumber(std::string("")), std::nullopt);
  EXPECT_EQ(commandLineNumber(std::nullopt), std::nullopt);
}

TEST(CommandLineClickCount, SignedDecimalElseOne) {
  EXPECT_EQ(commandLineClickCount(std::nullopt), 1);
  EXPECT_EQ(commandLineClickCount(std::string("two")), 1);
  EXPECT_EQ(commandLineClickCount(std::string("+2")), 2);
  EXPECT_EQ(commandLineClickCount(std::string("0")), 0);
  EXPECT_EQ(commandLineClickCount(std::string("-4")), -4);
  EXPECT_EQ(commandLineClickCount(std::string("2.0")), 1);
  EXPECT_EQ(commandLineClickCount(std::string(" 2")), 1);
  EXPECT_EQ(commandLineClickCount(std::string("9223372036854775808")), 1);
  EXPECT_EQ(commandLineClickCount(std::string("-9223372036854775808")),
            std::numeric_limits<std::int64_t>::min());
}

TEST(JsonPrint, PrettySortedDocumentThenLineFeedInTwoWrites) {
  StringOutputStream out;
  jsonPrint(base::json::Json{{"b", 1}, {"a", true}}, out);
  EXPECT_EQ(out.writeCount(), 2);
  ASSERT_FALSE(out.text().empty());
  EXPECT_EQ(out.text().back(), '\n');
  EXPECT_LT(out.text().find("\"a\""), out.text().find("\"b\""));
  EXPECT_GT(std::count(out.text().begin(), out.text().end(), '\n'), 2);
  EXPECT_EQ(base::json::parse(out.text()), (base::json::Json{{"a", true}, {"b", 1}}));
}

TEST(JsonPrint, NonFiniteNumberThrowsAndWritesNothing) {
  StringOutputStream out;
  EXPECT_THROW(jsonPrint(base::json::Json{{"x", std::numeric_limits<double>::infinity()}}, out),
               base::json::EncodingError);
  EXPECT_EQ(out.writeCount(), 0);
}

TEST(Fail, WritesOneErrorObjectAndReturnsStatusOne) {
  StringOutputStream err;
  EXPECT_EQ(fail("No running app matched 'x'", err), 1);
  EXPECT_EQ(base::json::parse(err.text()), (base::json::Json{{"error", "No running app matched 'x'"}}));
  EXPECT_EQ(err.text().back(), '\n');
  EXPECT_NE(err.text().find("\n  "), std::string::npos) << "indented over several lines";
}

}  // namespace
}  // namespace tandrel
