// Session-wide hot keys of the simulated desktop. A registration lives in the desktop (so it
// holds across processes); a key pressed through the system route (a key typed by the user,
// an event posted to the HID tap) that matches a registration exactly is consumed and
// reaches the registering program alone, as a hot-key line in its input queue. Keys posted
// to one process never look at hot keys. Registrations of processes found dead are dropped.
//
// Thread-safe, like World.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sim/World.h"

namespace platform::sim::hotkeys {

// Status values of the hot-key calls (the platform's numbers).
inline constexpr std::int32_t kNoErr = 0;
inline constexpr std::int32_t kHotKeyExistsErr = -9878;
inline constexpr std::int32_t kHotKeyInvalidErr = -9879;

// Modifier bits of a registration (the hot-key call's own, not the event flags).
inline constexpr std::uint32_t kCmdKey = 0x0100;
inline constexpr std::uint32_t kShiftKey = 0x0200;
inline constexpr std::uint32_t kOptionKey = 0x0800;
inline constexpr std::uint32_t kControlKey = 0x1000;
inline constexpr std::uint32_t kModifierMask = kCmdKey | kShiftKey | kOptionKey | kControlKey;

// The registration bits an event's flags hold (command, shift, option, control).
std::uint32_t modifiersFromEventFlags(std::uint64_t flags);

// Adds `key` (its pid, key code, modifiers, signature, id and ref). kHotKeyExistsErr when a
// live process, this one included, holds the same key code with the same modifiers.
std::int32_t registerHotKey(World& world, const HotKey& key);
// kHotKeyInvalidErr when the process holds no registration with that ref.
std::int32_t unregisterHotKey(World& world, Pid pid, std::uint64_t ref);
// Drops every registration of the process (it is ending).
void releaseAll(World& world, Pid pid);
// The live registrations, in registration order (dead holders are left out).
std::vector<HotKey> registrations(const World& world);

// Whether a key press through the system route would be taken by a live holder.
bool wouldConsume(const WorldState& state, std::uint16_t keyCode, std::uint64_t flags);
// Key delivery calls this for keys of the system route (with the world's lock held, inside a
// change): a key down or up that matches goes to its holder and is consumed (true).
bool deliverLocked(World::Impl& impl, PostedEvent& event);

// A hot-key line in a program's input queue.
struct HotKeyEvent {
  std::uint32_t kind = 5;  // pressed (5) or released (6)
  std::uint32_t signature = 0;
  std::uint32_t id = 0;
  std::uint64_t ref = 0;
};
std::string encode(const HotKeyEvent& event);
// None for any line that is not a hot-key line.
std::optional<HotKeyEvent> decode(std::string_view line);

}  // namespace platform::sim::hotkeys
