// Internals of World shared with the platform calls (not for programs).
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/util.h"
#include "platform/sim/EventObject.h"
#include "platform/sim/World.h"

namespace platform::sim {

class SharedStore;

// Monotonic nanoseconds of base::clock().
std::int64_t nowNs();

// --- A shared desktop's files (SceneReader.cpp, SceneWriter.cpp, Journal.cpp) ---
// world.json: a scene naming the journal whose records lie over it ("journal": id).
std::optional<WorldState> parseStoredWorld(std::string_view json, std::uint64_t& journal,
                                           std::string* error);
std::string storedWorldText(const WorldState& state, std::uint64_t journal);
// One record of the journal: what changed from `stored` to `now` (empty when nothing did);
// `stored` is brought up to `now` on the way, copying only what changed.
std::string journalRecord(WorldState& stored, const WorldState& now);
// Lays a record over a state whole; false (the state unchanged) when any of it does not read.
bool applyJournalRecord(WorldState& state, std::string_view record, std::string* error = nullptr);

struct World::Impl {
  Impl();

  World* self = nullptr;
  const std::uint64_t id;              // World::id()
  mutable std::recursive_mutex mutex;  // guards the state and everything below
  std::unique_ptr<SharedStore> store;  // shared desktops only
  std::uint64_t localGeneration = 0;   // bumped on every change made or seen
  // A shared world as its files hold it (world.json and the journal records read so far, up to
  // journalEnd): a change writes only how the state differs from it.
  WorldState stored;
  std::uint64_t journalId = 0;
  std::uint64_t journalEnd = 0;
  std::uint64_t worldBytes = 0;        // the size of world.json when last written whole
  Renderer renderer;                   // World::renderer()
  std::int64_t nextDueNs = INT64_MAX;  // earliest scheduled change
  std::uint64_t clockToken = 0;        // a VirtualClock callback for nextDueNs
  bool clockTokenSet = false;
  // World::programPicture(), of in-memory desktops.
  std::map<WindowNumber, std::shared_ptr<void>> programPictures;

  // Process-local bookkeeping (never shared). What this process did to the desktop lives here,
  // with the world it did it to, so a fresh world starts from a clean process too.
  std::map<std::pair<Pid, NodeId>, int> readCounts;
  // Accessibility requests this process sent (each a round trip to the application).
  std::atomic<std::uint64_t> accessibilityRequests{0};
  std::map<std::pair<Pid, NodeId>, std::int64_t> lazyRevealNs;
  int windowListReads = 0;
  std::vector<PostedEvent> memoryEvents;
  // Input queues of a world in memory: the lines not taken yet, after the `taken` first ones.
  struct MemoryQueue {
    std::uint64_t taken = 0;
    std::deque<std::string> lines;
  };
  std::map<Pid, MemoryQueue> memoryInputs;
  // Readable after a line went into a queue of a world in memory (-1 until asked for).
  int memoryInputNotice = -1;
  PasteboardContents memoryPasteboard;  // in-memory desktops only
  // The notices (World::DesktopNotice): what they last told of, and in memory their descriptors (-1
  // until asked for).
  std::vector<screens::Screen> noticedScreens;
  std::uint64_t noticedActivations = 0;
  int memoryNotices[2] = {-1, -1};
  // Takes note of the screens and activations as they are now, raising no notice.
  void primeNoticesLocked();
  // Raises the notice of each that changed since the last look.
  void raiseNoticesLocked();
  std::vector<std::function<void()>> listeners;  // called after every change, without the lock
  // The accessibility messaging time-outs this process set (seconds): its default for every
  // element (set on the system-wide element) and those of single elements.
  double messagingTimeoutDefault = ax::kDefaultMessagingTimeoutSeconds;
  std::unordered_map<ax::Element, double, ax::ElementHash> messagingTimeouts;
  // Private libraries this process opened (dl::open); their symbols are found only then.
  std::set<std::string, std::less<>> openedLibraries;
  // Messages the object runtime made; they stay valid for a while, as autoreleased ones do.
  std::deque<objc::MessageObject> authMessages;
  // The element a mouse-down landed on, per process, until its mouse-up.
  std::map<Pid, NodeId> pressedNodes;
  // The workspace's notification centre: whether it listens to this world, and the last
  // activation it delivered to this process's observers.
  bool workspaceAttached = false;
  std::uint64_t workspaceSeen = 0;
  // Whether the desktop's window programs still run, asked on every look at a shared desktop.
  base::ProcessEnds processEnds;
  std::vector<int> programPids;  // kept between looks: a look allocates nothing
  // A window a window program draws, and an application that is such a program: what the
  // process watch asks after.
  static bool programDraws(const Window& w);
  static bool isProgram(const Application& a);
  bool programProcessGone(const Window& w);
  bool programProcessGone(const Application& a);

  // --- Locking (Impl methods ending in Locked need `mutex` held) ---
  // Brings the state up to date: re-reads a shared world changed elsewhere, applies due
  // scheduled changes. Returns with `mutex` held by the caller's lock.
  void syncLocked();
  // Reads what changed in the files of a shared world since they were last read (their lock
  // held): the journal's new records, or world.json and all of them when it was rewritten.
  // False (`why` says why) when world.json cannot be read; the state stays as it was.
  bool loadStoreLocked(std::string* why = nullptr);
  // Runs f(state) with the lock held, commits, then tells the listeners.
  template <typename F>
  auto change(F&& f) {
    std::unique_lock lock(mutex);
    beginWriteLocked();
    struct Done {
      Impl* impl;
      std::unique_lock<std::recursive_mutex>* lock;
      ~Done() {
        impl->endWriteLocked();
        lock->unlock();
        impl->notifyListeners();
      }
    } done{this, &lock};
    return f(*self->state_);
  }
  void beginWriteLocked();
  void endWriteLocked();
  void notifyListeners();
  WorldState& state() { return *self->state_; }

  // --- Changes (with the lock held, inside change()) ---
  void noticeLocked(Pid pid, NodeId node, std::string name);
  void activateLocked(Pid pid);
  void runEffectLocked(Pid pid, NodeId origin, const Effect& effect);
  void applyEffectNowLocked(Pid pid, NodeId origin, const Effect& effect);
  void scheduleClockLocked();
  void applyDueLocked();
  ax::AXError setAttributeLocked(Pid pid, NodeId node, std::string_view attribute,
                                 const ax::Value& value, bool viaAccessibility);
  ax::AXError performActionLocked(Pid pid, NodeId node, std::string_view action);
  void focusLocked(Pid pid, NodeId node);
  bool insertTextLocked(Pid pid, NodeId node, std::string_view text);
  bool deleteBackwardLocked(Pid pid, NodeId node);
  void moveWindowLocked(WindowNumber number, base::Rect frame);
  // Brings a window to the front of the windows of its level.
  void raiseWindowLocked(WindowNumber number);
  void destroyLocked(Application& app, NodeId node);
  // Removes program windows (with a surface) whose process no longer exists; shared worlds
  // only, since in memory every program window belongs to this process. True when any left.
  bool pruneExitedProgramWindowsLocked();
  // What a press does to a checkbox or radio button that has no behaviour of its own; false
  // when the element is neither (or is disabled).
  bool toggleLocked(Pid pid, NodeId node);

  // --- Accessibility reads ---
  // The attribute of an element with derived attributes; kAXErrorSuccess with `out` set, or
  // an error. No delays applied here.
  // `countsAsRead`: the read counts towards an element's vanishAfterReads (a batched read
  // counts once, as the one request it is).
  ax::AXError attributeLocked(const ax::Element& e, std::string_view attribute, ax::Value& out,
                              bool countsAsRead = true);
  std::vector<std::string> attributeNamesLocked(const Application& app, const Node& node) const;
  // Editable text element: settable AXValue and a text role.
  static bool isEditableText(const Node& node);
  // The deepest visible element of an application under a global point (0: none).
  NodeId elementAtLocked(const Application& app, base::Point p, NodeId within = 0) const;

  // --- Events (WorldInput.cpp) ---
  void logEventLocked(PostedEvent ev);
  // Where a pointer or wheel event goes, at which global point: posted system-wide, the
  // window under the point; posted to a process, that process's window. Null when none.
  const Window* routePointerLocked(const PostedEvent& ev, bool global, base::Point& at) const;
  // Pointer and wheel events (mouse moves, presses, drags, releases, the wheel).
  void deliverPointerLocked(PostedEvent& ev, bool global);
  void deliverKeyLocked(PostedEvent& ev, bool global);
  // Appends a line to a real program's input queue.
  void queueInputLocked(Pid pid, std::string line);
  // Appends a pointer or wheel event to a real program's input queue, aimed at `window`
  // (0: the program decides), at global point `at`.
  void queueProgramInputLocked(Pid pid, const PostedEvent& ev, base::Point at, WindowNumber window);
};

}  // namespace platform::sim
