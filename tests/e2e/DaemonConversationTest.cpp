// A host's conversation with `tandrel daemon` over a pipe, against a fresh simulated desktop
// that `simdesk` changes between requests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/util.h"
#include "support/DesktopDirectoryTest.h"
#include "support/Programs.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string kBin = NEROLET_BIN_DIR;

// What `simdesk show <app>` prints.
std::string shown(const std::string& app) {
  // The program finds the desktop through NEROLET_SIM_DESKTOP, which the fixture's SetUp puts in
  // this process's environment, so call it only from a test body. The exit status is dropped: a
  // failed run shows up only as text that lacks what the test looks for.
  return support::runToEnd(kBin + "/simdesk", {"show", app}).out;
}

// `tandrel daemon` over pipes; a response line not come after 90 s fails the test, not the run.
class Daemon : public support::PipedProgram {
 public:
  Daemon()
      : PipedProgram({kBin + "/tandrel", "daemon"}, support::PipeOptions().withLineTimeout(90s)) {}

  // Sends one request and takes the very next line as its answer. Whatever a raw send() provoked
  // must therefore be read before the next call, or the id check here fails. With no answer it
  // returns an empty object, on which a comparison of a looked-up member fails, while converting a
  // missing member to a string or number throws.
  Json rpc(const std::string& method, const Json& params = Json::object()) {
    const int id = ++lastId_;
    send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
    std::optional<std::string> line = readLine();
    if (!line) {
      ADD_FAILURE() << "no answer to " << method;
      return Json::object();
    }
    Json response = Json::parse(*line);
    EXPECT_EQ(response["jsonrpc"], "2.0");
    EXPECT_EQ(response["id"], id) << method;
    return response;
  }

  // The end of the input, then the exit status.
  std::optional<int> waitForExit() {
    // Has to come before the wait: the daemon ends when its input does, and with the pipe still
    // open the 30 seconds would simply run out.
    closeInput();
    return PipedProgram::waitForExit(30s);
  }

 private:
  int lastId_ = 0;
};

// The index that the state text gives to the first line ending in `label`.
std::optional<std::int64_t> indexOf(const std::string& stateText, const std::string& label) {
  // The first occurrence of the label decides which line is read. For a line "\t\t12 button New
  // Note" the start moves past both tabs, the digits "12" are collected, and the result is 12.
  std::size_t at = stateText.find(label);
  if (at == std::string::npos) return std::nullopt;
  std::size_t lineStart = stateText.rfind('\n', at);
  // Without an earlier line feed the label stands on the first line, which starts at 0.
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  while (lineStart < at && stateText[lineStart] == '\t') ++lineStart;
  std::size_t end = lineStart;
  while (end < at && std::isdigit(static_cast<unsigned char>(stateText[end]))) ++end;
  // A line that does not begin with a digit after its tabs has no index; returning here also keeps
  // stoll from throwing on an empty string.
  if (end == lineStart) return std::nullopt;
  return std::stoll(stateText.substr(lineStart, end - lineStart));
}

// A scene of the test's own: a change of the demo desktop cannot break it.
class DaemonConversationTest : public support::DesktopDirectoryTest {
 protected:
  DaemonConversationTest() : DesktopDirectoryTest("notes.json", "tandrel-e2e") {}
  // Both settings must be in the environment before a test body starts a program, because a child
  // gets its copy at the start. When the base SetUp fails an ASSERT, googletest skips the test
  // body.
  void SetUp() override {
    ::setenv("DESKTOP_AUTOMATION_ACTION_SETTLE_MS", "0", 1);
    DesktopDirectoryTest::SetUp();
  }
};

// The revision numbers form one chain, so a request added or moved in between shifts the later
// ones: attaching gives 1, reading the state 2, the click 3, the change from outside 4 and the
// click by pixel 5.
TEST_F(DaemonConversationTest, HostConversationOverAPipe) {
  Daemon daemon;

  Json info = daemon.rpc("provider.info");
  EXPECT_EQ(info["result"]["name"], "tandrel-macos");
  EXPECT_EQ(info["result"]["protocolVersion"], 1);

  Json attached = daemon.rpc("sessions.attach", {{"app", "Notes"}})["result"];
  EXPECT_EQ(attached["revision"], 1);
  const std::string session = attached["sessionId"];

  Json state = daemon.rpc("state.get", {{"sessionId", session}})["result"];
  // Fatal on mismatch, since the requests below name revision 2 literally.
  ASSERT_EQ(state["revision"], 2);
  EXPECT_EQ(state["dirty"], false);
  const std::string text = state["state"]["appStateText"];
  const auto newNote = indexOf(text, "button New Note");
  ASSERT_TRUE(newNote) << text;

  Json click = daemon.rpc("actions.click",
                          {{"sessionId", session}, {"revision", 2}, {"element_index", *newNote}});
  ASSERT_TRUE(click.contains("result")) << click.dump();
  EXPECT_EQ(click["result"]["ok"], true);
  EXPECT_EQ(click["result"]["revision"], 3);
  EXPECT_FALSE(click["result"]["path"].get<std::string>().empty());
  EXPECT_EQ(click["result"]["effect"], "confirmed");

  // Someone else changes the application: the old revision no longer describes it.
  ASSERT_EQ(simdesk({"set", "Notes", "editor", "AXValue", "\"changed behind the host\""}).status,
            0);
  // The request still names revision 2, and the message repeats that number. The refusal carries
  // the current state as revision 4, so the host can go on from it without another state.get.
  Json stale = daemon.rpc("actions.click",
                          {{"sessionId", session}, {"revision", 2}, {"element_index", *newNote}});
  ASSERT_TRUE(stale.contains("error")) << stale.dump();
  EXPECT_EQ(stale["error"]["code"], -32001);
  EXPECT_EQ(stale["error"]["message"],
            "App state changed since revision 2. Re-read state before acting.");
  EXPECT_EQ(stale["error"]["data"]["reason"], "stale_state");
  const Json latest = stale["error"]["data"]["latest"];
  EXPECT_EQ(latest["revision"], 4);
  EXPECT_NE(latest["state"]["appStateText"].get<std::string>().find("changed behind the host"),
            std::string::npos);

  // Where the button is, for a pointer.
  Json target =
      daemon.rpc("targets.resolve", {{"sessionId", session}, {"revision", 4}, {"index", *newNote}});
  ASSERT_TRUE(target.contains("result")) << target.dump();
  EXPECT_EQ(target["result"]["source"], "ax");
  EXPECT_EQ(target["result"]["coordinate_space"], "global_logical");
  const double x = target["result"]["point"]["x"];
  const double y = target["result"]["point"]["y"];
  // The point has to fall in a box 80 wide and 26 high, lower bounds included and upper ones not.
  // This also shows that the index read at revision 2 still leads to the button at revision 4.
  EXPECT_GE(x, 176);
  EXPECT_LT(x, 256);
  EXPECT_GE(y, 534);
  EXPECT_LT(y, 560);

  // The same button named by a pixel of the state's screenshot (scale 2).
  const Json snapshot = latest["state"];
  ASSERT_TRUE(snapshot.contains("screenshotPixelWidth")) << "the state carries a screenshot";
  const Json bounds = snapshot["windowServerBounds"];
  // Pixels count from the window's corner, so the origin is subtracted before scaling. With a
  // window at x 100 and a scale of 2, a point at x 216 becomes pixel (216 - 100) * 2 = 232. The
  // scale taken from the widths serves for y as well.
  const double scale =
      snapshot["screenshotPixelWidth"].get<double>() / bounds["width"].get<double>();
  const Json pixel = {{"sessionId", session},
                      {"revision", 4},
                      {"window_id", snapshot["windowId"]},
                      {"window_x", (x - bounds["x"].get<double>()) * scale},
                      {"window_y", (y - bounds["y"].get<double>()) * scale},
                      {"capture_pixel_width", snapshot["screenshotPixelWidth"]},
                      {"capture_pixel_height", snapshot["screenshotPixelHeight"]}};
  Json vision = daemon.rpc("targets.resolve", pixel);
  ASSERT_TRUE(vision.contains("result")) << vision.dump();
  EXPECT_EQ(vision["result"]["source"], "vision");
  // Compared without tolerance: the way to pixels and back must give exactly the same point.
  EXPECT_EQ(vision["result"]["point"], target["result"]["point"]);
  // Resolving a target does not advance the revision, so the same request, still naming revision
  // 4, is accepted for the click.
  Json pixelClick = daemon.rpc("actions.click", pixel);
  ASSERT_TRUE(pixelClick.contains("result")) << pixelClick.dump();
  EXPECT_EQ(pixelClick["result"]["revision"], 5);

  Json typed = daemon.rpc("actions.typeText",
                          {{"sessionId", session}, {"revision", 5}, {"text", "hello e2e"}});
  ASSERT_TRUE(typed.contains("result")) << typed.dump();
  EXPECT_EQ(typed["result"]["ok"], true);
  EXPECT_NE(typed["result"]["state"]["appStateText"].get<std::string>().find("hello e2e"),
            std::string::npos);
  // Read by a separate process from the desktop itself, not from the daemon's own account of it.
  EXPECT_NE(shown("Notes").find("hello e2e"), std::string::npos)
      << "the text reached the application";

  // Bad lines and bad requests are answered, and the daemon goes on serving.
  daemon.send("this is not json");
  // Read directly because rpc() would insist on a matching id. The "{}" fallback turns a missing
  // answer into a failed comparison instead of a parse exception.
  Json garbage = Json::parse(daemon.readLine().value_or("{}"));
  EXPECT_EQ(garbage["error"]["code"], -32000);
  EXPECT_TRUE(garbage["id"].is_null());
  daemon.send("[1,2,3]");
  // An array is valid JSON but no request, and gets another code than text that does not parse.
  EXPECT_EQ(Json::parse(daemon.readLine().value_or("{}"))["error"]["code"], -32700);
  // A blank line gets no answer. If one came, the next rpc() would take it for its own and fail on
  // the id.
  daemon.send("   ");
  // Method names are matched by case: "actions.click" works above, "actions.Click" does not exist.
  EXPECT_EQ(daemon.rpc("actions.Click")["error"]["message"], "Method not found: actions.Click");
  // The whole error object is compared, so an additional member such as "data" would fail here.
  EXPECT_EQ(daemon.rpc("actions.typeText", {{"sessionId", session}})["error"],
            (Json{{"code", -32602}, {"message", "Missing required argument: text"}}));
  EXPECT_EQ(daemon.rpc("actions.click",
                       {{"sessionId", session}, {"x", "inf"}, {"y", 3}})["error"]["code"],
            -32602);

  EXPECT_EQ(daemon.rpc("sessions.detach", {{"sessionId", session}})["result"],
            (Json{{"ok", true}}));
  // The detached session's id is refused from now on, while requests that need no session are
  // still served.
  EXPECT_EQ(daemon.rpc("state.get", {{"sessionId", session}})["error"]["code"], -32000);
  EXPECT_EQ(daemon.rpc("provider.info")["result"]["platform"], "macos");

  EXPECT_EQ(daemon.waitForExit(), 0) << "end of input ends the daemon";
  // Read after the exit, when anything the daemon wrote late would already be in the pipe, so a
  // short limit is enough.
  EXPECT_EQ(daemon.readLine(100ms), std::nullopt) << "nothing is written after the last answer";
}

}  // namespace

namespace {

// One command of the command line with its two streams kept apart.
support::Finished tandrel(const std::vector<std::string>& arguments) {
  return support::runToEnd(kBin + "/tandrel", arguments);
}

// No session or revision is passed between these processes; the index printed by the snapshot is
// all that the click takes over from it.
TEST_F(DaemonConversationTest, CommandLineRunsOneOperationPerProcess) {
  const support::Finished usage = tandrel({"List-apps"});
  EXPECT_EQ(usage.status, 2);
  // rfind with position 0 can match only at the start, so this tests a prefix. The usage text goes
  // to standard output even though the status is 2.
  EXPECT_EQ(usage.out.rfind("tandrel commands:\n", 0), 0u);
  EXPECT_EQ(usage.err, "");
  EXPECT_EQ(tandrel({"click", "--app"}).status, 2) << "a flag without its value is a usage error";

  const support::Finished snapshot = tandrel({"snapshot", "--app", "Notes"});
  ASSERT_EQ(snapshot.status, 0) << snapshot.err;
  const Json record = Json::parse(snapshot.out);
  EXPECT_EQ(record["app"], "Notes");
  const auto newNote = indexOf(record["appStateText"].get<std::string>(), "button New Note");
  ASSERT_TRUE(newNote);

  const support::Finished click =
      tandrel({"click", "--app", "Notes", "--index", std::to_string(*newNote)});
  ASSERT_EQ(click.status, 0) << click.err;
  EXPECT_EQ(Json::parse(click.out)["ok"], true);
  EXPECT_NE(shown("Notes").find("New Note"), std::string::npos);

  const support::Finished key = tandrel({"press-key", "--app", "Notes", "--key", "Tab"});
  EXPECT_EQ(key.status, 0) << key.err;
  EXPECT_EQ(Json::parse(key.out), (Json{{"ok", true}}));

  // A failed operation leaves standard output empty and puts a JSON object on the error stream,
  // with status 1 in contrast to 2 for wrong usage.
  const support::Finished failing =
      tandrel({"type-text", "--app", "NoSuchApplication", "--text", "x"});
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(failing.out, "");
  const Json error = Json::parse(failing.err);
  ASSERT_TRUE(error.is_object());
  // Counted before the lookup below, because operator[] on a non-const Json adds a key that is
  // absent.
  EXPECT_EQ(error.size(), 1u);
  EXPECT_TRUE(error["error"].is_string());
}

}  // namespace
