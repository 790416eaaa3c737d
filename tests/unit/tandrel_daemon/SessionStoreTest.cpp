// The session store without the wire: revisions, hash history, aliases, eviction and the
// stale-state verdicts.
#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "tandrel/daemon/SessionStore.h"

namespace tandrel {
namespace {

// Builds the smallest state these tests need. The window id is fixed at 40, so two states of one
// pid made with the default app differ only in their text, and a changed hash can be put down to
// that text.
DetailedSnapshot state(std::int32_t pid, const std::string& text,
                       const std::string& app = "Notes") {
  DetailedSnapshot taken;
  taken.snapshot.app = app;
  taken.snapshot.pid = pid;
  taken.snapshot.appStateText = text;
  taken.snapshot.windowId = 40;
  taken.snapshot.windowOwnerPid = pid;
  return taken;
}

class SessionStoreTest : public ::testing::Test {
 protected:
  // The verdict for an action naming `requested` when the application now shows `now`.
  std::optional<StateVerdict> verdict(ProviderSession& session,
                                      std::optional<std::int64_t> requested,
                                      const std::string& now) {
    // The check has to begin before the commit, while the history still describes what the caller
    // last saw. An empty result returns early, so nothing is committed and the revision stays put.
    // In the other case the helper itself adds one revision, which later expectations in the same
    // test must count.
    const std::optional<RevisionCheck> check = store.beginRevisionCheck(session, requested);
    if (!check) return std::nullopt;
    store.commit(session, state(session.snapshot.pid, now), true);
    return store.finishRevisionCheck(session, *check);
  }

  base::VirtualClock clock;
  // The store takes the clock by name, so the clock must stay declared above it: members are
  // initialised in declaration order. The fixed seed keeps hashes the same from run to run.
  SessionStore store{clock, 7};
};

TEST_F(SessionStoreTest, RevisionsCountStatesAndKeepTheLatestHashes) {
  auto session = store.attach("Notes", state(10, "v1"), true);
  EXPECT_EQ(session->revision, 1);
  // attach already made revision 1, so the loop starts at 2 and ends at revision 40.
  for (int i = 2; i <= 40; ++i) store.commit(*session, state(10, "v" + std::to_string(i)), true);
  EXPECT_EQ(session->revision, 40);
  ASSERT_EQ(session->stateHashByRevision.size(),
            static_cast<std::size_t>(SessionStore::kHashHistory));
  // One hash is kept per revision and the oldest go first: 9 to 40 are 32 entries, which ties this
  // number to kHashHistory. Changing that constant means changing the 9.
  EXPECT_EQ(session->stateHashByRevision.begin()->first, 9);
  EXPECT_EQ(session->stateHashByRevision.rbegin()->first, 40);
}

TEST_F(SessionStoreTest, VerdictsOfTheStaleStateCheck) {
  auto session = store.attach("Notes", state(10, "a"), true);
  store.commit(*session, state(10, "a"), true);  // revision 2, same content as 1
  store.commit(*session, state(10, "b"), true);  // revision 3

  EXPECT_EQ(verdict(*session, std::nullopt, "b"), std::nullopt) << "no revision: nothing to check";
  EXPECT_EQ(verdict(*session, 3, "b"), std::nullopt) << "the present revision is taken as it is";
  EXPECT_EQ(session->revision, 3) << "and no fresh state was needed";

  EXPECT_EQ(verdict(*session, 3, "b"), std::nullopt);
  // The history holds 1:a, 2:a and 3:b here. The helper commits "a" as revision 4, and the verdict
  // compares it with the hash of revision 2, not with the "b" just before it.
  EXPECT_EQ(verdict(*session, 2, "a"), StateVerdict::kCurrent)
      << "an older revision with the same content";
  EXPECT_EQ(verdict(*session, 2, "c"), StateVerdict::kChanged);
  // An unknown revision still starts a check and costs a fresh state. Only the verdict tells it
  // apart from a changed one.
  EXPECT_EQ(verdict(*session, 99, "c"), StateVerdict::kUntracked) << "never a state";
}

TEST_F(SessionStoreTest, AStateLeftUnconfirmedIsCheckedEvenAtThePresentRevision) {
  auto session = store.attach("Notes", state(10, "a"), true);
  store.markDirty(*session);
  EXPECT_EQ(verdict(*session, 1, "a"), StateVerdict::kCurrent);
  EXPECT_FALSE(session->dirty) << "the fresh state confirms it";
  store.markDirty(*session);
  // The previous verdict committed revision 2, so 2 is the present revision. Without the dirty
  // mark this call would return no verdict at all, as it does for a clean session.
  EXPECT_EQ(verdict(*session, 2, "changed by the action"), StateVerdict::kChanged);
}

TEST_F(SessionStoreTest, RevisionsOlderThanTheHistoryAreNoLongerTracked) {
  auto session = store.attach("Notes", state(10, "same"), true);
  // Revision 1 plus 32 commits gives revision 33, with 2 to 33 still in the history. Revision 1 is
  // just out, so it is untracked although its text never differed.
  for (int i = 0; i < SessionStore::kHashHistory; ++i)
    store.commit(*session, state(10, "same"), true);
  EXPECT_EQ(verdict(*session, 1, "same"), StateVerdict::kUntracked);
  // The history is read before the fresh state drops the oldest revision still kept.
  const std::int64_t oldest = session->stateHashByRevision.begin()->first;
  // The verdict above committed revision 34, which leaves 3 as the oldest. Committing 35 inside
  // this call drops 3, so its hash must have been picked up when the check began.
  EXPECT_EQ(verdict(*session, oldest, "same"), StateVerdict::kCurrent);
}

TEST_F(SessionStoreTest, TheSameProcessUnderAnotherNameIsOneSession) {
  auto notes = store.attach("Notes", state(10, "a"), true);
  // The pid decides which session this is, so the new name becomes a second alias and the state
  // counts as revision 2.
  auto again = store.attach("/Applications/Notes.app", state(10, "a"), true);
  EXPECT_EQ(again, notes);
  EXPECT_EQ(notes->revision, 2);
  // The comparison is sensitive to order: the path comes first although it was added second. Both
  // aliases are stored in lower case, which is why "NOTES" finds the session below.
  EXPECT_EQ(store.aliasesOf(notes), (std::vector<std::string>{"/applications/notes.app", "notes"}));
  EXPECT_EQ(store.find(std::nullopt, std::string("NOTES")), notes);
  EXPECT_EQ(store.find(std::string("no such id"), std::string("notes")), notes);
  // Removal must clear the aliases too. The local pointers keep the session object alive, so a
  // leftover alias would still have something to return.
  store.remove(notes);
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(store.byAlias("notes"), nullptr);
}

TEST_F(SessionStoreTest, TheLeastRecentlyUsedSessionsMakeRoom) {
  std::vector<std::shared_ptr<ProviderSession>> sessions;
  // The bound is inclusive, so one session more than the limit is attached. Each has its own pid,
  // since a repeated pid would join an existing session, and its own second on the clock, so the
  // order of use has no ties.
  for (std::size_t i = 0; i <= SessionStore::kSessionLimit; ++i) {
    clock.advance(std::chrono::seconds(1));
    sessions.push_back(
        store.attach("app" + std::to_string(i),
                     state(100 + static_cast<int>(i), "x", "App" + std::to_string(i)), true));
    if (i == 1) {
      clock.advance(std::chrono::seconds(1));
      // A lookup through find counts as use. It makes the first session newer than the second, so
      // the second is the one evicted.
      store.find(sessions[0]->id, std::nullopt);  // the first is used again
    }
  }
  EXPECT_EQ(store.size(), SessionStore::kSessionLimit);
  EXPECT_TRUE(store.byId(sessions[0]->id));
  EXPECT_FALSE(store.byId(sessions[1]->id));
  EXPECT_TRUE(store.byId(sessions.back()->id));
}

TEST_F(SessionStoreTest, AStateWithoutScreenshotKeepsThePixelSizeOfAnUnmovedWindow) {
  DetailedSnapshot first = state(10, "a");
  first.snapshot.windowServerBounds = RectJSON{0, 0, 100, 50};
  first.snapshot.screenshotPixelWidth = 200;
  first.snapshot.screenshotPixelHeight = 100;
  auto session = store.attach("Notes", first, true);

  // This state has the same bounds but no pixel size of its own, so the 200 seen below can only be
  // carried over from the first state.
  DetailedSnapshot unmoved = state(10, "a");
  unmoved.snapshot.windowServerBounds = RectJSON{0, 0, 100, 50};
  store.commit(*session, unmoved, /*includeScreenshot=*/false);
  EXPECT_EQ(store.view(*session).snapshot.screenshotPixelWidth, 200);

  DetailedSnapshot moved = state(10, "a");
  // Only the x origin changes, from 0 to 5. Even with the size unchanged, that is enough to drop
  // the remembered pixel size.
  moved.snapshot.windowServerBounds = RectJSON{5, 0, 100, 50};
  store.commit(*session, moved, false);
  EXPECT_EQ(store.view(*session).snapshot.screenshotPixelWidth, std::nullopt);
}

TEST(SessionStoreHash, StoresOfOneSeedAgreeAndOtherSeedsDiffer) {
  base::VirtualClock clock;
  const DetailedSnapshot taken = state(10, "a");
  // Each hash comes from a store of its own, so agreement rests on the seed and the content, not
  // on state shared within one store.
  EXPECT_EQ(SessionStore(clock, 1).contentHash(taken.snapshot, taken.handles),
            SessionStore(clock, 1).contentHash(taken.snapshot, taken.handles));
  EXPECT_NE(SessionStore(clock, 1).contentHash(taken.snapshot, taken.handles),
            SessionStore(clock, 2).contentHash(taken.snapshot, taken.handles));
}

}  // namespace
}  // namespace tandrel
