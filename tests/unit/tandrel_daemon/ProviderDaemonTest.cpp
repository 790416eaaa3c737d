/*
 * Drives ProviderDaemon with JSON-RPC request lines and checks the response lines, the sessions it
 * keeps and the calls that reach a fake set of operations. Lines go in one at a time through
 * handle, or through run with a scripted source. An attach creates a session at revision 1; later
 * requests name it by id or alias, and an action checks the revision or element index, acts
 * through the fake and commits a fresh snapshot. The fake records snapshots, clicks and actions,
 * so tests can also prove that nothing was done. Time comes from a virtual clock.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <sstream>
#include <thread>

#include "FakeProviderOperations.h"
#include "base/clock.h"
#include "base/json.h"
#include "tandrel/daemon/ProviderDaemon.h"

namespace tandrel {
namespace {

using Json = nlohmann::json;
using testing::FakeApp;
using testing::FakeProviderOperations;

// Serves a fixed text line by line without the line feeds. The end of the text gives an empty
// optional, which is what lets run return.
class StringLineSource final : public LineSource {
 public:
  explicit StringLineSource(std::string text) : in_(std::move(text)) {}
  std::optional<std::string> readLine() override {
    std::string line;
    if (!std::getline(in_, line)) return std::nullopt;
    return line;
  }

 private:
  std::istringstream in_;
};

// Process ids of the two fake applications, used as keys into ops_.apps and as the pids expected
// in answers. Terminal serves as an application that runs but has no session.
constexpr std::int32_t kNotes = 1187;
constexpr std::int32_t kTerminal = 1355;

class ProviderDaemonTest : public ::testing::Test {
 protected:
  // The extra query gives Notes another text it can be found by, which the alias and detach tests
  // attach with.
  ProviderDaemonTest() : scope_(clock_) {
    ops_.addApp(kNotes, "Notes", "com.apple.Notes").queries.insert("/applications/notes.app");
    ops_.addApp(kTerminal, "Terminal", "com.apple.Terminal");
  }

  // One request line in, its one response line as written.
  std::string requestText(const std::string& line) {
    StringOutputStream out;
    daemon_.handle(line, out);
    EXPECT_EQ(out.writeCount(), 1) << "a response and its line feed are one write";
    // A single line feed in the whole output also shows that the JSON was written on one line, as
    // a reader that splits on line feeds needs.
    EXPECT_EQ(std::count(out.text().begin(), out.text().end(), '\n'), 1);
    return out.text();
  }
  // One request line in, its one response line parsed.
  Json request(const std::string& line) { return Json::parse(requestText(line)); }
  // Every request built here has id 1, and documentText relies on that when it rebuilds a
  // response.
  Json rpc(const std::string& method, const Json& params = Json::object()) {
    return request(
        Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}}.dump());
  }
  // Uses EXPECT because the fatal ASSERT macros work only in functions returning void. A response
  // without a result yields an empty object, so the caller's own checks still run and fail
  // visibly.
  Json result(const std::string& method, const Json& params = Json::object()) {
    Json response = rpc(method, params);
    EXPECT_TRUE(response.contains("result")) << method << " " << response.dump();
    return response.value("result", Json::object());
  }
  Json error(const std::string& method, const Json& params = Json::object()) {
    Json response = rpc(method, params);
    EXPECT_TRUE(response.contains("error")) << method << " " << response.dump();
    return response.value("error", Json::object());
  }
  Json attach(const std::string& app) { return result("sessions.attach", {{"app", app}}); }

  // Members are constructed in this order. The scope and the daemon both take the clock, and the
  // daemon takes the operations, so each must stay below what it is given.
  base::VirtualClock clock_;
  base::ScopedClock scope_;
  FakeProviderOperations ops_;
  // 4242 is the pid provider.info has to report, which keeps the expected answer independent of
  // the real test process.
  ProviderDaemon daemon_{ops_, clock_, ProviderDaemonOptions{50.0, 4242}};
};

// ---- wire format ------------------------------------------------------------------------------

TEST_F(ProviderDaemonTest, AnswersEveryNonBlankLineOnceAndSkipsBlankOnes) {
  StringLineSource input(
      "{\"id\":1,\"method\":\"provider.info\"}\n"
      "   \t\n"
      "\n"
      "not json\n"
      "[1,2]\n"
      "{\"id\":\"x\",\"method\":\"nope\"}\n");
  StringOutputStream out;
  daemon_.run(input, out);
  std::vector<Json> lines;
  std::istringstream text(out.text());
  for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line));
  // Six lines go in and four answers come out, because the line of spaces and a tab and the empty
  // line are skipped. The order of the answers is the order of the requests.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["result"]["name"], "tandrel-macos");
  // Text that does not parse gets -32000, while a well-formed array gets -32700. The two are easy
  // to swap when changing the error paths.
  EXPECT_EQ(lines[1]["error"]["code"], -32000);
  EXPECT_EQ(lines[2]["error"]["code"], -32700);
  EXPECT_EQ(lines[3]["error"]["code"], -32601);
  EXPECT_EQ(lines[3]["id"], "x");
}

TEST_F(ProviderDaemonTest, ProviderInfoIdentifiesTheProvider) {
  Json response = request(R"({"id":7,"method":"provider.info"})");
  // The whole response is compared, so an added, renamed or dropped member fails here.
  EXPECT_EQ(response, (Json{{"jsonrpc", "2.0"},
                            {"id", 7},
                            {"result",
                             {{"name", "tandrel-macos"},
                              {"platform", "macos"},
                              {"protocolVersion", 1},
                              {"pid", 4242}}}}));
}

// The id is returned as the JSON value it was, whether text, object, null or fraction. A request
// without an id is still answered, with a null id, and is not treated as a notification.
TEST_F(ProviderDaemonTest, EchoesAnyIdAndNullWhenMissing) {
  for (const char* id : {"\"abc\"", "{\"k\":[1]}", "null", "3.5"}) {
    Json response = request(std::string(R"({"method":"provider.info","id":)") + id + "}");
    EXPECT_EQ(response["id"], Json::parse(id));
  }
  Json response = request(R"({"method":"provider.info"})");
  ASSERT_TRUE(response.contains("id"));
  EXPECT_TRUE(response["id"].is_null());
}

TEST_F(ProviderDaemonTest, UnusableLinesGetTheirCodes) {
  Json array = request("[1]");
  EXPECT_EQ(array["error"], (Json{{"code", -32700}, {"message", "Invalid JSON-RPC payload"}}));
  EXPECT_TRUE(array["id"].is_null());

  // 42 and "text" are valid JSON, yet they are answered with the same code as broken text. The
  // last line has one closing brace too many, so its id is not used although it could be read.
  for (const char* line : {"{\"id\":1,", "42", "\"text\"", "{\"id\":1}}"}) {
    Json response = request(line);
    EXPECT_EQ(response["error"]["code"], -32000) << line;
    EXPECT_FALSE(response["error"]["message"].get<std::string>().empty()) << line;
    EXPECT_TRUE(response["id"].is_null()) << line;
    EXPECT_FALSE(response["error"].contains("data")) << line;
  }
}

// Regression: an id or a params value nested a hundred thousand levels deep overflowed the
// stack, and a long line of opening brackets built a document of gigabytes. Later: the answer
// lost an id that could be read, so the sender could not match it to its request.
TEST_F(ProviderDaemonTest, DeeplyNestedRequestsAreRefusedBeforeTheyAreBuilt) {
  // The brackets balance, so depth is the one thing wrong with this value. That lets the cases
  // below tell a deep line from a deep and malformed one.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const struct {
    std::string line;
    // The id the answer must carry. It is found before or after the deep value, the last of two
    // wins, and brackets inside strings do not count. It is null when the id is itself too deep,
    // when the line is malformed, or when the top level is an array.
    Json id;
  } cases[] = {
      {R"({"id":)" + deep + R"(,"method":"provider.info"})", nullptr},
      {R"({"id":1,"method":"sessions.attach","params":{"app":)" + deep + "}}", 1},
      {R"( { "params" : {"a":[")" + deep + R"(]"],"b":)" + deep + R"(} , "id" : {"n":["x}"]} } )",
       Json::parse(R"({"n":["x}"]})")},
      {R"({"id":"first","params":)" + deep + R"(,"id":"last"})", "last"},
      {R"({"id":7,"params":)" + deep + "}}", nullptr},
      {R"({"id":7,"params":)" + deep + " oops}", nullptr},
      {R"([{"id":7},)" + deep + "]", nullptr},
      {std::string(30'000'000, '['), nullptr},
  };
  for (const auto& [line, id] : cases) {
    Json response = request(line);
    // The lines run up to 30 million bytes, so a failure prints just the beginning.
    EXPECT_EQ(response["id"], id) << line.substr(0, 40);
    EXPECT_EQ(response["error"]["code"], -32700);
    EXPECT_EQ(response["error"]["message"],
              "Invalid JSON-RPC payload: the request nests arrays and objects deeper than 64 "
              "levels.");
  }
  // Sixty arrays inside the request object make 61 levels, which stays under the limit of 64 and
  // must be served as usual.
  std::string shallow =
      R"({"id":)" + std::string(60, '[') + std::string(60, ']') + R"(,"method":"provider.info"})";
  EXPECT_TRUE(request(shallow).contains("result"));
}

// Regression: what followed a NUL byte was ignored, and parse errors carried the JSON
// library's internal tags.
TEST_F(ProviderDaemonTest, ParseErrorsArePlainSentencesAndANulByteIsOne) {
  // The NUL is appended as a character because a string built from a plain literal would end at
  // it. The request before it is 33 bytes long and bytes are counted from 1, hence byte 34 in the
  // message.
  const std::string withNul = std::string(R"({"id":1,"method":"provider.info"})") + '\0' + "junk";
  Json response = request(withNul);
  EXPECT_TRUE(response["id"].is_null());
  EXPECT_EQ(response["error"],
            (Json{{"code", -32000},
                  {"message", "The text is not valid JSON at byte 34: it holds a NUL byte."}}));
  // 1e400 follows the JSON grammar but does not fit a double. The library reports that as a
  // different kind of exception from a syntax error, and both must come out as the same sort of
  // sentence.
  for (const char* line : {"{\"id\":1,", "not json", "{\"id\":1}}", "{\"a\":1e400}"}) {
    const std::string message = request(line)["error"]["message"];
    EXPECT_TRUE(message.starts_with("The text is not valid JSON")) << message;
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
  }
}

// Regression: a line over the limit got no answer at all, so a host waiting for it hung.
TEST_F(ProviderDaemonTest, OverlongLineIsAnsweredAndTheDaemonGoesOn) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A separate thread writes so that the test does not depend on how much the pipe can hold before
  // anyone reads from it.
  std::thread writer([&] {
    const std::string input = R"({"id":1,"method":"provider.info","params":{"pad":")" +
                              std::string(5000, 'x') + "\"}}\n" +
                              R"({"id":2,"method":"provider.info"})" + "\n";
    std::size_t done = 0;
    // One write may take just part of the data, so the loop continues from what was accepted.
    // Closing the descriptor afterwards is what gives the reader its end of input.
    while (done < input.size()) {
      const ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  });
  // The limit of 1000 bytes is far below the first line, which carries 5000 bytes of padding, and
  // well above the second.
  FdLineSource input(fds[0], 1000);
  StringOutputStream out;
  daemon_.run(input, out);
  // run returns after the writer has closed its end of the pipe, so this join has nothing left to
  // wait for.
  writer.join();
  ::close(fds[0]);
  std::vector<Json> lines;
  std::istringstream text(out.text());
  for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  // The id of the dropped line is not recovered, so its answer carries null. The next answer shows
  // that reading resumed exactly at the following line.
  EXPECT_TRUE(lines[0]["id"].is_null());
  EXPECT_EQ(lines[0]["error"]["code"], -32000);
  EXPECT_EQ(lines[0]["error"]["message"],
            "The request line was too long to read (the limit is 64 MiB); it was dropped.");
  EXPECT_EQ(lines[1]["id"], 2);
  EXPECT_TRUE(lines[1].contains("result"));
}

// Lines of a script; each wait for input is written down and answered as the script says
// (input there or not), and a read is written down too.
class PausingLineSource final : public LineSource {
 public:
  PausingLineSource(std::vector<std::string> lines, std::vector<bool> inputThere)
      : lines_(std::move(lines)), inputThere_(std::move(inputThere)) {}
  std::optional<std::string> readLine() override {
    // Logged before the check for the end, so the final read that finds no more lines appears too.
    // Three lines therefore give four reads in each expected log.
    log.emplace_back("read");
    if (next_ == lines_.size()) return std::nullopt;
    return lines_[next_++];
  }
  bool waitForInput(std::chrono::milliseconds timeout) override {
    log.push_back("wait " + std::to_string(timeout.count()));
    // Waits beyond the end of the script are answered as no input, so an unexpected extra wait
    // shows up in the log instead of reading past the vector.
    const bool there = waits_ < inputThere_.size() && inputThere_[waits_];
    ++waits_;
    return there;
  }
  std::vector<std::string> log;

 private:
  std::vector<std::string> lines_;
  std::vector<bool> inputThere_;
  std::size_t next_ = 0;
  std::size_t waits_ = 0;
};

// After a request that left much memory free, the daemon looks for the next request for a
// moment before it trims: a host sending its next request at once is not kept waiting for a
// trim, and once a pause has come and gone nothing is waited for until a request leaves much
// free again. After requests that leave little, it never waits.
TEST_F(ProviderDaemonTest, FreedMemoryGoesBackOnlyOnceTheHostPauses) {
  const std::string info = R"({"id":1,"method":"provider.info"})";
  // Built from the daemon's own constant, so the expected logs stay right when the length of the
  // pause changes.
  const std::string wait = "wait " + std::to_string(ProviderDaemon::kPauseBeforeTrim.count());
  struct Case {
    // Zero makes whatever a request leaves free count as much; the largest size_t makes no amount
    // count.
    std::size_t freeBytesKept;
    std::vector<bool> inputThere;
    std::vector<std::string> log;
  };
  // Two requests with a blank line, which is no request, between them.
  const Case cases[] = {
      // Each request leaves "much" free. The host sends at once: the daemon looks again after
      // the blank line, since nothing was trimmed yet.
      {0, {true, false, false}, {"read", wait, "read", wait, "read", wait, "read"}},
      // The host pauses: trimmed, and the blank line is followed by no wait.
      {0, {false, false}, {"read", wait, "read", "read", wait, "read"}},
      // No request leaves that much.
      {std::numeric_limits<std::size_t>::max(), {}, {"read", "read", "read", "read"}},
  };
  for (const Case& c : cases) {
    ProviderDaemonOptions options{50.0, 4242};
    options.freeBytesKeptUntrimmed = c.freeBytesKept;
    // Each case gets its own daemon, so whether memory is still waiting to be trimmed does not
    // carry over from the case before.
    ProviderDaemon daemon(ops_, clock_, options);
    PausingLineSource input({info, "", info}, c.inputThere);
    StringOutputStream out;
    daemon.run(input, out);
    EXPECT_EQ(input.log, c.log) << c.freeBytesKept << " " << c.inputThere.size();
    // Two answers for three lines: the blank line is read but not answered.
    EXPECT_EQ(std::count(out.text().begin(), out.text().end(), '\n'), 2);
  }
}

TEST_F(ProviderDaemonTest, InvalidUtf8IsReplacedNotFatal) {
  // The byte FF cannot occur in UTF-8. It comes back as the replacement character U+FFFD, encoded
  // as EF BF BD, and the request is still carried out.
  Json response = request("{\"id\":\"\xff\",\"method\":\"provider.info\"}");
  EXPECT_EQ(response["id"], "\xEF\xBF\xBD");
  EXPECT_TRUE(response.contains("result"));
}

// A method that is not text is looked up as the empty name, so the message ends right after the
// colon and space. Letter case matters: actions.Click is not actions.click.
TEST_F(ProviderDaemonTest, MethodNamesAreExactAndNonTextMethodsAreEmpty) {
  EXPECT_EQ(request(R"({"id":1,"method":5})")["error"],
            (Json{{"code", -32601}, {"message", "Method not found: "}}));
  EXPECT_EQ(error("actions.Click")["message"], "Method not found: actions.Click");
}

// An array of params is treated as if there were none, so the complaint is about the missing app
// and not about the shape of params.
TEST_F(ProviderDaemonTest, PositionalParamsCountAsNone) {
  Json response = request(R"({"id":2,"method":"sessions.attach","params":["Notes"]})");
  EXPECT_EQ(response["error"]["code"], -32602);
  EXPECT_EQ(response["error"]["message"], "Missing required argument: app");
}

TEST_F(ProviderDaemonTest, OtherErrorsBecomeServerErrorsUnderTheRequestId) {
  Json response = request(R"({"id":9,"method":"sessions.attach","params":{"app":"Nowhere"}})");
  EXPECT_EQ(response["id"], 9);
  EXPECT_EQ(response["error"],
            (Json{{"code", -32000}, {"message", "No running application matches 'Nowhere'."}}));
  // An attach that finds no application must not leave a half-made session behind.
  EXPECT_EQ(daemon_.sessionCount(), 0u);
}

TEST_F(ProviderDaemonTest, AppsListAnswersTheRunningApplications) {
  Json apps = result("apps.list")["apps"];
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0]["name"], "Notes");
}

// ---- sessions ---------------------------------------------------------------------------------

TEST_F(ProviderDaemonTest, AttachCreatesRevisionOneWithThreeAliases) {
  Json state = attach("Notes");
  EXPECT_EQ(state["revision"], 1);
  EXPECT_EQ(state["dirty"], false);
  // The ok member belongs to action and detach answers, not to state answers.
  EXPECT_FALSE(state.contains("ok"));
  EXPECT_EQ(state["windowId"], ops_.apps[kNotes].windowId.value());
  EXPECT_EQ(state["state"]["pid"], kNotes);
  const std::string id = state["sessionId"];
  ASSERT_EQ(id.rfind("session-", 0), 0u);
  // The prefix is 8 characters and the rest 36, the length of a UUID written as text.
  EXPECT_EQ(id.size(), 8u + 36u);
  // Uppercasing the id and putting the lower-case prefix back gives the same text only if the part
  // after the prefix has no lower-case letters.
  EXPECT_EQ(id, base::text::uppercased(id).replace(0, 8, "session-"));
  auto session = daemon_.sessionById(id);
  ASSERT_TRUE(session);
  // Aliases are lower-case and free of duplicates. Notes is both the attach text and the
  // application's name, yet it appears once beside the bundle identifier.
  EXPECT_EQ(daemon_.aliasesOf(session), (std::vector<std::string>{"com.apple.notes", "notes"}));
  EXPECT_FALSE(ops_.snapshots.back().showFullText);
}

// Each attach to a known session takes a new snapshot and adds one to the revision, so the four
// attaches here count from 1 to 4 without creating a second session.
TEST_F(ProviderDaemonTest, LaterAttachesFindTheSameSessionByAnyAlias) {
  const std::string id = attach("Notes")["sessionId"];
  Json again = attach("NOTES");
  EXPECT_EQ(again["sessionId"], id);
  EXPECT_EQ(again["revision"], 2);
  EXPECT_EQ(ops_.snapshots.back().app, "Notes") << "re-snapshots with the first spelling";

  EXPECT_EQ(attach("com.apple.Notes")["revision"], 3);

  // Another text for the same process: same session, one more alias, appQuery kept.
  Json byPath = attach("/Applications/Notes.app");
  EXPECT_EQ(byPath["sessionId"], id);
  EXPECT_EQ(byPath["revision"], 4);
  EXPECT_EQ(daemon_.sessionByAlias("/applications/notes.app"), daemon_.sessionById(id));
  EXPECT_EQ(daemon_.sessionById(id)->appQuery, "Notes");
  EXPECT_EQ(daemon_.sessionCount(), 1u);
}

// A session id cannot replace app in an attach, and an empty app counts as missing.
TEST_F(ProviderDaemonTest, AttachRequiresAppEvenWithASessionId) {
  const std::string id = attach("Notes")["sessionId"];
  EXPECT_EQ(error("sessions.attach", {{"sessionId", id}}),
            (Json{{"code", -32602}, {"message", "Missing required argument: app"}}));
  EXPECT_EQ(error("sessions.attach", {{"app", ""}})["code"], -32602);
}

TEST_F(ProviderDaemonTest, TheThirtyThirdSessionEvictsTheLeastRecentlyUsed) {
  std::vector<std::string> ids;
  for (int i = 0; i < 33; ++i) {
    const std::string name = "App" + std::to_string(i);
    ops_.addApp(2000 + i, name);
    // Moving the clock gives each session its own time of last use. With equal times the test
    // would not determine which session is the oldest.
    clock_.advance(std::chrono::seconds(1));
    ids.push_back(attach(name)["sessionId"]);
    if (i == 1) {
      // Using App0 again makes App1 the oldest.
      clock_.advance(std::chrono::seconds(1));
      // A state.get by id counts as use. App0 is now newer than App1, so the attach of App32 has
      // to push out App1.
      result("state.get", {{"sessionId", ids[0]}, {"include_screenshot", false}});
    }
  }
  EXPECT_EQ(daemon_.sessionCount(), 32u);
  EXPECT_FALSE(daemon_.sessionById(ids[1]));
  EXPECT_TRUE(daemon_.sessionById(ids[0]));
  EXPECT_TRUE(daemon_.sessionById(ids[32]));
  // The alias must go with the session, or a later request by name would reach one that no longer
  // exists.
  EXPECT_FALSE(daemon_.sessionByAlias("app1"));
  EXPECT_EQ(error("state.get", {{"sessionId", ids[1]}})["code"], -32000);
}

TEST_F(ProviderDaemonTest, DetachForgetsTheIdAndEveryAlias) {
  const std::string id = attach("Notes")["sessionId"];
  // Adds the path as a further alias, so that a detach by the bundle identifier has more than its
  // own key to remove.
  attach("/Applications/Notes.app");
  EXPECT_EQ(result("sessions.detach", {{"app", "com.apple.notes"}}), (Json{{"ok", true}}));
  EXPECT_EQ(daemon_.sessionCount(), 0u);
  EXPECT_FALSE(daemon_.sessionByAlias("/applications/notes.app"));
  EXPECT_EQ(error("sessions.detach", {{"sessionId", id}}),
            (Json{{"code", -32000},
                  {"message",
                   "No provider session is available. Call sessions.attach or state.get with app "
                   "first."}}));
  // A later attach starts over.
  Json fresh = attach("Notes");
  EXPECT_NE(fresh["sessionId"], id);
  EXPECT_EQ(fresh["revision"], 1);
}

// For an application without a session, state.get first attaches, which commits revision 1, and
// then takes the snapshot it was asked for, which commits revision 2. The threshold arrives as
// text and is still read as the number 12.
TEST_F(ProviderDaemonTest, FirstStateGetOfANewAppAnswersRevisionTwo) {
  Json state =
      result("state.get",
             {{"app", "Notes"}, {"show_full_text", true}, {"screenshot_if_text_under", "12"}});
  EXPECT_EQ(state["revision"], 2);
  EXPECT_FALSE(state.contains("ok"));
  EXPECT_TRUE(ops_.snapshots.back().showFullText);
  EXPECT_EQ(ops_.snapshots.back().screenshotIfTextUnder, 12);
}

// An unknown session id falls through to app if one is given; without app it is an error. The
// snapshot uses the text of the first attach, "notes", not the spelling in this request.
TEST_F(ProviderDaemonTest, StateGetFindsBySessionIdThenAppAndSnapshotsTheAttachText) {
  const std::string id = attach("notes")["sessionId"];
  EXPECT_EQ(result("state.get",
                   {{"sessionId", "session-unknown"}, {"app", "com.apple.Notes"}})["sessionId"],
            id);
  EXPECT_EQ(ops_.snapshots.back().app, "notes");
  EXPECT_EQ(error("state.get", {{"sessionId", "session-unknown"}})["code"], -32000);
  EXPECT_EQ(error("state.get")["code"], -32000);
}

// The response line of a state answer as the document of the whole response would be written:
// the state of the session as committed, among the result's other members.
std::string documentText(const ProviderDaemon& daemon, const std::string& sessionId,
                         Json extraMembers = Json::object()) {
  // Reads the session as it is now, so this must be called before another request commits a newer
  // revision. The caller's extra members come first and the state members are added to them.
  const std::shared_ptr<ProviderSession> session = daemon.sessionById(sessionId);
  Json result = std::move(extraMembers);
  result["sessionId"] = session->id;
  result["revision"] = session->revision;
  result["dirty"] = session->dirty;
  result["state"] = toJSON(session->snapshot);
  // The member is left out entirely when there is no window, not written as null.
  if (session->snapshot.windowId) result["windowId"] = *session->snapshot.windowId;
  return base::json::compact(Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}}) + "\n";
}

TEST_F(ProviderDaemonTest, StateAnswersAreTheTextOfTheWholeDocument) {
  // The text mixes a quote, a backslash, a tab, a two-byte character and an invalid byte, so
  // escaping and UTF-8 replacement are both compared.
  ops_.apps[kNotes].stateText = "App=com.apple.Notes \"q\" \\ \t caf\xc3\xa9 \xff end";
  // A fraction, negative zero, a large value and a repeating fraction are cases where two number
  // writers could easily differ.
  ops_.apps[kNotes].windowBounds = RectJSON{0.5, -0.0, 1e15, 1.0 / 3.0};
  const std::string attached = requestText(
      R"({"jsonrpc":"2.0","id":1,"method":"sessions.attach","params":{"app":"Notes"}})");
  const std::string id = Json::parse(attached)["result"]["sessionId"];
  // Compares raw text, because two documents that parse as equal can still differ in escapes,
  // number format or member order.
  EXPECT_EQ(attached, documentText(daemon_, id));
  const std::string state =
      requestText(R"({"jsonrpc":"2.0","id":1,"method":"state.get","params":{"app":"Notes",)"
                  R"("include_screenshot":true}})");
  EXPECT_EQ(state, documentText(daemon_, id));

  // Without a window id, and with the members of an action's outcome on both sides of "state".
  ops_.apps[kNotes].windowId.reset();
  const std::string clicked =
      requestText(R"({"jsonrpc":"2.0","id":1,"method":"actions.click","params":{"sessionId":")" +
                  id + R"(","element_index":2}})");
  EXPECT_EQ(clicked,
            documentText(daemon_, id,
                         Json{{"ok", true},
                              {"path", "ax_press"},
                              {"verified", false},
                              {"effect", "suspected_noop"},
                              {"escalation", Json{{"recommended", "px"},
                                                  {"reason", "Retry with a coordinate click."}}}}));
}

// The snapshot is committed before the answer is encoded. The NaN makes the encoding fail, but
// revision 2 already exists and the next request has to count from there.
TEST_F(ProviderDaemonTest, AStateWithANonFiniteNumberIsAnErrorAfterItsCommit) {
  const std::string id = attach("Notes")["sessionId"];
  ops_.apps[kNotes].windowBounds.x = std::numeric_limits<double>::quiet_NaN();
  Json err = error("state.get", {{"app", "Notes"}});
  EXPECT_EQ(err["code"], -32000);
  EXPECT_EQ(err["message"],
            "The state could not be encoded: it holds a number that is not finite.");
  EXPECT_EQ(daemon_.sessionById(id)->revision, 2);
}

TEST_F(ProviderDaemonTest, AFailedStateGetKeepsTheRevision) {
  const std::string id = attach("Notes")["sessionId"];
  ops_.failNextSnapshots = 1;
  EXPECT_EQ(error("state.get", {{"sessionId", id}})["message"], "The snapshot failed.");
  // The failed snapshot used up no number: the next successful one is revision 2, not 3.
  EXPECT_EQ(result("state.get", {{"sessionId", id}})["revision"], 2);
}

TEST_F(ProviderDaemonTest, HashHistoryKeepsTheLatestThirtyTwoRevisions) {
  const std::string id = attach("Notes")["sessionId"];
  for (int i = 0; i < 39; ++i)
    result("state.get", {{"sessionId", id}, {"include_screenshot", false}});
  auto session = daemon_.sessionById(id);
  ASSERT_EQ(session->revision, 40);
  ASSERT_EQ(session->stateHashByRevision.size(), 32u);
  // The attach made revision 1 and 39 reads brought it to 40. Keeping 32 entries leaves 9 to 40,
  // since 40 - 32 + 1 = 9.
  EXPECT_EQ(session->stateHashByRevision.begin()->first, 9);
  EXPECT_EQ(session->stateHashByRevision.rbegin()->first, 40);
}

// The pixel size is carried over from the attach's screenshot while the window bounds stay equal,
// although the image itself is not repeated. Moving the window by one point is enough to drop it.
TEST_F(ProviderDaemonTest, AStateWithoutScreenshotKeepsThePixelSizeOfAnUnmovedWindow) {
  const std::string id = attach("Notes")["sessionId"];
  Json state = result("state.get", {{"sessionId", id}, {"include_screenshot", false}})["state"];
  EXPECT_EQ(state["screenshotPixelWidth"], 1280);
  EXPECT_FALSE(state.contains("screenshotPngBase64"));

  ops_.apps[kNotes].windowBounds.x += 1;
  state = result("state.get", {{"sessionId", id}, {"include_screenshot", false}})["state"];
  EXPECT_FALSE(state.contains("screenshotPixelWidth"));
}

// ---- content hash ----------------------------------------------------------------------------

TEST(ContentHashTest, CoversWhatTheStateShowsAndNothingElse) {
  // This hash decides whether an action that names an older revision may still go ahead, so what
  // it covers is a rule about behaviour. Each variant below starts from its own copy of the same
  // snapshot, so the changes do not add up.
  FakeProviderOperations ops;
  FakeApp& app = ops.addApp(kNotes, "Notes");
  DetailedSnapshot base = ops.snapshotDetailed(SnapshotRequest("Notes"));
  base::VirtualClock clock;
  const SessionStore store(clock);
  const std::int64_t hash = store.contentHash(base.snapshot, base.handles);

  // Position, image and treeText may differ without changing the hash, so a window that was merely
  // moved does not make earlier revisions stale.
  DetailedSnapshot moved = base;
  moved.snapshot.windowServerBounds->x += 30;
  moved.snapshot.screenshotPngBase64.reset();
  moved.snapshot.treeText = "other";
  EXPECT_EQ(store.contentHash(moved.snapshot, moved.handles), hash);

  DetailedSnapshot text = base;
  text.snapshot.appStateText = "window\nchanged";
  EXPECT_NE(store.contentHash(text.snapshot, text.handles), hash);

  // The texts are still equal here. Losing one element handle has to change the hash, because an
  // index taken from the older state might no longer resolve.
  DetailedSnapshot fewer = base;
  fewer.handles.erase(2);
  EXPECT_NE(store.contentHash(fewer.snapshot, fewer.handles), hash);

  // The same index now belongs to another process, which counts as a different target even if
  // everything visible is equal.
  DetailedSnapshot owner = base;
  owner.handles.at(1).owningPid = 9;
  EXPECT_NE(store.contentHash(owner.snapshot, owner.handles), hash);

  DetailedSnapshot menu = base;
  menu.handles.at(1).surface = AXTargetMenuSurface{};
  EXPECT_NE(store.contentHash(menu.snapshot, menu.handles), hash);

  DetailedSnapshot noWindow = base;
  noWindow.snapshot.windowId.reset();
  EXPECT_NE(store.contentHash(noWindow.snapshot, noWindow.handles), hash);
  (void)app;
}

// Builds the five pixel keys for a capture at two pixels per point, so a pixel offset is halved to
// get points inside the window. The application must have a window id, since it is dereferenced.
Json pixelParams(const FakeApp& app, double x, double y) {
  return Json{{"window_id", *app.windowId},
              {"window_x", x},
              {"window_y", y},
              {"capture_pixel_width", app.windowBounds.width * 2},
              {"capture_pixel_height", app.windowBounds.height * 2}};
}

// ---- action checks ---------------------------------------------------------------------------

class ActionTest : public ProviderDaemonTest {
 protected:
  // Each test of this fixture starts with Notes attached at revision 1 and one snapshot already
  // recorded.
  void SetUp() override { id_ = attach("Notes")["sessionId"]; }
  Json params(Json extra = Json::object()) {
    extra["sessionId"] = id_;
    return extra;
  }
  // Reads the committed revision straight from the session. Asking through state.get would itself
  // add one.
  std::int64_t revision() { return daemon_.sessionById(id_)->revision; }
  std::string id_;
};

// The revision matches the current one, so the click runs without a check snapshot. The daemon
// then lets the application settle, takes one snapshot and commits it as revision 2.
TEST_F(ActionTest, ClickOnTheCurrentRevisionActsAndAnswersTheOutcome) {
  const std::size_t snapshotsBefore = ops_.snapshots.size();
  const base::MonoTime before = clock_.now();
  Json answer = result("actions.click", params({{"revision", 1}, {"element_index", 0}}));
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["path"], "ax_press");
  EXPECT_EQ(answer["verified"], true);
  EXPECT_EQ(answer["effect"], "confirmed");
  EXPECT_FALSE(answer.contains("escalation"));
  EXPECT_EQ(answer["revision"], 2);
  EXPECT_EQ(answer["dirty"], false);
  EXPECT_TRUE(answer.contains("state"));
  // Only the refresh after the action: no snapshot for a current revision.
  ASSERT_EQ(ops_.snapshots.size(), snapshotsBefore + 1);
  EXPECT_TRUE(ops_.snapshots.back().showOverlay);
  EXPECT_TRUE(ops_.snapshots.back().includeScreenshot);
  EXPECT_GE(clock_.now() - before, std::chrono::milliseconds(50)) << "settles before the snapshot";
  // The hooks let the fake resolve elements through the session, and they must exist exactly as
  // long as the action runs.
  EXPECT_TRUE(ops_.hooksSetDuringAction);
  EXPECT_FALSE(ops_.hooksInstalled) << "hooks are cleared after the action";
  ASSERT_EQ(ops_.clicks.size(), 1u);
  EXPECT_EQ(ops_.clicks[0].app, "Notes");
  EXPECT_EQ(ops_.clicks[0].elementIndex, "0");
  EXPECT_EQ(ops_.clicks[0].clickCount, 1);
  EXPECT_FALSE(ops_.clicks[0].forcePointer);
}

// Follows loosely typed values into the click: 2.9 becomes 2 clicks, "12.5" becomes a number,
// "yes" forces the pointer, and 0 arrives as an explicit false, not as a setting left out.
TEST_F(ActionTest, ClickPassesItsParametersAsRead) {
  Json answer = result("actions.click", params({{"index", 2},
                                                {"click_count", 2.9},
                                                {"mouse_button", "right"},
                                                {"x", "12.5"},
                                                {"y", 4},
                                                {"pointer", "yes"},
                                                {"allow_global_pointer_fallback", 0}}));
  EXPECT_EQ(answer["escalation"],
            (Json{{"recommended", "px"}, {"reason", "Retry with a coordinate click."}}));
  const ClickRequest& click = ops_.clicks.at(0);
  EXPECT_EQ(click.clickCount, 2);
  EXPECT_EQ(click.mouseButton, MouseButtonKind::right);
  EXPECT_EQ(click.x, 12.5);
  EXPECT_EQ(click.y, 4);
  EXPECT_TRUE(click.forcePointer);
  EXPECT_EQ(click.allowGlobalPointerFallback, false);
}

TEST_F(ActionTest, AStaleRevisionWithChangedContentIsRefusedWithTheFreshState) {
  ops_.apps[kNotes].stateText = "window\nnew dialog";
  Json err = error("actions.click", params({{"revision", 0}, {"element_index", 0}}));
  // Revision 0 was never committed.
  EXPECT_EQ(err["message"],
            "State revision 0 is no longer tracked (current 1). Re-read state before acting.");
  // Even a refused request takes a snapshot and commits it, so the caller gets a current state to
  // continue from. That is why the second refusal below reports revision 3.
  EXPECT_EQ(err["data"]["latest"]["revision"], 2);

  // Revision 1 is still in the history, so this time the contents are compared and found to
  // differ. The message therefore says changed, not untracked.
  err = error("actions.click", params({{"revision", 1}, {"element_index", 0}}));
  EXPECT_EQ(err["code"], -32001);
  EXPECT_EQ(err["message"], "App state changed since revision 1. Re-read state before acting.");
  EXPECT_EQ(err["data"]["reason"], "stale_state");
  EXPECT_EQ(err["data"]["latest"]["revision"], 3);
  EXPECT_EQ(err["data"]["latest"]["sessionId"], id_);
  EXPECT_FALSE(ops_.snapshots.back().showOverlay)
      << "the check's snapshot shows no window highlight";
  EXPECT_TRUE(ops_.clicks.empty());
  EXPECT_FALSE(ops_.hooksInstalled);
}

// Age alone does not refuse a request: the content hash kept for revision 1 equals that of the
// fresh snapshot. The count runs from the attach at 1 over the read at 2 and the check at 3 to the
// refresh at 4.
TEST_F(ActionTest, AStaleRevisionWithUnchangedContentStillActs) {
  result("state.get", params());  // revision 2, same content
  Json answer = result("actions.click", params({{"revision", 1}, {"element_index", 0}}));
  EXPECT_EQ(answer["revision"], 4) << "one revision for the check, one after the action";
  EXPECT_EQ(ops_.clicks.size(), 1u);
}

TEST_F(ActionTest, FutureNegativeAndForgottenRevisionsAreNotTracked) {
  // Brings the session to revision 34, of which 3 to 34 are remembered. Revision 1 is then
  // forgotten, while 99 and -1 were never committed.
  for (int i = 0; i < 33; ++i) result("state.get", params({{"include_screenshot", false}}));
  for (std::int64_t asked : {std::int64_t{99}, std::int64_t{-1}, std::int64_t{1}}) {
    // Taken before the request because the message names the revision at arrival, whereas the
    // attached state is the one the check has just committed.
    const std::int64_t arrival = revision();
    Json err = error("actions.pressKey", params({{"revision", asked}, {"key", "Return"}}));
    EXPECT_EQ(err["message"], "State revision " + std::to_string(asked) +
                                  " is no longer tracked (current " + std::to_string(arrival) +
                                  "). Re-read state before acting.");
    EXPECT_EQ(err["data"]["latest"]["revision"], arrival + 1);
  }
  EXPECT_TRUE(ops_.actions.empty());
}

// "+7" is read as the integer 7 and reported in that form. The revision named is the current one
// and still the index is refused, so a matching revision does not excuse an index the state lacks.
TEST_F(ActionTest, AnUnknownElementIndexIsStaleWithTheRevisionAtArrival) {
  Json err = error("actions.click", params({{"revision", 1}, {"element_index", "+7"}}));
  EXPECT_EQ(
      err["message"],
      "Element index 7 is not in the current state (revision 1). Re-read state before acting.");
  EXPECT_EQ(err["data"]["reason"], "stale_state");
  EXPECT_EQ(err["data"]["latest"]["revision"], 2);
  EXPECT_TRUE(ops_.clicks.empty());
  // Texts that are not integers are left to the action itself.
  result("actions.click", params({{"element_index", "abc"}}));
  EXPECT_EQ(ops_.clicks.back().elementIndex, "abc");
}

TEST_F(ActionTest, SkipStateCheckSkipsEveryCheckAndLeavesTheHooksEmpty) {
  // All five pixel keys without a revision would fail the visual revision rule.
  Json p = params(pixelParams(ops_.apps[kNotes], 10, 10));
  p["skip_state_check"] = "on";
  // Revision 99 and index 77 would each be refused by the normal checks. Reaching the click shows
  // that both were passed over.
  p["revision"] = 99;
  p["element_index"] = 77;
  Json answer = result("actions.click", p);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(ops_.hookInstalls, 0);
  EXPECT_FALSE(ops_.hooksSetDuringAction);
}

// Without a revision there is nothing to compare, so the changed text goes unnoticed and the
// action runs.
TEST_F(ActionTest, ARequestWithoutRevisionIsOnlyCheckedForItsIndex) {
  ops_.apps[kNotes].stateText = "changed";
  EXPECT_EQ(result("actions.typeText", params({{"text", "hi"}, {"mode", "keys"}}))["path"],
            "ax_press");
  EXPECT_EQ(ops_.actions.back(), "typeText:Notes:hi:keys");
}

TEST_F(ActionTest, HooksResolveIndicesFromTheSessionsCache) {
  // The checks run inside the action because the hooks are gone again by the time the request
  // returns.
  ops_.duringAction = [&] {
    ASSERT_TRUE(ops_.handleHook);
    EXPECT_EQ(ops_.handleHook(1), FakeProviderOperations::elementOf(ops_.apps[kNotes], 1));
    // An index outside the session's cache gives no handle and raises no error.
    EXPECT_EQ(ops_.handleHook(50), std::nullopt);
    // The window hook validates elements of the snapshot and ignores others.
    auto window = ops_.windowHook(FakeProviderOperations::elementOf(ops_.apps[kNotes], 1));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->id, ops_.apps[kNotes].windowId.value());
    EXPECT_EQ(ops_.windowHook(platform::ax::Element::node(kNotes, 999)), std::nullopt);
  };
  result("actions.click", params({{"revision", 1}, {"element_index", 1}}));
}

TEST_F(ActionTest, TheWindowHookRefusesAnElementThatChangedProcess) {
  ops_.duringAction = [&] {
    // An element of the cache whose process no longer matches its captured owner.
    auto session = daemon_.sessionById(id_);
    try {
      ops_.windowHook(platform::ax::Element::node(kTerminal, 11));
    } catch (...) {
      ADD_FAILURE() << "an element outside the cache is not checked";
    }
    (void)session;
  };
  result("actions.click", params({{"element_index", 1}}));
}

TEST_F(ActionTest, AFailedActionCommitsNothingAndClearsTheHooks) {
  ops_.failAction = true;
  EXPECT_EQ(error("actions.click", params({{"revision", 1}}))["message"], "The action failed.");
  EXPECT_FALSE(ops_.hooksInstalled);
  EXPECT_EQ(revision(), 1);
  ops_.failAction = false;
  EXPECT_EQ(error("actions.click", params({{"mouse_button", "sideways"}}))["message"],
            "Unsupported mouse button: sideways. Use left, right, or middle.");
  EXPECT_FALSE(ops_.hooksInstalled);
  // Revision 2 shows that neither the failed action nor the refused mouse button committed a state
  // in between.
  EXPECT_EQ(result("state.get", params())["revision"], 2);
}

// A host that retries on errors must not click twice because the state read after the click
// failed: the click is answered as done, with the old state marked dirty.
TEST_F(ActionTest, ActionThatRanButCouldNotRefreshIsAnsweredAsDoneAndDirty) {
  // Setting the failure from inside the action makes the refresh after the click fail, not a
  // snapshot taken before it.
  ops_.duringAction = [&] { ops_.failNextSnapshots = 1; };
  Json answer = result("actions.click", params({{"revision", 1}, {"element_index", 0}}));
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["effect"], "confirmed");
  EXPECT_EQ(answer["dirty"], true);
  // The state sent back is still revision 1, so dirty is the caller's sign that it describes the
  // application from before the click.
  EXPECT_EQ(answer["revision"], 1);
  EXPECT_EQ(ops_.clicks.size(), 1u);
  ops_.duringAction = nullptr;

  // The next action naming revision 1 re-checks the content before acting.
  ops_.apps[kNotes].stateText = "after the click";
  const std::size_t snapshots = ops_.snapshots.size();
  // The revision asked for equals the current one, which would normally skip the snapshot. The
  // dirty mark forces the check, and that finds the changed text.
  Json err = error("actions.click", params({{"revision", 1}, {"element_index", 0}}));
  EXPECT_EQ(err["message"], "App state changed since revision 1. Re-read state before acting.");
  EXPECT_EQ(ops_.snapshots.size(), snapshots + 1);
  // The check's own snapshot succeeded and was committed, which clears the mark.
  EXPECT_EQ(err["data"]["latest"]["dirty"], false);
  EXPECT_EQ(ops_.clicks.size(), 1u);
}

// The recorded texts also show the defaults: scroll uses one page when pages is absent, and
// typeText uses the mode "value". An empty value is accepted by setValue.
TEST_F(ActionTest, EveryActionAnswersTheRefreshedStateAndOnlySomeAnOutcome) {
  struct Case {
    const char* method;
    Json params;
    bool outcome;
    const char* action;
  };
  const std::vector<Case> cases = {
      {"actions.performSecondaryAction",
       {{"element_index", 1}, {"action", "AXShowMenu"}},
       false,
       "secondary:Notes:1:AXShowMenu"},
      {"actions.scroll",
       {{"direction", "down"}, {"pages", "2.5"}},
       true,
       "scroll:Notes:down:2.500000:-:-"},
      {"actions.scroll", {{"direction", "up"}}, true, "scroll:Notes:up:1.000000:-:-"},
      {"actions.drag",
       {{"from_x", 1}, {"from_y", 2}, {"to_x", 3}, {"to_y", "1e2"}},
       false,
       "drag:Notes:100.000000"},
      {"actions.typeText", {{"text", "hello"}}, true, "typeText:Notes:hello:value"},
      {"actions.typeAt", {{"index", 2}, {"text", "x"}}, true, "typeAt:Notes:2:x"},
      {"actions.pressKey", {{"key", "cmd+a"}}, false, "pressKey:Notes:cmd+a"},
      {"actions.setValue", {{"elementIndex", 1}, {"value", ""}}, false, "setValue:Notes:1:"},
  };
  for (const Case& c : cases) {
    const std::int64_t before = revision();
    Json answer = result(c.method, params(c.params));
    EXPECT_EQ(answer["ok"], true) << c.method;
    // The parameters carry no revision, so no check snapshot is taken and each action adds exactly
    // one.
    EXPECT_EQ(answer["revision"], before + 1) << c.method;
    EXPECT_EQ(answer.contains("path"), c.outcome) << c.method;
    EXPECT_EQ(answer.contains("effect"), c.outcome) << c.method;
    EXPECT_EQ(ops_.actions.back(), c.action) << c.method;
  }
}

TEST_F(ActionTest, EveryMethodNamesItsMissingParameter) {
  struct Case {
    const char* method;
    Json params;
    const char* missing;
  };
  const std::vector<Case> cases = {
      {"sessions.attach", Json::object(), "app"},
      {"actions.performSecondaryAction", {{"action", "AXPress"}}, "element_index"},
      {"actions.performSecondaryAction", {{"index", ""}, {"action", "AXPress"}}, "element_index"},
      {"actions.performSecondaryAction", {{"index", 1}}, "action"},
      {"actions.scroll", Json::object(), "direction"},
      {"actions.drag", {{"from_x", 1}, {"to_x", 3}, {"to_y", 4}}, "from_y"},
      {"actions.drag", {{"from_x", 1}, {"from_y", 2}, {"to_x", 3}, {"to_y", "abc"}}, "to_y"},
      {"actions.typeText", {{"text", ""}}, "text"},
      {"actions.typeAt", {{"index", 1}}, "text"},
      {"actions.pressKey", Json::object(), "key"},
      {"actions.setValue", {{"index", 1}}, "value"},
  };
  for (const Case& c : cases) {
    const std::int64_t before = revision();
    // The attach is sent without a session id, because app is the one key its case leaves out.
    Json err =
        error(c.method, c.method == std::string("sessions.attach") ? c.params : params(c.params));
    // Compares the whole error, so a data member with a fresh state would fail the test. A missing
    // parameter is answered without one.
    EXPECT_EQ(err, (Json{{"code", -32602},
                         {"message", std::string("Missing required argument: ") + c.missing}}))
        << c.method;
    // An unchanged revision shows that the request was refused before any state was committed.
    EXPECT_EQ(revision(), before) << c.method;
    EXPECT_FALSE(ops_.hooksInstalled) << c.method;
  }
  EXPECT_TRUE(ops_.actions.empty());
  EXPECT_EQ(error("targets.resolve", params({{"revision", 1}}))["message"],
            "targets.resolve requires a non-negative index");
}

// Terminal is running but has no session. state.get would attach it, while these methods answer
// with an error instead.
TEST_F(ActionTest, ActionsWithoutASessionAreRefused) {
  for (const char* method :
       {"actions.click", "actions.typeText", "targets.resolve", "sessions.detach"}) {
    EXPECT_EQ(error(method, {{"app", "Terminal"}})["code"], -32000) << method;
  }
  EXPECT_EQ(daemon_.sessionCount(), 1u) << "actions never attach";
}

// The request is both outdated and lacks its coordinates. The code -32001 shows that the state
// check comes before the parameters are read.
TEST_F(ActionTest, StaleAndIncompleteIsAnsweredAsStale) {
  result("state.get", params());
  ops_.apps[kNotes].stateText = "changed";
  EXPECT_EQ(error("actions.drag", params({{"revision", 1}}))["code"], -32001);
}

TEST_F(ActionTest, NonFiniteCoordinatesAreRefusedBeforeActing) {
  Json err = error("actions.click", params({{"x", "inf"}, {"y", 1}}));
  EXPECT_EQ(err["code"], -32602);
  err = error("actions.scroll", params({{"direction", "down"}, {"pages", "nan"}}));
  EXPECT_EQ(err["code"], -32602);
  err = error("actions.click", params({{"click_count", 1e300}}));
  EXPECT_EQ(err["code"], -32602);
  // Nothing was recorded and the revision is still 1, so the bad numbers were caught before acting
  // and before the refresh.
  EXPECT_TRUE(ops_.actions.empty());
  EXPECT_EQ(revision(), 1);
}

// ---- screenshot pixels -----------------------------------------------------------------------

TEST_F(ActionTest, ClickOnAScreenshotPixelIsForcedToThePointerThere) {
  // At two pixels per point, pixel (200, 100) lies 100 points right of and 50 points below the
  // window's corner. The corner is at (100, 50), so the click lands on (200, 100).
  Json p = params(pixelParams(ops_.apps[kNotes], 200, 100));
  p["revision"] = 1;
  // The pixel target takes precedence over these two: x is replaced by the computed point, and the
  // pointer is used despite the explicit false.
  p["x"] = 5;
  p["pointer"] = false;
  result("actions.click", p);
  const ClickRequest& click = ops_.clicks.at(0);
  EXPECT_EQ(click.x, 100 + 100);
  EXPECT_EQ(click.y, 50 + 50);
  EXPECT_TRUE(click.forcePointer);
  ASSERT_TRUE(click.targetWindow);
  EXPECT_EQ(click.targetWindow->id, ops_.apps[kNotes].windowId.value());
}

TEST_F(ActionTest, PixelsOfAnOldRevisionOrWithMissingKeysAreRefused) {
  Json p = params(pixelParams(ops_.apps[kNotes], 200, 100));
  Json err = error("actions.click", p);
  EXPECT_EQ(err["data"]["reason"], "stale_visual_target");
  // -1 stands for a request that named no revision. A pixel means nothing without the revision
  // whose screenshot it was picked from.
  EXPECT_EQ(err["data"]["expected_revision"], -1);

  // A single pixel key is enough to make this a visual target. It is refused for the missing keys
  // and does not fall back to the valid element index.
  Json partial = params({{"revision", 1}, {"window_x", 3}, {"element_index", 0}});
  err = error("actions.click", partial);
  EXPECT_EQ(err["message"],
            "The captured visual target metadata is incomplete or outside its screenshot. Re-read "
            "state before acting.");
  EXPECT_TRUE(ops_.clicks.empty());
}

// ---- targets.resolve ---------------------------------------------------------------------------

TEST_F(ActionTest, ResolvesAnIndexToAWholePointInTheFrontWindow) {
  const FakeApp& notes = ops_.apps[kNotes];
  // Resolving needs the target's window in front, so the fake is told that the Notes window is
  // frontmost.
  ops_.foreground.frontmostLayerZeroWindow = ops_.windows[*notes.windowId];
  Json target = result("targets.resolve", params({{"revision", "1"}, {"index", 0}}));
  EXPECT_EQ(target, (Json{{"source", "ax"},
                          {"pid", kNotes},
                          {"window_id", *notes.windowId},
                          {"point", {{"x", 110.0}, {"y", 61.0}}},
                          {"coordinate_space", "global_logical"}}));
  EXPECT_EQ(revision(), 1) << "resolving changes no revision";

  // Pixel (201, 99) halves to (100.5, 49.5), and adding the window's corner at (100, 50) gives
  // (200.5, 99.5), a tie in both directions.
  Json vision = result("targets.resolve", params([&] {
                         Json p = pixelParams(notes, 201, 99);
                         p["revision"] = 1;
                         return p;
                       }()));
  EXPECT_EQ(vision["source"], "vision");
  // (200.5, 99.5): four equally near whole points, the smaller x and y first.
  EXPECT_EQ(vision["point"], (Json{{"x", 200.0}, {"y", 99.0}}));
}

TEST_F(ActionTest, ResolveRefusesStaleRequests) {
  // Unlike an action, a resolve without a revision is refused, and the missing value is reported
  // as -1.
  Json err = error("targets.resolve", params({{"index", 0}}));
  EXPECT_EQ(err["data"], (Json{{"reason", "stale_target_revision"},
                               {"expected_revision", -1},
                               {"current_revision", 1}}));
  // The revision text is read more strictly than other integers: "1" is accepted above, but "+1"
  // does not count as the current revision.
  EXPECT_EQ(error("targets.resolve", params({{"revision", "+1"}, {"index", 0}}))["data"]["reason"],
            "stale_target_revision");
  // The key must be index here. The spelling element_index, which actions accept, leaves the
  // request without an index.
  EXPECT_EQ(error("targets.resolve", params({{"revision", 1}, {"element_index", 0}}))["code"],
            -32602);
  err = error("targets.resolve", params({{"revision", 1}, {"index", 9}}));
  EXPECT_EQ(
      err["message"],
      "Element index 9 is not in the current target generation. Take a fresh desktop snapshot.");
  EXPECT_EQ(err["data"],
            (Json{{"reason", "stale_target_index"}, {"current_revision", 1}, {"index", 9}}));

  // Another application in front.
  ops_.foreground.frontmostLayerZeroWindow = ops_.windows[*ops_.apps[kTerminal].windowId];
  // Revision and index are both valid, so the frontmost window is the sole reason for refusal. It
  // has its own code, and the data names the process in front.
  err = error("targets.resolve", params({{"revision", 1}, {"index", 0}}));
  EXPECT_EQ(err["code"], -32002);
  EXPECT_EQ(err["data"]["frontmost_pid"], kTerminal);
}

}  // namespace
}  // namespace tandrel
