/*
 * Drives IslandState without a view: tests feed it host updates and hover events, then move a
 * virtual clock to run what it has scheduled. Everything the state sends out is recorded by the
 * fixture, field changes with their springs, block answers and toolbar actions, and the tests
 * compare those records with the expected ones. The records pile up from the fixture's constructor
 * on, so a test that counts changes first clears what its own setup caused. Delayed collapses run
 * only when the scheduler is advanced, which lets a test look just before and just after the 0.3 s
 * delay.
 */
#include <gtest/gtest.h>

#include <vector>

#include "VirtualScheduler.h"
#include "island/IslandState.h"
#include "island/JsonProtocol.h"

namespace island {
namespace {

using testing::VirtualScheduler;

// One call of the state's observer. An empty spring means the field was assigned without an
// animation.
struct Change {
  Field field;
  std::optional<Spring> spring;
  friend bool operator==(const Change&, const Change&) = default;
};

// The state's callbacks capture the fixture and use its members, so `state_` is declared last: it
// is destroyed first, while the clock, the scheduler and the records still exist.
class IslandStateTest : public ::testing::Test {
 protected:
  IslandStateTest() : scheduler_(clock_) {
    // The pointer is read through the callback at the moment the state asks, so a test moves it by
    // assigning `pointer_`.
    state_ = std::make_unique<IslandState>(
        IslandState::Services{&scheduler_, [this] { return pointer_; },
                              [this](const BlockResponse& r) { written_.push_back(r); }});
    state_->setObserver([this](Field f, const std::optional<Spring>& s) {
      changes_.push_back({f, s});
    });
    state_->onAction = [this](const OutgoingMessage& m) { actions_.push_back(m.type); };
    // The island covers x from 100 to 464 and y from 0 to 38; the pointer positions in the hover
    // tests are chosen against these edges.
    state_->setIslandFrame({100, 0, 364, 38});
  }

  // The phase goes in as the raw string, so a test can also send one that names no phase. A null
  // `content` leaves the field as StateUpdate sets it, which is not the same input as an empty
  // string.
  static StateUpdate update(const char* phase, const char* content = nullptr) {
    StateUpdate u;
    u.state = phase;
    if (content) u.content = content;
    return u;
  }
  static BlockData block(const char* id) {
    BlockData b;
    b.id = id;
    return b;
  }
  // The springs `field` was assigned with since the last call.
  std::vector<std::optional<Spring>> assignments(Field field) {
    std::vector<std::optional<Spring>> out;
    for (const Change& c : changes_) {
      if (c.field == field) out.push_back(c.spring);
    }
    // Drops the records of every field, not just the one asked for, so after one step a test can
    // ask about a single field.
    changes_.clear();
    return out;
  }

  base::VirtualClock clock_;
  VirtualScheduler scheduler_;
  // Empty while the pointer is over no window, which is how each test starts.
  std::optional<base::Point> pointer_;
  std::vector<BlockResponse> written_;
  std::vector<std::string> actions_;
  std::vector<Change> changes_;
  std::unique_ptr<IslandState> state_;
};

TEST_F(IslandStateTest, InitialValues) {
  // Built from an empty initializer instead of the fixture's services, so these are the values
  // before any frame, observer or update is set.
  IslandState s({});
  EXPECT_EQ(s.phase(), AgentPhase::idle);
  EXPECT_EQ(s.mode(), IslandMode::compact);
  EXPECT_TRUE(s.isVisible());
  EXPECT_EQ(s.labels(), IslandLabels{});
  EXPECT_EQ(s.notchWidth, 224);
  EXPECT_EQ(s.notchHeight, 38);
  EXPECT_FALSE(s.hasNotch);
  EXPECT_EQ(s.islandFrame(), base::Rect());
}

TEST(AgentPhase, RawValuesAreExact) {
  EXPECT_EQ(agentPhaseFromRaw("thinking"), AgentPhase::thinking);
  EXPECT_EQ(agentPhaseFromRaw("Thinking"), std::nullopt);
  EXPECT_EQ(agentPhaseFromRaw("error"), AgentPhase::error);
  for (AgentPhase p :
       {AgentPhase::idle, AgentPhase::thinking, AgentPhase::executing, AgentPhase::responding,
        AgentPhase::blocked, AgentPhase::done, AgentPhase::sending, AgentPhase::error}) {
    // The round trip covers only the phases listed above; a new one has to be added to the list by
    // hand.
    EXPECT_EQ(agentPhaseFromRaw(rawValue(p)), p);
  }
  EXPECT_FALSE(isActive(AgentPhase::idle));
  EXPECT_FALSE(isActive(AgentPhase::done));
  EXPECT_FALSE(isActive(AgentPhase::error));
  EXPECT_TRUE(isActive(AgentPhase::blocked));
  EXPECT_TRUE(isActive(AgentPhase::sending));
}

// Each update replaces phase, tool and steps as a whole, unlike the content, which can outlive an
// update that brings none.
TEST_F(IslandStateTest, PhaseToolAndSteps) {
  StateUpdate u = update("executing");
  u.toolName = "click";
  u.steps = 3;
  state_->updateFromJSON(u);
  EXPECT_EQ(state_->phase(), AgentPhase::executing);
  EXPECT_EQ(state_->toolName(), "click");
  EXPECT_EQ(state_->steps(), 3);
  // A capitalised or missing phase is idle; missing tool and steps reset.
  state_->updateFromJSON(update("Executing"));
  EXPECT_EQ(state_->phase(), AgentPhase::idle);
  EXPECT_EQ(state_->toolName(), "");
  EXPECT_EQ(state_->steps(), 0);
  state_->updateFromJSON(StateUpdate{});
  EXPECT_EQ(state_->phase(), AgentPhase::idle);
}

TEST_F(IslandStateTest, EmptyContentKeepsTheTextUnlessIdle) {
  state_->updateFromJSON(update("executing", "  first  "));
  EXPECT_EQ(state_->content(), "first");
  state_->updateFromJSON(update("executing", ""));
  EXPECT_EQ(state_->content(), "first");
  state_->updateFromJSON(update("responding", " \n "));
  EXPECT_EQ(state_->content(), "first");
  // The control block is taken out before the text is tested for emptiness, so this counts as
  // empty content and the earlier text stays.
  state_->updateFromJSON(update("executing", "<nerolet-x>only a control block</nerolet-x>"));
  EXPECT_EQ(state_->content(), "first");
  state_->updateFromJSON(update("idle", "   "));
  EXPECT_EQ(state_->content(), "");

  StateUpdate html = update("done");
  html.contentHtml = "<p>hi</p>";
  state_->updateFromJSON(html);
  EXPECT_EQ(state_->contentHtml(), "<p>hi</p>");
  // This update carries no HTML at all; as with the text, only idle clears what is there.
  state_->updateFromJSON(update("done"));
  EXPECT_EQ(state_->contentHtml(), "<p>hi</p>");
  state_->updateFromJSON(update("idle"));
  EXPECT_EQ(state_->contentHtml(), "");
}

TEST_F(IslandStateTest, EveryAssignmentNotifiesEvenWithoutChange) {
  state_->updateFromJSON(update("thinking"));
  // Without this the first update's phase assignment would be counted too, and the single entry
  // expected below would not prove that the repeat notified.
  changes_.clear();
  state_->updateFromJSON(update("thinking"));
  EXPECT_EQ(assignments(Field::phase), (std::vector<std::optional<Spring>>{std::nullopt}));
}

TEST_F(IslandStateTest, BlockArrivalExpandsOnceAndKeepsItsHeightForTheSameId) {
  StateUpdate u = update("blocked");
  u.blockData = block("b1");
  changes_.clear();
  state_->updateFromJSON(u);
  EXPECT_EQ(state_->mode(), IslandMode::expanded);
  EXPECT_EQ(assignments(Field::mode),
            (std::vector<std::optional<Spring>>{springs::kBlockedExpand}));
  // Gives the block a height other than 0, so that keeping it and resetting it can be told apart
  // below.
  state_->setBlockHeight(150);

  // The same block again: measured height kept, no second expansion.
  state_->updateFromJSON(u);
  EXPECT_EQ(state_->blockHeight(), 150);
  EXPECT_TRUE(assignments(Field::mode).empty());

  // Blocked without blockData keeps the block.
  state_->updateFromJSON(update("blocked"));
  ASSERT_TRUE(state_->blockData());
  EXPECT_EQ(state_->blockData()->id, "b1");
  EXPECT_EQ(state_->blockHeight(), 150);

  // A new id resets the height.
  u.blockData = block("b2");
  state_->updateFromJSON(u);
  EXPECT_EQ(state_->blockHeight(), 0);
  EXPECT_EQ(state_->blockData()->id, "b2");
}

TEST_F(IslandStateTest, EnteringBlockedWhileExpandedDoesNotAnimate) {
  state_->toggleExpand();
  // Removes the mode change made by toggleExpand; after that even an assignment without a spring
  // would fail the test.
  changes_.clear();
  StateUpdate u = update("blocked");
  u.blockData = block("b");
  state_->updateFromJSON(u);
  EXPECT_TRUE(assignments(Field::mode).empty());
}

TEST_F(IslandStateTest, BlockRemovedOutsideBlockedSchedulesTheCollapse) {
  StateUpdate u = update("blocked");
  u.blockData = block("b");
  state_->updateFromJSON(u);
  ASSERT_EQ(state_->mode(), IslandMode::expanded);
  state_->updateFromJSON(update("executing"));
  EXPECT_FALSE(state_->blockData());
  EXPECT_EQ(state_->blockHeight(), 0);
  // 0.29 s and then 0.02 s more bracket the 0.3 s delay: still open at 0.29, closed by 0.31.
  scheduler_.advance(0.29);
  EXPECT_EQ(state_->mode(), IslandMode::expanded);
  changes_.clear();
  scheduler_.advance(0.02);
  EXPECT_EQ(state_->mode(), IslandMode::compact);
  EXPECT_EQ(assignments(Field::mode), (std::vector<std::optional<Spring>>{springs::kCollapse}));
}

// The hover holds the island open: the same removal without it collapses after 0.3 s, and here a
// full second passes.
TEST_F(IslandStateTest, BlockRemovedWhileHoveredStaysOpen) {
  state_->handleHoverEnter();
  StateUpdate u = update("blocked");
  u.blockData = block("b");
  state_->updateFromJSON(u);
  state_->updateFromJSON(update("done"));
  scheduler_.advance(1);
  EXPECT_EQ(state_->mode(), IslandMode::expanded);
}

TEST_F(IslandStateTest, HoverExpandsAndCollapsesAfterThePointerLeaves) {
  state_->handleHoverEnter();
  EXPECT_TRUE(state_->isHovered());
  EXPECT_EQ(state_->mode(), IslandMode::expanded);
  EXPECT_EQ(assignments(Field::mode), (std::vector<std::optional<Spring>>{springs::kHoverExpand}));
  state_->handleHoverLeave();
  EXPECT_FALSE(state_->isHovered());
  scheduler_.advance(0.299);
  EXPECT_EQ(state_->mode(), IslandMode::expanded);
  // Brings the total to 0.3 s: the collapse is due at the delay itself, not only after it.
  scheduler_.advance(0.001);
  EXPECT_EQ(state_->mode(), IslandMode::compact);
  // The collapse stays on record after it ran.
  EXPECT_TRUE(state_->hasHoverLeaveWork());
}

TEST_F(IslandStateTest, ReenteringWithinTheDelayKeepsItOpen) {
  state_->handleHoverEnter();
  state_->handleHoverLeave();
  scheduler_.advance(0.1);
  // Set before entering, because once a leave is on record an enter counts only if the pointer is
  // really inside the island's frame.
  pointer_ = base::Point{200, 20};  // over the island
  state_->handleHoverEnter();
  EXPECT_FALSE(state_->hasHoverLeaveWork());
  // The pending collapse is cancelled, not left in the scheduler to fire and find nothing to do.
  EXPECT_EQ(scheduler_.pending(), 0u);
  scheduler_.advance(1);
  EXPECT_EQ(state_->mode(), IslandMode::expanded);
  EXPECT_TRUE(state_->isHovered());
}

TEST_F(IslandStateTest, StaleEnterAfterALeaveIsIgnored) {
  state_->handleHoverEnter();
  state_->handleHoverLeave();
  // The pointer is outside the island (its right edge is outside), or over no window.
  for (std::optional<base::Point> p :
       {std::optional<base::Point>{}, std::optional<base::Point>{{464, 10}},
        std::optional<base::Point>{{150, 38}}}) {
    // With the frame ending at x 464 and y 38, (464, 10) lies on the right edge and (150, 38) on
    // the bottom edge, and both count as outside.
    pointer_ = p;
    state_->handleHoverEnter();
    EXPECT_FALSE(state_->isHovered());
    EXPECT_TRUE(state_->hasHoverLeaveWork());
  }
  // No time passed in the loop and the refused enters cancelled nothing, so the collapse from the
  // first leave still comes due here.
  scheduler_.advance(0.3);
  EXPECT_EQ(state_->mode(), IslandMode::compact);
  // Its left and top edges are inside.
  pointer_ = base::Point{100, 0};
  state_->handleHoverEnter();
  EXPECT_TRUE(state_->isHovered());
  EXPECT_EQ(state_->mode(), IslandMode::expanded);
}

TEST_F(IslandStateTest, LeavingWhileABlockIsShownOrDetachedNeverCollapses) {
  StateUpdate u = update("blocked");
  u.blockData = block("b");
  state_->updateFromJSON(u);
  state_->handleHoverEnter();
  state_->handleHoverLeave();
  // With a block shown, leaving does not even schedule a collapse, so there is none to come due
  // once the block is answered.
  EXPECT_FALSE(state_->hasHoverLeaveWork());
  scheduler_.advance(2);
  EXPECT_EQ(state_->mode(), IslandMode::expanded);

  // Answered with the pointer on the island: it collapses 0.3 s after the pointer leaves.
  pointer_ = base::Point{120, 10};
  state_->handleHoverEnter();
  // Answering removes the block but leaves the island open under the pointer; it is the leave that
  // follows which starts the delay.
  state_->respondToBlock(blockResp(*state_->blockData(), "approved"));
  EXPECT_FALSE(state_->blockData());
  state_->handleHoverLeave();
  scheduler_.advance(0.3);
  EXPECT_EQ(state_->mode(), IslandMode::compact);
}

TEST_F(IslandStateTest, DetachedIslandNeitherExpandsOnHoverNorCollapses) {
  state_->toggleDetach();
  ASSERT_TRUE(state_->isDetached());
  state_->handleHoverEnter();
  EXPECT_EQ(state_->mode(), IslandMode::compact);
  // Detaching switches off only the hover's effect on the mode; an explicit toggle still opens the
  // island, and the leave after it does not close it.
  state_->toggleExpand();
  state_->handleHoverLeave();
  scheduler_.advance(1);
  EXPECT_EQ(state_->mode(), IslandMode::expanded);
}

TEST_F(IslandStateTest, ToggleDetachCallsReattachOnlyWhenAttaching) {
  int reattached = 0;
  state_->onReattach = [&] { ++reattached; };
  state_->toggleDetach();
  EXPECT_EQ(reattached, 0);
  state_->toggleDetach();
  EXPECT_EQ(reattached, 1);
  EXPECT_FALSE(state_->isDetached());
}

TEST_F(IslandStateTest, ToolbarRequestsWriteOneMessageEach) {
  state_->requestStop();
  state_->openQuickInput();
  state_->expandToMain();
  state_->requestHide();
  // Compares the whole list, so an extra message or a different order fails as well.
  EXPECT_EQ(actions_, (std::vector<std::string>{"stop-requested", "quick-input", "expand",
                                                "hide-requested"}));
  state_->onAction = nullptr;
  state_->requestStop();  // nothing happens without a callback
  EXPECT_EQ(actions_.size(), 4u);
}

TEST_F(IslandStateTest, RespondToBlockWritesThenDismissesWithItsSpring) {
  StateUpdate u = update("blocked");
  u.blockData = block("b7");
  state_->updateFromJSON(u);
  // Drops the assignment made when the block arrived, so the one left is the dismissal.
  changes_.clear();
  state_->respondToBlock(blockResp(*state_->blockData(), "denied"));
  ASSERT_EQ(written_.size(), 1u);
  EXPECT_EQ(written_[0], blockResp(block("b7"), "denied"));
  EXPECT_EQ(assignments(Field::blockData),
            (std::vector<std::optional<Spring>>{springs::kBlockDismiss}));
}

TEST_F(IslandStateTest, PendingCollapseDoesNothingOnceTheStateIsGone) {
  state_->handleHoverEnter();
  state_->handleHoverLeave();
  state_.reset();
  scheduler_.advance(1);  // must not touch freed memory (the sanitizer would tell)
  // Holds whether the collapse was cancelled with the state or ran harmlessly without it; the
  // scheduler belongs to the fixture and outlives the state.
  EXPECT_EQ(scheduler_.pending(), 0u);
}

}  // namespace
}  // namespace island
