/*
 * Checks page scrolling, direct value writes and pointer drags against a simulated desktop. Both
 * fixtures start from KeysDeskState, add their own nodes, keep the node ids and then install the
 * state. The handle hook, which turns an element index into an element, is set after the install
 * because that brings fresh services. The tests then compare the reported path or error with what
 * the world shows: the posted events and the attributes read back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KeysDesk.h"
#include "tandrel/actions/ScrollDragValue.h"
#include "tandrel/actions/TextInputVerification.h"
#include "tandrel/support/CLIError.h"

namespace tandrel {
namespace {

using namespace keys_testing;

TEST(PageScroll, ActionNamesAndRepeatCounts) {
  EXPECT_EQ(axPageScrollAction(" Down\n"), "AXScrollDownByPage");
  EXPECT_EQ(axPageScrollAction("UP"), "AXScrollUpByPage");
  EXPECT_EQ(axPageScrollAction("left"), "AXScrollLeftByPage");
  EXPECT_EQ(axPageScrollAction("right"), "AXScrollRightByPage");
  EXPECT_EQ(axPageScrollAction("forward"), std::nullopt);
  // Fractions round up, so 2.5 pages become 3 repeats and 1.2 become 2, while zero and -1 still
  // give one page.
  EXPECT_EQ(pageRepeatCount(2.5), 3);
  EXPECT_EQ(pageRepeatCount(1.2), 2);
  EXPECT_EQ(pageRepeatCount(0), 1);
  EXPECT_EQ(pageRepeatCount(-1), 1);
  EXPECT_EQ(pageRepeatCount(100), 100);
  // Past 100 there is no count at all, rather than a count cut down to 100. NaN and infinity get
  // the same answer.
  EXPECT_EQ(pageRepeatCount(100.5), std::nullopt);
  EXPECT_EQ(pageRepeatCount(std::numeric_limits<double>::infinity()), std::nullopt);
  EXPECT_EQ(pageRepeatCount(std::nan("")), std::nullopt);
  EXPECT_EQ(pageRepeatCount(1e300), std::nullopt);
}

// Offers two targets: a row whose ancestor advertises a page action, and a plain group with only
// the window above it.
class ScrollTest : public KeysTest {
 protected:
  void SetUp() override {
    KeysDeskState desk;
    sim::Application& editor = *desk.state.app(kEditor);
    // A scroll area two levels above a row: the row has no page actions of its own.
    sim::Node& area = editor.add(desk.window, "AXScrollArea", "area");
    area.frame({120, 150, 400, 200});
    // The effect renames the window, so a test can tell from the title that this action ran. A
    // second run sets the same title, so the title says nothing about the number of repeats.
    area.action("AXScrollDownByPage",
                {sim::Effect::set("AXTitle", ax::Value::string("scrolled"), desk.window)});
    area_ = area.id;
    sim::Node& list = editor.add(area.id, "AXList", "list");
    list.frame({120, 150, 400, 200});
    sim::Node& row = editor.add(list.id, "AXRow", "row");
    row.frame({120, 150, 400, 20});
    row_ = row.id;
    sim::Node& plain = editor.add(desk.window, "AXGroup", "plain");
    plain.frame({120, 380, 100, 10});
    plain_ = plain.id;
    window_ = desk.window;
    // The state is passed by value, so nodes added to desk after this line would not reach the
    // world.
    install(desk.state);
    services().hooks.handle = [this](std::int64_t index) -> std::optional<AXElement> {
      if (index == 7) return AXElement::node(kEditor, row_);
      if (index == 8) return AXElement::node(kEditor, plain_);
      return std::nullopt;
    };
  }

  std::vector<sim::PostedEvent> wheelEvents() {
    std::vector<sim::PostedEvent> out;
    for (const sim::PostedEvent& e : world().events()) {
      if (e.type == cg::kCGEventScrollWheel) out.push_back(e);
    }
    return out;
  }

  // Needs a window that has a title, since neither lookup is checked. The title is "Doc" until the
  // scroll area's action changes it.
  std::string windowTitle() {
    return world().read([&](const sim::WorldState& s) {
      return *s.app(kEditor)->node(window_)->find("AXTitle")->plainText();
    });
  }

  sim::NodeId area_ = 0, row_ = 0, plain_ = 0, window_ = 0;
};

// The search has to climb from the row through the list to the area. The absence of wheel events
// shows that the action replaces them instead of adding to them.
TEST_F(ScrollTest, UsesTheAdvertisedPageActionOfAnAncestor) {
  const ActionOutcome outcome = performScroll(
      services(),
      ScrollRequest{"Editor", "Down", 2.5, std::nullopt, std::nullopt, "7", std::nullopt});
  EXPECT_EQ(outcome, (ActionOutcome{"ax_scroll_down_page", false, ActionEffect::kUnverifiable,
                                    std::nullopt}));
  EXPECT_EQ(windowTitle(), "scrolled");
  EXPECT_TRUE(wheelEvents().empty());
}

TEST_F(ScrollTest, WheelEventsWhenNoPageActionIsAdvertised) {
  const ActionOutcome outcome = performScroll(
      services(),
      ScrollRequest{"Editor", "up", 2.2, std::nullopt, std::nullopt, "8", std::nullopt});
  EXPECT_EQ(outcome.path, "skylight_wheel");
  EXPECT_EQ(outcome.effect, ActionEffect::kUnverifiable);
  EXPECT_FALSE(wheelEvents().empty());
  // The scroll area is a sibling of the group, not an ancestor, so its action must stay unused
  // even though it is in the same window.
  EXPECT_EQ(windowTitle(), "Doc");
}

TEST_F(ScrollTest, PageCountsAreBounded) {
  // The point 200, 200 lies inside the editor window, so only the page count can be at fault. The
  // value -101 is refused although -1 counts as one page, so large negative counts are bounded
  // too.
  for (double pages : {std::numeric_limits<double>::infinity(), std::nan(""), 1e12, -101.0}) {
    EXPECT_THROW(performScroll(services(), ScrollRequest{"Editor", "down", pages, 200, 200,
                                                         std::nullopt, std::nullopt}),
                 CLIError);
  }
  EXPECT_TRUE(world().events().empty());
}

TEST_F(ScrollTest, ScrollPoints) {
  // Explicit coordinates win over the element. With neither, the point is the centre of the editor
  // window: 100 + 600 / 2 = 400 and 100 + 400 / 2 = 300.
  EXPECT_EQ(scrollPoint(services(), "Editor", 5, 6, "7"), (base::Point{5, 6}));
  EXPECT_EQ(scrollPoint(services(), "Editor", std::nullopt, std::nullopt, std::nullopt),
            (base::Point{400, 300}));
  // Without position and size the group has no centre to fall back on, and a single coordinate is
  // not enough to make a point.
  world().modify([&](sim::WorldState& s) {
    s.app(kEditor)->node(plain_)->erase("AXPosition").erase("AXSize");
  });
  try {
    scrollPoint(services(), "Editor", 5, std::nullopt, "8");
    FAIL() << "expected an error";
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(), "Matched element has no scroll point");
  }
  // With both coordinates the element without a point still scrolls there.
  EXPECT_EQ(
      performScroll(services(), ScrollRequest{"Editor", "down", 1, 300, 200, "8", std::nullopt})
          .path,
      "skylight_wheel");
}

class ValueTest : public KeysTest {
 protected:
  // Installs a new desktop on every call, so a test can call it again to start over with the value
  // "old". With inWeb the text area sits under a web area, which is what makes setValue refuse it.
  void build(bool inWeb) {
    KeysDeskState desk;
    sim::Application& editor = *desk.state.app(kEditor);
    sim::NodeId parent = desk.window;
    if (inWeb) parent = editor.add(desk.window, "AXWebArea", "web").id;
    sim::Node& area = editor.add(parent, "AXTextArea", "note");
    area.value("old").frame({130, 160, 100, 20}).makeSettable("AXValue");
    note_ = area.id;
    install(desk.state);
    services().hooks.handle = [this](std::int64_t) -> std::optional<AXElement> {
      return AXElement::node(kEditor, note_);
    };
  }
  // Returns a marker text when nothing is thrown, so a missing error shows up as a mismatch in the
  // comparison.
  std::string errorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const CLIError& error) {
      return error.what();
    }
    return "(no error)";
  }
  sim::NodeId note_ = 0;
};

TEST_F(ValueTest, WebTextAreaIsRefusedUnlessAllowed) {
  build(true);
  EXPECT_EQ(
      errorOf([this] {
        setValue(services(),
                 SetValueRequest{"Editor", std::nullopt, std::nullopt, std::nullopt, "4", "new"});
      }),
      "Refusing AX set-value on a WebArea text editor because it can corrupt contenteditable "
      "paragraph "
      "structure. Use fillText/typeText, or set DESKTOP_AUTOMATION_ALLOW_WEB_AX_SET_VALUE=1 for an "
      "explicit low-level override.");
  EXPECT_EQ(valueOf(kEditor, note_), "old");
  // The setting belongs to desk_, not to the installed state, so it still holds after the next
  // build.
  desk_.settings.allowWebAXSetValue = true;
  build(true);
  setValue(services(),
           SetValueRequest{"Editor", std::nullopt, std::nullopt, std::nullopt, "4", "new"});
  EXPECT_EQ(valueOf(kEditor, note_), "new");
}

TEST_F(ValueTest, NativeFieldIsWrittenAndReadOnlyOnesRefused) {
  build(false);
  // An empty string is a value like any other here: it clears the field and is not taken as a
  // missing argument.
  setValue(services(),
           SetValueRequest{"Editor", std::nullopt, std::nullopt, std::nullopt, "4", ""});
  EXPECT_EQ(valueOf(kEditor, note_), "");
  world().modify([&](sim::WorldState& s) { s.app(kEditor)->node(note_)->settable.clear(); });
  EXPECT_EQ(errorOf([this] {
              setValue(services(), SetValueRequest{"Editor", std::nullopt, std::nullopt,
                                                   std::nullopt, "4", "x"});
            }),
            "Matched element is not settable");
}

TEST_F(ValueTest, TargetByFocusOrDescription) {
  build(false);
  // Without criteria the focused element is the target.
  EXPECT_EQ(focusedOrMatchedTarget("Editor", std::nullopt, std::nullopt, std::nullopt),
            AXElement::node(kEditor, 2));
  // Both text areas have this role, but the desktop's own one is empty. The name is matched
  // against the value "old" without regard to case, which singles out the note.
  EXPECT_EQ(
      focusedOrMatchedTarget("Editor", std::string("AXTextArea"), std::string("OLD"), std::nullopt),
      AXElement::node(kEditor, note_));
  EXPECT_EQ(errorOf([this] {
              focusedOrMatchedTarget("Editor", std::string("AXSlider"), std::nullopt,
                                     std::string("p"));
            }),
            "No element matched role=AXSlider name=* placeholder=p");
}

// The editor window spans 100 to 700 across and 100 to 500 down. The first drag from 5, 5 to 50,
// 50 misses it and must post nothing; the second lies inside, and its events must be addressed to
// the editor's process.
TEST_F(ValueTest, DragOutsideEveryWindowNeedsPermission) {
  build(false);
  EXPECT_EQ(errorOf([this] {
              performDrag(services(), DragRequest{"Editor", {5, 5}, {50, 50}, std::nullopt});
            }),
            "Background drag delivery failed (no target window) and global pointer fallback is "
            "disabled.");
  EXPECT_TRUE(world().events().empty());
  performDrag(services(), DragRequest{"Editor", {200, 200}, {300, 300}, std::nullopt});
  const std::vector<sim::PostedEvent> events = world().events();
  ASSERT_FALSE(events.empty());
  for (const sim::PostedEvent& e : events) EXPECT_EQ(e.targetPid, kEditor);
  // The last field is true here, yet a coordinate that is not a number is still refused.
  EXPECT_EQ(errorOf([this] {
              performDrag(services(), DragRequest{"Editor", {std::nan(""), 5}, {50, 50}, true});
            }),
            "Drag coordinates must be finite numbers.");
}

}  // namespace
}  // namespace tandrel
