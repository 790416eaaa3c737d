// The host link: framing, typed decoding of every message, writing, and the requests
// that wait for a result (answered on quit, left alone at the end of input).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "mascot/MascotBridge.h"
#include "platform/RunLoop.h"

namespace mascot {
namespace {

// Stands in for the outgoing side of the bridge: each line is copied into `lines` and reported as
// written, so no real descriptor is needed. A bridge is built on the sink by name, which is why
// the tests declare the sink first: locals are destroyed in reverse order, so it outlives the
// local bridge.
struct RecordingSink : LineSink {
  std::vector<std::string> lines;
  bool writeLine(std::string_view line) override {
    lines.emplace_back(line);
    return true;
  }
};

// Decoding is lenient about optional fields and strict about required ones. An optional value of
// the wrong type falls back to its default, and the message still gets through.
TEST(DecodeHostLineTest, EveryHostMessage) {
  auto say = decodeHostLine(R"({"type":"say","text":"Hi"})");
  ASSERT_TRUE(say);
  EXPECT_EQ(std::get<host::Say>(*say).text, "Hi");
  EXPECT_EQ(std::get<host::Say>(*say).ttl, 3);
  EXPECT_EQ(std::get<host::Say>(*decodeHostLine(R"({"type":"say","text":"Hi","ttl":0.5})")).ttl,
            0.5);
  // A quoted number is not converted: "5" counts as no ttl at all and gives the default 3, not 5.
  EXPECT_EQ(std::get<host::Say>(*decodeHostLine(R"({"type":"say","text":"Hi","ttl":"5"})")).ttl, 3);
  // A ttl beyond any timer is clamped before it becomes a duration.
  EXPECT_EQ(std::get<host::Say>(*decodeHostLine(R"({"type":"say","text":"Hi","ttl":1e300})")).ttl,
            kMaxBubbleSeconds);
  // The lower bound is 0, so a negative ttl becomes 0 rather than the default 3.
  EXPECT_EQ(std::get<host::Say>(*decodeHostLine(R"({"type":"say","text":"Hi","ttl":-4})")).ttl, 0);

  EXPECT_EQ(std::get<host::SetSkin>(*decodeHostLine(R"({"type":"set-skin","file":"a.png"})")).file,
            "a.png");
  EXPECT_EQ(std::get<host::SetSize>(*decodeHostLine(R"({"type":"set-size","width":90.5})")).width,
            90.5);
  // Unknown keys such as `extra` don't spoil a message.
  EXPECT_TRUE(std::holds_alternative<host::Show>(*decodeHostLine(R"({"type":"show","extra":1})")));
  EXPECT_TRUE(std::holds_alternative<host::Hide>(*decodeHostLine(R"({"type":"hide"})")));
  EXPECT_TRUE(
      std::holds_alternative<host::SkinsUpdated>(*decodeHostLine(R"({"type":"skins-updated"})")));
  // The carriage return of a CRLF line ending is still on the line here and has to be tolerated. A
  // raw string can't hold the \r escape, hence the ordinary literal.
  EXPECT_TRUE(std::holds_alternative<host::Quit>(*decodeHostLine("{\"type\":\"quit\"}\r")));

  // Strings go to `texts` and arrays made only of strings go to `lists`. The number, the null and
  // the mixed array are each dropped alone, without losing the other keys.
  auto labels = std::get<host::Labels>(*decodeHostLine(
      R"({"type":"labels","labels":{"menu.quit":"Bye","menu.size":3,"chatter":["a","b"],"mixed":["a",1],"none":null,"empty":[]}})"));
  EXPECT_EQ(labels.update.texts, (std::map<std::string, std::string>{{"menu.quit", "Bye"}}));
  // The two lists are "chatter" and "empty": an empty array is kept as an empty list, unlike
  // "mixed", which is dropped because of its 1.
  EXPECT_EQ(labels.update.lists.size(), 2u);
  EXPECT_EQ(labels.update.lists["chatter"], (std::vector<std::string>{"a", "b"}));

  // An entry without a name is left out while its neighbours stay, and a missing desc becomes an
  // empty string.
  auto catalog = std::get<host::Catalog>(*decodeHostLine(
      R"({"type":"catalog","entries":[{"name":"web-search","desc":"Find"},{"desc":"no name"},{"name":"pdf"}],"installed":["pdf"]})"));
  EXPECT_EQ(catalog.entries, (std::vector<SkillEntry>{{"web-search", "Find"}, {"pdf", ""}}));
  EXPECT_EQ(catalog.installed, (std::set<std::string>{"pdf"}));
  // An element of the wrong type is treated more harshly than a missing name: the 2 among the
  // entries and the 1 among the installed names each empty their whole list. The message itself
  // still decodes.
  auto odd = std::get<host::Catalog>(
      *decodeHostLine(R"({"type":"catalog","entries":[{"name":"a"},2],"installed":["a",1]})"));
  EXPECT_TRUE(odd.entries.empty());
  EXPECT_TRUE(odd.installed.empty());

  auto result = std::get<host::Result>(
      *decodeHostLine(R"({"type":"result","id":"r1","ok":true,"skinFile":"new.png"})"));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.skinFile, "new.png");
  EXPECT_FALSE(std::get<host::Result>(*decodeHostLine(R"({"type":"result","id":"r1"})")).ok)
      << "missing ok is a failure";
  // Only a JSON true means success. The number 1 decodes as a failure, but the result is still
  // delivered, so the request waiting for "r1" can be answered.
  EXPECT_FALSE(std::get<host::Result>(*decodeHostLine(R"({"type":"result","id":"r1","ok":1})")).ok);
}

// Each line here must give an empty optional: broken JSON, a top level that is no object, an
// unknown or wrongly cased type, or a required field that is missing or of the wrong type. The
// last one, 1e400, is too large for a double.
TEST(DecodeHostLineTest, IgnoredLines) {
  for (const char* line :
       {"", "not json", "[1,2]", "\"show\"", R"({"type":"Show"})", R"({"type":5})",
        R"({"kind":"show"})", R"({"type":"say"})", R"({"type":"say","text":3})",
        R"({"type":"set-skin"})", R"({"type":"set-size","width":"90"})",
        R"({"type":"labels","labels":[]})", R"({"type":"result","id":7,"ok":true})",
        R"({"type":"set-size","width":1e400})"}) {
    EXPECT_FALSE(decodeHostLine(line)) << line;
  }
}

// The parser would stop at a NUL byte and take what comes before it for the whole line.
TEST(DecodeHostLineTest, ALineWithANulByteOrDeepNestingIsIgnored) {
  // The bare line is checked first, so the refusals below can only come from what is added to it.
  const std::string quit = R"({"type":"quit"})";
  ASSERT_TRUE(decodeHostLine(quit));
  // These are std::string because a C string would end at the NUL and hide the bytes after it. The
  // nested case closes all 100 brackets and is valid JSON, so depth alone makes it fail.
  for (const std::string& line :
       {quit + '\0' + "garbage", quit + '\0',
        R"({"type":"quit","x":)" + std::string(100, '[') + std::string(100, ']') + "}"}) {
    EXPECT_FALSE(decodeHostLine(line)) << line.size();
  }
}

// The comparisons are on exact text, so they also fix the key order, which is alphabetical with
// "type" in its sorted place. An empty prompt is still written, whereas an empty list of image
// paths drops its key.
TEST(EncodeOutgoingTest, MessagesToTheHost) {
  EXPECT_EQ(encodeOutgoing(out::Ready{}), R"({"type":"ready"})");
  EXPECT_EQ(encodeOutgoing(out::SkinChanged{"a.png", "Alpha"}),
            R"({"file":"a.png","name":"Alpha","type":"skin-changed"})");
  EXPECT_EQ(encodeOutgoing(out::CreatePet{"id1", "Rex", "a dog", {}}),
            R"({"id":"id1","name":"Rex","prompt":"a dog","type":"create-pet"})")
      << "no imagePaths key without paths";
  EXPECT_EQ(encodeOutgoing(out::CreatePet{"id1", "Rex", "", {"/a.png"}}),
            R"({"id":"id1","imagePaths":["/a.png"],"name":"Rex","prompt":"","type":"create-pet"})");
  EXPECT_EQ(encodeOutgoing(out::CatalogRequest{}), R"({"type":"catalog-request"})");
  EXPECT_EQ(encodeOutgoing(out::InstallSkill{"id2", "web"}),
            R"({"id":"id2","name":"web","type":"install-skill"})");
}

TEST(MascotBridgeTest, ResultsReachTheirRequestOnce) {
  RecordingSink sink;
  MascotBridge bridge(sink);
  std::vector<std::string> handled;
  // Records the position of the message's type in the host::Message variant; Show is "0".
  bridge.setHandler([&](const host::Message& m) { handled.push_back(std::to_string(m.index())); });
  std::vector<std::string> replies;
  bridge.addPending("a", [&](bool ok, const MascotBridge::ReplyPayload& p) {
    replies.push_back(std::string(ok ? "ok" : "fail") + ":" + p.skinFile.value_or("-"));
  });
  // The first result matches no waiting request and is dropped. The next answers "a" and removes
  // it, so the third, a failure for the same id, finds nobody and can't call the callback again.
  bridge.dispatch(host::Result{"unknown", true, {}, {}});
  bridge.dispatch(host::Result{"a", true, {}, "new.png"});
  bridge.dispatch(host::Result{"a", false, {}, {}});
  bridge.dispatch(host::Show{});
  EXPECT_EQ(replies, (std::vector<std::string>{"ok:new.png"}));
  EXPECT_EQ(handled, (std::vector<std::string>{"0"})) << "results never reach the handler";
  EXPECT_EQ(bridge.pendingCount(), 0u);
}

TEST(MascotBridgeTest, FailAllPendingEmptiesTheListBeforeAnswering) {
  RecordingSink sink;
  MascotBridge bridge(sink);
  std::vector<std::string> msgs;
  // Starts at 99 so that the 0 expected below can only have been written by the callback.
  std::size_t pendingSeen = 99;
  bridge.addPending("a", [&](bool ok, const MascotBridge::ReplyPayload& p) {
    EXPECT_FALSE(ok);
    msgs.push_back(p.msg.value_or(""));
    // Asks the bridge from inside a reply. The count must already be 0, though "b" may not have
    // been answered yet, so a callback that looks at the bridge never sees requests that are being
    // failed.
    pendingSeen = bridge.pendingCount();
  });
  bridge.addPending(
      "b", [&](bool, const MascotBridge::ReplyPayload& p) { msgs.push_back(p.msg.value_or("")); });
  bridge.failAllPending("mascot is shutting down");
  EXPECT_EQ(msgs, (std::vector<std::string>{"mascot is shutting down", "mascot is shutting down"}));
  EXPECT_EQ(pendingSeen, 0u);
  // Nothing is waiting any more, so a second call must add no message.
  bridge.failAllPending("again");
  EXPECT_EQ(msgs.size(), 2u);
}

// The pet's link over a pipe: lines split across writes arrive once each, in order, on the
// main thread; the final line without its line feed never arrives.
TEST(HostLinkTest, EndOfInputDropsTheUnterminatedLine) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  RecordingSink sink;
  auto bridge = std::make_shared<MascotBridge>(sink);
  std::vector<std::size_t> got;
  bridge->setHandler([&](const host::Message& m) { got.push_back(m.index()); });
  // A plain bool is enough: the end callback posts the change to the main thread, where the loop
  // below also reads it.
  bool ended = false;
  auto link =
      startHostLink(fds[0], bridge, [&] { platform::HostLink::postToMain([&] { ended = true; }); });
  std::thread writer([w = fds[1]] {
    // The first cut falls inside the word "show", so the link has to join two writes to get one
    // line. The blank lines and [1] are complete lines but no messages, and must not stop the ones
    // after them.
    const char* parts[] = {"{\"type\":\"sh", "ow\"}\n{\"type\":\"say\",\"text\":\"a\"}\n\n[1]\n",
                           "{\"type\":\"hide\"}\n\r\n{\"type\":\"quit\"}"};
    for (const char* p : parts) {
      (void)!::write(w, p, std::strlen(p));
      // Gives the reader a chance to see the parts as separate reads; the expected result is the
      // same if they arrive together.
      std::this_thread::yield();
    }
    ::close(w);
  });
  // The deadline turns a lost end of input into a failed check instead of a hang. Messages are
  // handled while the main run loop runs, so the test has to drive it in short slices and look at
  // `ended` between them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ended && std::chrono::steady_clock::now() < deadline)
    platform::RunLoop::main().runFor(std::chrono::milliseconds(5));
  writer.join();
  // The link goes before its descriptor is closed, so it is never left holding a number that the
  // system may hand out again.
  link.reset();
  ::close(fds[0]);
  EXPECT_TRUE(ended);
  // These are positions in the host::Message variant, so reordering its alternatives changes them.
  EXPECT_EQ(got, (std::vector<std::size_t>{0, 5, 1}))
      << "show, say, hide; the last quit had no line feed";
}

// A host that never ends its line: the pet skips it whole at the shared cap instead of holding
// all of it, and reads on.
TEST(HostLinkTest, ALineLongerThanTheCapIsSkippedWhole) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  RecordingSink sink;
  auto bridge = std::make_shared<MascotBridge>(sink);
  std::vector<std::string> said;
  bridge->setHandler([&](const host::Message& m) {
    if (auto* say = std::get_if<host::Say>(&m)) said.push_back(say->text);
  });
  bool ended = false;
  auto link =
      startHostLink(fds[0], bridge, [&] { platform::HostLink::postToMain([&] { ended = true; }); });
  std::thread writer([w = fds[1]] {
    // Valid JSON all through, so only the cap keeps it from being said.
    const std::string head = R"({"type":"say","text":"too long")";
    // Spaces are legal between JSON tokens, so the object stays valid however many are sent before
    // its closing brace.
    const std::string blanks(1 << 20, ' ');
    (void)!::write(w, head.data(), head.size());
    // The cap is read from the default framing, so the test follows any change to it. With `<=`
    // the blanks alone always exceed it: a cap of exactly 1 MiB would get two blocks.
    for (std::size_t sent = 0; sent <= base::LineFraming{}.maxLineBytes; sent += blanks.size()) {
      std::size_t done = 0;
      // A pipe holds far less than a block, and a write may take only part of it, so the rest is
      // sent again from `done`. This also needs a thread of its own, since the writes block until
      // the link reads.
      while (done < blanks.size()) {
        const ssize_t n = ::write(w, blanks.data() + done, blanks.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
      }
    }
    // The line feed after the brace ends the oversized line. The message after it shows that
    // skipping stops there and doesn't swallow what follows.
    const std::string tail = "}\n{\"type\":\"say\",\"text\":\"after\"}\n";
    (void)!::write(w, tail.data(), tail.size());
    ::close(w);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ended && std::chrono::steady_clock::now() < deadline)
    platform::RunLoop::main().runFor(std::chrono::milliseconds(5));
  writer.join();
  link.reset();
  ::close(fds[0]);
  EXPECT_EQ(said, (std::vector<std::string>{"after"}));
}

}  // namespace
}  // namespace mascot
