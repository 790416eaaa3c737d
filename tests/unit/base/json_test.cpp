/*
 * Checks how JSON documents are written, parsed and looked into. The two document layouts differ
 * in more than white space: the pretty one escapes slashes, the compact one leaves them. Both put
 * keys in sorted order, replace invalid UTF-8 with U+FFFD and throw EncodingError for a number
 * that is not finite. The parsers instead report bad input through their return value, as an empty
 * optional or as a ParseRefusal with a kind and a message. Member lookups treat a value of the
 * wrong type as absent.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace base::json {
namespace {

// The whole layout is compared byte for byte: two spaces per level, a space on both sides of the
// colon, keys sorted although the input has b before a, and empty containers kept on one line even
// when nested.
TEST(JsonPretty, MatchesThePlatformLayout) {
  Json doc = Json::parse(R"({"b":[1,"x/y",{}],"a":{"z":null,"y":true},"c":[],"d":-2.5})");
  EXPECT_EQ(pretty(doc),
            "{\n"
            "  \"a\" : {\n"
            "    \"y\" : true,\n"
            "    \"z\" : null\n"
            "  },\n"
            "  \"b\" : [\n"
            "    1,\n"
            "    \"x\\/y\",\n"
            "    {}\n"
            "  ],\n"
            "  \"c\" : [],\n"
            "  \"d\" : -2.5\n"
            "}");
}

TEST(JsonPretty, ScalarsAndEscapes) {
  EXPECT_EQ(pretty(Json("a/b")), "\"a\\/b\"");
  EXPECT_EQ(pretty(Json("q\"\\\n\t")), "\"q\\\"\\\\\\n\\t\"");
  EXPECT_EQ(pretty(Json("caf\u00E9")), "\"caf\u00E9\"");  // non-ASCII stays raw UTF-8
  EXPECT_EQ(pretty(Json::object()), "{}");
  EXPECT_EQ(pretty(Json::array()), "[]");
  EXPECT_EQ(pretty(Json::object({{"k/1", 1}})), "{\n  \"k\\/1\" : 1\n}");
}

TEST(JsonCompact, OneLineSortedKeys) {
  Json doc;
  doc["zeta"] = 1;
  doc["alpha"] = Json::array({1, 2});
  doc["mid"] = "x/y";
  EXPECT_EQ(compact(doc), R"({"alpha":[1,2],"mid":"x/y","zeta":1})");
}

// A double with a whole value is written like an integer, up to 9007199254740991, which is 2^53 -
// 1. Very large values keep the exponent form.
TEST(JsonNumbers, WholeDoublesHaveNoFraction) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{10.0, "10"},
               {-3.0, "-3"},
               {0.0, "0"},
               {0.5, "0.5"},
               {-2.25, "-2.25"},
               {1e300, "1e+300"},
               {9007199254740991.0, "9007199254740991"}};
  for (const auto& c : cases) {
    EXPECT_EQ(compact(Json(c.value)), c.text) << c.value;
    EXPECT_EQ(pretty(Json::array({c.value})), std::string("[\n  ") + c.text + "\n]") << c.value;
  }
}

TEST(JsonEncoding, NonFiniteNumbersFail) {
  const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double v : values) {
    // The bad number sits three containers deep, so the check has to walk objects and arrays alike
    // and not stop at the top level.
    Json doc = {{"ok", 1}, {"nested", Json::array({1, Json::object({{"bad", v}})})}};
    EXPECT_FALSE(allNumbersFinite(doc));
    EXPECT_THROW(compact(doc), EncodingError);
    EXPECT_THROW(pretty(doc), EncodingError);
    EXPECT_THROW(compact(Json(v)), EncodingError);
  }
  // The largest double and negative zero are finite and must not be refused along with infinity.
  Json fine = {{"a", 1.5}, {"b", Json::array({std::numeric_limits<double>::max(), -0.0})}};
  EXPECT_TRUE(allNumbersFinite(fine));
  EXPECT_NO_THROW(compact(fine));
}

TEST(JsonEncoding, InvalidUtf8IsReplaced) {
  Json doc;
  // The literal is split because a hex escape takes as many hex digits as follow it, so the letter
  // b would otherwise become part of the escape.
  doc["k\xFF"] =
      "a\xFE"
      "b";
  const std::string expected =
      "{\"k\uFFFD\":\"a\uFFFD"
      "b\"}";
  EXPECT_EQ(compact(doc), expected);
  EXPECT_EQ(pretty(doc),
            "{\n  \"k\uFFFD\" : \"a\uFFFD"
            "b\"\n}");
  // These are the first two bytes of a three-byte sequence. The cut-off sequence gives one
  // replacement character, not one per byte.
  EXPECT_EQ(compact(Json("\xE2\x82")), "\"\uFFFD\"");
}

// Quotes, backslashes and control characters are escaped; slashes, the DEL byte and valid
// non-ASCII text pass through unchanged. A NUL byte inside the string is written as an escape and
// does not end it.
TEST(JsonStringLiteral, EscapesOnlyWhatJsonRequires) {
  const struct {
    std::string text;
    std::string literal;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f", 2) + '\0', R"("\u0001\u001f\u0000")"},
      {"\x7f\xc3\xa9\xf0\x9f\x90\xb1", "\"\x7f\xc3\xa9\xf0\x9f\x90\xb1\""},
      {"a\xff", "\"a\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stringLiteral(c.text), c.literal);
    // The invalid byte was replaced on writing, so this one case cannot read back as the original
    // text.
    if (c.text != "a\xff") {
      EXPECT_EQ(parse(stringLiteral(c.text)), Json(c.text)) << "reads back";
    }
  }
}

TEST(JsonParse, WholeDocumentsOnly) {
  auto ok = parse(R"( {"a": [1, 2.5, "x"]} )");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["a"][2], "x");
  // Empty, unfinished and trailing text are all failures, and so is NaN, which JSON does not have.
  // Invalid UTF-8 is refused here, whereas the writers replace it.
  EXPECT_FALSE(parse(""));
  EXPECT_FALSE(parse("{"));
  EXPECT_FALSE(parse("{} x"));
  EXPECT_FALSE(parse("NaN"));
  EXPECT_FALSE(parse("\"\xFF\""));
  auto scalar = parse("3");
  ASSERT_TRUE(scalar);
  EXPECT_EQ(*scalar, 3);
}

// What an untrusted text is refused for, and in what words.
TEST(JsonParseUntrusted, RefusesDeepNestingNulBytesAndBadSyntaxInPlainWords) {
  using Kind = ParseRefusal::Kind;
  struct Case {
    std::string text;
    Kind kind;
    std::string message;
  };
  // Byte positions count from 1: the object before the NUL takes 8 bytes, so the NUL is byte 9. In
  // the unclosed string, 7 bytes of opening and 1000 letters put the error at 1008, one past the
  // end. Depth counts objects and arrays together: the second case opens 1 + 4 + 1 + 4 = 10 levels
  // against a limit of 8. The first case opens 30 million, which a parser recursing once per level
  // could not survive on an ordinary stack.
  const Case cases[] = {
      {std::string(30'000'000, '['), Kind::kTooDeep,
       "The text nests arrays and objects deeper than 8 levels."},
      {R"({"id":[[[[{"a":[[[[1]]]]}]]]]})", Kind::kTooDeep,
       "The text nests arrays and objects deeper than 8 levels."},
      {std::string(R"({"id":1})") + '\0' + "garbage", Kind::kSyntax,
       "The text is not valid JSON at byte 9: it holds a NUL byte."},
      {R"({"id":1,x})", Kind::kSyntax,
       "The text is not valid JSON at byte 9: syntax error while parsing object key - invalid "
       "literal; expected string literal."},
      {"{\"id\":\"" + std::string(1000, 'a'), Kind::kSyntax,
       "The text is not valid JSON at byte 1008: syntax error while parsing value - invalid "
       "string: missing closing quote."},
  };
  for (const Case& c : cases) {
    // The cut keeps a failure from printing the text of 30 million brackets.
    SCOPED_TRACE(c.text.substr(0, 30));
    auto parsed = parseUntrusted(c.text, 8);
    ASSERT_TRUE(std::holds_alternative<ParseRefusal>(parsed));
    EXPECT_EQ(std::get<ParseRefusal>(parsed).kind, c.kind);
    EXPECT_EQ(std::get<ParseRefusal>(parsed).message, c.message);
  }
}

TEST(JsonParseUntrusted, NestingUpToTheLimitAndBracketsInStringsAreFine) {
  // One object and four arrays make exactly the 5 levels allowed. The brackets inside the string
  // must not count, nor may the escaped quote be taken for the end of the string.
  auto parsed = parseUntrusted(R"({"a":[[[["[[[[[[[[[[\"{{{{{{{{"]]]]})", 5);
  ASSERT_TRUE(std::holds_alternative<Json>(parsed));
  EXPECT_EQ(std::get<Json>(parsed)["a"][0][0][0][0], "[[[[[[[[[[\"{{{{{{{{");
}

// What a host link takes as a message: one object, nothing cut at a NUL byte, nesting bounded.
TEST(JsonParseHostObject, OnlyAWholeObjectWithoutNulWithinTheDepth) {
  // One level short of the limit, so that wrapping it in an object reaches the limit exactly and
  // one more array goes past it.
  const std::string nested =
      std::string(kHostMessageMaxDepth - 1, '[') + "1" + std::string(kHostMessageMaxDepth - 1, ']');
  struct Case {
    std::string line;
    bool taken;
  };
  // A NUL is refused even as the very last byte after a complete object. Valid JSON that is not an
  // object, such as an array or a string, is refused too.
  const Case cases[] = {
      {R"({"cmd":"show","id":"a"})", true},
      {std::string(R"({"cmd":"show","id":"a"})") + '\0' + "garbage", false},
      {std::string(R"({"cmd":"show","id":"a"})") + '\0', false},
      {R"({"a":)" + nested + "}", true},
      {R"({"a":[)" + nested + "]}", false},
      {"[1,2]", false},
      {"\"show\"", false},
      {"", false},
      {"{} {}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    EXPECT_EQ(parseHostObject(c.line).has_value(), c.taken);
  }
}

TEST(JsonMembers, AWrongTypeOrANonObjectCountsAsAbsent) {
  const Json m = Json::parse(R"({"s":"x","b":true,"n":2.5,"i":3,"z":null,"o":{}})");
  EXPECT_EQ(stringMember(m, "s"), "x");
  EXPECT_EQ(stringMember(m, "b"), std::nullopt);
  EXPECT_EQ(stringMember(m, "missing"), std::nullopt);
  EXPECT_EQ(boolMember(m, "b"), true);
  EXPECT_EQ(boolMember(m, "i"), std::nullopt);
  EXPECT_EQ(numberMember(m, "n"), 2.5);
  EXPECT_EQ(numberMember(m, "i"), 3.0);
  EXPECT_EQ(numberMember(m, "b"), std::nullopt) << "true is not the number 1";
  EXPECT_EQ(numberMember(m, "z"), std::nullopt);
  // An explicit null is present, unlike a missing key, so member returns a pointer to it while the
  // typed lookups give nullopt.
  ASSERT_NE(member(m, "z"), nullptr);
  EXPECT_TRUE(member(m, "z")->is_null());
  EXPECT_EQ(member(Json::array({1}), "s"), nullptr);
  EXPECT_EQ(stringMember(Json("s"), "s"), std::nullopt);
}

// One line as the platform's serializer writes it: whole doubles without a fraction, slashes
// as they are, invalid UTF-8 replaced; appended to what the buffer holds, which a non-finite
// number leaves as it was.
TEST(CompactText, WholeDocumentsInOneLine) {
  // The large integers must not pass through a double: -9007199254740993 is -(2^53 + 1), which a
  // double cannot hold. Negative zero keeps its sign and comes out as -0.
  const std::pair<Json, std::string> cases[] = {
      {Json::parse(
           R"({"b":[1,2.5,-0.0,10.0,1e300,0.1,true,null,"x/y"],"a":{},"c":[],"d":"\u00fc\t\"q\""})"),
       "{\"a\":{},\"b\":[1,2.5,-0,10,1e+300,0.1,true,null,\"x/"
       "y\"],\"c\":[],\"d\":\"\u00fc\\t\\\"q\\\"\"}"},
      {Json{{"state", {{"tree", {{"children", Json::array({Json{{"name", "Save / As"}}})}}}}}},
       R"({"state":{"tree":{"children":[{"name":"Save / As"}]}}})"},
      {Json(std::string("bad \xff utf-8 and \x01 control")),
       "\"bad \xEF\xBF\xBD utf-8 and \\u0001 control\""},
      {Json{{std::string("key \xfe/"), 18446744073709551615ULL}, {"n", -9007199254740993LL}},
       "{\"key \xEF\xBF\xBD/\":18446744073709551615,\"n\":-9007199254740993}"},
      {Json(42.0), "42"},
      {Json(-0.0), "-0"},
      {Json(nullptr), "null"},
  };
  for (const auto& [document, text] : cases) {
    EXPECT_EQ(compact(document), text);
    std::string out = "kept ";
    appendCompactTo(out, document);
    EXPECT_EQ(out, "kept " + text);
  }
  std::string out = "kept";
  // Key a sorts before z, so the failing number comes after a part that could already have been
  // written. The buffer must still end up as it was.
  EXPECT_THROW(appendCompactTo(out, Json{{"a", 1}, {"z", std::numeric_limits<double>::infinity()}}),
               EncodingError);
  EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace base::json
