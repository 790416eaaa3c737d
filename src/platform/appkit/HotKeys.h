// Session-wide hot keys, shaped after the platform's Carbon event calls: a program installs
// an event handler for hot-key events, registers key codes with exact modifiers under an id,
// and its handler is called on the main thread for every press of one of them, from
// whichever process the key came through the system route. A registration lives in the
// desktop: another live process cannot take the same key (eventHotKeyExistsErr), and it is
// released when the program unregisters it, ends, or is found dead.
//
// Threading: main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::carbon {

using OSStatus = std::int32_t;
using OptionBits = std::uint32_t;

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus paramErr = -50;
inline constexpr OSStatus eventInternalErr = -9868;
inline constexpr OSStatus eventParameterNotFoundErr = -9870;
inline constexpr OSStatus eventNotHandledErr = -9874;
inline constexpr OSStatus eventHotKeyExistsErr = -9878;
inline constexpr OSStatus eventHotKeyInvalidErr = -9879;

// Modifier bits of registerEventHotKey.
inline constexpr std::uint32_t cmdKey = 0x0100;
inline constexpr std::uint32_t shiftKey = 0x0200;
inline constexpr std::uint32_t alphaLock = 0x0400;
inline constexpr std::uint32_t optionKey = 0x0800;
inline constexpr std::uint32_t controlKey = 0x1000;

// A four-character code, as the platform writes 'keyb'.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

inline constexpr std::uint32_t kEventClassKeyboard = fourCharCode("keyb");
inline constexpr std::uint32_t kEventHotKeyPressed = 5;
inline constexpr std::uint32_t kEventHotKeyReleased = 6;
inline constexpr std::uint32_t kEventParamDirectObject = fourCharCode("----");
inline constexpr std::uint32_t typeEventHotKeyID = fourCharCode("hkid");

struct EventHotKeyID {
  std::uint32_t signature = 0;
  std::uint32_t id = 0;
};
struct EventTypeSpec {
  std::uint32_t eventClass = 0;
  std::uint32_t eventKind = 0;
};

struct OpaqueEventRef;
struct OpaqueEventTargetRef;
struct OpaqueEventHandlerRef;
struct OpaqueEventHandlerCallRef;
struct OpaqueEventHotKeyRef;
using EventRef = OpaqueEventRef*;
using EventTargetRef = OpaqueEventTargetRef*;
using EventHandlerRef = OpaqueEventHandlerRef*;
using EventHandlerCallRef = OpaqueEventHandlerCallRef*;
using EventHotKeyRef = OpaqueEventHotKeyRef*;
using EventHandlerUPP = OSStatus (*)(EventHandlerCallRef nextHandler, EventRef event,
                                     void* userData);

EventTargetRef getEventDispatcherTarget();
EventTargetRef getApplicationEventTarget();

// Handlers run most recently installed first; one that answers eventNotHandledErr passes the
// event on. Fails with the desktop's configured status when handler installation is switched
// to fail, and with paramErr for a missing handler, target or type list.
OSStatus installEventHandler(EventTargetRef target, EventHandlerUPP handler, std::uint32_t numTypes,
                             const EventTypeSpec* list, void* userData, EventHandlerRef* outRef);
OSStatus removeEventHandler(EventHandlerRef handler);

OSStatus registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id,
                             EventTargetRef target, OptionBits options, EventHotKeyRef* outRef);
OSStatus unregisterEventHotKey(EventHotKeyRef hotKey);

std::uint32_t getEventClass(EventRef event);
std::uint32_t getEventKind(EventRef event);
// The hot-key id of a hot-key event under kEventParamDirectObject as typeEventHotKeyID.
OSStatus getEventParameter(EventRef event, std::uint32_t name, std::uint32_t desiredType,
                           std::uint32_t* outActualType, std::size_t bufferSize,
                           std::size_t* outActualSize, void* outData);

namespace detail {
// The application's input reader hands hot-key lines here; false for other lines.
bool dispatchHotKeyLine(std::string_view line);
// The program ends: its registrations leave the desktop.
void releaseAllHotKeys();
}  // namespace detail

}  // namespace platform::carbon
