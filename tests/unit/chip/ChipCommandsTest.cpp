// The host link's decoding: which lines are commands, the show command's keys with their
// defaults and rectangle rules, the status verb, and the lines written back.
#include <gtest/gtest.h>

#include <limits>

#include "chip/ChipCommands.h"
#include "chip/ChipConstants.h"

namespace chip {
namespace {

// Decodes a line that must be a show. Anything else fails the test but still returns a default
// command, so the caller's other checks run and std::get is not reached with the wrong
// alternative, where it would throw.
ShowCommand show(std::string_view line) {
  const auto command = decodeLine(line);
  EXPECT_TRUE(command) << line;
  if (!command || !std::holds_alternative<ShowCommand>(*command)) {
    ADD_FAILURE() << "not a show: " << line;
    return {};
  }
  return std::get<ShowCommand>(*command);
}

TEST(ChipCommandsTest, LinesThatAreNotCommandsAreDropped) {
  // The list covers blank lines, text that is not JSON, JSON that is not an object, and a cmd that
  // is missing, of another type, unknown or in the wrong case. 1e400 is beyond the range of a
  // double and costs the whole line, even as the value of one key; 1e300 still fits and is merely
  // capped, as the time-to-live test shows.
  for (const char* line :
       {"", "   ", "\t\r", "garbage", "[1,2,3]", "{}", R"({"cmd":1})", R"({"cmd":null})",
        R"({"cmd":"Show"})", R"({"cmd":"quit"})", R"({"type":"show"})", R"("show")",
        R"({"cmd":"show")", "[1e400]", R"({"cmd":"show","ttl_ms":1e400})"}) {
    EXPECT_FALSE(decodeLine(line)) << line;
  }
}

// The parser would stop at a NUL byte and show a chip from what comes before it.
TEST(ChipCommandsTest, ALineWithANulByteOrDeepNestingIsDropped) {
  const std::string show = R"({"cmd":"show","id":"a"})";
  // The plain line has to decode first; otherwise the refusals below could have a cause other than
  // the bytes added to it.
  ASSERT_TRUE(decodeLine(show));
  // The NUL is appended as a char to a std::string, which keeps it, whereas a C string would end
  // there. In the last line the nesting sits under an unknown key, which by itself is no reason to
  // drop a line, so it is the depth of 100 arrays that does it.
  for (const std::string& line :
       {show + '\0' + "garbage", show + '\0', std::string(R"({"cmd":"hide"})") + '\0' + " ",
        R"({"cmd":"show","x":)" + std::string(100, '[') + std::string(100, ']') + "}"}) {
    EXPECT_FALSE(decodeLine(line)) << line.size();
  }
}

// The keys checked with EXPECT_FALSE on an optional are unset, not empty: a show without options
// differs from one with an empty list.
TEST(ChipCommandsTest, AShowWithoutKeysIsACardWithTheDefaults) {
  const ShowCommand c = show(R"({"cmd":"show"})");
  EXPECT_EQ(c.id, "");
  EXPECT_EQ(c.text, "");
  EXPECT_EQ(c.hint, "Tab to insert \u00B7 Esc to dismiss");
  EXPECT_FALSE(c.anchor);
  EXPECT_EQ(c.ttlMs, 12000);
  EXPECT_EQ(c.mode, "card");
  EXPECT_FALSE(c.corner);
  EXPECT_FALSE(c.field);
  EXPECT_FALSE(c.backed);
  EXPECT_FALSE(c.options);
  EXPECT_FALSE(c.fallback);
}

TEST(ChipCommandsTest, EveryKeyOfAShowIsRead) {
  // The spaces before the object, the carriage return after it and the unknown key "extra" must
  // all be tolerated. The field has five numbers on purpose, a count that would void an anchor.
  const ShowCommand c = show(
      "  "
      "{\"cmd\":\"show\",\"id\":\"s1\",\"text\":\"Hello\",\"hint\":\"\",\"anchor\":[500,300,2,20],"
      "\"ttl_ms\":8000,\"mode\":\"ghost\",\"corner\":true,\"field\":[300,290,500,40,7],\"backed\":"
      "true,"
      "\"options\":[\"a\",\"b\"],\"fallback\":[10,20,30,40],\"extra\":{}}\r");
  EXPECT_EQ(c.id, "s1");
  EXPECT_EQ(c.text, "Hello");
  EXPECT_EQ(c.hint, "") << "an empty hint stays empty: the chip has no hint line";
  EXPECT_EQ(c.anchor, base::Rect(500, 300, 2, 20));
  EXPECT_EQ(c.ttlMs, 8000);
  EXPECT_EQ(c.mode, "ghost");
  EXPECT_TRUE(c.corner);
  EXPECT_EQ(c.field, (std::vector<double>{300, 290, 500, 40, 7}));
  EXPECT_TRUE(c.backed);
  EXPECT_EQ(c.options, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(c.fallback, base::Rect(10, 20, 30, 40));
}

TEST(ChipCommandsTest, KeysOfAnotherTypeTakeTheirDefaults) {
  const ShowCommand c = show(
      R"({"cmd":"show","id":5,"text":["x"],"hint":null,"mode":1,"corner":"yes","backed":1,"options":"a"})");
  // A value of the wrong type costs its own key and not the line, so the result equals a bare
  // show. Nothing is converted: 1 is not true, and 5 does not become the id "5".
  EXPECT_EQ(c, show(R"({"cmd":"show"})"));
}

// The value is raw JSON pasted into the line, so a string case carries its own quotes.
struct TtlCase {
  const char* value;
  std::int64_t ttlMs;
};

TEST(ChipCommandsTest, TimeToLiveIsCutTowardsZeroAndKeptWithinADay) {
  // The upper limit is 86,400,000 ms, which is 24 * 60 * 60 * 1000. 18446744073709551615 does not
  // fit a signed 64-bit integer and -1e300 is far below its range, so the value must be limited
  // before it is converted. Negative values are kept rather than raised to 0, and -2.9 becomes -2,
  // not -3.
  const TtlCase cases[] = {
      {"0", 0},
      {"-5", -5},
      {"2.9", 2},
      {"-2.9", -2},
      {"8000", 8000},
      {"\"5000\"", 12000},
      {"true", 12000},  // a boolean is not a number
      {"null", 12000},
      {"86400000", kMaxTtlMs},
      {"1e300", kMaxTtlMs},  // would overflow the timer's arithmetic
      {"18446744073709551615", kMaxTtlMs},
      {"-1e300", std::numeric_limits<std::int64_t>::min()},  // never expires
  };
  for (const auto& t : cases) {
    EXPECT_EQ(show(std::string(R"({"cmd":"show","ttl_ms":)") + t.value + "}").ttlMs, t.ttlMs)
        << t.value;
  }
}

// The array is raw JSON text; nullopt stands for an array that is refused as a whole.
struct RectCase {
  const char* array;
  std::optional<base::Rect> rect;
};

TEST(ChipCommandsTest, RectangleArraysAreFourFiniteNumbersWithinReach) {
  // Negative coordinates and sizes are let through, as in -1440.5 and -3; the limit is on
  // magnitude. A fifth number voids the rectangle instead of being ignored.
  const RectCase cases[] = {
      {"[500,300,2,20]", base::Rect(500, 300, 2, 20)},
      {"[-1440.5,0,0,-3]", base::Rect(-1440.5, 0, 0, -3)},
      {"[500,300,2,20,5]", std::nullopt},
      {"[500,300,2]", std::nullopt},
      {"[500,\"300\",2,20]", std::nullopt},
      {"[true,false,true,true]", std::nullopt},  // booleans are not numbers
      {"[500,300,null,20]", std::nullopt},
      {"[1e6,300,2,20]", std::nullopt},  // beyond any screen
      {"[500,300,2,1e300]", std::nullopt},
      {"{\"x\":1}", std::nullopt},
      {"\"500,300,2,20\"", std::nullopt},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(show(std::string(R"({"cmd":"show","anchor":)") + t.array + "}").anchor, t.rect)
        << t.array;
    // Anchor and fallback must follow the same rules, so each case is run through both keys.
    EXPECT_EQ(show(std::string(R"({"cmd":"show","fallback":)") + t.array + "}").fallback, t.rect)
        << t.array;
  }
}

// One bad element discards the whole list, so the numbers that remain never move to another
// position. -1e200 is finite but still refused, so a field has a limit on magnitude as well.
TEST(ChipCommandsTest, AFieldIsAnyNumberOfNumbersAndNothingElse) {
  // An empty array gives a list that is present and empty, not an unset one.
  EXPECT_EQ(show(R"({"cmd":"show","field":[]})").field, std::vector<double>{});
  EXPECT_EQ(show(R"({"cmd":"show","field":[1,2]})").field, (std::vector<double>{1, 2}));
  EXPECT_FALSE(show(R"({"cmd":"show","field":[1,2,"3",4]})").field);
  EXPECT_FALSE(show(R"({"cmd":"show","field":[1,2,true,4]})").field);
  EXPECT_FALSE(show(R"({"cmd":"show","field":[1,2,3,-1e200]})").field);
}

TEST(ChipCommandsTest, OptionsAreStringsOnly) {
  EXPECT_EQ(show(R"({"cmd":"show","options":[]})").options, std::vector<std::string>{});
  // Decoding does not shorten the list, although the chip shows three rows and binds three option
  // keys; those limits are applied later.
  EXPECT_EQ(show(R"({"cmd":"show","options":["a","b","c","d","e"]})").options->size(), 5u);
  EXPECT_FALSE(show(R"({"cmd":"show","options":["a",2,"c"]})").options);
}

// A status line decodes whatever its state is: an unknown, missing or wrongly typed state becomes
// kHide instead of the line being dropped.
TEST(ChipCommandsTest, StatusWorkingAndDoneDriveTheOrbAndEverythingElseHidesIt) {
  const std::pair<const char*, OrbRequest> cases[] = {
      {R"({"cmd":"status","state":"working"})", OrbRequest::kWorking},
      {R"({"cmd":"status","state":"done"})", OrbRequest::kDone},
      {R"({"cmd":"status","state":"idle"})", OrbRequest::kHide},
      {R"({"cmd":"status","state":"Working"})", OrbRequest::kHide},
      {R"({"cmd":"status","state":1})", OrbRequest::kHide},
      {R"({"cmd":"status"})", OrbRequest::kHide},
  };
  for (const auto& [line, request] : cases) {
    const auto command = decodeLine(line);
    // This has to be an ASSERT, since std::get would throw on an empty or different command.
    ASSERT_TRUE(command && std::holds_alternative<StatusCommand>(*command)) << line;
    EXPECT_EQ(std::get<StatusCommand>(*command).request, request) << line;
  }
}

TEST(ChipCommandsTest, HideTakesNoKeys) {
  // The keys that belong to other commands are accepted and ignored, so a hide cannot be aimed at
  // one particular chip.
  const auto command = decodeLine(R"({"cmd":"hide","id":"other","state":"done"})");
  ASSERT_TRUE(command);
  EXPECT_TRUE(std::holds_alternative<HideCommand>(*command));
}

TEST(ChipCommandsTest, OutgoingLinesAreCompactObjectsWithTheTypeAndTheHostsId) {
  // These compare exact text, so the order of the keys matters as well: id, index, type.
  EXPECT_EQ(readyLine(), R"({"type":"ready"})");
  EXPECT_EQ(acceptedLine("s1"), R"({"id":"s1","type":"accepted"})");
  EXPECT_EQ(chosenLine("s1", 2), R"({"id":"s1","index":2,"type":"chosen"})");
  EXPECT_EQ(dismissedLine(""), R"({"id":"","type":"dismissed"})");
  // The host's id comes back escaped. The quote would end the string early and a raw line feed
  // would split the message in two; the accented letter stays as UTF-8.
  EXPECT_EQ(expiredLine("\u00e9\"\n"), R"({"id":"é\"\n","type":"expired"})");
}

TEST(ChipCommandsTest, FourCharCodesPackBytesFirstHighest) {
  static_assert(kHotKeySignature == 0x4E524C33);
  // Each byte shifts the earlier ones up by eight bits: 'a' is 0x61 and 'b' is 0x62, giving
  // 0x6162. Short codes are not padded, and bytes after the fourth are ignored.
  EXPECT_EQ(fourCharCode("ab"), 0x6162u);
  EXPECT_EQ(fourCharCode(""), 0u);
  EXPECT_EQ(fourCharCode("NRL3xyz"), 0x4E524C33u);
}

}  // namespace
}  // namespace chip
