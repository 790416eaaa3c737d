// The daemon's sessions: one per application, reachable by id and by every name it was asked
// for, each with the latest state, its element cache, a revision that counts the states, and
// the content hash of every recent revision. The stale-state check is asked here: whether the
// revision an action was planned on still describes the application.
//
// Threading: every call takes the store's lock for itself and never holds it on return, so the
// daemon never holds it across a snapshot, an action or a hook call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "tandrel/snapshot/AccessibilitySnapshot.h"
#include "tandrel/snapshot/Models.h"

namespace tandrel {

struct ProviderSession {
  std::string id;
  std::string appQuery;
  std::int64_t revision = 1;
  SnapshotJSON snapshot;
  std::map<std::int64_t, CachedAXTarget> elementCache;
  std::map<std::int64_t, std::int64_t> stateHashByRevision;
  base::MonoTime lastUsedAt{};
  // Set when an action ran but the snapshot after it failed: the committed state predates the
  // action, so the next action naming the current revision re-checks the content first.
  bool dirty = false;
};

// One consistent reading of a session.
struct SessionView {
  std::int64_t revision = 0;
  bool dirty = false;
  SnapshotJSON snapshot;
  std::map<std::int64_t, CachedAXTarget> elementCache;
};

// What a commit replaced: the session's previous state, handed to the caller so that a large
// one can be let go of once the answer is out.
struct RetiredState {
  SnapshotJSON snapshot;
  std::map<std::int64_t, CachedAXTarget> elementCache;
};

// What a revision named by an action says about the application's state.
enum class StateVerdict {
  kCurrent,    // the state still shows what the revision showed: the action may go ahead
  kUntracked,  // the revision is older than the kept history (or was never a state)
  kChanged,    // the state's content differs from the revision's
};

// A revision that has to be compared with a fresh state: taken before the fresh state is
// committed, since committing may drop the revision's hash from the history.
struct RevisionCheck {
  std::int64_t requested = 0;
  std::int64_t arrival = 0;  // the session's revision when the action arrived
  std::optional<std::int64_t> requestedHash;
};

class SessionStore {
 public:
  static constexpr std::size_t kSessionLimit = 32;
  static constexpr std::int64_t kHashHistory = 32;

  // Sessions remember when they were used by `clock`. Hashes are compared only within one
  // store, so a random seed keeps a host from crafting two states that collide on purpose.
  explicit SessionStore(base::Clock& clock);
  SessionStore(base::Clock& clock, std::uint64_t hashSeed);

  // The session of `id`, else of the name `app` (ignoring case); marks it used.
  std::shared_ptr<ProviderSession> find(const std::optional<std::string>& id,
                                        const std::optional<std::string>& app);
  std::shared_ptr<ProviderSession> byId(const std::string& id) const;
  // `alias` as stored: lower-cased.
  std::shared_ptr<ProviderSession> byAlias(const std::string& alias) const;
  std::vector<std::string> aliasesOf(const std::shared_ptr<ProviderSession>& session) const;
  std::size_t size() const;

  // A first state read for the name `app`: a new session at revision 1 (named by `app`, its
  // bundle identifier and its application name; the least recently used sessions beyond
  // kSessionLimit go), or, when a session already shows the same process, one more state of
  // that session and one more name for it.
  std::shared_ptr<ProviderSession> attach(const std::string& app, DetailedSnapshot taken,
                                          bool includeScreenshot);
  // The next revision of the session; returns the state it replaced.
  RetiredState commit(ProviderSession& session, DetailedSnapshot taken, bool includeScreenshot);
  void markDirty(ProviderSession& session);
  void remove(const std::shared_ptr<ProviderSession>& session);

  SessionView view(const ProviderSession& session) const;
  // The session's revision alone, without copying its state.
  std::int64_t revision(const ProviderSession& session) const;
  // `reader` applied to the session under the store's lock, so that no commit changes it
  // meanwhile, without copying its state. `reader` must not call into the store.
  template <typename Reader>
  auto read(const ProviderSession& session, Reader&& reader) const {
    std::lock_guard<std::mutex> guard(lock_);
    return std::forward<Reader>(reader)(session);
  }
  std::optional<AXElement> element(const ProviderSession& session, std::int64_t index) const;
  bool hasElement(const ProviderSession& session, std::int64_t index) const;

  // None when the action may go ahead at once: no revision named, or the session's present one
  // with nothing left unconfirmed. Otherwise the check to finish after a fresh state.
  std::optional<RevisionCheck> beginRevisionCheck(const ProviderSession& session,
                                                  std::optional<std::int64_t> requested) const;
  // After the fresh state was committed: does it show what the requested revision showed?
  StateVerdict finishRevisionCheck(const ProviderSession& session,
                                   const RevisionCheck& check) const;

  // A 64-bit hash of what the state shows: app state text, pid, window id and owner, and every
  // element index with its owner and surface.
  std::int64_t contentHash(const SnapshotJSON& snapshot,
                           const std::map<std::int64_t, CachedAXTarget>& elementCache) const;

 private:
  RetiredState commitLocked(ProviderSession& session, DetailedSnapshot taken,
                            bool includeScreenshot);
  void removeLocked(const std::shared_ptr<ProviderSession>& session);
  void evictIdleLocked(const std::shared_ptr<ProviderSession>& keep);

  base::Clock& clock_;
  const std::uint64_t hashSeed_;
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<ProviderSession>> byId_;
  std::map<std::string, std::shared_ptr<ProviderSession>> byAlias_;
};

}  // namespace tandrel
