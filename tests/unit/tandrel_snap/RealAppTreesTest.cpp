// Snapshots of trees shaped like those of real applications (a native chat client, a
// stock-market application, an Electron-shaped application), as an agent meets them: every
// input has an index and a name, window buttons can be pressed by index, toolbar items are
// listed once, and only what is out of view carries the off-screen trait.
#include <gtest/gtest.h>

#include <string>

#include "../tandrel/TestWorld.h"
#include "support/Desktops.h"
#include "tandrel/snapshot/AccessibilitySnapshot.h"

namespace tandrel {
namespace {

using testing::Application;
using testing::NodeId;
using testing::WorldState;

constexpr platform::ax::Pid kRelay = 2101;
constexpr platform::ax::Pid kTickers = 2102;
constexpr platform::ax::Pid kSprout = 2103;

WorldState sceneState(std::string_view name) {
  std::string error;
  std::optional<WorldState> state = platform::sim::parseScene(support::sceneText(name), &error);
  EXPECT_TRUE(state) << error;
  return state.value_or(WorldState{});
}

class RealAppTrees : public ::testing::Test {
 protected:
  DetailedSnapshot snapshot(const std::string& app) {
    SnapshotRequest request(app);
    request.showOverlay = false;
    request.includeScreenshot = false;
    return snapshotDetailed(desk_.services(), request);
  }
  std::string treeOf(const std::string& scene, const std::string& app) {
    desk_.install(sceneState(scene));
    return snapshot(app).snapshot.treeText.value_or("") + "\n";
  }
  // The index the snapshot gave an element of the scene; -1 when it has none.
  static std::int64_t indexOf(const DetailedSnapshot& snap, platform::ax::Pid pid, NodeId id) {
    for (const auto& [index, target] : snap.handles) {
      if (target.element == platform::ax::Element::node(pid, id)) return index;
    }
    return -1;
  }
  NodeId idOf(platform::ax::Pid pid, std::string_view name) {
    return desk_.world().read([&](const auto& s) { return s.app(pid)->find(name); });
  }

  testing::TestDesk desk_;
};

TEST_F(RealAppTrees, ChatClient) {
  // The composer is an empty, unfocused text area without any label of its own: it is kept and
  // named by the prompt drawn over it. The search field has no label anywhere and is kept all
  // the same. The window buttons are named by their subroles; the toolbar's buttons, each a
  // titled button inside a button of the same title, are listed once. The splitter's one-point
  // frame is its shape, while the messages and chats scrolled out of their scroll areas are
  // off screen although their frames are ordinary.
  EXPECT_EQ(treeOf("chat_client.json", "Relay"),
            R"(0 window Relay Secondary Actions: Raise
	1 button Close
	2 button Minimize
	3 button Full Screen
	4 button New Chat
	5 button Call
	6 search text field (settable, string)
	7 scroll area (scrollable) Secondary Actions: Scroll Up, Scroll Down
		8 table Chats
			9 static text (string) Alice
			10 static text (string) See you at 6
			11 static text (string) Bao
			12 static text (string) Sent a photo
			13 static text (string) Carmen
			14 static text (string) Thanks!
			15 static text (string) Dmitri
			16 static text (string) Call me back
			17 static text (string) Esi
			18 static text (string) On my way
			19 static text (string) Farid
			20 static text (string) Lunch?
			21 static text (string) Grace
			22 static text (string) The deck is ready
			23 static text (string) Hiro
			24 static text (string) Ok
			25 static text (string) Ines
			26 static text (string) Which room?
			27 static text (string) Jonas
			28 static text (string, offscreen) Ha, yes
			29 static text (string, offscreen) Kofi
			30 static text (string, offscreen) Tomorrow works
			31 static text (string, offscreen) Lena
			32 static text (string, offscreen) Got it
	33 splitter (settable) 280
	34 static text (string) Alice
	35 scroll area (scrollable)
		36 list Messages
			37 container (offscreen) Alice Are we still on for tonight?
			38 container (offscreen) You Yes! Where?
			39 container (offscreen) Alice The place by the river
			40 container (offscreen) You Perfect
			41 container Alice Booked for 7
			42 container You Great
			43 container Alice Bring the book
			44 container You Will do
			45 container Alice See you at 6
			46 container You See you
	47 static text (string) Message
	48 text area (settable, string) Message
	49 button Send
⚠️ 9 row(s) carry the (offscreen) trait: virtualized content scrolled out of view reports collapsed frames, so their on-screen coordinates are unreliable. Interact with them by element index, or scroll them into view first.
)");
}

TEST_F(RealAppTrees, StockMarketApp) {
  // The symbol field is named by the static text right before it; the columns spanning the
  // watchlist add no lines; no warning about content out of view.
  EXPECT_EQ(treeOf("stock_market.json", "Tickers"),
            R"(0 window Tickers Secondary Actions: Raise
	1 button Close
	2 button Minimize
	3 button Full Screen
	4 button Refresh
	5 scroll area (scrollable)
		6 table Watchlist
			7 static text (string) AAPL
			8 static text (string) 189.30
			9 static text (string) MSFT
			10 static text (string) 402.10
			11 static text (string) TSLA
			12 static text (string) 176.55
			13 static text (string) AMZN
			14 static text (string) 181.20
			15 static text (string) GOOG
			16 static text (string) 168.75
	17 splitter (settable) 320
	18 static text (string) Symbol
	19 text field (settable, string) Symbol
	20 button Add
	21 button 1Y
	22 button Alerts
	23 image Price chart, 1 day
	24 static text (string) Updated 10:30
)");
}

TEST_F(RealAppTrees, ElectronAppIsWokenAndItsNestedGroupsAddNoLines) {
  // The page appears only once the snapshot has written the wake attribute.
  EXPECT_EQ(treeOf("electron_app.json", "Sprout"),
            R"(0 window Sprout Secondary Actions: Raise
	1 button Close
	2 button Minimize
	3 button Full Screen
	4 HTML content Sprout
		5 link general
		6 link random
		7 heading # general
		8 container Ana Standup in 5
		9 container Ben Joining
		10 container Ana Notes are in the doc
		11 static text (string) Message #general
		12 text area (settable, string) Message #general
		13 button Send
)");
}

TEST_F(RealAppTrees, ElectronAppLeftAsleepShowsAnEmptyPage) {
  desk_.install(sceneState("electron_app.json"));
  const RenderedTreeSnapshot walk = testing::renderApp(kSprout);
  ASSERT_FALSE(walk.lines.empty());
  EXPECT_EQ(walk.stats.emptyWebAreaCount, 1);
  EXPECT_NE(
      walk.lines.back().find("⚠️ HTML content 4 \"Sprout\" rendered 0 node(s) but no text"),
      std::string::npos)
      << walk.lines.back();
}

TEST_F(RealAppTrees, InputsCanBeReachedByIndexAgainWithoutTheMap) {
  // The index re-walk makes the same keep, fold and label decisions as the snapshot.
  for (const auto& [scene, app, pid, input] :
       {std::tuple{"chat_client.json", "Relay", kRelay, "composer"},
        std::tuple{"stock_market.json", "Tickers", kTickers, "symbolField"},
        std::tuple{"electron_app.json", "Sprout", kSprout, "composer"}}) {
    SCOPED_TRACE(scene);
    desk_.install(sceneState(scene));
    const DetailedSnapshot snap = snapshot(app);
    const SnapshotSurfaces surfaces = snapshotSurfaces(platform::ax::Element::application(pid));
    std::vector<AXElement> all = surfaces.windows;
    all.insert(all.end(), surfaces.menus.begin(), surfaces.menus.end());
    for (const auto& [index, target] : snap.handles) {
      EXPECT_EQ(renderedElementByIndex(all, index), target.element) << "index " << index;
    }
    EXPECT_EQ(renderedElementByIndex(all, static_cast<std::int64_t>(snap.handles.size())),
              std::nullopt);
    const std::int64_t inputIndex = indexOf(snap, pid, idOf(pid, input));
    ASSERT_GE(inputIndex, 0) << input << " has no index";
    EXPECT_EQ(renderedElementByIndex(all, inputIndex),
              platform::ax::Element::node(pid, idOf(pid, input)));
  }
}

}  // namespace
}  // namespace tandrel
