// The built sensor programs against a fresh simulated desktop that simdesk changes, as a host
// would see them: standard output, exit status, and how soon a reader answers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/util.h"
#include "sensors_support/SensorTestSupport.h"
#include "support/Programs.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kBin = NEROLET_BIN_DIR;
const std::string kScene = std::string(NEROLET_SOURCE_DIR) + "/tests/scenes/sensors_desk.json";

// A started program with pipes to its standard input and output, its errors discarded.
class Child : public support::PipedProgram {
 public:
  explicit Child(const std::vector<std::string>& argv)
      : PipedProgram(argv, support::PipeOptions()
                               .withErrors(support::StandardError::discarded)
                               .withLineTimeout(std::chrono::seconds(60))) {}
  // The exit status, or none when the process is still running after a minute.
  std::optional<int> waitForExit() { return PipedProgram::waitForExit(std::chrono::seconds(60)); }
};

struct Finished {
  std::vector<std::string> lines;
  // None when the process did not end in time; this compares unequal to 0, so the status checks
  // then fail too.
  std::optional<int> status;
  // Real time from before the start of the process until after its exit, so it includes the
  // start-up.
  double seconds = 0;
};

// Runs a program to its end (closing its input at once) and collects its output lines.
Finished runToEnd(const std::vector<std::string>& argv) {
  const auto start = Clock::now();
  Child child(argv);
  child.closeInput();
  Finished done;
  while (auto line = child.readLine()) done.lines.push_back(*line);
  // Waits only after the output has been read to its end. The other way round, a program with much
  // output could block on a full pipe and never exit.
  done.status = child.waitForExit();
  done.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return done;
}

// A failed assertion leaves only this function, and the calling test goes on. The message names
// the command so that later failures can be traced back to it.
void simdesk(const std::vector<std::string>& args) {
  ASSERT_EQ(support::runToEnd(kBin + "/simdesk", args).status, 0) << "simdesk " << args.at(0);
}

// A fresh desktop directory made from the sensors' scene, named by NEROLET_SIM_DESKTOP for
// this test process and the programs it starts.
class SensorsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NEROLET_SIM_DESKTOP", dir_.file("desktop").c_str(), 1);
    // Needs the environment variable set above, because simdesk inherits it and finds the desktop
    // through it. The fixture is built anew for each test, so no test sees another's changes.
    simdesk({"init", kScene});
  }
  sensors::testing::TempDir dir_;
};

Json only(const Finished& done) {
  // Expects exactly one line, but returns a null value when there is none, so the caller's
  // comparison fails instead of reading from an empty list.
  EXPECT_EQ(done.lines.size(), 1u);
  return done.lines.empty() ? Json() : Json::parse(done.lines.front());
}

TEST_F(SensorsEndToEnd, WatcherReportsFocusTypingAndThePause) {
  Child watcher({kBin + "/nerolet-ax-watch"});
  // The watcher reports the current focus at its start. Reading that line before changing the
  // desktop makes sure the watcher is running and has seen the state the changes start from.
  auto first = watcher.readLine();
  ASSERT_TRUE(first);
  Json focus = Json::parse(*first);
  EXPECT_EQ(focus["type"], "focus_change");
  EXPECT_EQ(focus["app"], "TextEdit");
  EXPECT_EQ(focus["len"], 15);

  // The order matters: the text goes to the field that has the focus, so the composer must be
  // focused before anything is typed.
  simdesk({"activate", "WeChat"});
  simdesk({"focus", "WeChat", "composer"});
  simdesk({"type", "See you"});

  std::vector<Json> lines;
  // Reads up to the first pause and keeps all lines before it. The loop also ends when no further
  // line comes, so the type of the last line is checked again below.
  while (auto line = watcher.readLine()) {
    lines.push_back(Json::parse(*line));
    if (lines.back()["type"] == "input_pause") break;
  }
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(lines.back()["type"], "input_pause");
  EXPECT_EQ(lines.back()["field_text"], "See you");
  EXPECT_EQ(lines.back()["at_end"], true);
  EXPECT_EQ(lines.back()["app"], "WeChat");
  bool sawComposer = false, sawBurst = false;
  for (const Json& l : lines) {
    // The title is read with a default because a focus change may come without one, for instance
    // the one caused by activating the application.
    if (l["type"] == "focus_change" && l.value("el_title", "") == "Lin Wei") {
      sawComposer = true;
      EXPECT_EQ(l["editable"], true);
      EXPECT_EQ(l["bundle_id"], "com.tencent.xinWeChat");
      EXPECT_EQ(l["el_desc"], "Message");
    }
    if (l["type"] == "type_burst") {
      // Checked inside the loop because the order counts: a burst reported before the composer's
      // focus change would belong to the wrong field.
      EXPECT_TRUE(sawComposer) << "the burst follows the focus change";
      sawBurst = true;
    }
  }
  EXPECT_TRUE(sawComposer);
  EXPECT_TRUE(sawBurst);
}

TEST_F(SensorsEndToEnd, ChatReaderPrintsTheChatListUnreadChatsAndTranscript) {
  simdesk({"activate", "WeChat"});
  const Finished done = runToEnd({kBin + "/nerolet-ax-wechat"});
  EXPECT_EQ(done.status, 0);
  // Compares parsed values, so the order of keys and the layout do not matter, while the order of
  // the rows and of the transcript does.
  EXPECT_EQ(only(done), Json::parse(R"({"app":"WeChat","chat_name":"Lin Wei","latest_rows":[
              {"who":"Lin Wei","text":"Can you bring the board game?","time":"10:42"},
              {"who":"Project Falcon","text":"Mei: new build, please test","time":"10:38"},
              {"who":"Mom","text":"Don't forget to call grandma","time":"Yesterday"}],
              "ok":true,"transcript":["Lin Wei,Dinner tonight?","Alex,Yes, 7:30!"]})"));
}

TEST_F(SensorsEndToEnd, ChatReaderAppOnlyReadsTheChatWindowBehindAnother) {
  // WeChat is not activated here, so TextEdit stays in front, and the option makes the reader look
  // at the chat application all the same.
  const Finished done = runToEnd({kBin + "/nerolet-ax-wechat", "--app-only"});
  EXPECT_EQ(done.status, 0);
  const Json result = only(done);
  EXPECT_EQ(result["ok"], true);
  // The chat name is empty in this mode, and the "Lin Wei" row that leads the list in the test
  // above is missing, which leaves two rows.
  EXPECT_EQ(result["chat_name"], "");
  EXPECT_EQ(result["latest_rows"].size(), 2u);
  EXPECT_EQ(result["latest_rows"][0]["who"], "Project Falcon");
  EXPECT_EQ(result["transcript"].size(), 2u);
}

TEST_F(SensorsEndToEnd, WindowTextReaderPrintsTheEditorsTextsButNoDraftOrPassword) {
  const Finished done = runToEnd({kBin + "/nerolet-ax-context"});
  EXPECT_EQ(done.status, 0);
  // TextEdit is in front from the start, so nothing is activated first. The title also appears as
  // the first text because the window holds it as a text of its own.
  EXPECT_EQ(only(done), Json::parse(R"({"app":"TextEdit","title":"Packing list",
      "texts":["Packing list","Passport, charger"],"truncated":false})"));
}

TEST_F(SensorsEndToEnd, WindowTextReaderMergesTheChatListInTheFocusedColumn) {
  simdesk({"activate", "WeChat"});
  simdesk({"focus", "WeChat", "chat-search"});
  const Json result = only(runToEnd({kBin + "/nerolet-ax-context"}));
  const Json& texts = result["texts"];
  ASSERT_GE(texts.size(), 4u);
  // The rows of the chosen container are put after the texts of the walk, so the last chat in the
  // list closes the texts.
  EXPECT_EQ(texts.back(), "Mom,Don't forget to call grandma,Yesterday,1 unread message(s)");
  // The search field gives no chat name. Once the composer has the focus, its title does, and the
  // matching chat row comes with it.
  EXPECT_FALSE(result.contains("chat_name"));

  simdesk({"focus", "WeChat", "composer"});
  const Json chat = only(runToEnd({kBin + "/nerolet-ax-context"}));
  EXPECT_EQ(chat["chat_name"], "Lin Wei");
  EXPECT_EQ(chat["chat_row"], "Lin Wei,Can you bring the board game?,10:42");
}

TEST_F(SensorsEndToEnd, HungApplicationEndsTheReadersThroughTheirWatchdog) {
  simdesk({"activate", "Frozen"});
  // Without the watchdog each reader would wait out the system's 6 s time-out on several
  // calls; with it, the answer comes about 0.9 s after start.
  const Finished chat = runToEnd({kBin + "/nerolet-ax-wechat"});
  EXPECT_EQ(chat.status, 0);
  // The watchdog's answer is a complete result with ok set to false and still names the
  // application, so a host can parse it like any other.
  EXPECT_EQ(only(chat),
            Json::parse(
                R"({"app":"WeChat","chat_name":"","latest_rows":[],"ok":false,"transcript":[]})"));
  // The bound is a single system time-out. It leaves a slow machine plenty of room beyond 0.9 s
  // and still fails if even one call is waited out.
  EXPECT_LT(chat.seconds, 6.0);
  const Finished context = runToEnd({kBin + "/nerolet-ax-context"});
  EXPECT_EQ(context.status, 0);
  EXPECT_EQ(only(context), Json::parse(R"({"app":"","texts":[],"title":"","truncated":false})"));
  EXPECT_LT(context.seconds, 6.0);
}

TEST_F(SensorsEndToEnd, CursorIdentifierAnswersGetAndQuit) {
  Child cursor({kBin + "/nerolet-cursor"});
  // The ready line comes before any answer and has to be read first, or it would be taken for the
  // answer to the get.
  ASSERT_EQ(cursor.readLine(), R"({"indexed":18,"type":"ready"})");
  cursor.send(R"({"type":"get","id":"q1"})");
  auto line = cursor.readLine();
  ASSERT_TRUE(line);
  const Json answer = Json::parse(*line);
  EXPECT_EQ(answer["kind"], "ibeam");
  EXPECT_EQ(answer["id"], "q1");
  EXPECT_EQ(answer["x"], 700);
  EXPECT_EQ(answer["y"], 401);
  EXPECT_EQ(answer["hash"].get<std::string>().size(), 64u);
  cursor.send(R"({"type":"quit"})");
  // The input is still open here, so it is the quit line that ends the program and not the end of
  // input.
  EXPECT_EQ(cursor.waitForExit(), 0);
}

TEST_F(SensorsEndToEnd, CursorIdentifierReportsAnUnknownCursorWithItsDigest) {
  auto scene = base::readFile(kScene);
  ASSERT_TRUE(scene);
  Json doc = Json::parse(*scene);
  const std::string image = "custom cursor image bytes";
  // Replaces the whole cursor entry of the scene, so no standard cursor name is left beside the
  // image.
  doc["cursor"] = Json{{"tiffBase64", base::base64Encode(image)}};
  const std::string custom = dir_.file("custom.json");
  ASSERT_TRUE(base::writeFileAtomically(custom, doc.dump()));
  // Sets up the desktop a second time, over the one made in SetUp. It must come before the program
  // starts, so that the program finds the custom cursor.
  simdesk({"init", custom});

  Child cursor({kBin + "/nerolet-cursor"});
  ASSERT_TRUE(cursor.readLine());
  // The id is a number, so the answer has to come without one.
  cursor.send(R"({"type":"get","id":3})");
  auto line = cursor.readLine();
  ASSERT_TRUE(line);
  const Json answer = Json::parse(*line);
  EXPECT_EQ(answer["kind"], "unknown");
  EXPECT_EQ(answer["size"], image.size());
  // SHA-256 of the image bytes.
  EXPECT_EQ(answer["hash"], "e8c103e69fc3a13f983b506d04e2c18d5968fe4d489c4ff81e4ba4302adb5288");
  EXPECT_FALSE(answer.contains("id"));
  // Ends the program by closing its input instead of sending quit; the status is 0 either way.
  cursor.closeInput();
  EXPECT_EQ(cursor.waitForExit(), 0);
}

}  // namespace
