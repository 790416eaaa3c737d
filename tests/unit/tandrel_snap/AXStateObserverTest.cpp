/*
 * Drives the accessibility state watch against a simulated application and checks the JSON lines
 * it writes. The fixture fills a WorldState, and a test moves that state into an InstalledWorld
 * before it starts the watch, so failures and hangs have to be set up before the move. Output
 * gathers in a string stream, and the main run loop is turned once between a change and the
 * reading of its events. The parameterised suite skips the watch and calls emitAXStateEvent
 * directly, pinning the exact text of a line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../tandrel/TestWorld.h"
#include "base/clock.h"
#include "base/json.h"
#include "platform/RunLoop.h"
#include "tandrel/snapshot/AXStateObserver.h"
#include "tandrel/support/CLIError.h"
#include "tandrel/support/OutputStream.h"

namespace tandrel {
namespace {

namespace ax = platform::ax;
using testing::Application;
using testing::InstalledWorld;
using testing::NodeId;
using testing::WorldState;

constexpr ax::Pid kPid = 40;

ax::Element el(NodeId id) {
  return ax::Element::node(kPid, id);
}

// Splits at line feeds and drops them. Text after the last feed fails the test and is left out:
// "a\nb" returns only "a", while empty text returns no lines and no failure.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated line: " << text.substr(start);
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class StateWatch : public ::testing::Test {
 protected:
  // Runs before the test body, so a test can still alter state_ here built, up to the point where
  // it moves it away.
  void SetUp() override {
    Application& app = state_.addApp(kPid, "Notes", "com.apple.Notes");
    window_ = app.add(0, "AXWindow").title("Notes").frame({0, 0, 400, 300}).id;
    editor_ = app.add(window_, "AXTextArea").value("").makeSettable("AXValue").id;
    app.focusedWindow = window_;
    // A chain reaching depth 40 below the window.
    NodeId parent = window_;
    // The first group is a child of the window, so chain_[0] is at depth 1 and chain_[39] at depth
    // 40, which leaves eight groups beyond the depth of 32 that is expected to be watched.
    for (int depth = 1; depth <= 40; ++depth) {
      parent = app.add(parent, "AXGroup").id;
      chain_.push_back(parent);
    }
    list_ = app.add(window_, "AXList").id;
    // Five hundred siblings under one list, well past the 120 children expected to be registered.
    for (int i = 0; i < 500; ++i) rows_.push_back(app.add(list_, "AXStaticText").value("row").id);
  }
  void TearDown() override {
    // watch_ stays null when the start throws or when the test calls watchState, hence the check.
    // The InstalledWorld local to the test body has already been destroyed when this runs.
    if (watch_) stopAXStateWatch(*watch_);
  }

  // Whether the watch registered this element itself (the platform refuses a second
  // registration of the same notification on the same element).
  bool registered(NodeId id) {
    // The probe is itself a registration attempt. When the watch had not registered the element, a
    // successful probe does so, and a second question about the same element would then answer
    // true. Ask once for each element, and only while watch_ is set.
    return ax::observerAddNotification(watch_->observer, el(id), "AXTitleChanged", nullptr) ==
           ax::kAXErrorNotificationAlreadyRegistered;
  }

  base::VirtualClock clock_;
  // Built from clock_, so it must stay declared after it.
  base::ScopedClock scopedClock_{clock_};
  WorldState state_;
  NodeId window_ = 0, editor_ = 0, list_ = 0;
  std::vector<NodeId> chain_;  // chain_[i] is at depth i + 1
  std::vector<NodeId> rows_;
  StringOutputStream out_;
  // Declared last and therefore destroyed first, while the stream and the clock handed to the
  // watch still exist.
  std::unique_ptr<AXStateWatch> watch_;
};

TEST_F(StateWatch, ReadyLineDescribesTheApplicationThenValueChangesFollow) {
  InstalledWorld world(std::move(state_));
  // The query is lower case while the application is called "Notes"; the output below must carry
  // the application's own name, not the query.
  watch_ = startAXStateWatch(clock_, "notes", out_);
  std::vector<std::string> lines = linesOf(out_.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(out_.writeCount(), 1) << "the JSON and its line feed are one write";
  const auto ready = base::json::parse(lines[0]);
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)["notification"], "watch-ready");
  EXPECT_EQ((*ready)["app"], "Notes");
  EXPECT_EQ((*ready)["pid"], kPid);
  EXPECT_EQ((*ready)["role"], "AXApplication");
  EXPECT_EQ((*ready)["name"], "Notes");
  EXPECT_FALSE(ready->contains("value"));
  EXPECT_EQ((*ready)["timestampMs"], static_cast<std::int64_t>(clock_.wallNowMs()));

  // state_ has been moved from, so changes from here on go through the installed world.
  ASSERT_EQ(world.world().setAttribute(kPid, editor_, "AXValue", ax::Value::string("x")),
            ax::kAXErrorSuccess);
  platform::RunLoop::main().runOnce();
  lines = linesOf(out_.text());
  // Only a lower bound, because the loop below tolerates other notifications next to the value
  // change and skips them.
  ASSERT_GE(lines.size(), 2u);
  bool sawValueChange = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto event = base::json::parse(lines[i]);
    ASSERT_TRUE(event) << lines[i];
    if ((*event)["notification"] != "AXValueChanged") continue;
    sawValueChange = true;
    EXPECT_EQ((*event)["role"], "AXTextArea");
    EXPECT_EQ((*event)["value"], "x");
    EXPECT_EQ((*event)["app"], "Notes");
  }
  EXPECT_TRUE(sawValueChange);
}

// Both limits are tested on their two sides. Indexes start at 0, so chain_[31] is the last group
// inside the depth limit, and rows_[119] is the 120th and last registered child of the list.
TEST_F(StateWatch, RegistersDownToDepth32AndTheFirst120Children) {
  InstalledWorld world(std::move(state_));
  watch_ = startAXStateWatch(clock_, "Notes", out_);
  EXPECT_TRUE(registered(window_));
  EXPECT_TRUE(registered(editor_));
  EXPECT_TRUE(registered(chain_[31])) << "depth 32";
  EXPECT_FALSE(registered(chain_[32])) << "depth 33";
  EXPECT_TRUE(registered(rows_[119]));
  EXPECT_FALSE(registered(rows_[120]));
}

TEST_F(StateWatch, WithoutWindowsOnlyTheApplicationIsWatched) {
  // Replaces the fixture's world with one whose application has a menu bar but no window; state_
  // is left unused.
  WorldState bare;
  Application& app = bare.addApp(kPid, "Notes");
  const NodeId bar = app.add(0, "AXMenuBar").id;
  InstalledWorld world(std::move(bare));
  watch_ = startAXStateWatch(clock_, "Notes", out_);
  EXPECT_EQ(linesOf(out_.text()).size(), 1u);
  EXPECT_FALSE(registered(bar));
  // registered() can only ask about nodes, so the application element is probed directly. The
  // refusal proves that the watch had registered it.
  EXPECT_EQ(ax::observerAddNotification(watch_->observer, ax::Element::application(kPid),
                                        "AXValueChanged", nullptr),
            ax::kAXErrorNotificationAlreadyRegistered);
}

TEST_F(StateWatch, ObserverFailureWritesNothing) {
  // Has to precede the move into the world. The error code's number, -25204, is what the message
  // must end with.
  state_.failures.observerCreateError = ax::kAXErrorCannotComplete;
  InstalledWorld world(std::move(state_));
  try {
    startAXStateWatch(clock_, "Notes", out_);
    FAIL();
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(), "AXObserverCreate failed: -25204");
  }
  EXPECT_EQ(out_.text(), "");
}

// Regression: against a hung application every registration waited out its time-out, so
// "watch-ready" came after a minute and a half and no event ever followed.
TEST_F(StateWatch, HungApplicationIsReportedAsNotRespondingWithinOneTimeOut) {
  state_.app(kPid)->hung = true;
  InstalledWorld world(std::move(state_));
  const auto start = clock_.now();
  try {
    startAXStateWatch(clock_, "Notes", out_);
    FAIL() << "expected an error";
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(),
                 "Notes (pid 40) is not responding: it did not answer an accessibility request "
                 "within 5 seconds. Wait until it responds, then read its state again.");
  }
  // Time is virtual, so this measures simulated waiting. One time-out of 5000 ms fits below 5500
  // ms; a second one in sequence would bring it to 10000 ms and fail.
  EXPECT_LE(clock_.now() - start, std::chrono::milliseconds(5500));
  EXPECT_EQ(out_.text(), "");
}

TEST_F(StateWatch, UnknownApplicationWritesNothing) {
  InstalledWorld world(std::move(state_));
  EXPECT_THROW(startAXStateWatch(clock_, "Nothing Like It", out_), CLIError);
  EXPECT_EQ(out_.text(), "");
}

// One button with the given attributes and the start of its expected line. The expected text has
// no closing brace, since the test appends the timestamp and the brace itself.
struct NameCase {
  const char* name;
  std::vector<std::pair<std::string, ax::Value>> attributes;
  std::string expected;  // the line without timestamp
};

class EventLine : public ::testing::TestWithParam<NameCase> {};

TEST_P(EventLine, KeepsPresentFieldsInRecordOrder) {
  // The fractional wall time shows that milliseconds are cut off, not rounded: 1234.9 must be
  // written as 1234.
  base::VirtualClock clock(std::chrono::seconds(5), 1234.9);
  base::ScopedClock scoped(clock);
  WorldState state;
  Application& app = state.addApp(kPid, "Notes");
  auto& node = app.add(0, "AXButton");
  for (const auto& [attribute, value] : GetParam().attributes) node.set(attribute, value);
  const NodeId id = node.id;
  InstalledWorld world(std::move(state));
  StringOutputStream out;
  emitAXStateEvent("AXTitleChanged", el(id), AXStateObserverContext{"Notes", kPid, &out, &clock});
  EXPECT_EQ(out.text(), std::string(GetParam().expected) + ",\"timestampMs\":1234}\n");
}

// The name comes from the title, then the description, then the help text, and an attribute that
// is present but empty still wins. Setting help before description makes no difference to that
// order. Missing names leave out the key, and so does an integer value, whereas an attributed
// string is written as plain text.
INSTANTIATE_TEST_SUITE_P(
    Names, EventLine,
    ::testing::Values(
        NameCase{
            "EmptyTitleBeatsDescription",
            {{"AXTitle", ax::Value::string("")}, {"AXDescription", ax::Value::string("close")}},
            R"({"app":"Notes","pid":40,"notification":"AXTitleChanged","role":"AXButton","name":"")"},
        NameCase{
            "DescriptionThenHelp",
            {{"AXHelp", ax::Value::string("helps")}, {"AXDescription", ax::Value::string("close")}},
            R"({"app":"Notes","pid":40,"notification":"AXTitleChanged","role":"AXButton","name":"close")"},
        NameCase{
            "HelpLast",
            {{"AXHelp", ax::Value::string("helps")}},
            R"({"app":"Notes","pid":40,"notification":"AXTitleChanged","role":"AXButton","name":"helps")"},
        NameCase{"NoNameNoValueKeys",
                 {{"AXValue", ax::Value::integer(1)}},
                 R"({"app":"Notes","pid":40,"notification":"AXTitleChanged","role":"AXButton")"},
        NameCase{
            "AttributedValueIsText",
            {{"AXValue", ax::Value::attributedString("bold")}},
            R"({"app":"Notes","pid":40,"notification":"AXTitleChanged","role":"AXButton","value":"bold")"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandrel

namespace tandrel {
namespace {

TEST_F(StateWatch, ARunLoopThatReturnsEndsTheCommandWithAnError) {
  InstalledWorld world(std::move(state_));
  // A stop requested beforehand makes the loop return at once.
  platform::RunLoop::main().stop();
  try {
    // watchState starts and stops its own watch, so watch_ stays null and TearDown has nothing to
    // do.
    watchState(clock_, "Notes", out_);
    FAIL();
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(), "CFRunLoopRun returned unexpectedly");
  }
  EXPECT_EQ(linesOf(out_.text()).size(), 1u) << "the ready line was written before the loop ran";
  // The watch is detached: later changes reach nobody.
  world.world().setAttribute(kPid, editor_, "AXValue", ax::Value::string("later"));
  // Gives any notification still pending a chance to arrive; the count must stay at the single
  // ready line.
  platform::RunLoop::main().runOnce();
  EXPECT_EQ(linesOf(out_.text()).size(), 1u);
}

}  // namespace
}  // namespace tandrel
