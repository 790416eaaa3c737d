// The private-symbol registry and the object-runtime slice, implemented by the simulated desktop.
#include "platform/dl.h"

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "platform/sim/EventObject.h"
#include "platform/sim/Installed.h"

namespace platform {

namespace objc {
struct ClassObject {
  std::string name;
};
struct SelectorObject {
  std::string name;
};
}  // namespace objc

namespace {

constexpr std::string_view kAuthClass = "SLSEventAuthenticationMessage";
constexpr std::string_view kAuthSelector = "messageWithEventRecord:pid:version:";
constexpr std::string_view kObjcPath = "/usr/lib/libobjc.A.dylib";
// Connection ids of the window server: one per process, derived from its pid.
constexpr std::int32_t kConnectionBase = 0x10000;

sim::World* world() {
  return detail::world();
}

// An 8-byte process serial number: the pid in the low half.
void writePSN(void* psn, std::int32_t pid) {
  // For pid 42 the two parts are 0 and 42. memcpy is used because the caller's buffer is untyped
  // and may not be aligned for 32-bit access.
  std::uint32_t parts[2] = {0, static_cast<std::uint32_t>(pid)};
  std::memcpy(psn, parts, sizeof parts);
}
std::int32_t readPSN(const void* psn) {
  std::uint32_t parts[2];
  std::memcpy(parts, psn, sizeof parts);
  return static_cast<std::int32_t>(parts[1]);
}
// A terminated application may still be in the world's list, so being found is not enough.
bool appExists(std::int32_t pid) {
  sim::World* w = world();
  return w && w->read([&](const sim::WorldState& s) {
    const sim::Application* a = s.app(pid);
    return a && !a->terminated;
  });
}

// --- The symbols ---
ax::AXError axGetWindow(const ax::Element& element, std::uint32_t* windowNumber) {
  sim::World* w = world();
  if (!w || !windowNumber) return ax::kAXErrorIllegalArgument;
  return w->read([&](const sim::WorldState& s) {
    const sim::Application* a = s.app(element.pid());
    // The element must belong to a known application and be neither null nor system-wide before
    // its node id means anything.
    if (!a || element.isSystemWide() || element.isNull()) return ax::kAXErrorInvalidUIElement;
    if (a->program) {
      // A program's window elements are numbered as its windows are.
      const sim::Window* win = element.nodeId() <= UINT32_MAX
                                   ? s.window(static_cast<sim::WindowNumber>(element.nodeId()))
                                   : nullptr;
      // The range test above comes before the cast, since a node id such as 0x100000001 would
      // otherwise be cut to window 1. The owner must match too, so an element cannot name another
      // application's window.
      if (!win || win->ownerPid != a->pid || element.nodeId() == 0) return ax::kAXErrorFailure;
      *windowNumber = win->number;
      return ax::kAXErrorSuccess;
    }
    const sim::Node* n = a->node(element.nodeId());
    if (!n || n->destroyed) return ax::kAXErrorInvalidUIElement;
    sim::WindowNumber wn = s.windowFor(a->pid, n->id);
    // Window number 0 means the node has no window. The output is written only on success.
    if (wn == 0) return ax::kAXErrorFailure;
    *windowNumber = wn;
    return ax::kAXErrorSuccess;
  });
}
// Goes through the public setter, so writing the key code field here updates the event's keyCode
// as well.
void slSetIntegerField(cg::EventRef e, std::int32_t field, std::int64_t value) {
  cg::setIntegerValueField(e, field, value);
}
void cgSetWindowLocation(cg::EventRef e, cg::CGPoint p) {
  if (e) e->windowLocation = base::Point{p.x, p.y};
}
// Shares deliver with cg::postToPid, which is how an event sent by both routes to one pid is
// recognised as a duplicate.
void slPostToPid(std::int32_t pid, cg::EventRef e) {
  cg::deliver(e, "skylight", pid);
}
void slSetAuthMessage(cg::EventRef e, objc::id message) {
  if (!e) return;
  if (!message) {
    e->authMessage = nullptr;
    return;
  }
  // The event keeps its own copy and points at that, so the message may later be dropped from the
  // world's queue. Passing null clears the pointer, and the pointer is all that deliver looks at.
  e->authCopy = *message;
  e->authMessage = &*e->authCopy;
}
// Answers a single message, the authentication one, and returns null for another class or
// selector. The record is stored as an address and not read here; deliver uses it only to check
// identity.
objc::id msgSendAuth(objc::Class cls, objc::SEL sel, void* record, std::int32_t pid, std::int32_t) {
  if (!cls || !sel || cls->name != kAuthClass || sel->name != kAuthSelector || !record)
    return nullptr;
  sim::World* w = world();
  if (!w) return nullptr;
  auto& impl = w->impl();
  std::lock_guard lock(impl.mutex);
  // Kept for a while, as autoreleased messages are; events copy the message they carry.
  if (impl.authMessages.size() > 4096) impl.authMessages.pop_front();
  impl.authMessages.push_back({record, pid});
  return &impl.authMessages.back();
}
std::int32_t setFrontProcess(void* psn, std::uint32_t, std::uint32_t) {
  sim::World* w = world();
  if (!w || !psn) return -50;
  // Activation goes through the world by pid; a refusal becomes -600, while a missing world or
  // buffer is -50.
  return w->activate(readPSN(psn)) ? 0 : -600;
}
std::int32_t getFrontProcess(void* psn) {
  sim::World* w = world();
  if (!w || !psn) return -50;
  std::int32_t front = w->read([](const sim::WorldState& s) { return s.frontmost; });
  // A frontmost pid of 0 means no application is in front. The caller's buffer is then left
  // untouched.
  if (front == 0) return -600;
  writePSN(psn, front);
  return 0;
}
std::int32_t mainConnectionID() {
  return kConnectionBase + 1;
}
std::int32_t getWindowOwner(std::int32_t, std::uint32_t windowNumber, std::int32_t* owner) {
  sim::World* w = world();
  if (!w || !owner) return 1000;
  std::int32_t pid = w->read([&](const sim::WorldState& s) {
    const sim::Window* win = s.window(windowNumber);
    return win ? win->ownerPid : 0;
  });
  // No such window is reported as a failure. Otherwise pid 42 gives connection 65536 + 42 = 65578,
  // which getConnectionPSN turns back into 42.
  if (pid == 0) return 1000;  // kCGErrorFailure
  *owner = kConnectionBase + pid;
  return 0;
}
std::int32_t getConnectionPSN(std::int32_t connection, void* psn) {
  std::int32_t pid = connection - kConnectionBase;
  // Ids at or below the base cannot stand for a process, so they are refused before the
  // application is looked up.
  if (!psn || pid <= 0 || !appExists(pid)) return 1000;
  writePSN(psn, pid);
  return 0;
}
std::int32_t getProcessForPID(std::int32_t pid, void* psn) {
  if (!psn || !appExists(pid)) return -600;  // procNotFound
  writePSN(psn, pid);
  return 0;
}

// library is compared with the string behind a handle, so it has to be spelled exactly as the path
// given to open.
struct Symbol {
  std::string_view library;
  void* address;
};
// Maps each exported name to its function above. The addresses lose their type here, so a caller
// must cast back to the exact signature; objc_msgSend in particular can only be called with the
// argument list of msgSendAuth.
const std::map<std::string_view, Symbol>& symbols() {
  static const std::map<std::string_view, Symbol> table = {
      {"_AXUIElementGetWindow",
       {dl::kApplicationServicesPath, reinterpret_cast<void*>(&axGetWindow)}},
      {"GetProcessForPID",
       {dl::kApplicationServicesPath, reinterpret_cast<void*>(&getProcessForPID)}},
      {"objc_msgSend", {kObjcPath, reinterpret_cast<void*>(&msgSendAuth)}},
      {"SLEventSetIntegerValueField",
       {dl::kSkyLightPath, reinterpret_cast<void*>(&slSetIntegerField)}},
      {"CGEventSetWindowLocation",
       {dl::kSkyLightPath, reinterpret_cast<void*>(&cgSetWindowLocation)}},
      {"SLEventPostToPid", {dl::kSkyLightPath, reinterpret_cast<void*>(&slPostToPid)}},
      {"SLEventSetAuthenticationMessage",
       {dl::kSkyLightPath, reinterpret_cast<void*>(&slSetAuthMessage)}},
      {"SLPSSetFrontProcessWithOptions",
       {dl::kSkyLightPath, reinterpret_cast<void*>(&setFrontProcess)}},
      {"_SLPSGetFrontProcess", {dl::kSkyLightPath, reinterpret_cast<void*>(&getFrontProcess)}},
      {"CGSMainConnectionID", {dl::kSkyLightPath, reinterpret_cast<void*>(&mainConnectionID)}},
      {"SLSGetWindowOwner", {dl::kSkyLightPath, reinterpret_cast<void*>(&getWindowOwner)}},
      {"SLSGetConnectionPSN", {dl::kSkyLightPath, reinterpret_cast<void*>(&getConnectionPSN)}},
  };
  return table;
}

// Library handles are the addresses of these strings.
const std::string kHandleSkyLight(dl::kSkyLightPath);
const std::string kHandleAppServices(dl::kApplicationServicesPath);
const std::string kHandleObjc(kObjcPath);

// Only SkyLight can be switched off; other paths count as available even without a world.
bool libraryAvailable(std::string_view path) {
  if (path != dl::kSkyLightPath) return true;
  sim::World* w = world();
  return w && w->read([](const sim::WorldState& s) { return s.symbols.skyLight; });
}
bool symbolMissing(std::string_view name) {
  sim::World* w = world();
  if (!w) return true;
  return w->read([&](const sim::WorldState& s) { return s.symbols.missing.count(name) > 0; });
}

}  // namespace

namespace dl {

// Unknown paths give null, and the flags are ignored. For a known path the handle is the same on
// each call, and the open is recorded in the world because symbol requires it for SkyLight.
void* open(std::string_view path, int) {
  const std::string* handle = nullptr;
  if (path == kSkyLightPath)
    handle = &kHandleSkyLight;
  else if (path == kApplicationServicesPath)
    handle = &kHandleAppServices;
  else if (path == kObjcPath)
    handle = &kHandleObjc;
  if (!handle || !libraryAvailable(path)) return nullptr;
  if (sim::World* w = world()) {
    std::lock_guard lock(w->impl().mutex);
    w->impl().openedLibraries.insert(std::string(path));
  }
  return const_cast<std::string*>(handle);
}

void* symbol(void* handle, std::string_view name) {
  auto it = symbols().find(name);
  if (it == symbols().end()) return nullptr;
  const Symbol& sym = it->second;
  // The handle is read as a std::string, so it must be kDefault or a value returned by open. A
  // name from another library is not found through it.
  if (handle != kDefault && *static_cast<const std::string*>(handle) != sym.library) return nullptr;
  // Even with kDefault, a SkyLight name resolves only after open has succeeded for that path in
  // the installed world.
  if (sym.library == kSkyLightPath) {
    sim::World* w = world();
    if (!w) return nullptr;
    std::lock_guard lock(w->impl().mutex);
    if (!w->impl().openedLibraries.count(sym.library))
      return nullptr;  // not loaded into this process
  }
  // Checked on each lookup, so a library or symbol switched off after open stops resolving.
  // Addresses handed out earlier still work.
  if (!libraryAvailable(sym.library) || symbolMissing(name)) return nullptr;
  return sym.address;
}

// Forgets which libraries were opened, so SkyLight has to be opened again before its symbols
// resolve. Handles are static strings and stay valid.
void resetForTesting() {
  sim::World* w = world();
  if (!w) return;
  std::lock_guard lock(w->impl().mutex);
  w->impl().openedLibraries.clear();
}

}  // namespace dl

namespace objc {

Class getClass(std::string_view name) {
  // The runtime's classes and selectors are constants of the process, as on the platform: a
  // class or selector found once stays valid whichever desktop is installed later.
  static ClassObject authClass{std::string(kAuthClass)};
  // Depends on the world's switches and not on open: the class is found when SkyLight is available
  // and the class name is not listed as missing.
  if (name != kAuthClass || !libraryAvailable(dl::kSkyLightPath) || symbolMissing(name))
    return nullptr;
  return &authClass;
}

SEL registerSelector(std::string_view name) {
  // The process's selector table, as the runtime's is: registered names stay for the life of
  // the process and mean the same in every desktop, so it is not the desktop's state.
  static std::mutex m;
  // Map nodes do not move when others are inserted, so the returned pointers stay valid and the
  // same name always gives the same pointer. std::less<> allows the lookup by string_view without
  // building a string.
  static std::map<std::string, SelectorObject, std::less<>> table;
  std::lock_guard lock(m);
  auto it = table.find(name);
  if (it == table.end())
    it = table.emplace(std::string(name), SelectorObject{std::string(name)}).first;
  return &it->second;
}

bool classRespondsToClassSelector(Class cls, SEL selector) {
  return cls && selector && cls->name == kAuthClass && selector->name == kAuthSelector;
}

// The view points into the selector's own name and needs no copy, as the table entries are never
// removed.
std::string_view selectorName(SEL selector) {
  return selector ? std::string_view(selector->name) : std::string_view();
}

}  // namespace objc

}  // namespace platform
