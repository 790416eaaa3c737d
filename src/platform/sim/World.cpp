// The world's state, its change machinery and its accessibility rules.
#include "platform/sim/World.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "base/util.h"
#include "platform/sim/SharedStore.h"
#include "platform/sim/WorldImpl.h"

namespace platform::sim {

// Keeps a simulated desktop and changes it under one mutex, either in memory or shared between
// processes through a SharedStore. A reader first catches up with the store in syncLocked. A
// writer goes through beginWriteLocked, changes state(), and ends in endWriteLocked, which runs
// due effects, writes the difference and raises notices. Methods ending in Locked expect the mutex
// to be held already. Scripted behaviour passes through runEffectLocked, which either schedules an
// effect or hands it to applyEffectNowLocked. Due times come from this clock, in nanoseconds, so a
// virtual clock can drive them.
std::int64_t nowNs() {
  return base::clock().now().count();
}

namespace {
// Past these counts the oldest entries are dropped while the sequence numbers go on rising, so a
// sequence number is not an index into the list.
constexpr std::size_t kKeptNotices = 512;
constexpr std::size_t kKeptActivations = 256;
// The views point at string literals, which outlive the set. isEditableText asks for one of these
// roles together with a settable AXValue.
const std::set<std::string_view> kTextRoles = {"AXTextField", "AXTextArea",    "AXTextView",
                                               "AXComboBox",  "AXSearchField", "AXSecureTextField"};
}  // namespace

// Without a node, the effect acts on the element it came from, or on the application element when
// it names another application; applyEffectNowLocked decides this when it runs. The delay is in
// seconds.
Effect Effect::set(std::string attribute, ax::Value value, std::optional<NodeId> node,
                   double delay) {
  Effect e;
  e.kind = Kind::kSetAttribute;
  e.attribute = std::move(attribute);
  e.value = std::move(value);
  e.node = node;
  e.delaySeconds = delay;
  return e;
}
Effect Effect::of(Kind kind, std::optional<NodeId> node, double delay) {
  Effect e;
  e.kind = kind;
  e.node = node;
  e.delaySeconds = delay;
  return e;
}
Effect Effect::activate(Pid pid, double delay) {
  Effect e = of(Kind::kActivate, std::nullopt, delay);
  e.pid = pid;
  return e;
}
Effect Effect::insertText(std::string text, std::optional<NodeId> node, double delay) {
  Effect e = of(Kind::kInsertText, node, delay);
  e.text = std::move(text);
  return e;
}
Effect Effect::moveWindow(WindowNumber window, base::Rect frame, double delay) {
  Effect e = of(Kind::kMoveWindow, std::nullopt, delay);
  e.window = window;
  e.rect = frame;
  return e;
}

// --- Node / Application / WorldState helpers -------------------------------------------------

const ax::Value* Node::find(std::string_view attribute) const {
  // The pointer looks into the attribute list, so it must not be kept across a later set or erase
  // on the same element.
  for (const auto& [name, value] : attributes)
    if (name == attribute) return &value;
  return nullptr;
}
// Replaces the value in place when the name is there already, so a name occurs once and keeps its
// position.
Node& Node::set(std::string attribute, ax::Value v) {
  for (auto& [name, value] : attributes)
    if (name == attribute) {
      value = std::move(v);
      return *this;
    }
  attributes.emplace_back(std::move(attribute), std::move(v));
  return *this;
}
Node& Node::erase(std::string_view attribute) {
  std::erase_if(attributes, [&](const auto& p) { return p.first == attribute; });
  return *this;
}
Node& Node::frame(base::Rect r) {
  set("AXPosition", ax::Value::point(r.origin));
  return set("AXSize", ax::Value::size(r.size));
}
// An action given without effects is listed but gets no entry in onAction. performActionLocked
// relies on that difference: a bare AXPress falls back to toggling a checkbox or radio button.
Node& Node::action(std::string name, std::vector<Effect> effects) {
  if (std::find(actions.begin(), actions.end(), name) == actions.end()) actions.push_back(name);
  if (!effects.empty()) onAction[name] = std::move(effects);
  return *this;
}

// An element's number is its index in `nodes`. Destroyed elements are just marked and keep their
// slot, so the numbers of the others stay right; callers have to check `destroyed` themselves.
Node* Application::node(NodeId id) {
  return id < nodes.size() ? &nodes[id] : nullptr;
}
const Node* Application::node(NodeId id) const {
  return id < nodes.size() ? &nodes[id] : nullptr;
}
// Answers 0 both for a name nobody has and for the application element. An empty name is turned
// away first, because it would match the first unnamed element.
NodeId Application::find(std::string_view name) const {
  if (name.empty()) return 0;
  for (const auto& n : nodes)
    if (n.name == name) return n.id;
  return 0;
}
Node& Application::add(NodeId parent, std::string role, std::string name) {
  if (nodes.empty()) nodes.emplace_back();  // the application element
  Node& n = nodes.emplace_back();
  n.id = nodes.size() - 1;
  // size() - 1 is the new element's own number, so a parent that is unknown or the element itself
  // becomes the application element. With three elements present the new one is 3, and a parent of
  // 3 or 9 turns into 0.
  n.parent = parent < nodes.size() - 1 ? parent : 0;
  n.name = std::move(name);
  if (!role.empty()) n.role(std::move(role));
  nodes[n.parent].children.push_back(n.id);
  return n;
}
// Climbs from `id` towards the application element; an element does not count as its own ancestor.
bool Application::isAncestor(NodeId ancestor, NodeId id) const {
  // The step limit ends the climb when parents form a loop.
  for (int guard = 0; guard < 4096 && id != 0; ++guard) {
    const Node* n = node(id);
    if (!n) return false;
    if (n->parent == ancestor) return true;
    id = n->parent;
  }
  // Reached at the application element or at the step limit, where 0 is the one ancestor still
  // answered with true.
  return ancestor == 0;
}
// The search starts with the element itself, so a window is its own answer. 0 means that no
// AXWindow was found on the way up.
NodeId Application::windowOf(NodeId id) const {
  for (int guard = 0; guard < 4096 && id != 0; ++guard) {
    const Node* n = node(id);
    if (!n) return 0;
    const ax::Value* r = n->find("AXRole");
    if (r && r->asString() && *r->asString() == "AXWindow") return id;
    id = n->parent;
  }
  return 0;
}

Application* WorldState::app(Pid pid) {
  for (auto& a : apps)
    if (a.pid == pid) return &a;
  return nullptr;
}
const Application* WorldState::app(Pid pid) const {
  for (const auto& a : apps)
    if (a.pid == pid) return &a;
  return nullptr;
}
Window* WorldState::window(WindowNumber number) {
  for (auto& w : windows)
    if (w.number == number) return &w;
  return nullptr;
}
const Window* WorldState::window(WindowNumber number) const {
  for (const auto& w : windows)
    if (w.number == number) return &w;
  return nullptr;
}
// Leads from an element to its window-server window. 0 means none, and the application element has
// none by definition.
WindowNumber WorldState::windowFor(Pid pid, NodeId axWindow) const {
  if (axWindow == 0) return 0;
  for (const auto& w : windows)
    if (w.ownerPid == pid && w.axWindow == axWindow) return w.number;
  return 0;
}
Application& WorldState::addApp(Pid pid, std::string name, std::string bundleId) {
  Application& a = apps.emplace_back();
  a.pid = pid;
  if (!name.empty()) a.name = std::move(name);
  if (!bundleId.empty()) a.bundleId = std::move(bundleId);
  // Creates the application element, so that element 0 exists before anything is added under it.
  a.nodes.emplace_back();
  return a;
}
Window& WorldState::addWindow(WindowNumber number, Pid owner, base::Rect bounds, NodeId axWindow) {
  // The list runs from front to back, so a window added here lies behind those added before it.
  Window& w = windows.emplace_back();
  w.number = number;
  w.ownerPid = owner;
  w.bounds = bounds;
  w.axWindow = axWindow;
  // The name is copied at this moment, so the application has to be added and named before its
  // windows.
  if (const Application* a = app(owner); a && a->name) w.ownerName = *a->name;
  return w;
}
screens::Screen& WorldState::addScreen(base::Rect frame, double scale) {
  screens::Screen& s = screens.emplace_back();
  s.frame = frame;
  s.visibleFrame = frame;
  s.backingScaleFactor = scale;
  // Taken after the append, so the first screen gets number 1.
  s.screenNumber = static_cast<std::uint32_t>(screens.size());
  return s;
}

// --- World ------------------------------------------------------------------------------------

namespace {
// Numbers start at 1 and are unique within the process. Relaxed ordering is enough, as nothing
// else is published through the counter.
std::uint64_t nextWorldId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

World::Impl::Impl() : id(nextWorldId()) {}

World::World() : state_(std::make_unique<WorldState>()), impl_(std::make_unique<Impl>()) {
  impl_->self = this;
}
std::uint64_t World::id() const {
  return impl_->id;
}
World::~World() {
  if (impl_->memoryInputNotice >= 0) ::close(impl_->memoryInputNotice);
  for (int fd : impl_->memoryNotices)
    if (fd >= 0) ::close(fd);
  // The clock may outlive this world, so its pending callback is withdrawn.
  if (impl_->clockTokenSet)
    if (auto* vc = dynamic_cast<base::VirtualClock*>(&base::clock())) vc->cancel(impl_->clockToken);
}

std::shared_ptr<World> World::inMemory(WorldState state) {
  std::shared_ptr<World> w(new World());
  // Element 0 has to exist for each application, and a state handed in may lack it.
  for (auto& a : state.apps)
    if (a.nodes.empty()) a.nodes.emplace_back();
  *w->state_ = std::move(state);
  w->impl_->nextDueNs = INT64_MAX;
  // The state was put in place whole, without runEffectLocked, so the earliest due time has to be
  // worked out here; INT64_MAX stands for nothing scheduled.
  for (const auto& s : w->state_->scheduled)
    w->impl_->nextDueNs = std::min(w->impl_->nextDueNs, s.dueNs);
  // What the scene starts with counts as already seen; otherwise the first write would report its
  // screens and activations as changes.
  w->impl_->primeNoticesLocked();
  return w;
}

std::shared_ptr<World> World::fromScene(std::string_view json, std::string* error) {
  auto state = parseScene(json, error);
  if (!state) return nullptr;
  return inMemory(std::move(*state));
}

bool World::initDirectory(const std::string& directory, std::string_view json, std::string* error) {
  // Parsed before the store is opened, so a scene that does not parse leaves the directory
  // untouched.
  auto state = parseScene(json, error);
  if (!state) return false;
  auto store = SharedStore::open(directory, error);
  if (!store) return false;
  store->lockExclusive();
  // The same number goes into the world's text and into the journal's first line, which is how a
  // loader knows that the two files belong together.
  const std::uint64_t journal = SharedStore::newJournalId();
  bool ok = store->writeWorld(storedWorldText(*state, journal), journal);
  if (ok) {
    store->clearEvents();
    // A desktop made anew: whoever runs on it looks again.
    store->raiseNotice("screens");
    store->raiseNotice("activations");
  }
  store->unlock();
  if (!ok && error) *error = "cannot write the world of " + directory;
  return ok;
}

std::shared_ptr<World> World::openDirectory(const std::string& directory,
                                            std::string_view initialScene, std::string* error) {
  auto store = SharedStore::open(directory, error);
  if (!store) return nullptr;
  // Held from the check for a world until it has been loaded, so of two processes starting at once
  // just one creates it and the other finds it.
  store->lockExclusive();
  std::shared_ptr<World> w;
  if (!store->readWorld()) {
    auto state = parseScene(initialScene, error);
    const std::uint64_t journal = SharedStore::newJournalId();
    if (state && !store->writeWorld(storedWorldText(*state, journal), journal)) {
      if (error) *error = "cannot write the world of " + directory;
      state.reset();
    }
    if (state) w = inMemory(std::move(*state));
  } else {
    // A world already exists, so the initial scene is not used; loadStoreLocked below fills the
    // state.
    w = inMemory({});
  }
  if (!w) {
    store->unlock();
    return nullptr;
  }
  w->directory_ = directory;
  w->impl_->store = std::move(store);
  std::string why;
  // A world written just now is read back as well. That sets `stored`, the journal's number and
  // its end from the files, which later writes compare against.
  const bool loaded = w->impl_->loadStoreLocked(&why);
  // Read before the lock is released, so the number belongs to the state just loaded.
  w->impl_->localGeneration = w->impl_->store->generation();
  w->impl_->primeNoticesLocked();
  w->impl_->store->unlock();
  if (!loaded) {
    if (error) *error = directory + "/world.json: " + why;
    return nullptr;
  }
  return w;
}

World::ReadGuard::ReadGuard(const World& w) : w_(w) {
  w_.impl_->mutex.lock();
  // Catching up may turn into a write of its own when effects are due or a program's process has
  // ended.
  w_.impl_->syncLocked();
}
World::ReadGuard::~ReadGuard() {
  w_.impl_->mutex.unlock();
}
World::WriteGuard::WriteGuard(World& w) : w_(w) {
  w_.impl_->mutex.lock();
  w_.impl_->beginWriteLocked();
}
World::WriteGuard::~WriteGuard() {
  w_.impl_->endWriteLocked();
  // The mutex is released before the listeners run: notifyListeners locks it again for its copy,
  // and a listener may want to read the world.
  w_.impl_->mutex.unlock();
  w_.impl_->notifyListeners();
}

WorldState World::snapshot() const {
  return read([](const WorldState& s) { return s; });
}
std::uint64_t World::accessibilityRequestCount() const {
  return impl_->accessibilityRequests.load();
}

std::uint64_t World::generation() const {
  std::lock_guard lock(impl_->mutex);
  impl_->syncLocked();
  return impl_->localGeneration;
}

void World::runEffect(Pid pid, NodeId origin, const Effect& e) {
  impl_->change([&](WorldState&) { impl_->runEffectLocked(pid, origin, e); });
}
void World::runEffects(Pid pid, NodeId origin, const std::vector<Effect>& effects) {
  // The whole list runs inside one change, so other processes and listeners see its result and not
  // the steps between.
  impl_->change([&](WorldState&) {
    for (const auto& e : effects) impl_->runEffectLocked(pid, origin, e);
  });
}
ax::AXError World::setAttribute(Pid pid, NodeId node, std::string_view attribute,
                                const ax::Value& value) {
  return impl_->change(
      [&](WorldState&) { return impl_->setAttributeLocked(pid, node, attribute, value, true); });
}
ax::AXError World::performAction(Pid pid, NodeId node, std::string_view action) {
  return impl_->change([&](WorldState&) { return impl_->performActionLocked(pid, node, action); });
}
void World::focus(Pid pid, NodeId node) {
  impl_->change([&](WorldState&) { impl_->focusLocked(pid, node); });
}
bool World::activate(Pid pid) {
  return impl_->change([&](WorldState& s) {
    const Application* a = s.app(pid);
    // Refused here with false, so the caller learns of it; activateLocked itself checks less and
    // returns nothing.
    if (!a || a->terminated || a->policy == ws::ActivationPolicy::kProhibited) return false;
    impl_->activateLocked(pid);
    return true;
  });
}
void World::moveMouse(base::Point p) {
  impl_->change([&](WorldState& s) { s.mouse = p; });
}
void World::moveWindow(WindowNumber number, base::Rect frame) {
  impl_->change([&](WorldState&) { impl_->moveWindowLocked(number, frame); });
}
bool World::typeText(Pid pid, std::string_view text) {
  return impl_->change([&](WorldState& s) {
    const Application* a = s.app(pid);
    // The text goes to whatever element has the focus, without a look at its role. Element 0 means
    // no focus.
    if (!a || a->focused == 0) return false;
    return impl_->insertTextLocked(pid, a->focused, text);
  });
}

std::string World::surfacePath(const Window& w) const {
  // A relative surface lies in the desktop directory and an absolute one is taken as it is. A
  // world in memory has no directory and answers with an empty path.
  if (directory_.empty() || w.surface.empty()) return {};
  if (!w.surface.empty() && w.surface[0] == '/') return w.surface;
  return directory_ + "/" + w.surface;
}

void World::Impl::queueInputLocked(Pid pid, std::string line) {
  if (store) {
    store->appendInput(pid, line);
    return;
  }
  memoryInputs[pid].lines.push_back(std::move(line));
  // One descriptor serves the queues of all programs, so a wake-up says that some queue has grown,
  // not whose.
  if (memoryInputNotice >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(memoryInputNotice, &one, sizeof one);
  }
}

void World::openInput(Pid pid) {
  std::lock_guard lock(impl_->mutex);
  // In memory there is nothing to prepare, as a queue comes into being with its first line.
  if (impl_->store) impl_->store->createInput(pid);
}
void World::closeInput(Pid pid) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->store) impl_->store->removeInput(pid);
}
void World::appendInput(Pid pid, std::string_view line) {
  std::lock_guard lock(impl_->mutex);
  impl_->queueInputLocked(pid, std::string(line));
}
std::vector<std::string> World::readInput(Pid pid, std::uint64_t& offset) const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->store) return impl_->store->readInput(pid, offset);
  auto it = impl_->memoryInputs.find(pid);
  if (it == impl_->memoryInputs.end()) return {};
  // What was read is let go: nobody reads a queue but its program (or a test standing in).
  auto& q = it->second;
  // In memory the offset counts lines, while the store's counts bytes; `taken` is how many lines
  // have left the front. With taken 3, lines d, e, f and offset 4, d is dropped, e and f are
  // returned, and offset and taken both end at 6.
  while (!q.lines.empty() && q.taken < offset) {
    q.lines.pop_front();
    ++q.taken;
  }
  if (offset < q.taken) offset = q.taken;
  std::vector<std::string> out(std::make_move_iterator(q.lines.begin()),
                               std::make_move_iterator(q.lines.end()));
  q.taken += q.lines.size();
  q.lines.clear();
  offset = q.taken;
  return out;
}
std::string World::inputPath(Pid pid) const {
  return impl_->store ? impl_->store->inputPath(pid) : std::string();
}
int World::inputNotice() const {
  std::lock_guard lock(impl_->mutex);
  // With a store the input file at inputPath can be watched instead. Otherwise the descriptor is
  // made on first request, belongs to the world and is closed by its destructor, so callers must
  // not close it.
  if (impl_->store) return -1;
  if (impl_->memoryInputNotice < 0)
    impl_->memoryInputNotice = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return impl_->memoryInputNotice;
}

std::string World::toSceneJson() const {
  return read([](const WorldState& s) { return sceneToJson(s); });
}

void World::setRenderer(Renderer renderer) {
  std::lock_guard lock(impl_->mutex);
  impl_->renderer = std::move(renderer);
}
Renderer World::renderer() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->renderer;
}

void World::keepProgramPicture(WindowNumber number, std::shared_ptr<void> picture) {
  std::lock_guard lock(impl_->mutex);
  impl_->programPictures[number] = std::move(picture);
}
std::shared_ptr<void> World::programPicture(WindowNumber number) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->programPictures.find(number);
  return it == impl_->programPictures.end() ? nullptr : it->second;
}
void World::dropProgramPicture(WindowNumber number) {
  std::shared_ptr<void> dropped;  // released outside the lock
  // Declared after `dropped` and so destroyed before it: the mutex is free by the time the picture
  // may be freed.
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->programPictures.find(number);
  if (it == impl_->programPictures.end()) return;
  dropped = std::move(it->second);
  impl_->programPictures.erase(it);
}

// --- Impl: synchronisation ---------------------------------------------------------------------

void World::Impl::syncLocked() {
  // The usual case costs one read of the shared counter, with no file lock taken.
  if (store && store->generation() != localGeneration) {
    store->lockShared();
    // Read under the shared lock, which keeps writers out, so the number matches what is loaded
    // next.
    std::uint64_t gen = store->generation();
    loadStoreLocked();
    store->unlock();
    localGeneration = gen;
  }
  bool exited = false;
  if (store) {
    // Every program is asked about, so that the watches of those no longer on the desktop
    // can be let go; all in one poll, as this runs on every look at the desktop.
    programPids.clear();
    // A program can be known by its window, by its application entry or by both, so pids are
    // gathered from the two lists.
    for (const auto& w : state().windows)
      if (programDraws(w)) programPids.push_back(w.ownerPid);
    for (const auto& a : state().apps)
      if (isProgram(a)) programPids.push_back(a.pid);
    exited = processEnds.anyEnded(programPids);
    processEnds.sweep();
  }
  // Here a look at the desktop becomes a write. The shared lock is already released, as
  // beginWriteLocked takes the exclusive one; it also prunes the programs that have ended.
  if (exited || (nextDueNs != INT64_MAX && nextDueNs <= nowNs())) {
    beginWriteLocked();
    endWriteLocked();  // applies the due changes and persists them
  }
}

bool World::Impl::programDraws(const Window& w) {
  return !w.surface.empty() && w.ownerPid > 0;
}

bool World::Impl::isProgram(const Application& a) {
  return a.program && a.pid > 0;
}

bool World::Impl::programProcessGone(const Window& w) {
  // The cheap test goes first, so that pids which merely come from a scene are not looked up as
  // processes.
  return programDraws(w) && processEnds.ended(w.ownerPid);
}

bool World::Impl::programProcessGone(const Application& a) {
  return isProgram(a) && processEnds.ended(a.pid);
}

// Takes the file lock that endWriteLocked releases, so the two must be called in pairs with the
// mutex held throughout.
void World::Impl::beginWriteLocked() {
  if (store) {
    store->lockExclusive();
    // Another process may have written since the last look. Catching up under the exclusive lock
    // makes the coming change build on the newest state.
    if (store->generation() != localGeneration) {
      localGeneration = store->generation();
      loadStoreLocked();
    }
    // Before anything is hit-tested or written back, so a dead program's window neither takes
    // a click nor survives the write.
    pruneExitedProgramWindowsLocked();
  }
}

bool World::Impl::pruneExitedProgramWindowsLocked() {
  if (!store) return false;
  auto& s = state();
  bool pruned =
      std::erase_if(s.windows, [this](const Window& w) { return programProcessGone(w); }) > 0;
  // A program that ended without leaving (killed) leaves the applications too, and its input
  // queue goes.
  for (const auto& a : s.apps) {
    if (!programProcessGone(a)) continue;
    // Frontmost and the input queue are handled while the application is still listed, since its
    // pid is needed for both.
    if (s.frontmost == a.pid) s.frontmost = 0;
    store->removeInput(a.pid);
  }
  pruned =
      std::erase_if(s.apps, [this](const Application& a) { return programProcessGone(a); }) > 0 ||
      pruned;
  return pruned;
}

// Two copies are kept: `stored` mirrors the files, and state() is the one being changed.
// endWriteLocked writes the difference between them, so each record read has to reach both.
bool World::Impl::loadStoreLocked(std::string* why) {
  // Asks for the records past journalEnd. A journal with another number comes back from its first
  // record, with fromStart set.
  auto journal = store->readJournal(journalId, journalEnd);
  std::string error;
  // The records in order, each laid over `stored` (and `also`) whole or not at all. One that
  // does not read ends the journal where it starts, as a torn line does: neither it nor what
  // follows is read, and the next change is written in its place.
  auto apply = [&](WorldState* also) {
    journalEnd = journal.end;
    for (std::size_t i = 0; i < journal.records.size(); ++i) {
      const std::string& record = journal.records[i];
      if (!applyJournalRecord(stored, record, &error)) {
        journalEnd = journal.starts[i];
        return;
      }
      // Where a record fits `stored` but not the working state, the working state is replaced by
      // `stored`, which has the record already.
      if (also && !applyJournalRecord(*also, record, &error)) *also = stored;
    }
  };
  if (journal.fromStart) {
    // world.json was written whole since: read it, and the journal over it when it is its own.
    auto text = store->readWorld();
    std::uint64_t id = 0;
    // `id` receives the journal number written in the world file, to be compared with the one the
    // journal itself carries.
    auto parsed = text ? parseStoredWorld(*text, id, &error) : std::nullopt;
    if (!parsed) {  // keeps the state it has
      if (why) *why = text ? error : "cannot be read";
      return false;
    }
    stored = std::move(*parsed);
    worldBytes = text->size();
    if (journal.id != id) {
      // None (a desktop written before journals, or a writer died between the two files): the
      // next change writes the world whole again.
      journal.records.clear();
      journal.end = 0;
      // appendJournal refuses number 0, and that sends the next change down the path that writes
      // the world whole.
      id = 0;
    }
    journalId = id;
    // The records go over `stored` alone, and the result is copied once, instead of being applied
    // twice.
    apply(nullptr);
    state() = stored;
  } else {
    apply(&state());
  }
  nextDueNs = INT64_MAX;
  for (const auto& s : state().scheduled) nextDueNs = std::min(nextDueNs, s.dueNs);
  return true;
}

void World::Impl::endWriteLocked() {
  // Runs before the difference is taken, so what due effects change goes into the same record.
  applyDueLocked();
  if (store) {
    // Only what changed is written, appended to the journal; a write that changes nothing
    // writes nothing. Once the journal outgrows the world, the world is written whole again.
    std::string record = journalRecord(stored, state());
    if (!record.empty()) {
      constexpr std::uint64_t kMinJournalBytes = 256 * 1024;
      // The journal may grow to 256 KiB or twice the world's size, whichever is more: a world of
      // 100 KiB allows 256 KiB, one of 1 MiB allows 2 MiB.
      const bool fits = journalEnd + record.size() <= std::max(kMinJournalBytes, 2 * worldBytes);
      // The append also fails when the journal is no longer ours or its number is 0; either way
      // the world is written whole instead.
      if (!fits || !store->appendJournal(journalId, record, journalEnd)) {
        // A new number, so that records left in the old journal cannot be taken for changes to
        // this world.
        const std::uint64_t id = SharedStore::newJournalId();
        std::string text = storedWorldText(state(), id);
        if (store->writeWorld(text, id)) {
          journalId = id;
          // The journal is empty now, so this is the position just past its first line, where the
          // next record goes.
          journalEnd = store->readJournal(id, 0).end;
          worldBytes = text.size();
        } else {
          // With number 0 the next change tries the whole world again rather than adding to a
          // journal in doubt.
          journalId = 0;
        }
      }
    }
    raiseNoticesLocked();
    // Taken before the unlock, so that syncLocked does not mistake this write for another
    // process's and load it again.
    localGeneration = store->generation();
    store->unlock();
  } else {
    ++localGeneration;
    raiseNoticesLocked();
  }
  scheduleClockLocked();
}

namespace {
// The order is shared by the values of DesktopNotice, the `changed` array and memoryNotices, so a
// new notice has to be added at the same place in each.
constexpr const char* kNoticeNames[] = {"screens", "activations"};
}  // namespace

void World::Impl::primeNoticesLocked() {
  noticedScreens = state().screens;
  noticedActivations = state().activationSeq;
}

void World::Impl::raiseNoticesLocked() {
  // Worked out before primeNoticesLocked overwrites the remembered values. Activations are
  // compared by sequence number, so activating the frontmost application again also counts.
  const bool changed[] = {state().screens != noticedScreens,
                          state().activationSeq != noticedActivations};
  if (!changed[0] && !changed[1]) return;
  primeNoticesLocked();
  for (int i = 0; i < 2; ++i) {
    if (!changed[i]) continue;
    if (store) {
      store->raiseNotice(kNoticeNames[i]);
    } else if (memoryNotices[i] >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(memoryNotices[i], &one, sizeof one);
    }
  }
}

std::string World::noticePath(DesktopNotice notice) const {
  return impl_->store ? impl_->store->noticePath(kNoticeNames[static_cast<int>(notice)])
                      : std::string();
}

int World::noticeDescriptor(DesktopNotice notice) const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->store) return -1;
  int& fd = impl_->memoryNotices[static_cast<int>(notice)];
  if (fd < 0) fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

void World::Impl::notifyListeners() {
  // Called from a copy, so the mutex is not held meanwhile and a listener that changes the list
  // does not disturb this loop.
  std::vector<std::function<void()>> copy;
  {
    std::lock_guard lock(mutex);
    copy = listeners;
  }
  for (auto& l : copy) l();
}

void World::Impl::applyDueLocked() {
  // Due changes may schedule or run further changes; run in due order.
  for (int round = 0; round < 10000; ++round) {
    auto& sch = state().scheduled;
    // Read anew in each round, so an effect that falls due while others run is still done in this
    // pass. The limit on rounds stops effects that keep scheduling more without end.
    std::int64_t now = nowNs();
    // min_element gives the first of equals, so effects due at the same moment run in the order
    // they were scheduled.
    auto it = std::min_element(
        sch.begin(), sch.end(),
        [](const ScheduledEffect& a, const ScheduledEffect& b) { return a.dueNs < b.dueNs; });
    if (it == sch.end() || it->dueNs > now) break;
    // Moved out and erased before it runs, because the effect may add to this same list and move
    // its entries.
    ScheduledEffect due = std::move(*it);
    sch.erase(it);
    applyEffectNowLocked(due.pid, due.origin, due.effect);
  }
  nextDueNs = INT64_MAX;
  for (const auto& s : state().scheduled) nextDueNs = std::min(nextDueNs, s.dueNs);
}

void World::Impl::scheduleClockLocked() {
  // Under a virtual clock, scheduled changes fire as the clock advances, whoever advances it.
  auto* vc = dynamic_cast<base::VirtualClock*>(&base::clock());
  // Under another clock nothing rings: due changes wait for the next read or write of the world.
  if (!vc) return;
  // One callback is kept at a time, for the earliest due effect, so the old one goes first.
  if (clockTokenSet) {
    vc->cancel(clockToken);
    clockTokenSet = false;
  }
  if (nextDueNs == INT64_MAX) return;
  // A weak pointer, so that a waiting callback neither keeps the world alive nor touches it once
  // it is gone.
  std::weak_ptr<World> weak = self->weak_from_this();
  clockToken = vc->scheduleAt(base::MonoTime(nextDueNs), [weak] {
    if (auto w = weak.lock()) {
      // The change itself is empty; closing the write is what applies the due effects.
      w->impl().change([](WorldState&) {});
    }
  });
  clockTokenSet = true;
}

// --- Impl: changes -----------------------------------------------------------------------------

void World::Impl::noticeLocked(Pid pid, NodeId node, std::string name) {
  auto& s = state();
  s.notices.push_back(Notice{++s.noticeSeq, pid, node, std::move(name)});
  if (s.notices.size() > kKeptNotices)
    s.notices.erase(s.notices.begin(), s.notices.begin() + (s.notices.size() - kKeptNotices));
}

void World::Impl::activateLocked(Pid pid) {
  auto& s = state();
  Application* a = s.app(pid);
  if (!a || a->terminated) return;
  Pid previous = s.frontmost;
  s.frontmost = pid;
  a->hidden = false;
  // Recorded even if the application was in front already. The accessibility notice below is sent
  // just when the front application changes.
  s.activations.push_back(Activation{++s.activationSeq, pid});
  if (s.activations.size() > kKeptActivations) s.activations.erase(s.activations.begin());
  // Its normal windows come to the front of the normal windows, in their current order; windows
  // of other levels (overlays, panels, the desktop) keep their places.
  std::vector<std::size_t> slots;
  std::vector<Window> normal;
  for (std::size_t i = 0; i < s.windows.size(); ++i)
    if (s.windows[i].layer == 0) {
      slots.push_back(i);
      normal.push_back(std::move(s.windows[i]));
    }
  // Takes the normal windows out, sorts them and puts them back into the same slots. With an
  // overlay in slot 0 and B, A1, C, A2 behind it, activating A leaves the overlay alone and gives
  // A1, A2, B, C in slots 1 to 4.
  std::stable_partition(normal.begin(), normal.end(),
                        [&](const Window& w) { return w.ownerPid == pid; });
  for (std::size_t k = 0; k < slots.size(); ++k) s.windows[slots[k]] = std::move(normal[k]);
  if (previous != pid) noticeLocked(pid, 0, "AXApplicationActivated");
}

void World::Impl::runEffectLocked(Pid pid, NodeId origin, const Effect& e) {
  // Zero, negative, infinite and not-a-number delays all fall through and run at once.
  if (e.delaySeconds > 0 && std::isfinite(e.delaySeconds)) {
    Effect now = e;
    now.delaySeconds = 0;
    // The cap keeps the product within 64 bits: 1e9 seconds are 1e18 nanoseconds, and the type
    // holds about 9.2e18.
    auto delay = static_cast<std::int64_t>(std::min(e.delaySeconds, 1e9) * 1e9);
    state().scheduled.push_back(ScheduledEffect{nowNs() + delay, pid, origin, now});
    nextDueNs = std::min(nextDueNs, state().scheduled.back().dueNs);
    return;
  }
  applyEffectNowLocked(pid, origin, e);
}

void World::Impl::destroyLocked(Application& app, NodeId id) {
  Node* n = app.node(id);
  // The application element cannot be destroyed, and destroying an element twice sends no second
  // round of notices.
  if (!n || n->destroyed || id == 0) return;
  // An explicit stack, as trees may be too deep for recursion. Elements already marked are passed
  // over, so an element listed twice is handled once.
  std::vector<NodeId> stack{id};
  while (!stack.empty()) {
    NodeId cur = stack.back();
    stack.pop_back();
    Node* c = app.node(cur);
    if (!c || c->destroyed) continue;
    c->destroyed = true;
    noticeLocked(app.pid, cur, "AXUIElementDestroyed");
    for (NodeId ch : c->children) stack.push_back(ch);
    if (app.focused == cur) app.focused = 0;
    if (app.focusedWindow == cur) app.focusedWindow = 0;
    if (app.mainWindow == cur) app.mainWindow = 0;
  }
  auto& s = state();
  // Runs after the marking, so windows whose elements lay deeper in the destroyed subtree go as
  // well.
  std::erase_if(s.windows, [&](const Window& w) {
    const Node* wn = w.axWindow != 0 && w.ownerPid == app.pid ? app.node(w.axWindow) : nullptr;
    return wn && wn->destroyed;
  });
}

void World::Impl::raiseWindowLocked(WindowNumber number) {
  auto& ws = state().windows;
  auto it = std::find_if(ws.begin(), ws.end(), [&](const Window& w) { return w.number == number; });
  if (it == ws.end()) return;
  // The front of its own level: windows of higher levels stay above it.
  auto to = std::find_if(ws.begin(), it, [&](const Window& w) { return w.layer <= it->layer; });
  // Shifts the windows between by one and keeps their order: with an overlay, A, B and C, raising
  // C gives overlay, C, A, B.
  std::rotate(to, it, it + 1);
}

void World::Impl::moveWindowLocked(WindowNumber number, base::Rect frame) {
  auto& s = state();
  Window* w = s.window(number);
  if (!w) return;
  // Kept before the bounds are overwritten, as the starting point for an element without a
  // position.
  const base::Point from = w->bounds.origin;
  w->bounds = frame;
  Application* a = s.app(w->ownerPid);
  Node* n = a && w->axWindow != 0 ? a->node(w->axWindow) : nullptr;
  // A window without an element has nothing inside to shift, so its new bounds are the whole
  // change.
  if (!n) return;
  // What the window holds moves with it: its elements keep their places within the window.
  base::Point origin = from;
  if (const ax::Value* p = n->find("AXPosition"); p && p->asPoint()) origin = *p->asPoint();
  // A window at (100, 100) moved to (150, 90) gives dx 50 and dy -10, which takes an element at
  // (120, 130) to (170, 120). A change of size alone shifts nothing.
  const double dx = frame.origin.x - origin.x, dy = frame.origin.y - origin.y;
  if (dx != 0 || dy != 0) {
    // Each element once: a child counts only under the parent it names.
    std::vector<NodeId> stack{n->id};
    while (!stack.empty()) {
      const NodeId parent = stack.back();
      stack.pop_back();
      for (NodeId id : a->node(parent)->children) {
        Node* c = a->node(id);
        if (!c || c->parent != parent || id == parent) continue;
        if (const ax::Value* p = c->find("AXPosition"); p && p->asPoint())
          c->set("AXPosition", ax::Value::point({p->asPoint()->x + dx, p->asPoint()->y + dy}));
        stack.push_back(id);
      }
    }
  }
  // Set after the contents have moved, since their shift is measured from the window's old
  // AXPosition.
  n->frame(frame);
  noticeLocked(a->pid, n->id, "AXWindowMoved");
}

void World::Impl::focusLocked(Pid pid, NodeId id) {
  Application* a = state().app(pid);
  if (!a) return;
  Node* n = a->node(id);
  if (!n || n->destroyed) return;
  // For a window this is the window itself, and 0 for an element outside any window; then the
  // focused window stays as it was. Notices go out just for what really changes.
  NodeId win = a->windowOf(id);
  if (win != 0 && a->focusedWindow != win) {
    a->focusedWindow = win;
    a->mainWindow = win;
    noticeLocked(pid, win, "AXFocusedWindowChanged");
    noticeLocked(pid, win, "AXMainWindowChanged");
  }
  if (a->focused != id) {
    a->focused = id;
    noticeLocked(pid, id, "AXFocusedUIElementChanged");
  }
}

bool World::Impl::toggleLocked(Pid pid, NodeId id) {
  Application* a = state().app(pid);
  Node* n = a ? a->node(id) : nullptr;
  if (!n || n->destroyed) return false;
  const ax::Value* role = n->find("AXRole");
  const std::string* r = role ? role->asString() : nullptr;
  const bool checkBox = r && *r == "AXCheckBox";
  const bool radio = r && *r == "AXRadioButton";
  // False tells the caller that nothing was toggled; disabled elements get it too, while a missing
  // AXEnabled counts as enabled.
  if (!checkBox && !radio) return false;
  if (const ax::Value* enabled = n->find("AXEnabled"); enabled && enabled->asBoolean() == false)
    return false;
  auto isOn = [](const ax::Value* v) {
    return v && (v->asBoolean().value_or(false) || v->asDouble() == 1.0);
  };
  // The stored kind is kept: a boolean stays a boolean, anything else becomes 0 or 1.
  auto valueLike = [](const ax::Value* v, bool on) {
    return v && v->asBoolean() ? ax::Value::boolean(on) : ax::Value::integer(on ? 1 : 0);
  };
  // The writes below pass false for viaAccessibility, so they work on a value that is not settable
  // and do not start onValueSet effects.
  const ax::Value* current = n->find("AXValue");
  if (checkBox) {
    // A mixed state (2) turns on, as a checkbox without a mixed step does.
    setAttributeLocked(pid, id, "AXValue", valueLike(current, !isOn(current)), false);
    return true;
  }
  // Pressing a radio button that is on leaves it on, in contrast to a checkbox.
  if (isOn(current)) return true;
  setAttributeLocked(pid, id, "AXValue", valueLike(current, true), false);
  // Choosing one radio button of a group clears the others under the same parent.
  const Node* parent = a->node(n->parent);
  // A copy of the list, since values are written while it is walked.
  const std::vector<NodeId> siblings = parent ? parent->children : std::vector<NodeId>{};
  for (NodeId sib : siblings) {
    const Node* other = a->node(sib);
    if (sib == id || !other || other->destroyed) continue;
    const ax::Value* otherRole = other->find("AXRole");
    if (!otherRole || !otherRole->asString() || *otherRole->asString() != "AXRadioButton") continue;
    const ax::Value* v = other->find("AXValue");
    if (isOn(v)) setAttributeLocked(pid, sib, "AXValue", valueLike(v, false), false);
  }
  return true;
}

bool World::Impl::isEditableText(const Node& n) {
  if (!n.settable.count("AXValue")) return false;
  const ax::Value* r = n.find("AXRole");
  return r && r->asString() && kTextRoles.count(*r->asString());
}

// UTF-16, because selected text ranges are counted in its units. A missing or non-text value gives
// an empty string.
static std::u16string valueText16(const Node& n) {
  const ax::Value* v = n.find("AXValue");
  auto t = v ? v->plainText() : std::nullopt;
  return t ? base::text::toUtf16(*t) : std::u16string();
}

bool World::Impl::insertTextLocked(Pid pid, NodeId id, std::string_view text) {
  Application* a = state().app(pid);
  Node* n = a ? a->node(id) : nullptr;
  if (!n || n->destroyed) return false;
  std::u16string cur = valueText16(*n);
  std::u16string ins = base::text::toUtf16(text);
  // Without a selected range the text goes to the end.
  std::int64_t loc = static_cast<std::int64_t>(cur.size()), len = 0;
  if (const ax::Value* r = n->find("AXSelectedTextRange"); r && r->asRange()) {
    loc =
        std::clamp<std::int64_t>(r->asRange()->location, 0, static_cast<std::int64_t>(cur.size()));
    // Both ends are held within the text. In "abc" with location 2 and length 5, the length
    // becomes 1; inserting "XY" then gives "abXY" with the caret at 4.
    len = std::clamp<std::int64_t>(r->asRange()->length, 0,
                                   static_cast<std::int64_t>(cur.size()) - loc);
  }
  cur.replace(static_cast<std::size_t>(loc), static_cast<std::size_t>(len), ins);
  n->set("AXValue", ax::Value::string(base::text::fromUtf16(cur)));
  n->set("AXSelectedTextRange", ax::Value::range({loc + static_cast<std::int64_t>(ins.size()), 0}));
  noticeLocked(pid, id, "AXValueChanged");
  noticeLocked(pid, id, "AXSelectedTextChanged");
  for (const auto& e : n->onType) runEffectLocked(pid, id, e);
  return true;
}

bool World::Impl::deleteBackwardLocked(Pid pid, NodeId id) {
  Application* a = state().app(pid);
  Node* n = a ? a->node(id) : nullptr;
  if (!n || n->destroyed) return false;
  std::u16string cur = valueText16(*n);
  std::int64_t loc = static_cast<std::int64_t>(cur.size()), len = 0;
  if (const ax::Value* r = n->find("AXSelectedTextRange"); r && r->asRange()) {
    loc =
        std::clamp<std::int64_t>(r->asRange()->location, 0, static_cast<std::int64_t>(cur.size()));
    len = std::clamp<std::int64_t>(r->asRange()->length, 0,
                                   static_cast<std::int64_t>(cur.size()) - loc);
  }
  // With nothing selected, the unit before the caret goes: "abc" with the caret at 3 becomes "ab"
  // with the caret at 2. At the start of the text there is nothing to delete, yet the key counts
  // as handled.
  if (len == 0) {
    if (loc == 0) return true;
    loc -= 1;
    len = 1;
  }
  cur.erase(static_cast<std::size_t>(loc), static_cast<std::size_t>(len));
  n->set("AXValue", ax::Value::string(base::text::fromUtf16(cur)));
  n->set("AXSelectedTextRange", ax::Value::range({loc, 0}));
  noticeLocked(pid, id, "AXValueChanged");
  return true;
}

// Null means that a change of the attribute sends no notice.
static const char* noticeForAttribute(std::string_view attribute) {
  if (attribute == "AXValue") return "AXValueChanged";
  if (attribute == "AXTitle") return "AXTitleChanged";
  if (attribute == "AXSelectedTextRange") return "AXSelectedTextChanged";
  if (attribute == "AXSelectedChildren" || attribute == "AXSelectedRows")
    return "AXSelectedChildrenChanged";
  if (attribute == "AXPosition") return "AXMoved";
  if (attribute == "AXSize") return "AXResized";
  return nullptr;
}

// The common path for writing attributes. Callers from outside pass true for viaAccessibility and
// are held to the settable list; effects and toggles pass false and skip that check.
ax::AXError World::Impl::setAttributeLocked(Pid pid, NodeId id, std::string_view attribute,
                                            const ax::Value& value, bool viaAccessibility) {
  auto& s = state();
  Application* a = s.app(pid);
  if (!a) return ax::kAXErrorCannotComplete;
  Node* n = a->node(id);
  if (!n || n->destroyed) return ax::kAXErrorInvalidUIElement;
  // The wake attribute is accepted on the application element even if it is not listed as
  // settable.
  const bool wakes = id == 0 && !a->wakeAttribute.empty() && attribute == a->wakeAttribute;
  if (viaAccessibility && !n->settable.count(attribute) && !wakes) {
    // Applications that do not know an attribute refuse to set it.
    return n->find(attribute) ? ax::kAXErrorFailure : ax::kAXErrorAttributeUnsupported;
  }
  // Focus is an action and not a stored attribute here: true moves the focus, and another value is
  // accepted without effect. AXFrontmost on the application element works the same way.
  if (attribute == "AXFocused") {
    if (value.asBoolean().value_or(false)) focusLocked(pid, id);
    return ax::kAXErrorSuccess;
  }
  if (id == 0 && attribute == "AXFrontmost") {
    if (value.asBoolean().value_or(false)) activateLocked(pid);
    return ax::kAXErrorSuccess;
  }
  // Text views answer a write of the selected text by replacing the selection with it.
  if (attribute == "AXSelectedText" && value.plainText()) {
    insertTextLocked(pid, id, *value.plainText());
    return ax::kAXErrorSuccess;
  }
  n->set(std::string(attribute), value);
  if (wakes && value.asBoolean() == true) {
    auto effects = a->onWake;  // effects may change the node list
    for (const auto& e : effects) runEffectLocked(pid, 0, e);
  }
  if (attribute == "AXValue" && value.plainText()) {
    // A new value puts the caret at its end, but just for an element that already has a selected
    // range; others are not given one.
    auto len = static_cast<std::int64_t>(base::text::utf16Length(*value.plainText()));
    if (n->find("AXSelectedTextRange")) n->set("AXSelectedTextRange", ax::Value::range({len, 0}));
  }
  // A window moved or resized through accessibility moves its window-server window too.
  if ((attribute == "AXPosition" || attribute == "AXSize")) {
    if (WindowNumber wn = s.windowFor(pid, id)) {
      Window* w = s.window(wn);
      if (auto p = value.asPoint()) w->bounds.origin = *p;
      if (auto sz = value.asSize()) w->bounds.size = *sz;
    }
  }
  if (const char* note = noticeForAttribute(attribute)) noticeLocked(pid, id, note);
  // Values set by effects do not come through here, which keeps an onValueSet effect that writes
  // AXValue from starting itself again.
  if (viaAccessibility && attribute == "AXValue")
    for (const auto& e : n->onValueSet) runEffectLocked(pid, id, e);
  return ax::kAXErrorSuccess;
}

ax::AXError World::Impl::performActionLocked(Pid pid, NodeId id, std::string_view action) {
  Application* a = state().app(pid);
  if (!a) return ax::kAXErrorCannotComplete;
  Node* n = a->node(id);
  if (!n || n->destroyed) return ax::kAXErrorInvalidUIElement;
  if (std::find(n->actions.begin(), n->actions.end(), action) == n->actions.end())
    return ax::kAXErrorActionUnsupported;
  // Raising is built in and happens first; effects scripted for AXRaise then run on top of it.
  if (action == "AXRaise") {
    if (WindowNumber wn = state().windowFor(pid, id)) raiseWindowLocked(wn);
    focusLocked(pid, id);
  }
  auto it = n->onAction.find(action);
  // Scripted effects replace the built-in press. Without them AXPress toggles checkboxes and radio
  // buttons, and on another element succeeds without changing anything.
  if (it != n->onAction.end()) {
    auto effects = it->second;  // effects may change the node list
    for (const auto& e : effects) runEffectLocked(pid, id, e);
  } else if (action == "AXPress") {
    toggleLocked(pid, id);
  }
  return ax::kAXErrorSuccess;
}

void World::Impl::applyEffectNowLocked(Pid pid, NodeId origin, const Effect& e) {
  auto& s = state();
  Pid target = e.pid != 0 ? e.pid : pid;
  Application* a = s.app(target);
  // The origin's number has no meaning in another application. An effect from element 5 of pid 30
  // that names pid 40 but no element acts on element 0 of pid 40.
  NodeId id = e.node.value_or(e.pid != 0 && e.pid != pid ? 0 : origin);
  switch (e.kind) {
    case Effect::Kind::kSetAttribute:
      if (e.valueFrom) {
        // Copied when the effect runs (a delayed copy sees the value of that moment).
        const Node* from = a ? a->node(*e.valueFrom) : nullptr;
        const ax::Value* v = from && !from->destroyed ? from->find(e.attribute) : nullptr;
        // Passes a copy, as `v` points into an attribute list that the call may change. When the
        // source element or its attribute is gone, nothing is set.
        if (v) setAttributeLocked(target, id, e.attribute, ax::Value(*v), false);
      } else {
        setAttributeLocked(target, id, e.attribute, e.value, false);
      }
      break;
    case Effect::Kind::kFocus:
      focusLocked(target, id);
      break;
    case Effect::Kind::kShow:
    case Effect::Kind::kHide: {
      Node* n = a ? a->node(id) : nullptr;
      if (!n || n->destroyed || id == 0) break;
      bool show = e.kind == Effect::Kind::kShow;
      // Already in the wanted state, so no notice goes out and the window order is left alone.
      if (n->hidden == !show) break;
      n->hidden = !show;
      if (WindowNumber wn = s.windowFor(target, id)) {
        Window* w = s.window(wn);
        w->onScreen = show;
        if (show) raiseWindowLocked(wn);  // a window that opens comes to the front
      }
      const ax::Value* r = n->find("AXRole");
      bool isWindow = r && r->asString() && *r->asString() == "AXWindow";
      if (show) {
        noticeLocked(target, id, isWindow ? "AXWindowCreated" : "AXCreated");
        if (isWindow) focusLocked(target, id);
      } else {
        // The focus is dropped too when it lies somewhere inside the element being hidden.
        if (a->focused != 0 && (a->focused == id || a->isAncestor(id, a->focused))) a->focused = 0;
        if (a->focusedWindow == id) a->focusedWindow = 0;
        if (a->mainWindow == id) a->mainWindow = 0;
        noticeLocked(target, id, "AXUIElementDestroyed");
      }
      break;
    }
    case Effect::Kind::kMoveWindow: {
      // A window named by the effect wins over the element's own. With neither, the element's
      // frame is set on its own.
      WindowNumber wn = e.window.value_or(s.windowFor(target, id));
      if (wn != 0) {
        moveWindowLocked(wn, e.rect);
      } else if (Node* n = a ? a->node(id) : nullptr) {
        n->frame(e.rect);
        noticeLocked(target, id, "AXMoved");
      }
      break;
    }
    case Effect::Kind::kActivate:
      activateLocked(target);
      break;
    case Effect::Kind::kDestroy:
      if (a) destroyLocked(*a, id);
      break;
    case Effect::Kind::kInsertText:
      insertTextLocked(target, id, e.text);
      break;
    case Effect::Kind::kSelectAll:
      if (Node* n = a ? a->node(id) : nullptr; n && !n->destroyed) {
        auto length = static_cast<std::int64_t>(valueText16(*n).size());
        n->set("AXSelectedTextRange", ax::Value::range({0, length}));
        noticeLocked(target, id, "AXSelectedTextChanged");
      }
      break;
    case Effect::Kind::kTerminate:
      if (a && !a->terminated) {
        // The application stays listed with its elements, marked as terminated, while its windows
        // go.
        a->terminated = true;
        if (s.frontmost == target) s.frontmost = 0;
        std::erase_if(s.windows, [&](const Window& w) { return w.ownerPid == target; });
      }
      break;
    case Effect::Kind::kNotify:
      noticeLocked(target, id, e.notification);
      break;
  }
}

// Elements that draw nothing of their own never take a click themselves: a click at a point
// they cover goes to what they hold, or else to what lies below them. Table columns span the
// whole list of rows they belong to, and untitled layout groups stack above the content of web
// views; a click on a row reaches the row, a click on a page's blank spot the page.
static bool drawsNothing(const Node& n) {
  const ax::Value* role = n.find("AXRole");
  const std::string* r = role ? role->asString() : nullptr;
  // An element without a role is not covered by this rule and can take a click itself.
  if (!r) return false;
  if (*r == "AXColumn") return true;
  if (*r != "AXGroup") return false;
  // A group that has a title, description or value counts as visible, and so does one that reacts
  // to actions or clicks.
  for (const char* label : {"AXTitle", "AXDescription", "AXValue"}) {
    const ax::Value* v = n.find(label);
    if (v && !v->isNone()) return false;
  }
  return n.actions.empty() && n.onClick.empty() && n.onAction.empty();
}

NodeId World::Impl::elementAtLocked(const Application& a, base::Point p, NodeId within) const {
  // Depth-first, later siblings first (they draw on top); the deepest hit wins. A framed
  // element clips what it holds (a scroll area shows only its visible region), so content
  // scrolled out of it is never hit through it.
  const Node* n = a.node(within);
  if (!n || n->destroyed || n->hidden) return 0;
  for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) {
    const Node* c = a.node(*it);
    if (!c || c->destroyed || c->hidden) continue;
    const ax::Value* pos = c->find("AXPosition");
    const ax::Value* size = c->find("AXSize");
    // An element without a full frame clips nothing and cannot be hit itself, but its children are
    // still searched.
    bool hasFrame = pos && size && pos->asPoint() && size->asSize();
    if (hasFrame && !base::Rect(*pos->asPoint(), *size->asSize()).contains(p)) continue;
    NodeId deeper = elementAtLocked(a, p, c->id);
    if (deeper != 0) return deeper;
    // Reached when nothing deeper was hit. An element that draws nothing is passed over, and the
    // search goes on with the siblings below it.
    if (hasFrame && !drawsNothing(*c)) return c->id;
  }
  return 0;
}

// effectJson writes these words as "do", so they belong to the scene format: changing one affects
// scenes already stored as well as their reader.
std::string_view effectKindName(Effect::Kind kind) {
  switch (kind) {
    case Effect::Kind::kSetAttribute:
      return "set";
    case Effect::Kind::kFocus:
      return "focus";
    case Effect::Kind::kShow:
      return "show";
    case Effect::Kind::kHide:
      return "hide";
    case Effect::Kind::kMoveWindow:
      return "moveWindow";
    case Effect::Kind::kActivate:
      return "activate";
    case Effect::Kind::kDestroy:
      return "destroy";
    case Effect::Kind::kInsertText:
      return "insertText";
    case Effect::Kind::kSelectAll:
      return "selectAll";
    case Effect::Kind::kTerminate:
      return "terminate";
    case Effect::Kind::kNotify:
      return "notify";
  }
  return "set";
}

}  // namespace platform::sim
