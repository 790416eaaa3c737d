// System-wide hot keys, shaped after the event manager's calls: one handler for hot-key-pressed
// events on the application's event dispatcher target, and keys registered by virtual key code
// and exact modifiers with an id record (signature and id). A registered key goes to this
// program instead of the focused application until it is unregistered or the program ends.
// The chip's keys go through this interface so that its tests can stand in for the desktop; the
// program uses SystemHotKeyCenter.
//
// Threading: main thread only; the handler is called on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/appkit/HotKeys.h"

namespace chip {

using OSStatus = std::int32_t;
inline constexpr OSStatus noErr = 0;
// The parameter is not in the event.
inline constexpr OSStatus eventParameterNotFoundErr = -9870;
// The key combination is taken by another registration.
inline constexpr OSStatus eventHotKeyExistsErr = -9878;

// The event manager's hot-key id record: who registered the key (a four-character signature)
// and which of its keys it is.
struct EventHotKeyID {
  std::uint32_t signature = 0;
  std::uint32_t id = 0;
  friend bool operator==(const EventHotKeyID&, const EventHotKeyID&) = default;
};

// A hot-key-pressed event: its direct-object parameter is the id record of the pressed key.
struct HotKeyPressedEvent {
  std::optional<EventHotKeyID> directObject;
};
// GetEventParameter of the direct object as an id record.
inline OSStatus getEventParameter(const HotKeyPressedEvent& event, EventHotKeyID* out) {
  if (!event.directObject) return eventParameterNotFoundErr;
  *out = *event.directObject;
  return noErr;
}

using EventHotKeyRef = std::uint64_t;  // 0 is no key
using EventHandlerRef = std::uint64_t;
// Answers the status the system gets back.
using HotKeyPressedHandler = std::function<OSStatus(const HotKeyPressedEvent&)>;

// Virtual key codes (key positions): Tab, Escape and the digits 1 to 3 of the main row. The
// keypad digits have codes of their own (83, 84, 85) and are never registered.
inline constexpr std::uint32_t kVK_Tab = 48;
inline constexpr std::uint32_t kVK_Escape = 53;
inline constexpr std::uint32_t kVK_ANSI_1 = 18;
inline constexpr std::uint32_t kVK_ANSI_2 = 19;
inline constexpr std::uint32_t kVK_ANSI_3 = 20;

class HotKeyCenter {
 public:
  virtual ~HotKeyCenter() = default;
  // InstallEventHandler(GetEventDispatcherTarget(), ..., {'keyb', kEventHotKeyPressed}, ...).
  virtual OSStatus installHotKeyPressedHandler(HotKeyPressedHandler handler,
                                               EventHandlerRef* outRef) = 0;
  // RegisterEventHotKey: the key matches only with exactly `modifiers` held (0: none, so Shift+Tab
  // is not Tab).
  virtual OSStatus registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                       EventHotKeyID id, std::uint32_t options,
                                       EventHotKeyRef* outRef) = 0;
  // UnregisterEventHotKey.
  virtual OSStatus unregisterEventHotKey(EventHotKeyRef ref) = 0;
};

// The desktop's session-wide hot keys (the event manager's calls): registrations live in the
// desktop, so a key another program holds is refused, and a key pressed through the system
// route reaches this program's handler on the main thread instead of the focused application.
// One per process; it removes its handler when it goes. Registrations are the caller's to
// release (the desktop drops them itself when the program ends).
class SystemHotKeyCenter final : public HotKeyCenter {
 public:
  SystemHotKeyCenter() = default;
  ~SystemHotKeyCenter() override;
  SystemHotKeyCenter(const SystemHotKeyCenter&) = delete;
  SystemHotKeyCenter& operator=(const SystemHotKeyCenter&) = delete;

  OSStatus installHotKeyPressedHandler(HotKeyPressedHandler handler,
                                       EventHandlerRef* outRef) override;
  OSStatus registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id,
                               std::uint32_t options, EventHotKeyRef* outRef) override;
  OSStatus unregisterEventHotKey(EventHotKeyRef ref) override;

 private:
  HotKeyPressedHandler handler_;
  platform::carbon::EventHandlerRef installed_ = nullptr;
};

}  // namespace chip
