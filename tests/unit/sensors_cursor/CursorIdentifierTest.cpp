/*
 * Checks cursor identification from the inside out: the index that names an image by its bytes,
 * the lookup of the desktop's current cursor, and the program that answers JSON lines. An index is
 * built first and then passed to each lookup or line. handleLine decides on one line at a time
 * whether to answer or quit, and run applies this to a whole input between a ready line and the
 * end. The desktop is simulated, so pointer, screens and cursor image are set by the test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/json.h"
#include "base/util.h"
#include "platform/screens.h"
#include "sensors/cursor/CursorIdentifier.h"
#include "sensors/cursor/CursorProgram.h"
#include "sensors_support/SensorTestSupport.h"

namespace sensors::cursor {
namespace {

using base::json::Json;
using platform::sim::WorldState;
using testing::CapturedOutput;
using testing::InstalledWorld;
using testing::VirtualTime;

// The pointer is stored from the top-left corner: 900 - 699.5 gives the 200.5 from the bottom.
// Both coordinates end in .5 so that the tests can tell rounding from cutting off.
WorldState desk(std::string cursor = "IBeamCursor") {
  WorldState s;
  s.addScreen({0, 0, 1440, 900});
  s.mouse = {100.5, 699.5};  // (100.5, 200.5) from the bottom-left
  s.cursor.standard = std::move(cursor);
  return s;
}

TEST(TiffHash, LowerCaseHexSha256) {
  EXPECT_EQ(tiffHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Empty data still has a digest here, unlike a missing image, for which the index gives an empty
  // hash.
  EXPECT_EQ(tiffHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(CursorIndex, SharedImagesKeepTheLaterNameAndCountOnce) {
  CursorIndex index;
  index.registerCursor("arrow", std::string("AAAA"));
  index.registerCursor("ibeam", std::string("BBBB"));
  // The same bytes as "arrow", so this name replaces the earlier one and the count stays at 2. The
  // entry without an image is not counted either.
  index.registerCursor("pointing-hand", std::string("AAAA"));
  index.registerCursor("no-image", std::nullopt);
  EXPECT_EQ(index.indexed(), 2u);
  EXPECT_EQ(index.identify(std::string("AAAA")).kind, "pointing-hand");
  const CursorIdentity unknown = index.identify(std::string("custom image"));
  EXPECT_EQ(unknown.kind, "unknown");
  // The size is the number of image bytes, and an unknown image still gets its size and hash so
  // that callers can tell such cursors apart.
  EXPECT_EQ(unknown.size, 12);
  EXPECT_EQ(unknown.hash, tiffHash("custom image"));
  const CursorIdentity none = index.identify(std::nullopt);
  EXPECT_EQ(none.kind, "unknown");
  EXPECT_EQ(none.size, 0);
  EXPECT_EQ(none.hash, "");
}

TEST(CursorIdentifier, StandardCursorsOfThePlatform) {
  VirtualTime time;
  InstalledWorld w(desk());
  const CursorIndex index = buildStandardIndex();
  // Counts distinct images, not names, so cursors that share an image add one between them.
  EXPECT_EQ(index.indexed(), 18u);
  const CursorIdentity current = identifyCurrent(index);
  EXPECT_EQ(current.kind, "ibeam");
  EXPECT_EQ(current.size, static_cast<std::int64_t>(
                              platform::cursors::standardCursorTIFF("IBeamCursor")->size()));
  EXPECT_EQ(current.hash.size(), 64u);
}

TEST(CursorIdentifier, CustomAndMissingCursors) {
  VirtualTime time;
  WorldState s = desk();
  // Takes precedence over the standard cursor that desk() has set. Size and hash are those of the
  // decoded 27 bytes, not of the Base64 text.
  s.cursor.customTIFF = base::base64Encode("a custom application cursor");
  InstalledWorld w(s);
  const CursorIndex index = buildStandardIndex();
  CursorIdentity custom = identifyCurrent(index);
  EXPECT_EQ(custom.kind, "unknown");
  EXPECT_EQ(custom.size, 27);
  EXPECT_EQ(custom.hash, tiffHash("a custom application cursor"));
  // The custom image is still set, but an unavailable cursor hides it. The same index serves both
  // lookups, as it holds nothing about the current cursor.
  w.change([](WorldState& st) { st.cursor.unavailable = true; });
  CursorIdentity missing = identifyCurrent(index);
  EXPECT_EQ(missing.kind, "unknown");
  EXPECT_EQ(missing.size, 0);
  EXPECT_EQ(missing.hash, "");
}

TEST(CursorProgram, GetAnswersWithTheRoundedPointerAndTheStringId) {
  VirtualTime time;
  InstalledWorld w(desk());
  const CursorIndex index = buildStandardIndex();
  LineOutcome outcome = handleLine(index, R"({"type":"get","id":"req-1"})");
  ASSERT_TRUE(outcome.answer);
  Json answer = Json::parse(*outcome.answer);
  EXPECT_EQ(answer["type"], "cursor");
  EXPECT_EQ(answer["kind"], "ibeam");
  EXPECT_EQ(answer["id"], "req-1");
  // 100.5 rounds away from zero; 900 - 200.5 = 699.5 does too.
  EXPECT_EQ(answer["x"], 101);
  EXPECT_EQ(answer["y"], 700);
  EXPECT_EQ(answer["size"],
            index.identify(platform::cursors::standardCursorTIFF("IBeamCursor")).size);

  // An id that is not a string is left out of the answer, but the request is still answered.
  answer = Json::parse(*handleLine(index, R"({"type":"get","id":7})").answer);
  EXPECT_FALSE(answer.contains("id"));
}

TEST(CursorProgram, PointerIsMeasuredFromTheScreenAtTheOrigin) {
  VirtualTime time;
  WorldState s = desk();
  s.screens.clear();
  // If the first screen listed were taken as the reference, its height of 600 would give y = 600 -
  // 200.5 = 399.5 instead of 699.5.
  s.addScreen({-1440, 0, 1440, 600});  // left of the primary, listed first
  s.addScreen({0, 0, 1440, 900});
  InstalledWorld w(s);
  EXPECT_EQ(currentMousePoint(), (base::Point{100.5, 699.5}));
}

TEST(CursorProgram, LinesThatGetNoAnswer) {
  VirtualTime time;
  InstalledWorld w(desk());
  const CursorIndex index = buildStandardIndex();
  // The type must be a string, match in case and sit in an object. Whatever fails this is skipped
  // without an error line and without ending the program.
  for (const char* line : {"", "not json", "[1,2]", R"({"cmd":"get"})", R"({"type":"GET"})",
                           R"({"type":7})", R"("get")"}) {
    LineOutcome outcome = handleLine(index, line);
    EXPECT_FALSE(outcome.answer) << line;
    EXPECT_FALSE(outcome.quit) << line;
  }
  EXPECT_TRUE(handleLine(index, R"({"type":"quit","id":"x"})").quit);
}

// The parser would stop at a NUL byte and take what comes before it for the whole line.
TEST(CursorProgram, ALineWithANulByteOrDeepNestingGetsNoAnswer) {
  VirtualTime time;
  InstalledWorld w(desk());
  const CursorIndex index = buildStandardIndex();
  const std::string get = R"({"type":"get"})";
  // Shows that the line is answered on its own, so the refusal below comes from the NUL byte and
  // what follows it.
  ASSERT_TRUE(handleLine(index, get).answer);
  // Cut at the NUL byte, the first line would be a valid get and the second a valid quit. The
  // third is well-formed JSON with a quit type, refused for its 100 nested arrays.
  for (const std::string& line :
       {get + '\0' + "garbage", std::string(R"({"type":"quit"})") + '\0',
        R"({"type":"quit","x":)" + std::string(100, '[') + std::string(100, ']') + "}"}) {
    LineOutcome outcome = handleLine(index, line);
    EXPECT_FALSE(outcome.answer) << line.size();
    EXPECT_FALSE(outcome.quit) << line.size();
  }
}

// Runs the program over a pipe holding `input`, closed at its end.
std::vector<std::string> runProgram(const std::string& input, int& status) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The whole input is written before anything reads it, so it has to fit into the pipe's buffer;
  // a longer one would block here.
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  CapturedOutput out;
  status = run(fds[0], out.fd());
  ::close(fds[0]);
  return out.lines();
}

TEST(CursorProgram, ReadyThenAnswersUntilQuit) {
  VirtualTime time;
  InstalledWorld w(desk("pointingHandCursor"));
  int status = -1;
  // Only the two get lines before the quit are answered, which makes three lines with the ready
  // line. The empty line and the array are passed over, the carriage return does no harm, and the
  // request after the quit is never answered.
  const auto lines = runProgram(
      "\n{\"type\":\"get\",\"id\":\"1\"}\r\n[]\n{\"type\":\"get\"}\n{\"type\":\"quit\"}\n"
      "{\"type\":\"get\",\"id\":\"late\"}\n",
      status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"indexed":18,"type":"ready"})");
  EXPECT_EQ(Json::parse(lines[1])["id"], "1");
  EXPECT_EQ(Json::parse(lines[1])["kind"], "pointing-hand");
  EXPECT_FALSE(Json::parse(lines[2]).contains("id"));
}

TEST(CursorProgram, EndOfInputEndsWithStatusZero) {
  VirtualTime time;
  InstalledWorld w(desk());
  int status = -1;
  const auto lines = runProgram("{\"type\":\"get\"}", status);
  EXPECT_EQ(status, 0);
  // The two lines are the ready line and the answer. The end of input also ends the program with
  // status 0, just as a quit does.
  ASSERT_EQ(lines.size(), 2u) << "a last line without line feed is answered";
}

}  // namespace
}  // namespace sensors::cursor
