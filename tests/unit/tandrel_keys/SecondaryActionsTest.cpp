/*
 * Checks how a requested action name is matched to the names an element advertises, and how the
 * matched action is performed. The table test covers the matching alone. The fixture gives the OK
 * button one action that renames the editor window, so the title tells whether the action ran.
 */
#include <gtest/gtest.h>

#include "KeysDesk.h"
#include "tandrel/actions/SecondaryActions.h"
#include "tandrel/support/CLIError.h"

namespace tandrel {
namespace {

using namespace keys_testing;

TEST(CanonicalSecondaryAction, NamesAndAliases) {
  const std::vector<std::string> menu = {"AXPress", "AXShowMenu"};
  struct Case {
    const char* requested;
    std::vector<std::string> available;
    std::optional<std::string> expected;
  };
  // A request matches as a full action name in either case, or as an alias once case, spaces and
  // underscores are dropped: "  show_menu \n" becomes showmenu, which stands for AXShowMenu. The
  // result must also be in the available list.
  const Case cases[] = {
      {"AXShowMenu", menu, "AXShowMenu"},
      {"axshowmenu", menu, "AXShowMenu"},
      {"SHOWMENU", menu, "AXShowMenu"},
      {"show menu", menu, "AXShowMenu"},
      {"  show_menu \n", menu, "AXShowMenu"},
      {"Show Menu", menu, "AXShowMenu"},
      // Only spaces and underscores are removed.
      {"show-menu", menu, std::nullopt},
      // The platform prefix is not stripped from aliases.
      {"ax_press", menu, std::nullopt},
      // The advertised spelling wins.
      {"press", {"axpress"}, "axpress"},
      {"scroll to visible", {"AXScrollToVisible"}, "AXScrollToVisible"},
      {"press", {"AXShowMenu"}, std::nullopt},
      {"increment", {"AXIncrement", "AXDecrement"}, "AXIncrement"},
      {"raise", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    EXPECT_EQ(canonicalSecondaryAction(c.requested, c.available), c.expected);
  }
  // The exact size means that adding or removing an alias has to be reflected here.
  EXPECT_EQ(secondaryActionAliases().size(), 9u);
  EXPECT_EQ(secondaryActionAliases().at("cancel"), "AXCancel");
  EXPECT_EQ(secondaryActionAliases().at("confirm"), "AXConfirm");
  EXPECT_EQ(secondaryActionAliases().at("open"), "AXOpen");
}

class SecondaryActionTest : public KeysTest {
 protected:
  void SetUp() override {
    KeysDeskState desk;
    sim::Node& ok = *desk.state.app(kEditor)->node(desk.button);
    ok.action("AXShowMenu",
              {sim::Effect::set("AXTitle", ax::Value::string("Menu shown"), desk.window)});
    window_ = desk.window;
    install(desk.state);
    // The button's index in a snapshot of the editor: the window is 0, the text area 1.
    services().hooks.handle = [button =
                                   desk.button](std::int64_t index) -> std::optional<AXElement> {
      if (index == 2) return AXElement::node(kEditor, button);
      return std::nullopt;
    };
  }

  std::string windowTitle() {
    return world().read([&](const sim::WorldState& s) {
      return *s.app(kEditor)->node(window_)->find("AXTitle")->plainText();
    });
  }

  sim::NodeId window_ = 0;
};

TEST_F(SecondaryActionTest, PerformsTheAliasedAction) {
  const auto start = clock_.now();
  performSecondaryAction(services(), SecondaryActionRequest{"Editor", "2", "show menu"});
  EXPECT_EQ(windowTitle(), "Menu shown");
  // The wait runs on the virtual clock, so the test sees at least 150 ms pass without spending
  // them.
  EXPECT_GE(clock_.now() - start, std::chrono::milliseconds(150));
}

// The word "press" is a known alias, but this button advertises only AXShowMenu. The message
// repeats the word as requested, and the unchanged title shows that no other action was run
// instead.
TEST_F(SecondaryActionTest, UnavailableActionListsWhatIsAdvertised) {
  try {
    performSecondaryAction(services(), SecondaryActionRequest{"Editor", "2", "press"});
    FAIL() << "expected an error";
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(), "Action 'press' is not available. Available actions: AXShowMenu");
  }
  EXPECT_EQ(windowTitle(), "Doc");
}

}  // namespace
}  // namespace tandrel
