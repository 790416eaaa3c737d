/*
 * Pins how loosely typed JSON parameters become flags, integers, doubles, element index texts and
 * required values. Most tests walk a table of JSON texts, parse each one and compare the reader's
 * answer, where an empty optional means the value counts as absent. Numbers an integer cannot hold
 * and coordinates that are not finite are not absent: they raise a ProviderDaemonError with code
 * -32602. The required readers turn absence into the same code with a message that names the key.
 */
#include <gtest/gtest.h>

#include <optional>

#include "base/json.h"
#include "tandrel/daemon/ParameterReaders.h"
#include "tandrel/daemon/ProviderDaemonError.h"

namespace tandrel {
namespace {

using Json = nlohmann::json;

// A malformed literal makes parse throw, so a typing slip in a table fails the test instead of
// passing as an absent value.
Json parsed(const char* text) {
  return Json::parse(text);
}

struct BoolCase {
  const char* json;
  std::optional<bool> expected;
};

// Whole numbers are true unless zero, while fractions and numbers out of range are absent. Texts
// always give an answer here: the known words count in any letter case, and other texts are false.
// So the number 2 is true but the text "2" is false, and a leading space spoils " true".
TEST(OptionalBoolTest, CoercesLikeTheHostsSendFlags) {
  const BoolCase cases[] = {
      {"true", true},
      {"false", false},
      {"1", true},
      {"0", false},
      {"2", true},
      {"-1", true},
      {"5", true},
      {"7.0", true},
      {"0.0", false},
      {"0.5", std::nullopt},
      {"1e300", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"\"YES\"", true},
      {"\"On\"", true},
      {"\"TRUE\"", true},
      {"\"1\"", true},
      {"\"no\"", false},
      {"\"false\"", false},
      {"\"\"", false},
      {"\"2\"", false},
      {"\" true\"", false},
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const BoolCase& c : cases) {
    const Json value = parsed(c.json);
    EXPECT_EQ(optionalBool(&value), c.expected) << c.json;
  }
  // A null pointer stands for a key that is not there and answers the same as a JSON null.
  EXPECT_EQ(optionalBool(nullptr), std::nullopt);
}

struct IntCase {
  const char* json;
  std::optional<std::int64_t> expected;
};

// Numbers are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. A text must be one whole decimal
// integer with an optional sign, so "7.0" is absent although the number 7.0 gives 7. A text too
// large for 64 bits is absent too, unlike a number of that size.
TEST(OptionalIntTest, CoercesNumbersAndDecimalTexts) {
  const IntCase cases[] = {
      {"7", 7},
      {"7.0", 7},
      {"2.9", 2},
      {"-2.9", -2},
      {"-9223372036854775808", INT64_MIN},
      {"\"+7\"", 7},
      {"\"-0\"", 0},
      {"\"007\"", 7},
      {"\"7.0\"", std::nullopt},
      {"\"99999999999999999999\"", std::nullopt},
      {"\" 7\"", std::nullopt},
      {"\"7 \"", std::nullopt},
      {"\"1e2\"", std::nullopt},
      {"\"+\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const IntCase& c : cases) {
    const Json value = parsed(c.json);
    EXPECT_EQ(optionalInt(&value, "click_count"), c.expected) << c.json;
  }
}

// Out-of-range numbers would be undefined behaviour in a plain cast; they are refused instead.
TEST(OptionalIntTest, RefusesNumbersNoIntegerCanHold) {
  // 9223372036854775808 is one more than the largest signed 64-bit value. The parser stores it as
  // an unsigned integer and 1e300 as a double, so both representations need the range check.
  for (const char* text : {"1e300", "-1e300", "9223372036854775808", "18446744073709551615"}) {
    const Json value = parsed(text);
    try {
      optionalInt(&value, "click_count");
      ADD_FAILURE() << text << " was accepted";
    } catch (const ProviderDaemonError& error) {
      EXPECT_EQ(error.code(), -32602);
      // The caller's key name has to reach the message, or the sender could not tell which
      // parameter was refused.
      EXPECT_NE(error.description().find("click_count"), std::string::npos);
      EXPECT_EQ(error.data(), nullptr);
    }
  }
}

struct DoubleCase {
  const char* json;
  std::optional<double> expected;
};

// Texts may use an exponent or hexadecimal, so "0x10" is 16, but the whole text must be consumed:
// a space on either side or a decimal comma makes it absent.
TEST(OptionalDoubleTest, ReadsNumbersAndWholeCLocaleTexts) {
  const DoubleCase cases[] = {
      {"12", 12},
      {"-3", -3},
      {"2.5", 2.5},
      {"\"1e2\"", 100},
      {"\"12.5\"", 12.5},
      {"\"0x10\"", 16},
      {"\"-3\"", -3},
      {"\" 5\"", std::nullopt},
      {"\"5 \"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\"1,5\"", std::nullopt},
      {"\"abc\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const DoubleCase& c : cases) {
    const Json value = parsed(c.json);
    EXPECT_EQ(optionalDouble(&value, "x"), c.expected) << c.json;
  }
}

TEST(OptionalDoubleTest, RefusesNonFiniteCoordinates) {
  // JSON has no literal for infinity or NaN, so they can arrive as text. "1e999" looks like an
  // ordinary number but overflows a double, and is refused with them.
  for (const char* text : {"\"inf\"", "\"-Infinity\"", "\"nan\"", "\"1e999\""}) {
    const Json value = parsed(text);
    try {
      optionalDouble(&value, "pages");
      ADD_FAILURE() << text << " was accepted";
    } catch (const ProviderDaemonError& error) {
      EXPECT_EQ(error.code(), -32602);
      EXPECT_NE(error.description().find("pages"), std::string::npos);
    }
  }
}

struct IndexCase {
  const char* params;
  std::optional<std::string> expected;
};

// The order is element_index, elementIndex, index. The first key present decides even when it is
// unusable: a null element_index hides index 4. Numbers are cut to integers, so 2.7 gives "2",
// while texts pass unchanged, including " 12" and the empty text.
TEST(ElementIndexTest, TakesTheFirstPresentKeyAndWritesNumbersAsText) {
  const IndexCase cases[] = {
      {R"({"elementIndex": 3, "index": 9})", "3"},
      {R"({"element_index": 1, "elementIndex": 3})", "1"},
      {R"({"index": "12"})", "12"},
      {R"({"index": " 12"})", " 12"},
      {R"({"index": 2.7})", "2"},
      {R"({"index": -4})", "-4"},
      {R"({"element_index": ""})", ""},
      {R"({"element_index": null, "index": 4})", std::nullopt},
      {R"({"index": true})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const IndexCase& c : cases) {
    EXPECT_EQ(elementIndex(parsed(c.params)), c.expected) << c.params;
  }
}

TEST(ElementIndexTest, RefusesAnIndexNoIntegerCanHold) {
  EXPECT_THROW(elementIndex(parsed(R"({"index": 1e300})")), ProviderDaemonError);
}

// Runs one read and returns the message of its error. The fallback text for a read that did not
// throw makes the caller's comparison fail with a readable difference.
std::string missingMessage(const std::function<void()>& read) {
  try {
    read();
  } catch (const ProviderDaemonError& error) {
    EXPECT_EQ(error.code(), -32602);
    EXPECT_EQ(error.data(), nullptr);
    return error.description();
  }
  return "(no error)";
}

TEST(RequiredReadersTest, NameTheMissingKey) {
  const Json params = parsed(
      R"({"text": "", "value": "", "to_y": "abc", "n": 5, "blank": " ", "element_index": ""})");
  EXPECT_EQ(missingMessage([&] { requiredString(params, "text"); }),
            "Missing required argument: text");
  EXPECT_EQ(missingMessage([&] { requiredString(params, "n"); }), "Missing required argument: n");
  EXPECT_EQ(missingMessage([&] { requiredString(params, "absent"); }),
            "Missing required argument: absent");
  // A single space is a value; the empty text above counts as missing.
  EXPECT_EQ(requiredString(params, "blank"), " ");
  EXPECT_EQ(requiredStringAllowingEmpty(params, "value"), "");
  EXPECT_EQ(missingMessage([&] { requiredStringAllowingEmpty(params, "n"); }),
            "Missing required argument: n");
  // The key is present but "abc" is not a number, and that is reported the same way as an absent
  // key.
  EXPECT_EQ(missingMessage([&] { requiredDouble(params, "to_y"); }),
            "Missing required argument: to_y");
  EXPECT_EQ(requiredDouble(params, "n"), 5);
  // elementIndex hands back an empty text, but the required reader refuses it. Its message names
  // element_index whichever spelling the request used.
  EXPECT_EQ(missingMessage([&] { requiredElementIndex(params); }),
            "Missing required argument: element_index");
  EXPECT_EQ(missingMessage([&] { requiredElementIndex(parsed(R"({"index": null})")); }),
            "Missing required argument: element_index");
  EXPECT_EQ(requiredElementIndex(parsed(R"({"index": 7})")), "7");
}

}  // namespace
}  // namespace tandrel
