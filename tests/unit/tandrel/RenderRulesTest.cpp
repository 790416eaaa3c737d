/*
 * Pins down which accessibility elements get a line of their own, which are dropped with their
 * children moved up, and how a kept line is labelled. Most tests describe a window's content to
 * `render`, which installs it as an in-memory desktop, walks it and returns the lines as one
 * string, so an expectation covers wording, index and depth together. In those strings the number
 * is the index in output order and a tab stands for one kept ancestor; a dropped element uses up
 * neither. The menu test builds its own world because it needs a menu bar and the node count, and
 * the last test calls the role and action predicates directly.
 */
#include <gtest/gtest.h>

#include "TestWorld.h"
#include "tandrel/snapshot/RenderRules.h"

namespace tandrel {
namespace {

namespace ax = platform::ax;
using testing::Application;
using testing::InstalledWorld;
using testing::joinedLines;
using testing::Node;
using testing::NodeId;
using testing::renderApp;
using testing::WorldState;

constexpr ax::Pid kPid = 10;

// One application with one titled window; `build` adds the content under the window.
template <typename Build>
std::string render(Build build) {
  WorldState state;
  Application& app = state.addApp(kPid, "App");
  // Parent 0 puts the window directly under the application, which is where the walk looks for
  // windows; the returned id is the parent that `build` hangs its content from.
  const NodeId window = app.add(0, "AXWindow").title("W").frame({0, 0, 800, 600}).id;
  build(app, window);
  // The state is moved away here, so `build` has to be finished with `app` by now. `world` must
  // stay in scope through the next line, because `renderApp` reads whatever desktop is installed.
  InstalledWorld world(std::move(state));
  return joinedLines(renderApp(kPid).lines);
}

// Adds a static text and returns its id, so that a test can frame it or refer to it as a label.
// Left on its own it renders as `text (string) <value>`; merged into a parent, only the value
// survives.
NodeId text(Application& app, NodeId parent, std::string value) {
  return app.add(parent, "AXStaticText")
      .value(std::move(value))
      .set("AXRoleDescription", ax::Value::string("text"))
      .id;
}

TEST(KeepRules, GroupOfStaticTextsBecomesOneLine) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId group = app.add(w, "AXGroup").id;
              // The three values are joined by spaces in child order, and the texts get no lines
              // of their own once the group has taken them over.
              text(app, group, "Total");
              text(app, group, "42");
              text(app, group, "items");
            }),
            "0 window W\n\t1 container Total 42 items\n");
}

TEST(KeepRules, CounterTimeRangeAndDateTimeRefuseTheSummary) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId group = app.add(w, "AXGroup").id;
              // A refused summary drops the group itself: both texts move up to the level the
              // group would have had and keep separate indices.
              text(app, group, "3 / 10");
              text(app, group, "pages");
            }),
            "0 window W\n\t1 text (string) 3 / 10\n\t2 text (string) pages\n");
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId group = app.add(w, "AXGroup").id;
              // A range of clock times blocks the merge even though the other text is ordinary;
              // one such text is enough.
              text(app, group, "9:00 - 17:30");
              text(app, group, "Meeting");
            }),
            "0 window W\n\t1 text (string) 9:00 - 17:30\n\t2 text (string) Meeting\n");
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId group = app.add(w, "AXGroup").id;
              // Here the two texts are the Chinese words for date and time, so the refusal does
              // not depend on digits being present.
              text(app, group, "日期");
              text(app, group, "时间");
            }),
            "0 window W\n\t1 text (string) 日期\n\t2 text (string) 时间\n");
}

TEST(KeepRules, SingleTextGroupIsFlattened) {
  // A summary needs more than one text to be worth a container line. With one, the text keeps its
  // own line, including its `(string)` trait, and the group disappears.
  EXPECT_EQ(
      render([](Application& app, NodeId w) { text(app, app.add(w, "AXGroup").id, "Alone"); }),
      "0 window W\n\t1 text (string) Alone\n");
}

TEST(KeepRules, GroupHoldingAButtonIsNoTextContainer) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId group = app.add(w, "AXGroup").id;
              text(app, group, "Label");
              // One child that is not text is enough to stop the merge; otherwise the button would
              // vanish into the container's label and have no index to be clicked by.
              app.add(group, "AXButton").title("Go");
            }),
            "0 window W\n\t1 text (string) Label\n\t2 button Go\n");
}

TEST(KeepRules, GroupsNestedFourDeepAreRefused) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              NodeId g = app.add(w, "AXGroup").id;
              // Together with the group above this makes five nested groups, with the texts in the
              // innermost. Seen from the outermost, that one lies four levels down, which is too
              // deep; seen from the second it lies three levels down, which is accepted.
              for (int i = 0; i < 4; ++i) g = app.add(g, "AXGroup").id;
              text(app, g, "a");
              text(app, g, "b");
            }),
            "0 window W\n\t1 container a b\n")
      << "the outermost group nests too deep and is flattened; the next one merges its texts";
  EXPECT_EQ(render([](Application& app, NodeId w) {
              NodeId g = app.add(w, "AXGroup").id;
              const NodeId top = g;
              // One level fewer than before: the innermost group is now three levels below `top`,
              // so `top` itself can merge.
              for (int i = 0; i < 3; ++i) g = app.add(g, "AXGroup").id;
              text(app, g, "a");
              text(app, g, "b");
              // This text sits directly in `top`, so it appears in the same line as the others
              // only if `top` did the merging. It comes last because the nested group was added
              // before it.
              text(app, top, "c");
            }),
            "0 window W\n\t1 container a b c\n")
      << "groups at depths 0 to 2 below the summarised element are accepted";
}

TEST(KeepRules, ButtonWithoutTextTakesItsStaticChildrenAsName) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              // With no title, the button is named by its texts joined with a space. They are used
              // up by that, so no child lines follow.
              const NodeId button = app.add(w, "AXButton").action("AXPress").id;
              text(app, button, "Save");
              text(app, button, "As");
            }),
            "0 window W\n\t1 button Save As\n");
}

TEST(KeepRules, TitledButtonKeepsItsChildren) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              // The button already has a label, so its text is not absorbed. The repeated word
              // stays as a line because the child has a different role from its parent.
              const NodeId button = app.add(w, "AXButton").title("Open").action("AXPress").id;
              text(app, button, "Open");
            }),
            "0 window W\n\t1 button Open\n\t\t2 text (string) Open\n");
}

TEST(KeepRules, TitleElementElsewhereNamesTheFieldAndChildrenAreWalked) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId label = text(app, w, "Email");
              // The name comes from another element by reference, not from the field's own
              // content. Since no child was consumed to make the label, the field's children are
              // still walked, and the label keeps its own line too.
              app.add(w, "AXTextField")
                  .set("AXTitleUIElement", ax::Value::element(ax::Element::node(kPid, label)));
              // The field was the last element added to the window, so it is the last of the
              // window's children.
              const NodeId field = app.node(w)->children.back();
              app.add(field, "AXButton").title("Clear");
            }),
            "0 window W\n\t1 text (string) Email\n\t2 text field Email\n\t\t3 button Clear\n");
}

TEST(KeepRules, CheckBoxValueIsOwnText) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              // The integer 0 reads as `off`. With no title to go before it, the state itself
              // serves as the label and is printed without the `Value:` prefix, which is enough to
              // keep the element.
              app.add(w, "AXCheckBox").set("AXValue", ax::Value::integer(0));
            }),
            "0 window W\n\t1 check box off\n");
}

// Regression: a check box answering a Boolean rather than 0 or 1 lost its value, and with no
// title its whole line.
TEST(KeepRules, CheckBoxBooleanValueCountsAsANumber) {
  // Both places a state can appear are covered: after a title it is printed as `Value: on`, and
  // without one it is the whole label, so losing it would lose the element.
  EXPECT_EQ(
      render([](Application& app, NodeId w) {
        app.add(w, "AXCheckBox").title("Remember me").set("AXValue", ax::Value::boolean(true));
        app.add(w, "AXCheckBox").set("AXValue", ax::Value::boolean(false));
      }),
      "0 window W\n\t1 check box Remember me, Value: on\n\t2 check box off\n");
}

TEST(KeepRules, PressOnlyButtonAndTextlessImageAreBothFlattened) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              // Being pressable does not earn a line when there is nothing to call the button by:
              // it has no title, and its image child offers no text to borrow.
              const NodeId button = app.add(w, "AXButton").action("AXPress").id;
              app.add(button, "AXImage");
            }),
            "0 window W\n");
}

TEST(KeepRules, ScrollAreaNeedsArea) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              // A zero width is enough to drop the area, even with a height of 300.
              app.add(w, "AXScrollArea").frame({0, 0, 0, 300});
            }),
            "0 window W\n");
  EXPECT_EQ(render([](Application& app, NodeId w) {
              app.add(w, "AXScrollArea").frame({0, 0, 400, 300});
            }),
            "0 window W\n\t1 scroll area (scrollable)\n");
}

TEST(KeepRules, ImageOfferingOpenIsKeptClickableWithSecondaryAction) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId group = app.add(w, "AXGroup").frame({0, 0, 10, 10}).id;
              // An image with no text is kept here because it offers an action other than a press.
              // The group around it is dropped, so image and button both land directly under the
              // window.
              app.add(group, "AXImage").action("AXOpen");
              app.add(group, "AXButton").title("x");
            }),
            "0 window W\n\t1 image (clickable) Secondary Actions: Open\n\t2 button x\n");
}

TEST(KeepRules, FocusedTextFieldWithoutTextIsKeptDeepDown) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              NodeId g = w;
              // The field ends up inside four groups that are all dropped, which is why it is
              // printed only one level below the window.
              for (int i = 0; i < 4; ++i) g = app.add(g, "AXGroup").id;
              const NodeId field = app.add(g, "AXTextField").id;
              // Focus is the only thing that keeps this field: it has no title, no value, and no
              // settable value that would make it an input.
              app.focused = field;
            }),
            "0 window W\n\t1 text field (focused)\n");
}

// Builds an element that counts as an input: it holds a string, even if empty, and its `AXValue`
// can be written. The settable part decides, as the last case of the table below shows with a
// field that lacks it. The frame is required because prompts are matched by position on screen.
NodeId input(Application& app, NodeId parent, std::string role, base::Rect frame) {
  return app.add(parent, std::move(role)).value("").frame(frame).makeSettable("AXValue").id;
}

NodeId framedText(Application& app, NodeId parent, std::string value, base::Rect frame) {
  const NodeId id = text(app, parent, std::move(value));
  app.node(id)->frame(frame);
  return id;
}

TEST(InputRules, EveryInputIsKeptAndNamedByTheTextThatLabelsItOnScreen) {
  // The builders are plain function pointers, so the lambdas in the table must not capture
  // anything; what they need is passed in.
  struct Case {
    const char* name;
    void (*build)(Application&, NodeId);
    const char* lines;
  };
  const Case cases[] = {
      {"a prompt drawn over the input names it, before the text preceding it",
       [](Application& app, NodeId w) {
         // The prompt spans x 90 to 290 and y 20 to 40, inside the input's 80 to 380 and 10 to 70.
         // It wins over `Name` although it comes after the input in the tree, and it still gets a
         // line of its own.
         framedText(app, w, "Name", {10, 10, 60, 20});
         input(app, w, "AXTextArea", {80, 10, 300, 60});
         framedText(app, w, "Say something", {90, 20, 200, 20});
       },
       "0 window W\n\t1 text (string) Name\n\t2 text area (settable, string) Say something\n"
       "\t3 text (string) Say something\n"},
      {"a prompt inside a sibling group",
       [](Application& app, NodeId w) {
         // The prompt and the input have different parents and share only their frame, so the
         // match is made by position and not by kinship.
         framedText(app, app.add(w, "AXGroup").id, "Write a reply", {10, 10, 300, 40});
         input(app, w, "AXTextArea", {10, 10, 300, 40});
       },
       "0 window W\n\t1 text (string) Write a reply\n\t2 text area (settable, string) Write a "
       "reply\n"},
      {"the static text right before it",
       [](Application& app, NodeId w) {
         // The frames do not overlap, x 10 to 70 against 80 to 180, so here it is the order in the
         // tree that makes the text a label.
         framedText(app, w, "Symbol", {10, 10, 60, 20});
         input(app, w, "AXTextField", {80, 10, 100, 20});
       },
       "0 window W\n\t1 text (string) Symbol\n\t2 text field (settable, string) Symbol\n"},
      {"the prompt keeps naming an input that holds text",
       [](Application& app, NodeId w) {
         // Both ways of finding a label are tried on filled inputs: the first by the text before
         // it, the second by a text with the same frame. The content then follows the label as
         // `Value:`.
         framedText(app, w, "Symbol", {10, 10, 60, 20});
         app.node(input(app, w, "AXTextField", {80, 10, 100, 20}))->value("AAPL");
         framedText(app, w, "Message", {10, 40, 300, 40});
         app.node(input(app, w, "AXTextArea", {10, 40, 300, 40}))->value("see you");
       },
       "0 window W\n\t1 text (string) Symbol\n\t2 text field (settable, string) Symbol, Value: "
       "AAPL\n\t3 text (string) Message\n\t4 text area (settable, string) Message, Value: see "
       "you\n"},
      {"a prompt beside the scroll area the input scrolls in",
       [](Application& app, NodeId w) {
         framedText(app, w, "Message", {10, 500, 300, 40});
         const NodeId area = app.add(w, "AXScrollArea").frame({10, 500, 300, 40}).id;
         // The input is 120 high inside a viewport of 40, and the prompt is a sibling of the
         // scroll area, so the area has to stand in for the input when looking for a label.
         input(app, area, "AXTextArea", {10, 500, 300, 120});
         // The scroll bar does not count as further content of the area and gets no line.
         app.add(area, "AXScrollBar").frame({300, 500, 10, 40});
       },
       "0 window W\n\t1 text (string) Message\n\t2 scroll area (scrollable)\n\t\t3 text area "
       "(settable, string) Message\n"},
      {"a scroll area holding more than the input lends it no prompt",
       [](Application& app, NodeId w) {
         framedText(app, w, "Notes", {10, 500, 300, 40});
         const NodeId area = app.add(w, "AXScrollArea").frame({10, 500, 300, 40}).id;
         input(app, area, "AXTextArea", {10, 500, 300, 20});
         // The prompt covers y 500 to 540 and so lies over both inputs. With two candidates in the
         // area neither is given the name, but both are kept without a label.
         input(app, area, "AXTextArea", {10, 520, 300, 20});
       },
       "0 window W\n\t1 text (string) Notes\n\t2 scroll area (scrollable)\n\t\t3 text area "
       "(settable, string)\n\t\t4 text area (settable, string)\n"},
      {"a text further up labels what follows it, not this input",
       [](Application& app, NodeId w) {
         framedText(app, w, "Name", {10, 10, 60, 20});
         // The button between text and input breaks the link, so the input stays unnamed instead
         // of taking a label that belongs to something else.
         app.add(w, "AXButton").title("Clear");
         input(app, w, "AXTextField", {80, 40, 100, 20});
       },
       "0 window W\n\t1 text (string) Name\n\t2 button Clear\n\t3 text field (settable, "
       "string)\n"},
      {"its own placeholder is its label",
       [](Application& app, NodeId w) {
         // This text would name the input as in the earlier cases; the placeholder takes
         // precedence and is printed under its own `Placeholder:` heading.
         framedText(app, w, "Find", {10, 10, 60, 20});
         app.node(input(app, w, "AXTextField", {80, 10, 100, 20}))
             ->set("AXPlaceholderValue", ax::Value::string("Search"));
       },
       "0 window W\n\t1 text (string) Find\n\t2 text field (settable, string) Placeholder: "
       "Search\n"},
      {"an editor of web content holding a settable string",
       [](Application& app, NodeId w) {
         // An unlabelled group would normally be dropped. The writable string value is what keeps
         // it, whatever its role.
         input(app, w, "AXGroup", {10, 10, 300, 40});
       },
       "0 window W\n\t1 container (settable, string)\n"},
      {"a text field whose value cannot be written is no input",
       [](Application& app, NodeId w) { app.add(w, "AXTextField").value(""); }, "0 window W\n"},
  };
  for (const Case& c : cases) {
    // The cases share one assertion, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(c.build), c.lines);
  }
}

TEST(WindowButtons, ButtonsWithoutLabelsAreNamedByTheirSubrole) {
  EXPECT_EQ(
      render([](Application& app, NodeId w) {
        // The first four subroles supply a name when nothing else does, while `AXSortButton` does
        // not, so that button gets no line and uses up no index.
        for (const char* subrole : {"AXCloseButton", "AXMinimizeButton", "AXFullScreenButton",
                                    "AXZoomButton", "AXSortButton"}) {
          app.add(w, "AXButton").set("AXSubrole", ax::Value::string(subrole)).action("AXPress");
        }
        // The button's own description is used in place of the name its subrole would give.
        app.add(w, "AXButton")
            .set("AXSubrole", ax::Value::string("AXCloseButton"))
            .set("AXDescription", ax::Value::string("close button"))
            .action("AXPress");
      }),
      "0 window W\n\t1 button Close\n\t2 button Minimize\n\t3 button Full Screen\n"
      "\t4 button Zoom\n\t5 button close button\n")
      << "a button of any other subrole still needs a label; a label of its own comes first";
}

TEST(ToolbarItems, AChildRepeatingItsKeptParentIsFoldedIntoIt) {
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId item = app.add(w, "AXButton").title("Reply").action("AXPress").id;
              // Same role and same label as the kept parent, so this line is left out. The image
              // below it moves up one level and is printed where the inner button would have been.
              const NodeId inner = app.add(item, "AXButton").title("Reply").action("AXPress").id;
              app.add(inner, "AXImage").action("AXOpen");
            }),
            "0 window W\n\t1 button Reply\n\t\t2 image (clickable) Secondary Actions: Open\n")
      << "the folded button's child takes its place";
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId item = app.add(w, "AXButton").title("Reply").id;
              // The group is dropped first, so the inner button is compared with the outer one
              // although it is not its direct child.
              app.add(app.add(item, "AXGroup").id, "AXButton").title("Reply");
            }),
            "0 window W\n\t1 button Reply\n")
      << "the kept parent is the nearest kept ancestor";
  EXPECT_EQ(render([](Application& app, NodeId w) {
              const NodeId item = app.add(w, "AXButton").title("Reply").id;
              // Folding needs both role and label to match. The check box differs in role and the
              // next button in label, so both stay; the last button, labelled only by its
              // description, matches on both and goes.
              app.add(item, "AXCheckBox").title("Reply");
              app.add(item, "AXButton").title("Reply all");
              app.add(item, "AXButton").set("AXDescription", ax::Value::string("Reply"));
            }),
            "0 window W\n\t1 button Reply\n\t\t2 check box Reply\n\t\t3 button Reply all\n")
      << "another role or another label stays; a description equal to the title is the same label";
}

TEST(OffscreenTrait, AFrameOnePointWideIsNoAlarmForAnElementNamedOnlyByANumber) {
  EXPECT_EQ(
      render([](Application& app, NodeId w) {
        // All three frames are one point wide. The splitter's only name is its numeric value, so
        // it is not marked; a thin frame is normal for it.
        app.add(w, "AXSplitter").set("AXValue", ax::Value::integer(280)).frame({300, 0, 1, 600});
        app.add(w, "AXSlider")
            .title("Width")
            .set("AXValue", ax::Value::integer(3))
            .frame({0, 0, 1, 20});
        // The text looks like a number but is held as a string, so it is marked like the titled
        // slider, which brings the count in the closing notice to 2.
        framedText(app, w, "42", {0, 30, 1, 20});
      }),
      "0 window W\n\t1 splitter 280\n\t2 slider (offscreen) Width, Value: 3\n"
      "\t3 text (string, offscreen) 42\n"
      "⚠️ 2 row(s) carry the (offscreen) trait: virtualized content scrolled out of view "
      "reports collapsed frames, so their on-screen coordinates are unreliable. Interact with "
      "them by element index, or scroll them into view first.\n");
}

TEST(OffscreenTrait, ContentScrolledOutOfItsScrollAreaIsOffscreen) {
  const std::string lines = render([](Application& app, NodeId w) {
    // The visible part runs from y 100 to 300. The first two buttons end at 70 and 100 and the
    // fourth starts at 300, so sharing only an edge counts as out of view; `partly`, from 90 to
    // 120, overlaps and is not marked.
    const NodeId scroll = app.add(w, "AXScrollArea").frame({0, 100, 400, 200}).id;
    app.add(scroll, "AXButton").title("above").frame({0, 40, 100, 30});
    app.add(scroll, "AXButton").title("touching").frame({0, 70, 100, 30});
    app.add(scroll, "AXButton").title("partly").frame({0, 90, 100, 30});
    app.add(scroll, "AXButton").title("below").frame({0, 300, 100, 30});
    // Nested areas clip each other: this one spans y 250 to 350, but only 250 to 300 shows through
    // the outer one. A button at 310 to 330 is therefore hidden although it fits its own area.
    const NodeId inner = app.add(scroll, "AXScrollArea").frame({0, 250, 400, 100}).id;
    app.add(inner, "AXButton").title("inner shown").frame({0, 260, 100, 20});
    app.add(inner, "AXButton").title("inner hidden by the outer").frame({0, 310, 100, 20});
    // It lies far beyond the 800 by 600 window, yet is not marked, because only enclosing scroll
    // areas are used for clipping.
    app.add(w, "AXButton").title("outside any scroll area").frame({2000, 2000, 100, 30});
  });
  // The closing notice is cut off here so that the tree can be compared exactly; its count is
  // checked separately below.
  EXPECT_EQ(lines.substr(0, lines.find("⚠️")),
            "0 window W\n\t1 scroll area (scrollable)\n\t\t2 button (offscreen) above\n"
            "\t\t3 button (offscreen) touching\n\t\t4 button partly\n"
            "\t\t5 button (offscreen) below\n\t\t6 scroll area (scrollable)\n"
            "\t\t\t7 button inner shown\n\t\t\t8 button (offscreen) inner hidden by the outer\n"
            "\t9 button outside any scroll area\n");
  EXPECT_NE(lines.find("⚠️ 4 row(s) carry the (offscreen) trait"), std::string::npos) << lines;
}

TEST(MenuPruning, SeparatorsAndDisabledItemsAreSkippedUncounted) {
  WorldState state;
  Application& app = state.addApp(kPid, "App");
  app.add(0, "AXWindow").title("W");
  const NodeId bar = app.add(0, "AXMenuBar").id;
  const NodeId file = app.add(bar, "AXMenuBarItem").title("File").id;
  // A bar item without a title gets no line, so its menu moves up to the top level, unlike the
  // menu under `File`, which is left out of the output.
  const NodeId untitled = app.add(bar, "AXMenuBarItem").id;
  const NodeId menu = app.add(file, "AXMenu").id;
  app.add(menu, "AXMenuItem").title("New").set("AXEnabled", ax::Value::boolean(true));
  // A menu item without a title is treated as a separator, and everything below it is skipped with
  // it.
  const NodeId separator = app.add(menu, "AXMenuItem").id;
  app.add(separator, "AXMenuItem").title("Hidden below separator");
  app.add(menu, "AXMenuItem").title("Print").set("AXEnabled", ax::Value::boolean(false));
  // No `AXEnabled` attribute is not the same as disabled: only an explicit false removes an item.
  app.add(menu, "AXMenuItem").title("Unknown state");
  const NodeId helpMenu = app.add(untitled, "AXMenu").id;
  app.add(helpMenu, "AXMenuItem").title("Search");
  InstalledWorld world(std::move(state));
  // The count is taken from the snapshot and not from the lines, since elements that were walked
  // but printed no line are still counted. The menu bar itself is not, because the walk starts
  // from its items.
  const RenderedTreeSnapshot snapshot = renderApp(kPid);
  EXPECT_EQ(joinedLines(snapshot.lines),
            "0 window W\n"
            "── menu bar (indices continue; activate an item by clicking its index) ──\n"
            "1 File\n"
            "\t2 menu item New\n"
            "\t3 menu item Unknown state\n"
            "4 menu\n"
            "\t5 menu item Search\n");
  // Window, File, its menu, New, Unknown state, the untitled bar item, its menu, Search.
  EXPECT_EQ(snapshot.stats.nodeCount, 8);
}

TEST(Classifiers, RolesAndActions) {
  EXPECT_TRUE(isActionableRole("AXStaticText"));
  EXPECT_TRUE(isActionableRole("AXTabGroup"));
  EXPECT_TRUE(isActionableRole("AXMenuItem"));
  EXPECT_FALSE(isActionableRole("AXMenuBarItem"));
  EXPECT_FALSE(isActionableRole("AXGroup"));
  EXPECT_TRUE(roleCanOwnNativeLabel("AXPopUpButton"));
  EXPECT_TRUE(roleCanOwnNativeLabel("AXSwitch"));
  EXPECT_FALSE(roleCanOwnNativeLabel("AXStaticText"));
  // One matching entry in the list is enough, and `AXPick` counts as a press. The next check shows
  // that action names are compared with regard to case.
  EXPECT_TRUE(advertisesPress({"AXShowMenu", "AXPick"}));
  EXPECT_FALSE(advertisesPress({"AXShowMenu", "AXpress"}));
  EXPECT_TRUE(advertisesPageScroll({"AXScrollLeftByPage"}));
}

}  // namespace
}  // namespace tandrel
