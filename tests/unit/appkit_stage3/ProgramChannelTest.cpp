// The files through which accessibility requests and answers cross between processes: only
// this user's regular files within their bounds are taken, names come from a fixed pattern,
// and nothing is read or written through a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/util.h"
#include "platform/sim/ProgramChannel.h"
#include "platform/sim/World.h"

namespace platform::sim::channel {
namespace {

namespace fs = std::filesystem;

// Plays both ends of the channel in one process: put() drops raw files where a sender would,
// serve() runs one pass of the program's side with a handler that records what it gets, and the
// tests then read the answer files back.
class ProgramChannelTest : public ::testing::Test {
 protected:
  // The process id and the test name keep the directories of tests running side by side apart.
  fs::path desktop =
      fs::temp_directory_path() / ("channel-test-" + std::to_string(::getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::shared_ptr<World> world;
  std::string dir;
  const Pid program = 4242;
  std::vector<Request> served;

  void SetUp() override {
    fs::remove_all(desktop);
    std::string error;
    world = World::openDirectory(desktop.string(), R"({"screens": []})", &error);
    ASSERT_TRUE(world) << error;
    dir = requestDirectory(*world, program, true);
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { fs::remove_all(desktop); }

  // The stream is a temporary, closed at the end of its statement, so the text is on file before
  // the mode is narrowed to the owner.
  void put(const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name) << text;
    ::chmod((dir + "/" + name).c_str(), 0600);
  }
  // Returns how many requests were answered. That can exceed served.size(), because a malformed
  // request is answered without calling the handler.
  int serve() {
    return serveDirectory(dir, program, [&](const Request& r) {
      served.push_back(r);
      Answer a;
      a.value = ax::Value::element(ax::Element::node(program, 7));
      return a;
    });
  }
  static std::string request(const std::string& attribute) {
    Request r;
    r.node = 3;
    r.name = attribute;
    return encodeRequest(r);
  }
};

TEST_F(ProgramChannelTest, RequestIsAnsweredBesideItAndRemoved) {
  put("100-1.req", request("AXRole"));
  EXPECT_EQ(serve(), 1);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].name, "AXRole");
  EXPECT_EQ(served[0].node, 3u);
  EXPECT_FALSE(fs::exists(dir + "/100-1.req"));
  auto text = readChannelFile(dir + "/100-1.ans", kMaxAnswerBytes);
  ASSERT_TRUE(text);
  auto answer = decodeAnswer(*text, program);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer->value.asElement(), ax::Element::node(program, 7))
      << "elements are the program's own";
  // The mask leaves just the permission bits, so the check demands exactly 0600 and no access for
  // group or others.
  EXPECT_EQ(fs::status(dir + "/100-1.ans").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(ProgramChannelTest, FilesOutsideThePatternAreLeftAlone) {
  // Each name misses the pattern in its own way: a letter in the first number, an empty second or
  // first number, a further suffix, a first number of eleven digits, and another extension.
  for (const char* name :
       {"x-1.req", "1-.req", "-1.req", "1-2.req.tmp", "12345678901-1.req", "1-2.txt"})
    put(name, request("AXRole"));
  EXPECT_EQ(serve(), 0);
  EXPECT_TRUE(served.empty());
  EXPECT_TRUE(fs::exists(dir + "/x-1.req"));
}

TEST_F(ProgramChannelTest, LinkOversizedAndUnreadableRequestsAreDroppedUnanswered) {
  // A link to a file outside the desktop is never followed.
  const fs::path outside =
      desktop.parent_path() / ("outside-" + std::to_string(::getpid()) + ".json");
  std::ofstream(outside) << request("AXRole");
  fs::create_symlink(outside, dir + "/100-1.req");
  // One byte past the bound is enough to have the request dropped.
  put("100-2.req", std::string(kMaxRequestBytes + 1, ' '));
  put("100-3.req", "not json");
  // The single answer is for 100-3.req. The link and the oversized file are not counted, and the
  // malformed text never reaches the handler.
  EXPECT_EQ(serve(), 1);
  EXPECT_TRUE(served.empty());
  // symlink_status looks at the link itself. A plain exists() on the path would follow it to its
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/100-1.req")));
  EXPECT_FALSE(fs::exists(dir + "/100-1.ans"));
  EXPECT_FALSE(fs::exists(dir + "/100-2.ans"));
  EXPECT_TRUE(fs::exists(outside)) << "the target of the link is untouched";
  // A request that is no request still gets an answer, so its sender does not wait in vain.
  auto answer = decodeAnswer(*readChannelFile(dir + "/100-3.ans", kMaxAnswerBytes), program);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error, ax::kAXErrorIllegalArgument);
  // The target lies beside the desktop directory, so TearDown does not remove it.
  fs::remove(outside);
}

TEST_F(ProgramChannelTest, FilesOfAnotherUserAreRefused) {
  // Only root may give a file away with chown, so an ordinary run skips the test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to give a file to another user";
  put("100-1.req", request("AXRole"));
  ASSERT_EQ(::chown((dir + "/100-1.req").c_str(), 12345, 12345), 0);
  EXPECT_EQ(serve(), 0);
  EXPECT_TRUE(served.empty());
  // The same ownership rule holds on the reading side, for answers.
  put("100-2.ans", encodeAnswer(Answer{}));
  ASSERT_EQ(::chown((dir + "/100-2.ans").c_str(), 12345, 12345), 0);
  EXPECT_FALSE(readChannelFile(dir + "/100-2.ans", kMaxAnswerBytes));
}

TEST_F(ProgramChannelTest, DirectoryOthersCanWriteIsNotUsed) {
  ::chmod(dir.c_str(), 0777);
  EXPECT_EQ(requestDirectory(*world, program, false), "");
  put("100-1.req", request("AXRole"));
  // serveDirectory has to check the directory itself too: its path was obtained in SetUp, before
  // the mode was loosened.
  EXPECT_EQ(serve(), 0);
}

TEST_F(ProgramChannelTest, AnswersOutsideTheirBoundsAreRefused) {
  EXPECT_FALSE(decodeAnswer(std::string(kMaxAnswerBytes + 1, ' '), program));
  std::string deep = "{\"s\": \"x\"}";
  // The counter runs from 0 through kMaxValueDepth + 1, so the string ends up inside
  // kMaxValueDepth + 2 arrays, past the bound.
  for (int i = 0; i <= kMaxValueDepth + 1; ++i) deep = "{\"a\": [" + deep + "]}";
  EXPECT_FALSE(decodeAnswer("{\"error\": 0, \"value\": " + deep + "}", program));
  // 1e999 is valid JSON syntax but exceeds the largest double, about 1.8e308.
  EXPECT_FALSE(decodeAnswer("{\"error\": 0, \"value\": {\"d\": 1e999}}", program));
  EXPECT_FALSE(decodeAnswer("{\"error\": 0.5}", program));
  // An answer may leave out its value; the error and the names are enough.
  auto fine = decodeAnswer("{\"error\": -25212, \"names\": [\"AXRole\"]}", program);
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->error, ax::kAXErrorNoValue);
}

TEST_F(ProgramChannelTest, RequestsRoundTripWithTheirValues) {
  Request r;
  r.op = Request::Op::kSetAttribute;
  // 2^41 + 5 is 2199023255557, which a 32-bit number would cut down to 5.
  r.node = (ax::NodeId{1} << 41) + 5;
  r.name = "AXValue";
  r.value =
      ax::Value::array({ax::Value::string("a"), ax::Value::real(0.5), ax::Value::range({1, 2}),
                        ax::Value::rect({1, 2, 3, 4}), ax::Value::boolean(true)});
  auto back = decodeRequest(encodeRequest(r), program);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->op, r.op);
  EXPECT_EQ(back->node, r.node);
  EXPECT_EQ(back->value, r.value);
}

TEST_F(ProgramChannelTest, AskingAProgramThatIsGoneAnswersAtOnce) {
  Request r;
  r.node = 0;
  // The process id is far above those Linux hands out, so nobody is there to answer. The error
  // depends on the node: 0 gives "cannot complete", another node gives "invalid element".
  EXPECT_EQ(ask(*world, 0x7ffffff0, r, 6).error, ax::kAXErrorCannotComplete);
  r.node = 9;
  EXPECT_EQ(ask(*world, 0x7ffffff0, r, 6).error, ax::kAXErrorInvalidUIElement);
}

}  // namespace
}  // namespace platform::sim::channel
