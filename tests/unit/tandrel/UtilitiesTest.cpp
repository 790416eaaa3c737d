/*
 * Covers the small helpers beneath the commands: looking up arguments, reading settings from the
 * environment, parsing numbers, and printing JSON results and errors. Settings are read through a
 * lookup function instead of the process environment, so each test supplies exactly the variables
 * it needs. A recurring rule is that unusable input does not raise an error but gives a default or
 * no value. Printing is the exception: a number that JSON cannot hold throws.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

#include "base/json.h"
#include "tandrel/cli/CommandLine.h"
#include "tandrel/support/Settings.h"

namespace tandrel {
namespace {

using Args = std::vector<std::string>;

TEST(ArgValue, TakesTheElementAfterTheFirstOccurrence) {
  EXPECT_EQ(argValue("--app", {"click", "--app", "Notes", "--app", "Mail"}), "Notes");
  // The next element is taken whatever it looks like, even another option's name. An empty value
  // comes back as an empty string, which differs from no value.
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
  // The flag is found even where it stands in the place of the --app value, since the search
  // ignores what the other arguments mean.
  EXPECT_TRUE(hasFlag("--full-text", {"snapshot", "--app", "--full-text"}));
  EXPECT_FALSE(hasFlag("--full-text", {"snapshot", "--app", "Notes"}));
}

// An environment holding exactly the given variables.
Environment environmentOf(std::map<std::string, std::string> variables) {
  // The map is moved into the lambda, so the lookup owns its variables and stays valid after this
  // function returns. An unset name gives no value, while a variable set to an empty string gives
  // that string.
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(Settings, NoEnvironmentGivesTheProgramDefaults) {
  const Settings settings = settingsFromEnvironment(environmentOf({}));
  EXPECT_TRUE(settings.showVirtualInput);
  EXPECT_FALSE(settings.restoreFocus);
  EXPECT_FALSE(settings.allowGlobalPointerFallbacks);
  EXPECT_FALSE(settings.allowWebAXSetValue);
  EXPECT_EQ(settings.verifyPollMs, 600);
  EXPECT_EQ(settings.actionSettleMs, 200);
  EXPECT_EQ(settings.homeDirectory, "");
}

TEST(Settings, SwitchesReadTheWordsAfterTrimmingAndLowerCasing) {
  struct Case {
    const char* value;
    bool expected;  // for a switch that is off by default
  };
  // Both switches are off by default, so this table cannot tell an "off" word from an unknown one;
  // the loop below does that with a switch that is on by default. Only the ends are trimmed: "o n"
  // is not "on".
  for (const Case& c :
       {Case{" ON ", true}, Case{"\tYes\n", true}, Case{"1", true}, Case{"true", true},
        Case{"off", false}, Case{"No", false}, Case{"0", false}, Case{"FALSE", false},
        Case{"maybe", false}, Case{"", false}, Case{"o n", false}}) {
    const Settings settings = settingsFromEnvironment(
        environmentOf({{"DESKTOP_AUTOMATION_ALLOW_GLOBAL_POINTER_FALLBACKS", c.value},
                       {"DESKTOP_AUTOMATION_ALLOW_WEB_AX_SET_VALUE", c.value}}));
    EXPECT_EQ(settings.allowGlobalPointerFallbacks, c.expected) << "'" << c.value << "'";
    EXPECT_EQ(settings.allowWebAXSetValue, c.expected) << "'" << c.value << "'";
  }
  // The cursor is on by default: only an "off" word turns it off.
  for (const auto& [value, expected] : std::map<std::string, bool>{{"0", false},
                                                                   {" Off", false},
                                                                   {"no", false},
                                                                   {"maybe", true},
                                                                   {"", true},
                                                                   {"1", true}}) {
    EXPECT_EQ(
        settingsFromEnvironment(environmentOf({{"DESKTOP_AUTOMATION_SHOW_VIRTUAL_INPUT", value}}))
            .showVirtualInput,
        expected)
        << "'" << value << "'";
  }
}

TEST(Settings, MillisecondsAreWholeFiniteNonNegativeNumbers) {
  struct Case {
    const char* value;
    double poll;
    double settle;
  };
  // The whole text has to be a number, though fractions and exponents are accepted. Anything else,
  // including a leading space, a unit or a negative value, gives each setting its own default, 600
  // and 200.
  for (const Case& c :
       {Case{"0", 0, 0}, Case{"1500", 1500, 1500}, Case{"2.5", 2.5, 2.5}, Case{"1e3", 1000, 1000},
        Case{"-1", 600, 200}, Case{" 5", 600, 200}, Case{"5ms", 600, 200}, Case{"inf", 600, 200},
        Case{"nan", 600, 200}, Case{"", 600, 200}}) {
    const Settings settings =
        settingsFromEnvironment(environmentOf({{"DESKTOP_AUTOMATION_VERIFY_POLL_MS", c.value},
                                               {"DESKTOP_AUTOMATION_ACTION_SETTLE_MS", c.value}}));
    EXPECT_EQ(settings.verifyPollMs, c.poll) << "'" << c.value << "'";
    EXPECT_EQ(settings.actionSettleMs, c.settle) << "'" << c.value << "'";
  }
}

TEST(Settings, HomeIsTakenAsItIs) {
  EXPECT_EQ(settingsFromEnvironment(environmentOf({{"HOME", "/Users/me"}})).homeDirectory,
            "/Users/me");
}

// Unlike the switches, numbers are not trimmed: a space on either side makes the text invalid.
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

// Zero and negative counts pass through unchanged; only text that is not a whole decimal integer
// becomes 1. 9223372036854775808 is one more than a signed 64-bit integer can hold, so it also
// gives 1, while its negative is the smallest such value and still fits.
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

TEST(JsonPrint, PrettySortedDocumentAndLineFeedInOneWrite) {
  StringOutputStream out;
  jsonPrint(base::json::Json{{"b", 1}, {"a", true}}, out);
  EXPECT_EQ(out.writeCount(), 1);
  ASSERT_FALSE(out.text().empty());
  EXPECT_EQ(out.text().back(), '\n');
  EXPECT_LT(out.text().find("\"a\""), out.text().find("\"b\""));
  // Compact output would hold just the final line feed, so more than two show that the document is
  // spread over several lines.
  EXPECT_GT(std::count(out.text().begin(), out.text().end(), '\n'), 2);
  EXPECT_EQ(base::json::parse(out.text()), (base::json::Json{{"a", true}, {"b", 1}}));
}

// Infinity has no JSON form. The write count of 0 shows that encoding finishes before output
// starts, so a failure leaves no half-written document.
TEST(JsonPrint, NonFiniteNumberThrowsAndWritesNothing) {
  StringOutputStream out;
  EXPECT_THROW(jsonPrint(base::json::Json{{"x", std::numeric_limits<double>::infinity()}}, out),
               base::json::EncodingError);
  EXPECT_EQ(out.writeCount(), 0);
}

// The return value is the exit status, so a command can report an error and end with a single
// return of this call.
TEST(Fail, WritesOneErrorObjectAndReturnsStatusOne) {
  StringOutputStream err;
  EXPECT_EQ(fail("No running app matched 'x'", err), 1);
  EXPECT_EQ(base::json::parse(err.text()),
            (base::json::Json{{"error", "No running app matched 'x'"}}));
  EXPECT_EQ(err.text().back(), '\n');
  EXPECT_NE(err.text().find("\n  "), std::string::npos) << "indented over several lines";
}

}  // namespace
}  // namespace tandrel
