// The simulated desktop: one world every program sees. It holds the screens, the pointer, the
// running applications with their accessibility trees and behaviours, the window server's
// windows, the event log and the failure switches; the platform calls (platform/ax.h, cg.h,
// ws.h, ...) read and change it.
//
// A World lives either in memory (unit tests; build it with the helpers below or from a scene)
// or in a desktop directory shared by every process (see Scene format in
// share/desktops/SCENE_FORMAT.md): there a process re-reads the world when another process
// changed it and writes its own changes back at once, under a file lock.
//
// Threading: every member is thread-safe. read()/modify() must not be nested and their
// functions must not call platform calls or other World members.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/geometry.h"
#include "base/png.h"
#include "platform/ax.h"
#include "platform/cf.h"
#include "platform/screens.h"
#include "platform/ws.h"

namespace platform::sim {

using Pid = std::int32_t;
using NodeId = ax::NodeId;
using WindowNumber = std::uint32_t;

// One change the world makes in reaction to something (an action, a click, typing, a scroll,
// a value write, a menu shortcut), at once or after a delay.
struct Effect {
  enum class Kind {
    kSetAttribute,  // node.attribute := value (AXValue, AXTitle, AXPosition of a window, ...)
    kFocus,       // the application's focused element := node (a window: also focused/main window)
    kShow,        // node appears (attached to its parent; its linked window comes on screen)
    kHide,        // node disappears (a closed window: its linked window leaves the screen)
    kMoveWindow,  // a window (by number, or the one linked to node) gets `rect` as its frame
    kActivate,    // application `pid` (0: this application) becomes frontmost
    kDestroy,     // node and its subtree are destroyed (kAXErrorInvalidUIElement from then on)
    kInsertText,  // `text` is inserted at node's caret (AXSelectedTextRange), replacing a selection
    kSelectAll,   // node's AXSelectedTextRange := the whole of its text value
    kTerminate,   // application `pid` (0: this application) terminates
    kNotify,      // posts the accessibility notification `notification` about node
  };
  Kind kind = Kind::kSetAttribute;
  Pid pid = 0;                 // the application; 0: the one the behaviour belongs to
  std::optional<NodeId> node;  // the element; none: the element the behaviour belongs to
  std::string attribute;
  ax::Value value;
  std::string text;
  std::string notification;
  base::Rect rect;
  std::optional<WindowNumber> window;
  double delaySeconds = 0;  // > 0: scheduled, fires when the clock reaches it
  // kSetAttribute: take the value from this element's `attribute` (same application) when the
  // effect runs, instead of `value`; nothing changes when that element has no such attribute.
  std::optional<NodeId> valueFrom;

  // Builders.
  static Effect set(std::string attribute, ax::Value value, std::optional<NodeId> node = {},
                    double delay = 0);
  static Effect of(Kind kind, std::optional<NodeId> node = {}, double delay = 0);
  static Effect activate(Pid pid, double delay = 0);
  static Effect insertText(std::string text, std::optional<NodeId> node = {}, double delay = 0);
  static Effect moveWindow(WindowNumber window, base::Rect frame, double delay = 0);
  friend bool operator==(const Effect&, const Effect&) = default;
};

// One accessibility element of an application.
struct Node {
  NodeId id = 0;
  std::string name;  // the scene's id of the element (unique within its application), may be empty
  NodeId parent = 0;
  std::vector<NodeId> children;
  bool hidden = false;     // not shown: left out of its parent's children and every list
  bool destroyed = false;  // every call answers kAXErrorInvalidUIElement
  // Stored attributes, in order. Some are derived when not stored: AXChildren, AXParent,
  // AXFocused, AXWindow, AXTopLevelUIElement, AXNumberOfCharacters, AXFrame; and on the
  // application element AXRole, AXTitle, AXWindows, AXMenuBar, AXFocusedUIElement,
  // AXFocusedWindow, AXMainWindow, AXFrontmost.
  std::vector<std::pair<std::string, ax::Value>> attributes;
  std::set<std::string, std::less<>> settable;
  std::vector<std::string> actions;
  std::map<std::string, std::vector<Effect>, std::less<>> onAction;  // by action name
  std::vector<Effect> onClick;     // a pointer click delivered to it
  std::vector<Effect> onType;      // text typed into it (after the text was inserted)
  std::vector<Effect> onScroll;    // a wheel event delivered to it
  std::vector<Effect> onValueSet;  // AXValue written through accessibility (after the write)
  bool secure = false;             // a secure text field: AXValue is withheld (kAXErrorNoValue)
  // >= 0: its children appear only this long after they were first asked for (web areas that
  // fill lazily); until then AXChildren is empty.
  double lazyDelaySeconds = -1;
  // Reading these attributes answers kAXErrorCannotComplete (as a messaging time-out would).
  std::set<std::string, std::less<>> timeoutAttributes;
  // >= 0: the element is destroyed after this many attribute reads (an element vanishing
  // between two reads).
  int vanishAfterReads = -1;
  // Width of one UTF-16 unit for AXBoundsForRange (text laid out on one line from AXPosition).
  double charWidth = 8;

  const ax::Value* find(std::string_view attribute) const;
  // Builder helpers (return *this so calls chain).
  Node& set(std::string attribute, ax::Value value);
  Node& erase(std::string_view attribute);
  Node& role(std::string role) { return set("AXRole", ax::Value::string(std::move(role))); }
  Node& title(std::string t) { return set("AXTitle", ax::Value::string(std::move(t))); }
  Node& value(std::string v) { return set("AXValue", ax::Value::string(std::move(v))); }
  Node& frame(base::Rect r);  // AXPosition and AXSize
  Node& makeSettable(std::string attribute) {
    settable.insert(std::move(attribute));
    return *this;
  }
  Node& action(std::string name, std::vector<Effect> effects = {});
  friend bool operator==(const Node&, const Node&) = default;
};

// A menu item's key equivalent: runs only while its application is front.
struct MenuShortcut {
  std::uint16_t keyCode = 0;
  std::uint64_t modifiers =
      0;  // modifier flags that must be held exactly (command, shift, option, control)
  std::string title;
  std::vector<Effect> effects;
  friend bool operator==(const MenuShortcut&, const MenuShortcut&) = default;
};

// What a scriptable browser answers to "execute javascript" / "do JavaScript".
struct BrowserScripting {
  bool javascriptEnabled = true;  // off: every script fails with the "not allowed" message
  struct Answer {
    std::string contains;  // the JavaScript contains this text
    std::string result;    // the script's result
    std::string error;     // non-empty: fails with this message instead
    friend bool operator==(const Answer&, const Answer&) = default;
  };
  std::vector<Answer> answers;  // first match wins
  std::string defaultResult;
  friend bool operator==(const BrowserScripting&, const BrowserScripting&) = default;
};

struct Application {
  Pid pid = 0;
  std::optional<std::string> name;
  std::optional<std::string> bundleId;
  std::optional<std::string> bundlePath;
  std::optional<std::string> executablePath;
  ws::ActivationPolicy policy = ws::ActivationPolicy::kRegular;
  bool terminated = false;
  bool hidden = false;
  // Seconds the application takes to answer an accessibility request; a request whose
  // messaging time-out is shorter times out (kAXErrorCannotComplete) after that time-out.
  double responseDelaySeconds = 0;
  bool hung = false;  // never answers
  // Brings itself to the front when it receives a pointer click (even a background one).
  bool activatesOnClick = false;
  // Some applications build their accessibility tree only for assistive programs that ask for
  // it by writing true to this attribute of the application element (empty: none). Every such
  // write runs `onWake` (normally "show" of the content, which does nothing the second time).
  std::string wakeAttribute;
  std::vector<Effect> onWake;
  // A real program of the desktop (a window program that registered itself): its process
  // answers accessibility for its elements, keys and pointer events for it go to its input
  // queue, and it leaves a shared desktop when its process is found gone.
  bool program = false;
  // nodes[i].id == i; nodes[0] is the application element.
  std::deque<Node> nodes;
  NodeId focused = 0;        // the focused element (0: none)
  NodeId focusedWindow = 0;  // 0: none
  NodeId mainWindow = 0;     // 0: none
  std::vector<MenuShortcut> menuShortcuts;
  std::optional<BrowserScripting> browser;

  Node* node(NodeId id);
  const Node* node(NodeId id) const;
  // By the scene's name; 0 when none.
  NodeId find(std::string_view name) const;
  // Builder: a new element under `parent` (0: the application), with a role and a name.
  Node& add(NodeId parent, std::string role, std::string name = {});
  bool isAncestor(NodeId ancestor, NodeId node) const;
  // The nearest ancestor-or-self with role AXWindow; 0 when none.
  NodeId windowOf(NodeId node) const;
  friend bool operator==(const Application&, const Application&) = default;
};

// A session-wide hot key held by a program (the registration lives in the desktop, so it
// holds across processes). Modifiers are the hot-key call's own bits (cmdKey, shiftKey, ...).
struct HotKey {
  Pid pid = 0;
  std::uint32_t keyCode = 0;
  std::uint32_t modifiers = 0;
  std::uint32_t signature = 0;
  std::uint32_t id = 0;
  std::uint64_t ref = 0;  // the registering process's handle of it
  friend bool operator==(const HotKey&, const HotKey&) = default;
};

struct Window {
  WindowNumber number = 0;
  Pid ownerPid = 0;
  std::string ownerName;
  std::optional<std::string> name;
  std::int64_t layer = 0;
  base::Rect bounds;
  double alpha = 1;
  bool onScreen = true;
  bool desktopElement = false;
  NodeId axWindow = 0;  // the accessibility window of the owner that this window shows (0: none)
  // The picture of a real program's window: a PNG file path relative to the desktop directory.
  // A program window whose process has exited leaves a shared world's list at the next read or
  // change: a program killed by a signal cannot remove its own windows.
  std::string surface;
  // Click-through: pointer events posted system-wide pass to the window below, as the window
  // server does for such windows.
  bool ignoresMouseEvents = false;
  // Entries laid over this window's list entry: a key with a null value is removed, any other
  // value replaces the generated one (tests give wrong kinds this way).
  cf::Dictionary entryOverrides;
  friend bool operator==(const Window&, const Window&) = default;
};

// Which private symbols, libraries and runtime classes exist.
struct SymbolTable {
  bool skyLight = true;                        // the private framework can be opened
  std::set<std::string, std::less<>> missing;  // symbol (or class) names that are absent
  friend bool operator==(const SymbolTable&, const SymbolTable&) = default;
};

// Failure switches: each makes one failure that some caller handles happen.
struct Failures {
  bool eventSourceCreation = false;  // createEventSource answers null
  bool eventCreation = false;        // every create*Event answers null
  bool eventRecordMissing = false;   // events carry no private record pointer
  bool windowListUnavailable = false;
  bool spotlightUnavailable = false;
  bool scriptCreation = false;  // applescript::Script::create fails
  std::optional<ax::AXError> observerCreateError;
  // Installing an event handler for hot keys answers this status.
  std::optional<std::int32_t> eventHandlerInstallError;
  // After `afterReads` window-list reads in a process, the window moves to `to` (a window
  // moving between two reads).
  struct WindowMove {
    WindowNumber window = 0;
    int afterReads = 1;
    base::Rect to;
    friend bool operator==(const WindowMove&, const WindowMove&) = default;
  };
  std::vector<WindowMove> windowMoves;
  friend bool operator==(const Failures&, const Failures&) = default;
};

struct Trust {
  bool accessibility = true;
  bool screenRecording = true;
  friend bool operator==(const Trust&, const Trust&) = default;
};

struct CursorState {
  std::string standard = "arrowCursor";   // an NSCursor property name
  std::optional<std::string> customTIFF;  // an image that is no standard cursor
  bool unavailable = false;
  friend bool operator==(const CursorState&, const CursorState&) = default;
};

// A Spotlight item (kMDItemPath decides which scopes it is in).
struct SpotlightRecord {
  cf::Dictionary attributes;
  friend bool operator==(const SpotlightRecord&, const SpotlightRecord&) = default;
};

// One entry of the event log: every event posted, by anybody.
struct PostedEvent {
  std::uint64_t seq = 0;
  double monoSeconds = 0;  // base::clock() when posted
  double wallMs = 0;
  std::string
      route;  // "hid" (system-wide), "pid" (public per-process), "skylight" (private per-process)
  Pid senderPid = 0;
  Pid targetPid = 0;  // 0 for "hid"
  std::uint32_t type = 0;
  std::map<std::int32_t, std::int64_t> fields;  // integer fields that were set
  std::uint64_t flags = 0;
  base::Point location;
  std::optional<base::Point> windowLocation;
  std::uint16_t keyCode = 0;
  std::string text;            // keyboard unicode string (UTF-8)
  bool authenticated = false;  // carried an authentication message made for it
  bool duplicate = false;      // the same event object posted before: logged, not delivered again
  // Where it went: the process, window and element it reached (0: none).
  Pid deliveredPid = 0;
  WindowNumber deliveredWindow = 0;
  NodeId deliveredNode = 0;
};

// An accessibility notification, as observers receive it.
struct Notice {
  std::uint64_t seq = 0;
  Pid pid = 0;
  NodeId node = 0;
  std::string name;
  friend bool operator==(const Notice&, const Notice&) = default;
};

struct Activation {
  std::uint64_t seq = 0;
  Pid pid = 0;
  friend bool operator==(const Activation&, const Activation&) = default;
};

// A change waiting for its time (monotonic nanoseconds of base::clock()).
struct ScheduledEffect {
  std::int64_t dueNs = 0;
  Pid pid = 0;
  NodeId origin = 0;
  Effect effect;
  friend bool operator==(const ScheduledEffect&, const ScheduledEffect&) = default;
};

struct WorldState {
  std::vector<screens::Screen> screens;
  base::Point mouse;
  CursorState cursor;
  Trust trust;
  int trustPrompts = 0;
  std::vector<Application> apps;  // the workspace's order
  std::vector<Window> windows;    // front to back
  Pid frontmost = 0;              // 0: none
  std::vector<HotKey> hotKeys;    // in registration order
  std::vector<SpotlightRecord> spotlight;
  SymbolTable symbols;
  Failures failures;
  std::vector<ScheduledEffect> scheduled;
  std::vector<Notice> notices;  // the most recent ones (bounded)
  std::uint64_t noticeSeq = 0;
  std::vector<Activation> activations;  // the most recent ones (bounded)
  std::uint64_t activationSeq = 0;
  std::vector<std::string> receivedScripts;  // AppleScript sources, in order
  std::uint64_t eventSeq = 0;

  Application* app(Pid pid);
  const Application* app(Pid pid) const;
  Window* window(WindowNumber number);
  const Window* window(WindowNumber number) const;
  // The window linked to an accessibility window (0 when none).
  WindowNumber windowFor(Pid pid, NodeId axWindow) const;

  // Builders.
  Application& addApp(Pid pid, std::string name, std::string bundleId = {});
  Window& addWindow(WindowNumber number, Pid owner, base::Rect bounds, NodeId axWindow = 0);
  screens::Screen& addScreen(base::Rect frame, double backingScale = 2);
};

// Draws the desktop for window-list images; installed with the desktop by the drawing library
// (none installed: createWindowListImage gives no image).
struct RenderRequest {
  base::Rect area;  // global points
  std::uint32_t listOptions = 0;
  WindowNumber window = 0;  // with the "including window" option: that window alone
  double scale = 1;         // pixels per point
  bool drawPointer = false;
};
using Renderer =
    std::function<std::optional<base::png::Image>(const WorldState&, const RenderRequest&)>;

class World : public std::enable_shared_from_this<World> {
 public:
  // In memory, without files.
  static std::shared_ptr<World> inMemory(WorldState state = {});
  // In memory, from a scene document; null with a sentence in `error` when it does not parse.
  static std::shared_ptr<World> fromScene(std::string_view sceneJson, std::string* error = nullptr);
  // A desktop directory; when it holds no world yet, one is made from `initialScene`.
  static std::shared_ptr<World> openDirectory(const std::string& directory,
                                              std::string_view initialScene,
                                              std::string* error = nullptr);
  // Replaces the world of a directory with a scene (creating the directory), clearing its log.
  static bool initDirectory(const std::string& directory, std::string_view sceneJson,
                            std::string* error = nullptr);

  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  bool isShared() const { return !directory_.empty(); }
  const std::string& directory() const { return directory_; }
  // This world's identity within the process: unique and never reused, unlike its address
  // (a world made after another was freed may get the same address).
  std::uint64_t id() const;

  // The session's general pasteboard: plain text that every program of the desktop copies to
  // and pastes from. A shared desktop keeps it in a private file of its directory.
  struct PasteboardContents {
    std::int64_t changeCount = 0;     // grows with every change of the contents
    std::optional<std::string> text;  // none: cleared
  };
  PasteboardContents pasteboard() const;
  // Replaces the contents (none clears them); the new change count, or none when the text is
  // larger than a pasteboard holds or the file cannot be written.
  std::optional<std::int64_t> setPasteboard(std::optional<std::string> text);

  // Reads the current state (refreshed first when another process changed it, and after due
  // scheduled changes were applied).
  template <typename F>
  auto read(F&& f) const {
    ReadGuard guard(*this);
    return f(static_cast<const WorldState&>(*state_));
  }
  // Changes the state and writes it back at once. Raw: no notifications are raised; use the
  // operations below for changes that applications and observers should see.
  template <typename F>
  auto modify(F&& f) {
    WriteGuard guard(*this);
    return f(*state_);
  }
  WorldState snapshot() const;

  // --- Operations (raise accessibility and workspace notifications) ---
  // Runs an effect now, or schedules it when it has a delay. `origin` is the element whose
  // behaviour it is (for effects without their own node).
  void runEffect(Pid pid, NodeId origin, const Effect& effect);
  void runEffects(Pid pid, NodeId origin, const std::vector<Effect>& effects);
  // AXValue and friends through accessibility rules (settable check, onValueSet).
  ax::AXError setAttribute(Pid pid, NodeId node, std::string_view attribute,
                           const ax::Value& value);
  ax::AXError performAction(Pid pid, NodeId node, std::string_view action);
  void focus(Pid pid, NodeId node);
  bool activate(Pid pid);
  void moveMouse(base::Point p);
  void moveWindow(WindowNumber number, base::Rect frame);
  // Inserts text at the caret of the application's focused editable element.
  bool typeText(Pid pid, std::string_view text);
  // Delivers a click at a global point as the user would (the window under the point).
  void click(base::Point p, int clickCount = 1);
  // Delivers a key press to the frontmost application (menu shortcuts included).
  void pressKey(std::uint16_t keyCode, std::uint64_t flags, std::string_view text = {});
  // Posts a pointer event of any type (moved, a button's down, up or dragged) at a global
  // point as the user's mouse would: the pointer moves there, programs see moves (hover) and
  // the drags and releases of the press they hold.
  void postPointer(std::uint32_t type, base::Point p, int clickState = 1);
  // Turns the wheel at a global point by whole points (positive dy shows what lies above).
  void scrollWheel(base::Point p, std::int32_t dx, std::int32_t dy);

  // --- Screens as the user arranges them. The primary screen (the first) stays where it is;
  // the others touch it or each other edge to edge and never overlap. False, with a sentence
  // in `error`, when a change is refused.
  // Adds a screen (numbered after the highest number so far; answered in `number`).
  bool addScreen(screens::Screen screen, std::string* error = nullptr,
                 std::uint32_t* number = nullptr);
  // Removes a screen other than the primary one; the windows and the pointer that were on it
  // come onto the primary screen.
  bool removeScreen(std::uint32_t number, std::string* error = nullptr);
  // Moves a screen other than the primary one so that its top-left corner is at `origin`;
  // the windows and the pointer on it move with it.
  bool moveScreen(std::uint32_t number, base::Point origin, std::string* error = nullptr);

  // The event log, oldest first.
  std::vector<PostedEvent> events() const;
  void clearEvents();

  // The scene document of the current state (SCENE_FORMAT.md).
  std::string toSceneJson() const;

  // What draws this desktop's window-list images (none: there are none).
  void setRenderer(Renderer renderer);
  Renderer renderer() const;

  // The pictures of an in-memory desktop's program windows, by window number (a shared desktop
  // keeps them as files of its directory): the window layer keeps them with the desktop they
  // belong to, so they end with it. Of the window layer's own type.
  void keepProgramPicture(WindowNumber number, std::shared_ptr<void> picture);
  std::shared_ptr<void> programPicture(WindowNumber number) const;
  void dropProgramPicture(WindowNumber number);

  // Input queues of the real window programs (JSON lines per pid): the window server and
  // simdesk append, the program reads from its offset (advanced past what was read; it may go
  // back to 0 when the queue was emptied). A program opens its queue afresh when it starts
  // reading and closes it when it ends: a shared desktop keeps lines only for an open queue, so
  // a later process that gets the same pid never reads an earlier one's.
  void openInput(Pid pid);
  void closeInput(Pid pid);
  void appendInput(Pid pid, std::string_view line);
  std::vector<std::string> readInput(Pid pid, std::uint64_t& offset) const;
  // What to wait on for more input: in a shared desktop the queue's file, which is written to
  // (empty in memory); in memory a descriptor that turns readable whenever a line is queued
  // (read it to empty it; -1 in a shared desktop).
  std::string inputPath(Pid pid) const;
  int inputNotice() const;

  // Notices of changes that programs sleep on rather than look for: the screens changed, or an
  // application was activated. Moving a window raises neither. In a shared desktop a file that
  // is written to at each (watch it); in memory a descriptor that turns readable at each (read
  // it to empty it). Either is empty / -1 in the other kind of desktop.
  enum class DesktopNotice { kScreens = 0, kActivations = 1 };
  std::string noticePath(DesktopNotice notice) const;
  int noticeDescriptor(DesktopNotice notice) const;
  // Absolute path of a window surface file (shared desktops); empty in memory.
  std::string surfacePath(const Window& window) const;

  // Changes are counted: anyone may compare generations to see whether something changed.
  std::uint64_t generation() const;
  // Accessibility requests this process has sent to applications so far (a batched read of
  // several attributes is one request); benchmarks and tests compare counts.
  std::uint64_t accessibilityRequestCount() const;

  struct Impl;  // internals shared with the platform calls
  Impl& impl() const { return *impl_; }

 private:
  World();
  class ReadGuard {
   public:
    explicit ReadGuard(const World& w);
    ~ReadGuard();

   private:
    const World& w_;
  };
  class WriteGuard {
   public:
    explicit WriteGuard(World& w);
    ~WriteGuard();

   private:
    World& w_;
  };
  friend class ReadGuard;
  friend class WriteGuard;

  std::string directory_;
  std::unique_ptr<WorldState> state_;
  std::unique_ptr<Impl> impl_;
};

// The window the window server hands a pointer event at `point` to: the front-most visible
// window on screen containing it that takes mouse events (not a click-through one, not the
// desktop), looking only below window `below` when it is not 0. Null when none.
const Window* windowUnderPoint(const WorldState& state, base::Point point, WindowNumber below = 0);

// Scene documents (SCENE_FORMAT.md) <-> state.
std::optional<WorldState> parseScene(std::string_view json, std::string* error = nullptr);
std::string sceneToJson(const WorldState& state);

// Effects' names in scenes ("set", "focus", "show", ...).
std::string_view effectKindName(Effect::Kind kind);

}  // namespace platform::sim
