// The chip's life under the controller, with a surface, orb and host that record, the hot-key
// center of the tests and the virtual clock: exactly one outcome per chip, which keys are held
// while, and when the time to live ends a chip.
#include <gtest/gtest.h>

#include "ChipTestSupport.h"
#include "chip/ChipController.h"

namespace chip {
namespace {

using namespace std::chrono_literals;
using testing::FakeHotKeyCenter;
using testing::ManualQueue;
using testing::VirtualScheduler;

// Notes what the controller asks for and whether it wanted an update in place. Visibility follows
// show and hide, but a test may also set it directly, as if the chip had left the screen by other
// means.
struct RecordingSurface : ChipSurface {
  std::vector<std::pair<std::string, bool>> shows;  // id, in place
  int hides = 0;
  bool visible = false;
  void show(const ShowCommand& c, bool inPlace) override {
    shows.emplace_back(c.id, inPlace);
    visible = true;
  }
  void hide() override {
    ++hides;
    visible = false;
  }
  bool isVisible() const override { return visible; }
};

struct RecordingOrb : OrbControl {
  std::vector<std::string> calls;
  void working() override { calls.push_back("working"); }
  void done() override { calls.push_back("done"); }
  void hide() override { calls.push_back("hide"); }
};

// Keeps the lines as the host would read them.
struct RecordingHost : ChipHost {
  std::vector<std::string> lines;
  // Lines are built with the same functions that write to the host, so the tests compare the exact
  // text and its order.
  void accepted(const std::string& id) override { lines.push_back(acceptedLine(id)); }
  void chosen(const std::string& id, int index) override { lines.push_back(chosenLine(id, index)); }
  void dismissed(const std::string& id) override { lines.push_back(dismissedLine(id)); }
  void expired(const std::string& id) override { lines.push_back(expiredLine(id)); }
};

class ChipControllerTest : public ::testing::Test {
 protected:
  base::VirtualClock clock;
  base::ScopedClock scoped{clock};
  VirtualScheduler scheduler{clock};
  FakeHotKeyCenter keys;
  ManualQueue queue;
  RecordingHost host;
  std::shared_ptr<RecordingSurface> surface = std::make_shared<RecordingSurface>();
  std::shared_ptr<RecordingOrb> orb = std::make_shared<RecordingOrb>();
  std::vector<std::string> diagnostics;
  // Declared last on purpose: its initializer uses the members above, and it is destroyed first,
  // while the key center, scheduler and host it holds as plain pointers still exist.
  std::shared_ptr<ChipController> controller = [this] {
    ChipController::Services s;
    s.overlay = surface;
    s.orb = orb;
    s.hotKeyCenter = &keys;
    s.scheduler = &scheduler;
    s.host = &host;
    // Work from a key press waits in this queue until a test drains it, which lets a test put
    // several presses ahead of their handling.
    s.post = [this](std::function<void()> work) { queue.post(std::move(work)); };
    s.diagnostic = [this](const std::string& line) { diagnostics.push_back(line); };
    return ChipController::make(std::move(s));
  }();

  // Goes through the real decoder, so defaults and limits apply as they do for the host's lines. A
  // failed ASSERT leaves this helper, not the test that called it.
  void show(std::string_view line) {
    const auto command = decodeLine(line);
    ASSERT_TRUE(command && std::holds_alternative<ShowCommand>(*command)) << line;
    controller->handleShow(std::get<ShowCommand>(*command));
  }
  // A key on the keyboard; answers whether the chip took it (the work runs on the main queue).
  bool press(std::uint32_t key) {
    // The answer is taken before the queue is drained, because handling the press may end the chip
    // and release the key.
    const bool captured = keys.press(key);
    queue.drain();
    return captured;
  }
  void advance(base::Duration d) { clock.advance(d); }
};

TEST_F(ChipControllerTest, StartsIdleWithoutKeys) {
  EXPECT_FALSE(controller->currentID());
  EXPECT_TRUE(keys.live.empty());
  EXPECT_FALSE(press(kVK_Tab));
  // Each of these must cope with there being no chip: no line is written and the surface is not
  // told to hide.
  controller->handleDismiss(false);
  controller->handleAccept();
  controller->handleChoice(0);
  EXPECT_TRUE(host.lines.empty()) << "a hide with no chip shown writes nothing";
  EXPECT_EQ(surface->hides, 0);
}

TEST_F(ChipControllerTest, TabAcceptsAChipWithoutOptionsAndReleasesTheKeys) {
  show(R"({"cmd":"show","id":"s1","text":"Hello"})");
  EXPECT_EQ(keys.capturedKeys(), (std::set<std::uint32_t>{kVK_Tab, kVK_Escape}));
  EXPECT_TRUE(press(kVK_Tab));
  EXPECT_EQ(host.lines, std::vector<std::string>{R"({"id":"s1","type":"accepted"})"});
  EXPECT_EQ(surface->hides, 1);
  EXPECT_FALSE(controller->currentID());
  EXPECT_TRUE(keys.live.empty()) << "Tab types again in the application";
  EXPECT_FALSE(press(kVK_Tab));
  EXPECT_EQ(host.lines.size(), 1u);
}

TEST_F(ChipControllerTest, OptionKeysPickTheirIndexAndTabPicksTheFirst) {
  show(R"({"cmd":"show","id":"s1","options":["a","b","c","d"]})");
  // Tab, Esc and the digits 1 to 3 make five; the fourth option has no key.
  EXPECT_EQ(keys.capturedKeys().size(), 5u) << "four options, three keys";
  // Digits count from one and indexes from zero, so 3 reports index 2.
  EXPECT_TRUE(press(kVK_ANSI_3));
  show(R"({"cmd":"show","id":"s2","options":["a","b","c","d"]})");
  EXPECT_TRUE(press(kVK_Tab));
  EXPECT_EQ(host.lines, (std::vector<std::string>{R"({"id":"s1","index":2,"type":"chosen"})",
                                                  R"({"id":"s2","index":0,"type":"chosen"})"}));
  controller->handleChoice(0);
  EXPECT_EQ(host.lines.size(), 2u);
}

TEST_F(ChipControllerTest, AChipWithOneOptionLeavesTwoToTheApplication) {
  show(R"({"cmd":"show","id":"s1","options":["only"]})");
  EXPECT_FALSE(press(kVK_ANSI_2));
  // Even a choice that arrives some other way is out of range.
  controller->handleChoice(1);
  // An index out of range is ignored and leaves the chip up: the press of 1 below still chooses.
  controller->handleChoice(-1);
  EXPECT_TRUE(host.lines.empty());
  EXPECT_TRUE(press(kVK_ANSI_1));
  EXPECT_EQ(host.lines, std::vector<std::string>{R"({"id":"s1","index":0,"type":"chosen"})"});
}

TEST_F(ChipControllerTest, AnEmptyOptionListIsAcceptedWithTab) {
  // An empty list counts as no options, so Tab reports accepted and not a choice of index 0.
  show(R"({"cmd":"show","id":"s1","options":[]})");
  EXPECT_EQ(keys.capturedKeys(), (std::set<std::uint32_t>{kVK_Tab, kVK_Escape}));
  EXPECT_TRUE(press(kVK_Tab));
  EXPECT_EQ(host.lines, std::vector<std::string>{R"({"id":"s1","type":"accepted"})"});
}

TEST_F(ChipControllerTest, EscAndTheHostsHideBothDismiss) {
  show(R"({"cmd":"show","id":"s1"})");
  EXPECT_TRUE(press(kVK_Escape));
  show(R"({"cmd":"show","id":"s2"})");
  controller->handleDismiss(false);
  // The second hide finds no chip, which is why s2 is reported once.
  controller->handleDismiss(false);
  EXPECT_EQ(host.lines, (std::vector<std::string>{R"({"id":"s1","type":"dismissed"})",
                                                  R"({"id":"s2","type":"dismissed"})"}));
  EXPECT_TRUE(keys.live.empty());
}

TEST_F(ChipControllerTest, AShowWithAnotherIdReplacesTheChipSilently) {
  show(R"({"cmd":"show","id":"A","ttl_ms":1000,"options":["x","y","z"]})");
  // B has no time to live, so anything written during the 5 seconds below could come from A's
  // timer alone, due after 1000 ms.
  show(R"({"cmd":"show","id":"B","ttl_ms":0,"options":["x"]})");
  EXPECT_EQ(surface->shows,
            (std::vector<std::pair<std::string, bool>>{{"A", false}, {"B", false}}));
  EXPECT_EQ(keys.capturedKeys(), (std::set<std::uint32_t>{kVK_Tab, kVK_Escape, kVK_ANSI_1}))
      << "Tab and Esc kept, the option keys those of the new chip";
  advance(5s);
  EXPECT_TRUE(host.lines.empty()) << "A's time to live never fires";
  EXPECT_TRUE(press(kVK_Tab));
  EXPECT_EQ(host.lines, std::vector<std::string>{R"({"id":"B","index":0,"type":"chosen"})"});
}

TEST_F(ChipControllerTest, TheSameIdWhileVisibleUpdatesInPlaceAndRestartsTheTimeToLive) {
  show(R"({"cmd":"show","id":"A","ttl_ms":8000})");
  advance(5s);
  // The first deadline was at 8 s. Showing again at 5 s moves it to 13 s, so the clock passes the
  // old one and stands at 12.999 s with nothing written; the last millisecond ends the chip.
  show(R"({"cmd":"show","id":"A","ttl_ms":8000})");
  EXPECT_EQ(surface->shows.back(), std::make_pair(std::string("A"), true));
  advance(7999ms);
  EXPECT_TRUE(host.lines.empty());
  advance(1ms);
  EXPECT_EQ(host.lines, std::vector<std::string>{R"({"id":"A","type":"expired"})"});
  EXPECT_TRUE(keys.live.empty());
  EXPECT_FALSE(controller->currentID());
}

TEST_F(ChipControllerTest, TheSameIdAfterTheChipWentIsShownAnew) {
  show(R"({"cmd":"show","id":"A"})");
  // The id still matches, but an update in place also needs a visible surface.
  surface->visible = false;  // e.g. taken off the screen
  show(R"({"cmd":"show","id":"A"})");
  EXPECT_EQ(surface->shows.back(), std::make_pair(std::string("A"), false));
}

TEST_F(ChipControllerTest, ATimeToLiveBelowOneNeverExpires) {
  for (const char* line :
       {R"({"cmd":"show","id":"A","ttl_ms":0})", R"({"cmd":"show","id":"B","ttl_ms":-5})",
        R"({"cmd":"show","id":"C","ttl_ms":-1e300})"}) {
    show(line);
    // No timer is started at all, which is stronger than one set far ahead. The value of -1e300
    // arrives here as the lowest 64-bit integer and must not be turned into a delay.
    EXPECT_EQ(clock.pendingCount(), 0u) << line;
  }
  advance(48h);
  EXPECT_TRUE(host.lines.empty());
  EXPECT_TRUE(controller->currentID());
}

TEST_F(ChipControllerTest, AHugeTimeToLiveIsADay) {
  show(R"({"cmd":"show","id":"A","ttl_ms":1e300})");
  // The decoder has cut the value to 86,400,000 ms, so one millisecond less than 24 hours must
  // still leave the chip up.
  advance(24h - 1ms);
  EXPECT_TRUE(host.lines.empty());
  advance(1ms);
  EXPECT_EQ(host.lines, std::vector<std::string>{R"({"id":"A","type":"expired"})"});
}

TEST_F(ChipControllerTest, AnExpiryOfAnEndedChipDoesNothing) {
  show(R"({"cmd":"show","id":"A","ttl_ms":100})");
  EXPECT_TRUE(press(kVK_Escape));
  advance(1s);
  // Called by hand, as if an expiry had been on its way when the chip ended. A has gone and B was
  // never shown, so neither may add a line.
  controller->handleExpire("A");
  controller->handleExpire("B");
  EXPECT_EQ(host.lines, std::vector<std::string>{R"({"id":"A","type":"dismissed"})"});
  EXPECT_EQ(clock.pendingCount(), 0u) << "the timer went with the chip";
}

TEST_F(ChipControllerTest, AKeyPressQueuedBeforeTheChipEndedDoesNothingAfterIt) {
  show(R"({"cmd":"show","id":"A","options":["x","y"]})");
  // Tab and 2 pressed together: the first ends the chip, the second finds none.
  ASSERT_TRUE(keys.press(kVK_Tab));
  // The key is still captured, because the first press has not been handled and the keys are
  // released when the chip ends. Both pieces of work then run in order, and the second has nothing
  // left to choose from.
  ASSERT_TRUE(keys.press(kVK_ANSI_2));
  queue.drain();
  EXPECT_EQ(host.lines, std::vector<std::string>{R"({"id":"A","index":0,"type":"chosen"})"});
}

TEST_F(ChipControllerTest, RefusedKeysStillShowTheChipAndEveryShowRetries) {
  // Stands for keys that are already held elsewhere, so registering them is refused.
  keys.takenKeys = {kVK_Tab, kVK_Escape};
  show(R"({"cmd":"show","id":"A"})");
  show(R"({"cmd":"show","id":"B"})");
  EXPECT_EQ(surface->shows.size(), 2u);
  // Two equal lines show that the second show tried again instead of remembering the refusal. The
  // chip can then still be ended by the host.
  EXPECT_EQ(diagnostics,
            (std::vector<std::string>{"chip: hotkey register failed (tab=false esc=false)",
                                      "chip: hotkey register failed (tab=false esc=false)"}));
  EXPECT_FALSE(press(kVK_Tab));
  controller->handleDismiss(false);
  EXPECT_EQ(host.lines, std::vector<std::string>{R"({"id":"B","type":"dismissed"})"});
}

TEST_F(ChipControllerTest, TeardownWritesNothingAndReleasesEverything) {
  show(R"({"cmd":"show","id":"A","ttl_ms":100,"options":["x"]})");
  // Unlike a dismissal this tells the host nothing, though it hides the surface, frees the keys
  // and drops the timer due at 100 ms.
  controller->teardown();
  advance(1s);
  EXPECT_TRUE(host.lines.empty());
  EXPECT_TRUE(keys.live.empty());
  EXPECT_EQ(surface->hides, 1);
}

TEST_F(ChipControllerTest, EndingTheControllerReleasesTheKeys) {
  show(R"({"cmd":"show","id":"A","ttl_ms":100,"options":["x"]})");
  // Gives up the fixture's reference without a teardown. The keys come free only if the controller
  // is really destroyed, so a key handler or timer that kept it alive would fail the test; the
  // clock then passes the time to live to show that no timer still reports.
  controller.reset();
  EXPECT_TRUE(keys.live.empty());
  advance(1s);
  EXPECT_TRUE(host.lines.empty());
}

TEST_F(ChipControllerTest, TheOrbIsReachedThroughTheController) {
  controller->orb().working();
  controller->orb().done();
  EXPECT_EQ(orb->calls, (std::vector<std::string>{"working", "done"}));
}

}  // namespace
}  // namespace chip
