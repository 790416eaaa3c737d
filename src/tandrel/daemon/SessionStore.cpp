/*
 * Keeps the sessions in two maps, by id and by lower-cased alias, whose values point to the same
 * session objects. Each new state is stored with a seeded content hash under its revision number,
 * by attach for a first state and by commitLocked for later ones. A revision check spans three
 * steps: beginRevisionCheck saves the hash of the requested revision, the caller commits a fresh
 * state, and finishRevisionCheck compares the two hashes. Methods ending in Locked expect the
 * caller to hold the mutex, which is not recursive.
 */
#include "tandrel/daemon/SessionStore.h"

#include <algorithm>
#include <random>
#include <string_view>
#include <utility>
#include <variant>

#include "base/fnv1a.h"
#include "base/text.h"
#include "base/util.h"

namespace tandrel {

namespace {

// attach stores aliases in this form and find looks them up in it, so "Editor" and "editor" meet.
// byAlias does not convert its argument.
std::string lowered(const std::string& text) {
  return base::text::lowercased(text);
}

// Each draw gives 32 bits: the first fills the upper half of the seed, the second the lower.
std::uint64_t randomSeed() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// Feeds typed fields into one FNV-1a state. Lengths and presence bytes mark where a field ends, so
// different field sequences do not run together into the same bytes.
class ContentHasher {
 public:
  // The seed changes the starting state, so equal content hashes differently in stores with
  // different seeds.
  explicit ContentHasher(std::uint64_t seed) : state_(seed ^ base::Fnv1a64::kOffsetBasis) {}

  // Lowest byte first by shifting, whatever the machine's byte order: 0x0102 goes in as 02, 01 and
  // six zero bytes.
  void u64(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>(value >> (8 * i)));
  }
  // Length first, so that "ab"+"c" and "a"+"bc" differ.
  void text(std::string_view value) {
    u64(value.size());
    for (unsigned char c : value) byte(c);
  }
  // An empty value is a single 0 byte, a present one a 1 byte and eight value bytes, so a missing
  // window id and window id 0 hash differently.
  template <typename T>
  void optional(const std::optional<T>& value) {
    if (!value) {
      byte(0);
      return;
    }
    byte(1);
    u64(static_cast<std::uint64_t>(static_cast<std::int64_t>(*value)));
  }
  // The same byte as an empty optional, for a caller that has no typed value to pass.
  void absent() { byte(0); }
  std::int64_t finish() const {
    // splitmix64 finaliser: spreads the FNV state over all bits.
    std::uint64_t z = state_.value() + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::int64_t>(z ^ (z >> 31));
  }

 private:
  void byte(unsigned char c) { state_.addByte(c); }
  base::Fnv1a64 state_;
};

}  // namespace

SessionStore::SessionStore(base::Clock& clock) : SessionStore(clock, randomSeed()) {}

SessionStore::SessionStore(base::Clock& clock, std::uint64_t hashSeed)
    : clock_(clock), hashSeed_(hashSeed) {}

// An unknown id, such as that of an evicted session, falls back to `app` when one is given. The
// refreshed lastUsedAt protects the session from eviction; byId and byAlias leave it unchanged.
std::shared_ptr<ProviderSession> SessionStore::find(const std::optional<std::string>& id,
                                                    const std::optional<std::string>& app) {
  std::lock_guard<std::mutex> guard(lock_);
  std::shared_ptr<ProviderSession> found;
  if (id) {
    auto it = byId_.find(*id);
    if (it != byId_.end()) found = it->second;
  }
  if (!found && app) {
    auto it = byAlias_.find(lowered(*app));
    if (it != byAlias_.end()) found = it->second;
  }
  if (found) found->lastUsedAt = clock_.now();
  return found;
}

std::shared_ptr<ProviderSession> SessionStore::byId(const std::string& id) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

std::shared_ptr<ProviderSession> SessionStore::byAlias(const std::string& alias) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = byAlias_.find(alias);
  return it == byAlias_.end() ? nullptr : it->second;
}

// Compares pointers, not ids, over the whole alias map; the names come out in the map's sorted
// order.
std::vector<std::string> SessionStore::aliasesOf(
    const std::shared_ptr<ProviderSession>& session) const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> aliases;
  for (const auto& [alias, candidate] : byAlias_) {
    if (candidate == session) aliases.push_back(alias);
  }
  return aliases;
}

std::size_t SessionStore::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return byId_.size();
}

// Searches by pid because the name may be new while the process is already known. On that path the
// replaced state is dropped at once, whereas commit hands it to its caller. An alias that pointed
// to another session is overwritten, so the latest attach wins.
std::shared_ptr<ProviderSession> SessionStore::attach(const std::string& app,
                                                      DetailedSnapshot taken,
                                                      bool includeScreenshot) {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& [id, candidate] : byId_) {
    if (candidate->snapshot.pid != taken.snapshot.pid) continue;
    // The same running process reached under another name: one more alias of its session.
    commitLocked(*candidate, std::move(taken), includeScreenshot);
    byAlias_[lowered(app)] = candidate;
    return candidate;
  }
  auto session = std::make_shared<ProviderSession>();
  session->id = "session-" + base::uuidUpper();
  session->appQuery = app;
  session->revision = 1;
  // Has to come before the moves below, after which `taken` no longer holds the state.
  session->stateHashByRevision[1] = contentHash(taken.snapshot, taken.handles);
  session->snapshot = std::move(taken.snapshot);
  session->elementCache = std::move(taken.handles);
  session->lastUsedAt = clock_.now();
  byId_[session->id] = session;
  byAlias_[lowered(app)] = session;
  // The names are read from the session because `taken.snapshot` has been moved from.
  if (session->snapshot.bundleIdentifier) {
    byAlias_[lowered(*session->snapshot.bundleIdentifier)] = session;
  }
  byAlias_[lowered(session->snapshot.app)] = session;
  // Runs once the session is in the map, so that it is counted, and names it as the one to keep,
  // so that the session being returned cannot be evicted.
  evictIdleLocked(session);
  return session;
}

RetiredState SessionStore::commit(ProviderSession& session, DetailedSnapshot taken,
                                  bool includeScreenshot) {
  std::lock_guard<std::mutex> guard(lock_);
  return commitLocked(session, std::move(taken), includeScreenshot);
}

RetiredState SessionStore::commitLocked(ProviderSession& session, DetailedSnapshot taken,
                                        bool includeScreenshot) {
  // Both are references, not copies: `current` may be read only until session.snapshot is moved
  // out below.
  SnapshotJSON& fresh = taken.snapshot;
  const SnapshotJSON& current = session.snapshot;
  // A state read without a screenshot of a window that has not moved keeps the pixel size of
  // the last screenshot, so that pixels picked from that screenshot stay usable.
  if (!includeScreenshot && !fresh.screenshotPixelWidth && fresh.windowId && current.windowId &&
      *fresh.windowId == *current.windowId && fresh.windowOwnerPid == current.windowOwnerPid &&
      fresh.windowServerBounds == current.windowServerBounds) {
    // Example: window 7 was captured at 1600 x 1200 pixels. A later read without a screenshot,
    // with the same owner and bounds, keeps 1600 x 1200; if the window has moved by one point,
    // nothing is carried over.
    fresh.screenshotPixelWidth = current.screenshotPixelWidth;
    fresh.screenshotPixelHeight = current.screenshotPixelHeight;
  }
  // The old state is moved out before the fresh one comes in, so nothing is copied and freeing it
  // falls to whoever receives the return value.
  RetiredState retired{std::move(session.snapshot), std::move(session.elementCache)};
  session.snapshot = std::move(fresh);
  session.revision += 1;
  session.elementCache = std::move(taken.handles);
  // Hashes the session's own members, since the moves above have already taken the contents out of
  // `taken`. The revision must be raised first, or the previous revision's hash would be
  // overwritten.
  session.stateHashByRevision[session.revision] =
      contentHash(session.snapshot, session.elementCache);
  session.lastUsedAt = clock_.now();
  session.dirty = false;
  if (session.revision > kHashHistory) {
    // At revision 40 this is 40 - 32 + 1 = 9, so revisions 9 to 40 stay, 32 in all.
    const std::int64_t oldestKept = session.revision - kHashHistory + 1;
    std::erase_if(session.stateHashByRevision,
                  [&](const auto& entry) { return entry.first < oldestKept; });
  }
  return retired;
}

// Revision and hashes stay as they are, so beginRevisionCheck still finds the present revision's
// hash to compare with a fresh state.
void SessionStore::markDirty(ProviderSession& session) {
  std::lock_guard<std::mutex> guard(lock_);
  session.dirty = true;
}

void SessionStore::remove(const std::shared_ptr<ProviderSession>& session) {
  std::lock_guard<std::mutex> guard(lock_);
  removeLocked(session);
}

// `session` must not refer to the pointer stored inside byId_: erasing that entry would destroy it
// before the alias sweep compares against it. Anyone still holding a shared pointer keeps a usable
// object that the store no longer finds.
void SessionStore::removeLocked(const std::shared_ptr<ProviderSession>& session) {
  byId_.erase(session->id);
  std::erase_if(byAlias_, [&](const auto& entry) { return entry.second == session; });
}

void SessionStore::evictIdleLocked(const std::shared_ptr<ProviderSession>& keep) {
  // The early return also keeps the unsigned subtraction from wrapping. With 33 sessions the
  // excess is 1, and the least recently used of the other 32 goes.
  if (byId_.size() <= kSessionLimit) return;
  std::size_t excess = byId_.size() - kSessionLimit;
  // Collected apart from the map because removeLocked erases from byId_, which must not happen
  // while it is being iterated.
  std::vector<std::shared_ptr<ProviderSession>> candidates;
  for (const auto& [id, session] : byId_) {
    if (session != keep) candidates.push_back(session);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a->lastUsedAt < b->lastUsedAt; });
  for (std::size_t i = 0; i < excess && i < candidates.size(); ++i) removeLocked(candidates[i]);
}

// The fields are copied under one lock, so the revision belongs to the snapshot and elements
// beside it even if another thread commits.
SessionView SessionStore::view(const ProviderSession& session) const {
  std::lock_guard<std::mutex> guard(lock_);
  return SessionView{session.revision, session.dirty, session.snapshot, session.elementCache};
}

std::int64_t SessionStore::revision(const ProviderSession& session) const {
  std::lock_guard<std::mutex> guard(lock_);
  return session.revision;
}

// Returns its own AXElement, so the caller can go on using it after a commit has replaced the
// cache.
std::optional<AXElement> SessionStore::element(const ProviderSession& session,
                                               std::int64_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = session.elementCache.find(index);
  if (it == session.elementCache.end()) return std::nullopt;
  return it->second.element;
}

bool SessionStore::hasElement(const ProviderSession& session, std::int64_t index) const {
  std::lock_guard<std::mutex> guard(lock_);
  return session.elementCache.count(index) > 0;
}

std::optional<RevisionCheck> SessionStore::beginRevisionCheck(
    const ProviderSession& session, std::optional<std::int64_t> requested) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (!requested) return std::nullopt;
  // The present revision is taken as it is, unless an action since left it unconfirmed.
  if (*requested == session.revision && !session.dirty) return std::nullopt;
  // Example: with the session at revision 5 and clean, a request for 5 never gets here; a request
  // for 4, or for 5 while dirty, does.
  RevisionCheck check;
  check.requested = *requested;
  check.arrival = session.revision;
  auto it = session.stateHashByRevision.find(*requested);
  if (it != session.stateHashByRevision.end()) check.requestedHash = it->second;
  return check;
}

StateVerdict SessionStore::finishRevisionCheck(const ProviderSession& session,
                                               const RevisionCheck& check) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (!check.requestedHash) return StateVerdict::kUntracked;
  // Looks up the session's revision as it is now, so a commit must have come since
  // beginRevisionCheck; without one, a dirty revision 5 would be compared with itself and pass.
  // The content decides, not the number: a request for 4 is current at revision 6 if both hashes
  // match.
  auto fresh = session.stateHashByRevision.find(session.revision);
  if (fresh == session.stateHashByRevision.end() || fresh->second != *check.requestedHash) {
    return StateVerdict::kChanged;
  }
  return StateVerdict::kCurrent;
}

// Takes no lock and reads only its arguments and the constant seed, so attach and commitLocked can
// call it while holding the mutex. The map's sorted order makes the result independent of
// insertion order. Window bounds and screenshot size are not fed in, so by themselves they do not
// make a state count as changed.
std::int64_t SessionStore::contentHash(
    const SnapshotJSON& snapshot,
    const std::map<std::int64_t, CachedAXTarget>& elementCache) const {
  ContentHasher hasher(hashSeed_);
  hasher.text(snapshot.appStateText.value_or(""));
  hasher.u64(static_cast<std::uint32_t>(snapshot.pid));
  hasher.optional(snapshot.windowId);
  hasher.optional(snapshot.windowOwnerPid);
  for (const auto& [index, target] : elementCache) {
    hasher.u64(static_cast<std::uint64_t>(index));
    hasher.optional(target.owningPid);
    // A menu surface has no window to describe, so its tag is all that is hashed.
    if (std::holds_alternative<AXTargetMenuSurface>(target.surface)) {
      hasher.text("menu");
      continue;
    }
    const auto& window = std::get<AXTargetWindowSurface>(target.surface);
    hasher.text("window");
    if (window.binding) {
      hasher.optional(std::optional<std::uint32_t>(window.binding->id));
      hasher.optional(std::optional<std::int32_t>(window.binding->owningPid));
      hasher.optional(std::optional<std::int32_t>(window.binding->sourcePid));
    } else {
      // Three absent marks stand in for the three binding fields; the window element's own hash is
      // then what tells one unbound window from another.
      hasher.absent();
      hasher.absent();
      hasher.absent();
      hasher.u64(window.window.hash());
    }
  }
  return hasher.finish();
}

}  // namespace tandrel
