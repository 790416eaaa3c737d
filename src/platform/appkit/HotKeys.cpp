/*
 * Keeps this process's event handlers and hot keys in one table and mirrors the hot keys into the
 * desktop. A registration takes the next number, asks the desktop for the key and is stored here
 * only once that succeeds; the same number in an input line later leads back to it.
 * dispatchHotKeyLine turns such a line into an event and offers it to the installed handlers,
 * which read it through the getters.
 */
#include "platform/appkit/HotKeys.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "platform/Desktop.h"
#include "platform/sim/HotKeys.h"
#include "platform/sim/World.h"

// Lives on dispatchHotKeyLine's stack, so a handler must copy what it needs and not keep the
// EventRef after it returns.
struct platform::carbon::OpaqueEventRef {
  std::uint32_t eventClass = 0;
  std::uint32_t eventKind = 0;
  EventHotKeyID hotKeyID;
};
struct platform::carbon::OpaqueEventTargetRef {
  int which = 0;
};
struct platform::carbon::OpaqueEventHandlerRef {
  EventHandlerUPP handler = nullptr;
  std::vector<EventTypeSpec> types;
  void* userData = nullptr;
};
struct platform::carbon::OpaqueEventHotKeyRef {
  // The registration's key in Tables::hotKeys and its ref in the desktop.
  std::uint64_t number = 0;
};

namespace platform::carbon {
namespace {

// The process's event handlers and hot keys: process-wide tables, as the platform keeps them
// per application. Main thread only.
struct Tables {
  // Held by pointer so that a record keeps its address when the vector grows or shrinks; that
  // address is the caller's EventHandlerRef.
  std::vector<std::unique_ptr<OpaqueEventHandlerRef>> handlers;  // in installation order
  std::map<std::uint64_t, std::unique_ptr<OpaqueEventHotKeyRef>> hotKeys;
  // Only grows, and a refused registration uses up its number too, so a late line for a released
  // key cannot match a newer one.
  std::uint64_t nextHotKey = 1;
};
Tables& tables() {
  static Tables* t = new Tables();  // lives until exit; handlers may run during teardown
  return *t;
}

OpaqueEventTargetRef gDispatcherTarget{1};
OpaqueEventTargetRef gApplicationTarget{2};

sim::Pid ownPid() {
  return static_cast<sim::Pid>(::getpid());
}

}  // namespace

EventTargetRef getEventDispatcherTarget() {
  return &gDispatcherTarget;
}
EventTargetRef getApplicationEventTarget() {
  return &gApplicationTarget;
}

OSStatus installEventHandler(EventTargetRef target, EventHandlerUPP handler, std::uint32_t numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef) {
  // A null list is accepted when numTypes is 0; the handler is then installed but matches no
  // event.
  if (target == nullptr || handler == nullptr || (numTypes > 0 && list == nullptr)) return paramErr;
  // With no desktop there is no configured failure to apply and installation goes on, unlike
  // registerEventHotKey, which needs the desktop.
  if (auto world = installedDesktop()) {
    auto failure =
        world->read([](const sim::WorldState& s) { return s.failures.eventHandlerInstallError; });
    if (failure && *failure != noErr) return *failure;
  }
  auto ref = std::make_unique<OpaqueEventHandlerRef>();
  ref->handler = handler;
  ref->types.assign(list, list + numTypes);
  ref->userData = userData;
  // Taken before the move; moving the unique_ptr leaves the record where it is.
  if (outRef != nullptr) *outRef = ref.get();
  tables().handlers.push_back(std::move(ref));
  return noErr;
}

OSStatus removeEventHandler(EventHandlerRef handler) {
  auto& hs = tables().handlers;
  // Compares addresses without reading through the handle, so null or an unknown handle simply
  // gives paramErr.
  auto it = std::find_if(hs.begin(), hs.end(), [&](const auto& h) { return h.get() == handler; });
  if (it == hs.end()) return paramErr;
  hs.erase(it);
  return noErr;
}

OSStatus registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id,
                             EventTargetRef target, OptionBits, EventHotKeyRef* outRef) {
  // Cleared first, so each failing return below leaves the caller with null.
  if (outRef != nullptr) *outRef = nullptr;
  if (target == nullptr) return paramErr;
  auto world = installedDesktop();
  if (!world) return eventInternalErr;
  auto& t = tables();
  sim::HotKey key;
  key.pid = ownPid();
  key.keyCode = keyCode;
  key.modifiers = modifiers;
  key.signature = id.signature;
  key.id = id.id;
  key.ref = t.nextHotKey++;
  // The desktop decides before anything is stored here; when it refuses, its status goes back
  // unchanged and the table holds no trace of the key.
  const OSStatus status = sim::hotkeys::registerHotKey(*world, key);
  if (status != noErr) return status;
  auto ref = std::make_unique<OpaqueEventHotKeyRef>();
  ref->number = key.ref;
  if (outRef != nullptr) *outRef = ref.get();
  t.hotKeys[key.ref] = std::move(ref);
  return noErr;
}

OSStatus unregisterEventHotKey(EventHotKeyRef hotKey) {
  auto& t = tables();
  auto it = std::find_if(t.hotKeys.begin(), t.hotKeys.end(),
                         [&](const auto& e) { return e.second.get() == hotKey; });
  if (hotKey == nullptr || it == t.hotKeys.end()) return eventHotKeyInvalidErr;
  // Copied out because the erase below invalidates the iterator.
  const std::uint64_t number = it->first;
  t.hotKeys.erase(it);
  // The local entry is already gone, so presses stop reaching handlers even if the desktop answers
  // with an error.
  if (auto world = installedDesktop())
    return sim::hotkeys::unregisterHotKey(*world, ownPid(), number);
  return noErr;
}

std::uint32_t getEventClass(EventRef event) {
  return event ? event->eventClass : 0;
}
std::uint32_t getEventKind(EventRef event) {
  return event ? event->eventKind : 0;
}

OSStatus getEventParameter(EventRef event, std::uint32_t name, std::uint32_t desiredType,
                           std::uint32_t* outActualType, std::size_t bufferSize,
                           std::size_t* outActualSize, void* outData) {
  if (event == nullptr) return paramErr;
  if (event->eventClass != kEventClassKeyboard || name != kEventParamDirectObject ||
      desiredType != typeEventHotKeyID) {
    return eventParameterNotFoundErr;
  }
  // Type and size are written before the buffer is checked, so a call with null outData still
  // learns the size (8 bytes) although it returns paramErr.
  if (outActualType != nullptr) *outActualType = typeEventHotKeyID;
  if (outActualSize != nullptr) *outActualSize = sizeof(EventHotKeyID);
  if (outData == nullptr || bufferSize < sizeof(EventHotKeyID)) return paramErr;
  *static_cast<EventHotKeyID*>(outData) = event->hotKeyID;
  return noErr;
}

namespace detail {

// True means the line was a hot-key line and is used up, whether or not a handler took it.
bool dispatchHotKeyLine(std::string_view line) {
  auto decoded = sim::hotkeys::decode(line);
  if (!decoded) return false;
  auto& t = tables();
  // A key released by this program after the press was routed to it does nothing.
  if (!t.hotKeys.count(decoded->ref)) return true;
  OpaqueEventRef event;
  event.eventClass = kEventClassKeyboard;
  event.eventKind = decoded->kind;
  event.hotKeyID = {decoded->signature, decoded->id};
  // Most recently installed first; a handler may remove itself or others while it runs.
  std::vector<OpaqueEventHandlerRef*> order;
  for (auto it = t.handlers.rbegin(); it != t.handlers.rend(); ++it) order.push_back(it->get());
  // Walks a snapshot, so a handler installed during this event first sees the next one.
  for (OpaqueEventHandlerRef* h : order) {
    // Looks the pointer up before reading through it, since an earlier handler may have destroyed
    // this record.
    const bool installed = std::any_of(t.handlers.begin(), t.handlers.end(),
                                       [&](const auto& x) { return x.get() == h; });
    if (!installed) continue;
    const bool wants = std::any_of(h->types.begin(), h->types.end(), [&](const EventTypeSpec& s) {
      return s.eventClass == event.eventClass && s.eventKind == event.eventKind;
    });
    if (!wants) continue;
    // Any answer but eventNotHandledErr ends the walk, other errors included. With A, B, C
    // installed in that order, C passing and B returning noErr, A is not called.
    if (h->handler(nullptr, &event, h->userData) != eventNotHandledErr) break;
  }
  return true;
}

// Destroys the local records, so EventHotKeyRefs still held become invalid; event handlers stay
// installed.
void releaseAllHotKeys() {
  tables().hotKeys.clear();
  if (auto world = installedDesktop()) sim::hotkeys::releaseAll(*world, ownPid());
}

}  // namespace detail
}  // namespace platform::carbon
