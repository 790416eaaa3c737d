/*
 * Runs simdesk commands inside the test process and checks their exit status and printed text.
 * Each call gets just its arguments, two streams and the settings, so what one command changes
 * reaches the next through the desktop directory that the settings name. Most tests therefore
 * change something with one command and read it back with another, often the tree of Sketch Pad.
 * The output streams are emptied at every call, so text needed later must be copied before the
 * next command. The statuses tell a command that could not be carried out (1) from one that was
 * not understood (2).
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "ToolTestDesktop.h"
#include "tools/simdesk/SimDesk.h"

namespace {

class SimDesk : public tooltest::DesktopFixture {
 protected:
  // Both streams are emptied first, so out_ and err_ describe the latest command alone.
  int simdesk(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return simdesk::run(args, out_, err_, settings_);
  }
  // This runs a command of its own and so replaces out_ and err_. Check the output of an earlier
  // command before calling it.
  std::string tree() {
    EXPECT_EQ(simdesk({"show", "Sketch Pad"}), 0) << err_.str();
    return out_.str();
  }
  std::ostringstream out_, err_;
};

TEST_F(SimDesk, ShowListsApplicationsAndWindowsFrontToBack) {
  ASSERT_EQ(simdesk({"show"}), 0) << err_.str();
  std::string text = out_.str();
  EXPECT_NE(text.find("700  Sketch Pad  com.example.sketchpad"), std::string::npos) << text;
  // The offsets in the text stand for the listing order, so a smaller offset means further in
  // front. The two ASSERTs have to come first: npos is the largest value, and a missing window 12
  // would otherwise pass the comparison.
  auto front = text.find("  11  pid 700"), back = text.find("  12  pid 700");
  ASSERT_NE(front, std::string::npos) << text;
  ASSERT_NE(back, std::string::npos) << text;
  EXPECT_LT(front, back);
  // The listing also names windows that are not on screen, unlike a picture of the desktop.
  EXPECT_NE(text.find("off-screen"), std::string::npos);
}

TEST_F(SimDesk, ShowOfAnAppPrintsItsTree) {
  std::string text = tree();
  EXPECT_NE(text.find("AXButton \"Press me\""), std::string::npos) << text;
  EXPECT_NE(text.find("#press"), std::string::npos);
  EXPECT_NE(text.find("(120,160 100x24)"), std::string::npos);
  EXPECT_EQ(simdesk({"show", "No Such App"}), 1);
}

TEST_F(SimDesk, SetChangesAnAttribute) {
  // The value is read as JSON, so a string carries its own quotes. The application is named by its
  // identifier here and by its pid 700 below.
  ASSERT_EQ(simdesk({"set", "com.example.sketchpad", "name", "AXValue", "\"hello\""}), 0)
      << err_.str();
  EXPECT_NE(tree().find("value=\"hello\""), std::string::npos);
  EXPECT_EQ(simdesk({"set", "700", "name", "AXValue", "not json"}), 1);
  // "1" is valid JSON, so this failure comes from the unknown element and not from the value.
  EXPECT_EQ(simdesk({"set", "700", "nobody", "AXValue", "1"}), 1);
}

TEST_F(SimDesk, ClickRunsTheBehaviourOfTheElementUnderThePoint) {
  // The centre of the button at (120,160 100x24): 120 + 50 and 160 + 12.
  ASSERT_EQ(simdesk({"click", "170,172"}), 0) << err_.str();
  EXPECT_NE(tree().find("\"Pressed\""), std::string::npos);
  // The click was an earlier command, so finding its events here shows that the log is kept
  // between commands.
  ASSERT_EQ(simdesk({"events"}), 0);
  EXPECT_NE(out_.str().find("\"leftMouseDown\""), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("\"leftMouseUp\""), std::string::npos);
}

TEST_F(SimDesk, TypeGoesIntoTheFocusedField) {
  // No focus command comes first: the scene already starts with the focus in the field. The text
  // mixes a capital, a space and a digit.
  ASSERT_EQ(simdesk({"type", "Hi 5"}), 0) << err_.str();
  EXPECT_NE(tree().find("value=\"Hi 5\""), std::string::npos) << tree();
}

TEST_F(SimDesk, MoveWindowAndMouse) {
  ASSERT_EQ(simdesk({"move-window", "12", "10,20,300,200"}), 0) << err_.str();
  ASSERT_EQ(simdesk({"mouse", "5,6"}), 0);
  ASSERT_EQ(simdesk({"show"}), 0);
  // One listing shows both changes, so the mouse command must have kept the window move made
  // before it.
  EXPECT_NE(out_.str().find("10,20 300x200"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("mouse 5,6"), std::string::npos);
  EXPECT_EQ(simdesk({"move-window", "999", "0,0,1,1"}), 1);
  // A point needs two numbers.
  EXPECT_EQ(simdesk({"mouse", "5"}), 1);
}

TEST_F(SimDesk, ScreenshotOfScreenRectangleAndWindow) {
  std::string screen = path("screen.png"), rect = path("rect.png"), window = path("window.png");
  ASSERT_EQ(simdesk({"screenshot", screen}), 0) << err_.str();
  EXPECT_EQ(tooltest::pngSize(screen).width, 1600);
  ASSERT_EQ(simdesk({"screenshot", rect, "--rect", "0,0,100,50"}), 0) << err_.str();
  // Rectangles are given in points: 50 points high at scale 2 gives 100 pixels.
  EXPECT_EQ(tooltest::pngSize(rect).height, 100);
  ASSERT_EQ(simdesk({"screenshot", window, "--window", "11"}), 0) << err_.str();
  EXPECT_EQ(tooltest::pngSize(window).width, 600);
  EXPECT_EQ(simdesk({"screenshot", path("none.png"), "--window", "999"}), 1);
  // A failed screenshot must not leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(path("none.png")));
}

TEST_F(SimDesk, BadCommandsPrintUsage) {
  EXPECT_EQ(simdesk({}), 2);
  EXPECT_EQ(simdesk({"fly"}), 2);
  // err_ still holds the text of the "fly" call, the latest one run.
  EXPECT_NE(err_.str().find("usage: simdesk"), std::string::npos);
  // The command and its argument count are right and just the key name is unknown, so the status
  // is 1 and not the 2 of a usage error.
  EXPECT_EQ(simdesk({"key", "cmd+nothing"}), 1);
}

// Each command of the usage reaches its own argument check.
TEST_F(SimDesk, EachCommandChecksItsOwnArguments) {
  // The message leaves out the "simdesk: " in front and the line end, which the check below adds.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"init", "a.json", "b.json"}, "init takes at most one scene file"},
      {{"show", "a", "b"}, "show takes at most one application"},
      {{"set", "700"}, "set takes 4 argument(s)"},
      {{"focus"}, "focus takes 2 argument(s)"},
      {{"activate"}, "activate takes 1 argument(s)"},
      {{"move-window", "12"}, "move-window takes 2 argument(s)"},
      {{"type"}, "type takes 1 argument(s)"},
      {{"click"}, "click takes a point and an optional --count N"},
      {{"key"}, "key takes 1 argument(s)"},
      {{"mouse"}, "mouse takes 1 argument(s)"},
      {{"events", "--all"}, "events takes 0 argument(s)"},
      {{"screenshot"}, "screenshot needs an output path"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(simdesk(c.args), simdesk::kExitUsage) << c.args[0];
    // rfind with position 0 can match at the very start alone, so this tests for a prefix. Text
    // after the first line is left open.
    EXPECT_EQ(err_.str().rfind("simdesk: " + c.message + "\n", 0), 0u) << err_.str();
  }
}

// simdesk names keys as tandrel does: paging, home and end, function keys, the keypad.
TEST_F(SimDesk, KeyNamesAreTandrels) {
  // The list mixes capitals, a space and an underscore ("Page Down", "page_up") and a key with two
  // modifiers, so the spelling of names has to be treated loosely.
  for (const char* key : {"home", "End", "Page Down", "page_up", "f5", "F12", "cmd+shift+kp_8"}) {
    EXPECT_EQ(simdesk({"key", key}), 0) << key << " " << err_.str();
  }
  EXPECT_EQ(simdesk({"key", "hyper+a"}), 1);
  EXPECT_NE(err_.str().find("unknown modifier \"hyper\""), std::string::npos) << err_.str();
}

TEST_F(SimDesk, KeyFocusActivateAndEventsClear) {
  ASSERT_EQ(simdesk({"key", "shift+a"}), 0) << err_.str();
  // The shifted key has to arrive as a capital in the field that has the focus at the start.
  EXPECT_NE(tree().find("value=\"A\""), std::string::npos) << tree();
  ASSERT_EQ(simdesk({"focus", "Sketch Pad", "press"}), 0) << err_.str();
  // The marker is matched together with the button's own line, so a focus left on another element
  // would not pass.
  EXPECT_NE(tree().find("#press (120,160 100x24) {focused}"), std::string::npos) << tree();
  EXPECT_EQ(simdesk({"activate", "No Such App"}), simdesk::kExitFailed);
  ASSERT_EQ(simdesk({"events", "--clear"}), 0);
  ASSERT_EQ(simdesk({"events"}), 0);
  // An empty list also shows that reading the events adds none.
  EXPECT_EQ(out_.str(), "");
}

TEST_F(SimDesk, InitReplacesTheDesktopWithTheScene) {
  // Moves the window away from its place in the scene first. Without this the check for 100,100
  // below would pass even if init did nothing.
  ASSERT_EQ(simdesk({"move-window", "12", "10,20,300,200"}), 0);
  ASSERT_EQ(simdesk({"init", std::string(NEROLET_SOURCE_DIR) + "/tests/scenes/two_windows.json"}),
            0)
      << err_.str();
  ASSERT_EQ(simdesk({"show"}), 0);
  EXPECT_NE(out_.str().find("100,100 300x200"), std::string::npos) << out_.str();
  EXPECT_EQ(simdesk({"init", path("missing.json")}), 1);
}

}  // namespace

namespace {

// The screens commands: a notched screen gets its areas beside the notch and its visible
// frame below it; the arrangement shows in the listing.
TEST_F(SimDesk, ScreensAreAddedWithANotchMovedAndRemoved) {
  // The notch is 200 wide, so (1512 - 200) / 2 = 656 points remain on each side. The right-hand
  // part starts at 800 + 656 + 200 = 1656, and the visible frame loses the notch's 32 points: 982
  // - 32 = 950.
  ASSERT_EQ(simdesk({"add-screen", "800,0,1512,982", "--scale", "2", "--notch", "200,32"}), 0)
      << err_.str();
  EXPECT_EQ(out_.str(), "added screen 2\n");
  // Neither option is given, so the listing below must show scale 1 and no notch.
  ASSERT_EQ(simdesk({"add-screen", "0,600,800,600"}), 0) << err_.str();
  ASSERT_EQ(simdesk({"screens"}), 0);
  EXPECT_EQ(out_.str(),
            "screen 1: 0,0 800x600 scale 2 visible 0,0 800x600\n"
            "screen 2: 800,0 1512x982 scale 2 visible 800,32 1512x950 notch 32 beside the notch "
            "800,0 656x32 and 1656,0 656x32\n"
            "screen 3: 0,600 800x600 scale 1 visible 0,624 800x576\n");
  // At 100,100 it would overlap screen 1, which covers 0..800 x 0..600. The move is refused.
  EXPECT_EQ(simdesk({"move-screen", "3", "100,100"}), 1) << "onto the primary screen";
  // From -800 with a width of 800 it ends at x = 0 and touches the primary screen without
  // overlapping it. The leading minus must be read as part of the number and not as an option.
  ASSERT_EQ(simdesk({"move-screen", "3", "-800,0"}), 0) << err_.str();
  ASSERT_EQ(simdesk({"remove-screen", "2"}), 0) << err_.str();
  ASSERT_EQ(simdesk({"screens"}), 0);
  // Screen 3 keeps its number after screen 2 is gone, so numbers are not positions in the list.
  EXPECT_EQ(out_.str(),
            "screen 1: 0,0 800x600 scale 2 visible 0,0 800x600\n"
            "screen 3: -800,0 800x600 scale 1 visible -800,24 800x576\n");
  EXPECT_EQ(simdesk({"remove-screen", "2"}), 1);
  EXPECT_NE(err_.str().find("no screen 2"), std::string::npos) << err_.str();
}

}  // namespace
