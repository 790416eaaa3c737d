/*
 * Runs the window text reader in process against an in-memory desktop, then calls its helper
 * functions directly. A reader test starts a virtual clock, takes a Desk, edits its state,
 * installs that state as the world and calls runReader. The reader's printed lines and end
 * statuses come back in a ReaderRun, and the tests compare them with what the Desk holds. The
 * helper tests pin the limits that the reader tests rely on: text length, total length, column
 * overlap, row depth and row count.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/text.h"
#include "sensors/axcommon/Watchdog.h"
#include "sensors/context/WindowTextReader.h"
#include "sensors_support/SensorTestSupport.h"

namespace sensors::context {
namespace {

using base::json::Json;
using platform::ax::Value;
using platform::sim::Application;
using platform::sim::NodeId;
using platform::sim::WorldState;
using testing::CapturedOutput;
using testing::InstalledWorld;
using testing::VirtualTime;

constexpr platform::ax::Pid kApp = 400;

// A mail-like window: a heading, two fields, the focused reply field.
struct Desk {
  WorldState state;
  NodeId window = 0, reply = 0;
  Desk() {
    auto& app = state.addApp(kApp, "Mail", "com.apple.mail");
    window = app.add(0, "AXWindow", "win").title("Inbox").frame({0, 0, 1000, 800}).id;
    app.add(window, "AXHeading").title("Quarterly numbers");
    app.add(window, "AXTextField", "to").value("  ann@example.com\n");
    app.add(window, "AXStaticText").value("Hi Ann,");
    // The frame spans x 300 to 900. This is the focused column that the frames of lists and tables
    // in the tests below are placed in or beside.
    reply = app.add(window, "AXTextArea", "reply")
                .value("my private draft")
                .frame({300, 400, 600, 200})
                .id;
    app.focused = reply;
    app.focusedWindow = window;
    state.frontmost = kApp;
  }
  Application& app() { return *state.app(kApp); }
  platform::ax::Element el(NodeId id) const { return platform::ax::Element::node(kApp, id); }
};

struct ReaderRun {
  std::vector<std::string> lines;
  // Statuses in the order the reader reported them; one run can report more than one.
  std::vector<int> ends;
  // Parses the first line only and gives a null value when nothing was printed, so tests that care
  // about the number of lines check it themselves.
  Json result() const { return lines.empty() ? Json() : Json::parse(lines.front()); }
};

// The scheduler runs on the same virtual clock as the platform, so a slow or hung application uses
// up the watchdog's time without real waiting. The end callback just records the status and
// returns, so the reader's code goes on after it.
ReaderRun runReader(VirtualTime& time) {
  CapturedOutput out;
  sensors::ax::VirtualScheduler scheduler(time.clock());
  ReaderRun run;
  sensors::ax::ReaderServices services{time.clock(), scheduler, out.fd(),
                                       [&run](int status) { run.ends.push_back(status); }};
  sensors::context::run(services);
  run.lines = out.lines();
  return run;
}

TEST(WindowTextReader, WithoutTrustAnswersTheEmptyResult) {
  VirtualTime time;
  Desk d;
  // Missing permission is not a failure for the caller: the reader still prints one line with all
  // four keys, and ends with status 0.
  d.state.trust.accessibility = false;
  InstalledWorld w(d.state);
  const ReaderRun run = runReader(time);
  ASSERT_EQ(run.lines,
            (std::vector<std::string>{R"({"app":"","texts":[],"title":"","truncated":false})"}));
  EXPECT_EQ(run.ends, (std::vector<int>{0}));
}

TEST(WindowTextReader, CollectsTheWindowsTextsButNotTheFocusedOne) {
  VirtualTime time;
  Desk d;
  InstalledWorld w(d.state);
  const ReaderRun run = runReader(time);
  ASSERT_EQ(run.lines.size(), 1u);
  // The texts follow the order in which the Desk added them. "my private draft" is missing because
  // its field has the focus.
  EXPECT_EQ(run.lines[0],
            R"({"app":"Mail","texts":["Quarterly numbers","ann@example.com","Hi Ann,"],)"
            R"("title":"Inbox","truncated":false})");
}

TEST(WindowTextReader, OnlyAdjacentRepeatsAreDropped) {
  VirtualTime time;
  Desk d;
  auto& app = d.app();
  // The Desk already ends with "Hi Ann,", so this text and the next are repeats, the next one only
  // after its line feed is trimmed. The last "Hi Ann," stays because "Regards" comes before it.
  app.add(d.window, "AXStaticText").value("Hi Ann,");
  app.add(d.window, "AXStaticText").value("Hi Ann,\n");
  app.add(d.window, "AXStaticText").value("Regards");
  app.add(d.window, "AXStaticText").value("Hi Ann,");
  InstalledWorld w(d.state);
  EXPECT_EQ(runReader(time).result()["texts"],
            Json::array({"Quarterly numbers", "ann@example.com", "Hi Ann,", "Regards", "Hi Ann,"}));
}

TEST(WindowTextReader, PasswordFieldsAreNotCollected) {
  VirtualTime time;
  Desk d;
  auto& app = d.app();
  NodeId pw = app.add(d.window, "AXTextField", "pw").value("hunter2").id;
  // The role is that of a plain text field; the subrole alone marks it as a password field, so a
  // check of the role would let it through.
  app.node(pw)->set("AXSubrole", Value::string("AXSecureTextField"));
  // The list lies in the focused column, x 300 to 900, so its rows are collected as a container's.
  // The second password sits in such a row and tests that path, while the first tests the walk of
  // the window.
  NodeId list = app.add(d.window, "AXList", "list").frame({300, 100, 600, 200}).id;
  NodeId row = app.add(list, "AXRow").id;
  app.add(row, "AXStaticText").value("Visible row");
  NodeId rowPw = app.add(row, "AXTextField").value("hunter3").id;
  app.node(rowPw)->set("AXSubrole", Value::string("AXSecureTextField"));
  InstalledWorld w(d.state);
  const std::string line = runReader(time).lines.at(0);
  EXPECT_EQ(line.find("hunter"), std::string::npos) << line;
  EXPECT_NE(line.find("Visible row"), std::string::npos);
}

TEST(WindowTextReader, ListInTheFocusedColumnWinsOverALargerTableBesideIt) {
  VirtualTime time;
  Desk d;
  auto& app = d.app();
  // The table covers x 0 to 250 and misses the reply's column, but its area of 150000 is three
  // times the list's 50000. Choosing by size alone would take it.
  NodeId table = app.add(d.window, "AXTable", "side").frame({0, 100, 250, 600}).id;
  for (int i = 0; i < 5; ++i)
    app.add(table, "AXRow").set("AXValue", Value::string("side " + std::to_string(i)));
  // Spans x 500 to 1000, so 400 of its 500 units lie in the reply's column, well over the 30
  // percent needed.
  NodeId list = app.add(d.window, "AXList", "under").frame({500, 620, 500, 100}).id;
  for (const char* s : {"Suggestion A", "Suggestion B"}) {
    NodeId row = app.add(list, "AXGroup").id;
    app.add(row, "AXStaticText").value(s);
  }
  InstalledWorld w(d.state);
  const Json texts = runReader(time).result()["texts"];
  ASSERT_GE(texts.size(), 2u);
  // The list's rows close the texts; the larger table's rows are not merged.
  EXPECT_EQ(texts.back(), "Suggestion B");
  EXPECT_EQ(texts.dump().find("side 0"), std::string::npos);
}

TEST(WindowTextReader, LargestContainerWhenNoneOverlapsTheFocusedColumn) {
  VirtualTime time;
  Desk d;
  auto& app = d.app();
  // The only container ends at x 250, left of the reply's column at 300. It is still used, because
  // size decides when no container overlaps.
  NodeId table = app.add(d.window, "AXTable", "side").frame({0, 100, 250, 600}).id;
  for (int i = 0; i < 3; ++i) {
    NodeId row = app.add(table, "AXRow").title("Row " + std::to_string(i)).id;
    NodeId cell = app.add(row, "AXCell").id;
    app.add(cell, "AXStaticText").value("cell " + std::to_string(i));
  }
  InstalledWorld w(d.state);
  const Json texts = runReader(time).result()["texts"];
  // A row's own title comes first, then the text found two levels below it, joined by a space. The
  // cell between them has no text and adds nothing.
  EXPECT_EQ(texts.back(), "Row 2 cell 2");
}

TEST(WindowTextReader, ChatNameAndItsRowFromATableDescribedExactlyChats) {
  for (const char* description : {"Chats", "Chats list"}) {
    SCOPED_TRACE(description);
    VirtualTime time;
    Desk d;
    auto& app = d.app();
    // The title of the focused element becomes the chat name.
    app.node(d.reply)->title("Lin Wei");
    NodeId chats = app.add(d.window, "AXTable", "chats").frame({0, 100, 250, 600}).id;
    app.node(chats)->set("AXDescription", Value::string(description));
    // This row comes first and also begins with "Lin Wei", so a plain prefix match would return
    // it. The name must fill the whole part before the first comma.
    app.add(chats, "AXRow").title("Lin Weiss,Other person,09:00");
    app.add(chats, "AXRow").title("Lin Wei,Board game?,10:42");
    InstalledWorld w(d.state);
    const Json result = runReader(time).result();
    EXPECT_EQ(result["chat_name"], "Lin Wei");
    if (std::string(description) == "Chats") {
      EXPECT_EQ(result["chat_row"], "Lin Wei,Board game?,10:42");
    } else {
      // With a description that merely starts with "Chats" the key is left out, not set to an
      // empty string.
      EXPECT_FALSE(result.contains("chat_row"));
    }
  }
}

TEST(WindowTextReader, NoContainerGivesTheWalksTextsWithTheChatName) {
  VirtualTime time;
  Desk d;
  d.app().node(d.reply)->title("Ann");
  InstalledWorld w(d.state);
  const Json result = runReader(time).result();
  EXPECT_EQ(result["chat_name"], "Ann");
  EXPECT_FALSE(result.contains("chat_row"));
  // The three texts of the Desk; the reply's title serves as the chat name and is not added to
  // them.
  EXPECT_EQ(result["texts"].size(), 3u);
}

TEST(WindowTextReader, DepthFifteenGivesTextButIsNoContainerAndNothingDeeperIsRead) {
  VirtualTime time;
  Desk d;
  auto& app = d.app();
  NodeId parent = d.window;
  // The window is depth 0 and the loop adds groups at depths 1 to 14. The text and the list added
  // next are therefore at 15, and the list's child is at 16.
  for (int depth = 1; depth < 15; ++depth) parent = app.add(parent, "AXGroup").id;
  app.add(parent, "AXStaticText").value("at fifteen");
  // The frame covers the whole focused column, so only the depth keeps this list from being
  // chosen. If it were chosen, "at sixteen" would show up among its rows.
  NodeId list = app.add(parent, "AXList", "deep-list").frame({300, 0, 600, 800}).id;
  app.add(list, "AXStaticText").value("at sixteen");
  InstalledWorld w(d.state);
  const std::string line = runReader(time).lines.at(0);
  EXPECT_NE(line.find("at fifteen"), std::string::npos);
  EXPECT_EQ(line.find("at sixteen"), std::string::npos);
}

TEST(WindowTextReader, VisitsAtMostEightHundredElements) {
  VirtualTime time;
  Desk d;
  for (int i = 0; i < 1000; ++i)
    d.app().add(d.window, "AXStaticText").value("t" + std::to_string(i));
  InstalledWorld w(d.state);
  const Json result = runReader(time).result();
  // The window, 4 elements of the desk (the reply gives nothing), 795 of the new texts; the cap
  // of 2500 characters then keeps the newest.
  const Json texts = result["texts"];
  // 1 + 4 + 795 makes 800, so the last text visited is t794. The texts t0 to t794 alone hold 20 +
  // 270 + 2780 = 3070 characters, which is why the result is also truncated.
  EXPECT_EQ(texts.back(), "t794");
  EXPECT_TRUE(result["truncated"]);
}

TEST(WindowTextReader, HungApplicationEndsThroughTheWatchdog) {
  VirtualTime time;
  Desk d;
  d.app().hung = true;
  InstalledWorld w(d.state);
  const ReaderRun run = runReader(time);
  ASSERT_EQ(run.lines,
            (std::vector<std::string>{R"({"app":"","texts":[],"title":"","truncated":false})"}));
  // Two statuses but one line: the recording callback does not stop the program, so the reader
  // reaches an end again after the watchdog's. The result must not be printed a second time.
  EXPECT_EQ(run.ends, (std::vector<int>{0, 0}));
}

TEST(WindowTextReader, SlowApplicationGivesTheNamesByTheWatchdogsTime) {
  VirtualTime time;
  Desk d;
  // At 0.2 s for an answer, the watchdog's time runs out after the application name and window
  // title are known but before the texts are collected.
  d.app().responseDelaySeconds = 0.2;
  d.app().node(d.reply)->title("Ann");
  InstalledWorld w(d.state);
  const ReaderRun run = runReader(time);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0], R"({"app":"Mail","texts":[],"title":"Inbox","truncated":false})")
      << "no chat keys in the watchdog's result";
}

TEST(AppendText, TrimsCapsAndDropsAdjacentRepeats) {
  std::vector<std::string> texts;
  // A missing, an empty and a blank text all leave the list untouched.
  appendText(std::nullopt, texts);
  appendText("", texts);
  appendText(" \n\t", texts);
  EXPECT_TRUE(texts.empty());
  std::string accented;
  // 400 letters of two code points each. The cap of 300 counts whole letters, so the cut never
  // parts a letter from its accent.
  for (int i = 0; i < 400; ++i) accented += "e\u0301";
  appendText(accented, texts);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(base::text::graphemeCount(texts[0]), 300u);
  appendText("caf\u00E9", texts);
  appendText("  cafe\u0301 ", texts);  // canonically the same text
  EXPECT_EQ(texts.size(), 2u);
}

TEST(FinalizeOutput, DropsTheOldestTextsUntilTheRestFit) {
  std::vector<std::string> texts;
  // 12 texts of 250 characters make 3000. Dropping "a" and "b" leaves exactly 2500, so "c" is the
  // first one kept.
  for (int i = 0; i < 12; ++i) texts.push_back(std::string(250, static_cast<char>('a' + i)));
  ContextResult result = finalizeOutput("App", "Title", texts);
  EXPECT_TRUE(result.truncated);
  ASSERT_EQ(result.texts.size(), 10u);
  EXPECT_EQ(result.texts.front()[0], 'c');

  result = finalizeOutput("App", "Title", {std::string(3000, 'x')});
  EXPECT_FALSE(result.truncated) << "one text is always kept";
  EXPECT_EQ(result.texts.size(), 1u);

  // Exactly 2500 characters still fit, and the app name and title do not count towards the limit.
  std::vector<std::string> exact(10, std::string(250, 'y'));
  EXPECT_FALSE(finalizeOutput("App", "Title", exact).truncated);
  // Characters, not bytes: 2500 accented letters of two code points each fit.
  std::string accented;
  for (int i = 0; i < 1250; ++i) accented += "e\u0301";
  // Together the two texts take 7500 bytes and 5000 code points, yet count as 2500.
  EXPECT_FALSE(finalizeOutput("A", "T", {accented, accented}).truncated);
}

TEST(OverlapsFocusedColumn, ThirtyPercentOfTheNarrowerWidth) {
  VirtualTime time;
  WorldState s;
  auto& app = s.addApp(5, "App", "com.example.app");
  struct Case {
    base::Rect frame;
    bool overlaps;
  };
  const base::Rect focused(100, 0, 100, 20);
  // The focused column spans x 100 to 200. An element starting at 170 shares 30 units with it, one
  // starting at 171 shares 29. The vertical position plays no part, as the third case at y 500
  // shows.
  const Case cases[] = {
      {{170, 0, 500, 10}, true},   // 30 of the narrower 100
      {{171, 0, 500, 10}, false},  // 29
      {{0, 500, 1000, 10}, true},  // holds the whole column
      {{120, 0, 10, 10}, true},    // inside: the narrower is the element
      {{300, 0, 50, 10}, false},   // beside
  };
  std::vector<NodeId> ids;
  for (const auto& c : cases) ids.push_back(app.add(0, "AXList").frame(c.frame).id);
  NodeId noFrame = app.add(0, "AXList").id;
  InstalledWorld w(s);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(overlapsFocusedColumn(focused, platform::ax::Element::node(5, ids[i])),
              cases[i].overlaps)
        << i;
  }
  // Without a frame on either side, or with a focused column of no width, the answer is false. The
  // last two checks use the element that spans x 0 to 1000, so its own frame cannot be the cause.
  EXPECT_FALSE(overlapsFocusedColumn(focused, platform::ax::Element::node(5, noFrame)));
  EXPECT_FALSE(overlapsFocusedColumn(std::nullopt, platform::ax::Element::node(5, ids[2])));
  EXPECT_FALSE(
      overlapsFocusedColumn(base::Rect(100, 0, 0, 20), platform::ax::Element::node(5, ids[2])));
}

TEST(CollectFromContainer, RowsTwoLevelsDeepWithoutTheFocusedElement) {
  VirtualTime time;
  WorldState s;
  auto& app = s.addApp(5, "App", "com.example.app");
  NodeId table = app.add(0, "AXTable").id;
  // The row gives its title and value, then the cell one level down, then the texts two levels
  // down. "too deep" is on the third level and stays out.
  NodeId r1 = app.add(table, "AXRow").title("Row").value("v").id;
  NodeId c1 = app.add(r1, "AXCell").title("cell").id;
  app.add(c1, "AXStaticText").value("deep");
  NodeId c1b = app.add(c1, "AXStaticText").value("deeper").id;
  app.add(c1b, "AXStaticText").value("too deep");
  NodeId focusedRow = app.add(table, "AXRow").title("Focused").id;
  app.add(table, "AXRow");  // nothing to say
  for (int i = 0; i < 400; ++i) app.add(table, "AXRow").title("r" + std::to_string(i));
  InstalledWorld w(s);
  using platform::ax::Element;
  const auto rows = collectFromContainer(Element::node(5, table), Element::node(5, focusedRow));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "Row v cell deep deeper");
  EXPECT_EQ(rows[1], "r0");
  // The limit counts rows looked at, not rows returned: the first row, the focused one and the
  // empty one use up 3 of the 300, which leaves r0 to r296.
  EXPECT_EQ(rows.back(), "r296") << "the first 300 rows only";
}

}  // namespace
}  // namespace sensors::context
