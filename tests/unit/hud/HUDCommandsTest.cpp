// The host link's lines, decoded into the display's commands.
#include <gtest/gtest.h>

#include <limits>

#include "hud/HUDCommands.h"
#include "hud/HUDGeometry.h"

namespace hud {
namespace {

struct LineCase {
  const char* line;
  std::optional<Command> expected;
  // Printable ASCII as is, every other byte escaped: the line names the test.
  friend void PrintTo(const LineCase& c, std::ostream* os) {
    static const char* hex = "0123456789abcdef";
    *os << '\'';
    for (const char* p = c.line; *p != 0; ++p) {
      const auto b = static_cast<unsigned char>(*p);
      if (b >= 0x20 && b < 0x7f) {
        *os << *p;
      } else {
        *os << "\\x" << hex[b >> 4] << hex[b & 15];
      }
    }
    *os << '\'';
  }
};

class DecodeLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(DecodeLine, GivesTheCommandOrNothing) {
  const LineCase& c = GetParam();
  EXPECT_EQ(decodeLine(c.line), c.expected) << c.line;
}

INSTANTIATE_TEST_SUITE_P(
    Skipped, DecodeLine,
    ::testing::Values(
        LineCase{"", std::nullopt}, LineCase{"   ", std::nullopt},
        LineCase{"not json", std::nullopt}, LineCase{R"({"cmd":"field")", std::nullopt},
        LineCase{R"(["field"])", std::nullopt}, LineCase{R"("field")", std::nullopt},
        LineCase{R"({"bounds":[1,2,30,40]})", std::nullopt},
        LineCase{R"({"cmd":null})", std::nullopt}, LineCase{R"({"cmd":7})", std::nullopt},
        LineCase{R"({"cmd":["field"]})", std::nullopt},
        // Verbs compare exactly.
        LineCase{R"({"cmd":"Field"})", std::nullopt}, LineCase{R"({"cmd":" hide"})", std::nullopt},
        LineCase{R"({"cmd":"quit"})", std::nullopt}, LineCase{R"({"type":"hide"})", std::nullopt},
        // Invalid UTF-8 inside a string is no JSON.
        LineCase{"{\"cmd\":\"field\",\"label\":\"\xff\"}", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(
    Field, DecodeLine,
    ::testing::Values(
        LineCase{R"({"cmd":"field","bounds":[100,200,300,40],"label":"Search"})",
                 FieldCommand{{100, 200, 300, 40}, "Search"}},
        LineCase{R"({"cmd":"field"})", FieldCommand{{}, ""}},
        // Only the numbers of the array count, in order; a boolean is not a number.
        LineCase{R"({"cmd":"field","bounds":["100",200,300,40,5]})",
                 FieldCommand{{200, 300, 40, 5}, ""}},
        LineCase{R"({"cmd":"field","bounds":[true,100,null,200,{"x":1},300,[2],40.5]})",
                 FieldCommand{{100, 200, 300, 40.5}, ""}},
        LineCase{R"({"cmd":"field","bounds":{"x":1,"y":2,"w":30,"h":40},"label":7})",
                 FieldCommand{{}, ""}},
        LineCase{R"({"cmd":"field","bounds":"1,2,30,40","label":null})", FieldCommand{{}, ""}},
        // Leading white space and a carriage return of a CRLF line are white space to JSON.
        LineCase{" {\"cmd\":\"field\",\"label\":\"To\",\"extra\":1}\r", FieldCommand{{}, "To"}}));

INSTANTIATE_TEST_SUITE_P(
    Others, DecodeLine,
    ::testing::Values(
        LineCase{R"({"cmd":"bounds","bounds":[1,2,30,40],"label":"ignored"})",
                 BoundsCommand{{1, 2, 30, 40}}},
        LineCase{R"({"cmd":"bounds"})", BoundsCommand{{}}},
        LineCase{R"({"cmd":"thinking","on":true,"label":"Reading"})",
                 ThinkingCommand{true, "Reading", ""}},
        LineCase{R"({"cmd":"thinking"})", ThinkingCommand{false, std::nullopt, ""}},
        // `on` is a boolean; 1 and "true" are not.
        LineCase{R"({"cmd":"thinking","on":1,"label":5})",
                 ThinkingCommand{false, std::nullopt, ""}},
        LineCase{R"({"cmd":"thinking","on":"true","label":""})", ThinkingCommand{false, "", ""}},
        LineCase{R"({"cmd":"thinking","on":false,"outcome_label":"Done"})",
                 ThinkingCommand{false, std::nullopt, "Done"}},
        LineCase{R"({"cmd":"thinking","on":false,"outcomeLabel":"Done"})",
                 ThinkingCommand{false, std::nullopt, ""}},
        LineCase{R"({"cmd":"monitor","on":true,"badge":"Watching"})",
                 MonitorCommand{true, "Watching"}},
        LineCase{R"({"cmd":"monitor","on":null,"badge":false})", MonitorCommand{false, ""}},
        LineCase{R"({"cmd":"hide","bounds":[1,2,3,4]})", HideCommand{}}));

// Numbers JSON can carry but no screen has: they must never become a field.
// The parser would stop at a NUL byte and take what comes before it for the whole line.
TEST(HostileLines, ANulByteOrDeepNestingMakesNoCommand) {
  const std::string field = R"({"cmd":"field","bounds":[100,200,300,40],"label":"Search"})";
  ASSERT_TRUE(decodeLine(field));
  EXPECT_EQ(decodeLine(field + '\0' + "garbage"), std::nullopt);
  EXPECT_EQ(decodeLine(field + '\0'), std::nullopt);
  EXPECT_EQ(
      decodeLine(R"({"cmd":"hide","x":)" + std::string(100, '[') + std::string(100, ']') + "}"),
      std::nullopt);
}

TEST(HostileNumbers, NeverMakeAFieldRectangle) {
  const char* lines[] = {
      R"({"cmd":"field","bounds":[1e999,200,300,40]})",
      R"({"cmd":"field","bounds":[100,-1e999,300,40]})",
      R"({"cmd":"field","bounds":[100,200,1e999,40]})",
      R"({"cmd":"field","bounds":[1e300,200,300,40]})",
      R"({"cmd":"field","bounds":[100,200,300,1e12]})",
      R"({"cmd":"field","bounds":[99999,200,300,40]})",
  };
  for (const char* line : lines) {
    const auto command = decodeLine(line);
    if (!command) continue;  // refusing the whole line is as good
    ASSERT_TRUE(std::holds_alternative<FieldCommand>(*command)) << line;
    EXPECT_EQ(fieldRectFromNumbers(std::get<FieldCommand>(*command).bounds), std::nullopt) << line;
  }
}

}  // namespace
}  // namespace hud
