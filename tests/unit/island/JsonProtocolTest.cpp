/*
 * Checks the line protocol between the island and its host in both directions. One group of tests
 * passes strings straight to the decoder and compares the kind of result, the typed message and
 * the values that fill in for absent or ill-typed fields. Another builds outgoing messages and
 * block answers and compares their JSON. The fixture at the end joins the parts over real pipes:
 * input lines go through the reader, messages arrive by way of the main run loop, and replies are
 * read back as text once the input has ended.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "island/JsonProtocol.h"
#include "platform/HostLink.h"
#include "platform/RunLoop.h"

namespace island {
namespace {

using Kind = DecodedLine::Kind;

// The numeric rows sit on the edges of the integer types: -9223372036854775808 is the lowest
// signed 64-bit value and passes, while 9223372036854775808 is one above the highest and is
// refused. Likewise 4294967295 is the largest unsigned 32-bit screen id and 4294967296 the first
// that does not fit. The two bogus rows fix a precedence: an unknown verb is ignored, but an
// ill-typed known field turns even that line into a parse error.
TEST(HostLineDecoding, Table) {
  struct Case {
    const char* line;
    Kind kind;
  } cases[] = {
      {R"({"type":"quit"})", Kind::message},
      {R"({"type":"state-update","state":"thinking","steps":3,"content":"x"})", Kind::message},
      // Null counts as absent.
      {R"({"type":"state-update","steps":null,"state":null})", Kind::message},
      {R"({"type":"state-update","steps":3.0})", Kind::message},
      {R"({"type":"state-update","steps":-9223372036854775808})", Kind::message},
      // Wrong types and numbers that are not whole or do not fit are refused, never cast.
      {R"({"type":"state-update","steps":"3"})", Kind::parseError},
      {R"({"type":"state-update","steps":2.5})", Kind::parseError},
      {R"({"type":"state-update","steps":true})", Kind::parseError},
      {R"({"type":"state-update","steps":9223372036854775808})", Kind::parseError},
      {R"({"type":"state-update","steps":1e300})", Kind::parseError},
      {R"({"type":"state-update","steps":1e400})", Kind::parseError},
      {R"({"type":"state-update","state":3})", Kind::parseError},
      {R"({"type":"state-update","toolName":[]})", Kind::parseError},
      {R"({"type":"state-update","content":{}})", Kind::parseError},
      {R"({"type":"state-update","contentHtml":false})", Kind::parseError},
      {R"({"type":"animate","direction":1})", Kind::parseError},
      {R"({"type":"computer-use-mode","action":null})", Kind::message},
      {R"({"type":"computer-use-mode","action":7})", Kind::parseError},
      {R"({"type":"set-screen","screenId":4294967295})", Kind::message},
      {R"({"type":"set-screen","screenId":0})", Kind::message},
      {R"({"type":"set-screen","screenId":-1})", Kind::parseError},
      {R"({"type":"set-screen","screenId":4294967296})", Kind::parseError},
      {R"({"type":"set-screen","screenId":1.5})", Kind::parseError},
      // Keys outside the table are not checked by this decoding.
      {R"({"type":"labels","labels":5,"blockData":"x","extra":[1]})", Kind::message},
      // The verb is required, must be a string, and is compared exactly.
      {R"({"state":"idle"})", Kind::parseError},
      {R"({"type":null})", Kind::parseError},
      {R"({"type":7})", Kind::parseError},
      {R"({"type":"Quit"})", Kind::ignored},
      {R"({"type":"bogus","steps":1})", Kind::ignored},
      {R"({"type":"bogus","steps":"x"})", Kind::parseError},
      // Not an object, not JSON.
      {"   ", Kind::parseError},
      {"[1,2]", Kind::parseError},
      {"\"quit\"", Kind::parseError},
      {"{\"type\":\"quit\"", Kind::parseError},
      {"{\"type\":\"q\xFF\"}", Kind::parseError},
  };
  // The line itself is printed on failure, since that is what tells the rows apart.
  for (const Case& c : cases) EXPECT_EQ(decodeHostLine(c.line).kind, c.kind) << c.line;
}

// The parser would stop at a NUL byte and take what comes before it for the whole line.
TEST(HostLineDecoding, ANulByteOrDeepNestingIsAParseError) {
  const std::string quit = R"({"type":"quit"})";
  // The baseline: without the additions below this line is a message, so a refusal in the loop
  // comes from what was added.
  ASSERT_EQ(decodeHostLine(quit).kind, Kind::message);
  // Built as std::string because a C string would end at the NUL. The bogus line would be ignored
  // without its NUL, so a parse error there shows that the NUL outranks the unknown verb. The 100
  // brackets are balanced and sit under an unchecked key, which leaves the depth as the reason for
  // refusal.
  for (const std::string& line :
       {quit + '\0' + "garbage", quit + '\0', std::string(R"({"type":"bogus"})") + '\0',
        R"({"type":"quit","x":)" + std::string(100, '[') + std::string(100, ']') + "}"}) {
    // Prints the length instead of the text, which may hold a NUL; the four lengths, 23, 16, 17
    // and 220, still identify the line.
    EXPECT_EQ(decodeHostLine(line).kind, Kind::parseError) << line.size();
  }
}

TEST(HostLineDecoding, TypedMessages) {
  auto message = [](const char* line) {
    DecodedLine d = decodeHostLine(line);
    EXPECT_EQ(d.kind, Kind::message) << line;
    return d.message.value_or(QuitMessage{});
  };
  // An absent optional field stays empty and is not replaced by a default, so the receiver can
  // tell it from a given value.
  EXPECT_EQ(std::get<AnimateMessage>(message(R"({"type":"animate"})")).direction, std::nullopt);
  EXPECT_EQ(std::get<AnimateMessage>(message(R"({"type":"animate","direction":"hide"})")).direction,
            "hide");
  EXPECT_EQ(
      std::get<ComputerUseModeMessage>(message(R"({"type":"computer-use-mode","action":"exit"})"))
          .action,
      "exit");
  EXPECT_EQ(std::get<SetScreenMessage>(message(R"({"type":"set-screen","screenId":4294967295})"))
                .screenId,
            4294967295u);
  EXPECT_EQ(std::get<SetScreenMessage>(message(R"({"type":"set-screen"})")).screenId, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<ResetModeMessage>(message(R"({"type":"reset-mode"})")));
  EXPECT_TRUE(std::holds_alternative<QuitMessage>(message(R"({"type":"quit"})")));

  auto update = std::get<StateUpdate>(message(
      R"({"type":"state-update","state":"executing","toolName":"click","steps":4,"content":"a","contentHtml":"<p>a</p>"})"));
  EXPECT_EQ(update.state, "executing");
  EXPECT_EQ(update.toolName, "click");
  EXPECT_EQ(update.steps, 4);
  EXPECT_EQ(update.content, "a");
  EXPECT_EQ(update.contentHtml, "<p>a</p>");
  EXPECT_FALSE(update.blockData);
  // A blockData that is not an object is no block.
  EXPECT_FALSE(
      std::get<StateUpdate>(message(R"({"type":"state-update","blockData":[1]})")).blockData);
}

TEST(HostLineDecoding, BlockData) {
  // Wraps the given JSON as the blockData of a blocked state update. The argument has to be a JSON
  // object: for anything else the optional is empty and value() throws.
  auto block = [](const char* blockJson) {
    DecodedLine d = decodeHostLine(
        std::string(R"({"type":"state-update","state":"blocked","blockData":)") + blockJson + "}");
    return std::get<StateUpdate>(*d.message).blockData.value();
  };
  const BlockData defaults = block("{}");
  EXPECT_EQ(defaults, BlockData{});
  EXPECT_EQ(defaults.title, "Confirm");
  // The default title depends on the block type, and an explicit title wins over both defaults.
  EXPECT_EQ(block(R"({"type":"nel-question"})").title, "Question");
  EXPECT_EQ(block(R"({"type":"nel-question","title":"Pick"})").title, "Pick");
  // An unrecognised severity becomes "warning". Matching is case-sensitive, so "Info" falls back
  // too.
  EXPECT_EQ(block(R"({"severity":"critical"})").severity, "warning");
  EXPECT_EQ(block(R"({"severity":"danger"})").severity, "danger");
  EXPECT_EQ(block(R"({"severity":"Info"})").severity, "warning");
  // Just a JSON false under an options object switches this off. The number 0 does not count as
  // false, and an options array is treated as if it were absent.
  EXPECT_FALSE(block(R"({"options":{"alwaysAllow":false}})").alwaysAllowAvailable);
  EXPECT_TRUE(block(R"({"options":{"alwaysAllow":0}})").alwaysAllowAvailable);
  EXPECT_TRUE(block(R"({"options":[false]})").alwaysAllowAvailable);
  EXPECT_EQ(block(R"({"options":{"alwaysAllowLabel":"Always"}})").alwaysAllowLabel, "Always");
  // One entry that is not a string empties the whole list; the good entries "a" and "b" are not
  // kept on their own.
  EXPECT_TRUE(block(R"({"choices":["a",1,"b"]})").choices.empty());
  EXPECT_EQ(block(R"({"choices":["a","b"]})").choices, (std::vector<std::string>{"a", "b"}));
  // The question text stands in for the message when that is missing or not a string; a proper
  // message takes precedence.
  EXPECT_EQ(block(R"({"question":"Why?"})").message, "Why?");
  EXPECT_EQ(block(R"({"message":"m","question":"q"})").message, "m");
  EXPECT_EQ(block(R"({"message":3,"question":"q"})").message, "q");
  // Null and ill-typed fields leave their defaults in place, so this block equals an untouched
  // one, and the line is still accepted.
  EXPECT_EQ(block(R"({"type":5,"title":null,"id":1})"), BlockData{});
  EXPECT_EQ(block(R"({"suggested":"a","sessionId":"s"})").sessionId, "s");
  EXPECT_EQ(block(R"({"suggested":"a","sessionId":"s"})").suggested, "a");

  const BlockData tools = block(
      R"({"toolCalls":[{"id":"1","name":"click","displayName":"Click"},{"name":"type"},{"id":"3","displayName":7}]})");
  // Asserted, not just expected, because the lines below index the list.
  ASSERT_EQ(tools.toolCalls.size(), 3u);
  EXPECT_EQ(tools.toolCalls[0], (BlockToolCall{"1", "click", "Click"}));
  // A missing or ill-typed displayName takes the name. The third call has no name either, so both
  // end up empty while its id is kept.
  EXPECT_EQ(tools.toolCalls[1], (BlockToolCall{"", "type", "type"}));
  EXPECT_EQ(tools.toolCalls[2], (BlockToolCall{"3", "", ""}));
  EXPECT_TRUE(block(R"({"toolCalls":[{"name":"a"},"b"]})").toolCalls.empty());
}

TEST(HostLineDecoding, LabelsStartFromTheBuiltInTextsEveryTime) {
  auto labels = [](const char* line) {
    return std::get<LabelsMessage>(*decodeHostLine(line).message).labels;
  };
  // No labels object gives an empty optional, which differs from an object that sets nothing.
  EXPECT_EQ(labels(R"({"type":"labels"})"), std::nullopt);
  EXPECT_EQ(labels(R"({"type":"labels","labels":"x"})"), std::nullopt);

  IslandLabels expected;
  expected.statusDone = "Fertig";
  EXPECT_EQ(labels(R"({"type":"labels","labels":{"status":{"done":"Fertig"}}})"), expected);

  // Every key of every group, under its own name.
  base::json::Json all = base::json::Json::object();
  // Each text is its own group and key joined by a dot, so a key wired to another key's field
  // shows up as a mismatch.
  for (const LabelKey& k : kLabelKeys) all[k.group][k.key] = std::string(k.group) + "." + k.key;
  const IslandLabels full =
      *labels((R"({"type":"labels","labels":)" + base::json::compact(all) + "}").c_str());
  for (const LabelKey& k : kLabelKeys) EXPECT_EQ(full.*k.field, std::string(k.group) + "." + k.key);

  // Wrong types fall back one by one.
  const IslandLabels mixed = *labels(
      R"({"type":"labels","labels":{"status":[],"buttons":{"stop":"Halt","chat":1},"block":{"answer":null}}})");
  IslandLabels want;
  want.btnStop = "Halt";
  EXPECT_EQ(mixed, want);
}

TEST(HostMessagesOut, Encoding) {
  EXPECT_EQ(encodeOutgoingMessage({"ready", {}, {}, {}, {}}), R"({"type":"ready"})");
  EXPECT_EQ(encodeOutgoingMessage({"stop-requested", {}, {}, {}, {}}),
            R"({"type":"stop-requested"})");
  // Parsed before comparing, so the order of the keys does not matter. The five values differ,
  // which would expose two swapped fields.
  auto parsed = base::json::parse(*encodeOutgoingMessage({"x", "r", "i", "d", "m"}));
  EXPECT_EQ(*parsed,
            base::json::Json::parse(
                R"({"type":"x","responseType":"r","id":"i","decision":"d","message":"m"})"));
}

// A block of the default type answers with the decision itself. The nel-confirm block sends the
// label of the chosen button as the message instead: "approved" gives "Go" and "denied" gives
// "Stop", with no decision key.
TEST(HostMessagesOut, BlockResponses) {
  auto asJson = [](const BlockResponse& r) { return *base::json::parse(*encodeBlockResponse(r)); };
  using base::json::Json;
  BlockData confirmation;
  confirmation.id = "b1";
  confirmation.sessionId = "s9";
  EXPECT_EQ(
      asJson(blockResp(confirmation, "approved")),
      Json::parse(
          R"({"type":"block-response","responseType":"confirmation","id":"b1","decision":"approved","sessionId":"s9"})"));
  // Without a session id the key is left out, not sent as null.
  confirmation.sessionId.reset();
  EXPECT_EQ(
      asJson(blockResp(confirmation, "always_allow")),
      Json::parse(
          R"({"type":"block-response","responseType":"confirmation","id":"b1","decision":"always_allow"})"));

  BlockData other;
  other.type = "nel-confirm";
  other.id = "b2";
  other.confirmLabel = "Go";
  other.cancelLabel = "Stop";
  EXPECT_EQ(
      asJson(blockResp(other, "approved")),
      Json::parse(
          R"({"type":"block-response","responseType":"nel-confirm","id":"b2","message":"Go"})"));
  EXPECT_EQ(
      asJson(blockResp(other, "denied")),
      Json::parse(
          R"({"type":"block-response","responseType":"nel-confirm","id":"b2","message":"Stop"})"));
}

// The reader over a real pipe: what reaches the main thread and what is answered at once.
class HostReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(in_), 0);
    ASSERT_EQ(pipe(out_), 0);
  }
  // Closes the read ends; run() has already closed both write ends. A test therefore calls run()
  // once, as a second call would write to a closed descriptor.
  void TearDown() override {
    if (in_[0] >= 0) close(in_[0]);
    close(out_[0]);
  }
  // Feeds `input`, closes it, runs the reader until the input ends; answers what it wrote.
  std::string run(const std::string& input) {
    // Nothing reads the pipe yet, so the input has to fit in its buffer or this write would block.
    EXPECT_EQ(write(in_[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in_[1]);
    {
      // The scope ends before the output pipe is closed. Locals are destroyed in reverse order, so
      // the link goes before the flag and the writer that its callbacks refer to.
      base::LineWriter lineWriter(out_[1]);
      HostWriter writer(lineWriter);
      bool ended = false;
      auto link = platform::HostLink::start<HostMessage>(
          in_[0], {"island-test", {}},
          [&writer](std::string_view line) { return readHostLine(line, writer); },
          [this](const HostMessage& m) { delivered_.push_back(m); },
          [this, &ended] {
            // The end is posted to the main thread, where the loop below tests the flag, so flag
            // and counter are touched on that thread alone.
            platform::HostLink::postToMain([this, &ended] {
              ++ends_;
              ended = true;
            });
          });
      // Bounds the wait: if the end never arrives, the loop gives up after 30 seconds and the
      // tests' check of ends_ fails.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!ended && std::chrono::steady_clock::now() < deadline)
        platform::RunLoop::main().runFor(std::chrono::milliseconds(5));
    }
    // Must come before the read loop, which finishes at end of file; with a write end still open
    // it would block once the replies were drained.
    close(out_[1]);
    std::string written;
    char buf[4096];
    for (ssize_t n; (n = read(out_[0], buf, sizeof buf)) > 0;)
      written.append(buf, static_cast<std::size_t>(n));
    return written;
  }

  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::vector<HostMessage> delivered_;
  int ends_ = 0;
};

TEST_F(HostReaderTest, AnswersBadLinesAndDeliversTheRestInOrder) {
  const std::string written =
      run("\n"                                           // blank: skipped
          "\r\n"                                         // blank after the carriage return: skipped
          "   \n"                                        // spaces: parse error
          "{\"type\":\"animate\"}\r\n"                   // carriage return stripped
          "{\"type\":\"unknown\"}\n"                     // ignored
          "{\"type\":\"set-screen\",\"screenId\":-1}\n"  // parse error
          "{\"type\":\"quit\"}");                        // last line without line feed
  EXPECT_EQ(written, std::string(kParseErrorReply) + "\n" + std::string(kParseErrorReply) + "\n");
  ASSERT_EQ(delivered_.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<AnimateMessage>(delivered_[0]));
  EXPECT_TRUE(std::holds_alternative<QuitMessage>(delivered_[1]));
  EXPECT_EQ(ends_, 1);
}

TEST_F(HostReaderTest, WriterLinesAreWholeJsonLines) {
  // Empty input must still report its end once, which the last line checks. The call also closes
  // the write ends of the fixture's pipes; the writer gets a pipe of its own.
  run("");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    base::LineWriter lineWriter(fds[1]);
    HostWriter writer(lineWriter);
    writer.sendToElectron({"ready", {}, {}, {}, {}});
    BlockData b;
    b.id = "7";
    writer.sendBlockResponse(blockResp(b, "denied"));
    writer.sendParseError();
  }
  close(fds[1]);
  char buf[1024];
  const ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  // Compared as raw text to pin down the line feeds and the one-line form. The block response has
  // its keys in alphabetical order, whereas the error reply starts with its type.
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)),
            "{\"type\":\"ready\"}\n"
            "{\"decision\":\"denied\",\"id\":\"7\",\"responseType\":\"confirmation\",\"type\":"
            "\"block-response\"}\n"
            "{\"type\":\"error\",\"message\":\"parse error\"}\n");
  EXPECT_EQ(ends_, 1);
}

}  // namespace
}  // namespace island
