/*
 * Keeps the hot keys of all processes in one list in the world's state and turns a matching key
 * event into a JSON line queued for the process that registered it. Event flags are first
 * translated into the modifier bits registrations use, then compared under a common mask.
 * Registering and delivering remove entries of ended processes from the list, while the read-only
 * queries merely skip them. The encoder and decoder must agree on the line's fields.
 */
#include "platform/sim/HotKeys.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>

#include "base/json.h"
#include "platform/cg.h"
#include "platform/sim/SharedStore.h"
#include "platform/sim/WorldImpl.h"

namespace platform::sim::hotkeys {
namespace {

// Only a definite "no such process" counts: EPERM means it runs under another user.
bool alive(Pid pid) {
  // Signal 0 only probes. The pid > 0 test matters because kill treats 0 and negative values as
  // process groups.
  return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

// Bits outside the mask are ignored on both sides, so they neither prevent a match nor make two
// registrations distinct.
bool matches(const HotKey& k, std::uint32_t keyCode, std::uint32_t modifiers) {
  return k.keyCode == keyCode && (k.modifiers & kModifierMask) == (modifiers & kModifierMask);
}

void dropDead(WorldState& s) {
  std::erase_if(s.hotKeys, [](const HotKey& k) { return !alive(k.pid); });
}

}  // namespace

// Only these four modifiers carry over; other flags are dropped.
std::uint32_t modifiersFromEventFlags(std::uint64_t flags) {
  std::uint32_t m = 0;
  if (flags & cg::kCGEventFlagMaskCommand) m |= kCmdKey;
  if (flags & cg::kCGEventFlagMaskShift) m |= kShiftKey;
  if (flags & cg::kCGEventFlagMaskAlternate) m |= kOptionKey;
  if (flags & cg::kCGEventFlagMaskControl) m |= kControlKey;
  return m;
}

std::int32_t registerHotKey(World& world, const HotKey& key) {
  return world.modify([&](WorldState& s) {
    // Comes first so that a combination held by an ended process is free again. A live holder
    // blocks it, even when it is the same process.
    dropDead(s);
    for (const auto& k : s.hotKeys) {
      if (matches(k, key.keyCode, key.modifiers)) return kHotKeyExistsErr;
    }
    s.hotKeys.push_back(key);
    return kNoErr;
  });
}

std::int32_t unregisterHotKey(World& world, Pid pid, std::uint64_t ref) {
  return world.modify([&](WorldState& s) {
    const auto before = s.hotKeys.size();
    // Both must match, so a process cannot remove another's entry by its ref.
    std::erase_if(s.hotKeys, [&](const HotKey& k) { return k.pid == pid && k.ref == ref; });
    return s.hotKeys.size() == before ? kHotKeyInvalidErr : kNoErr;
  });
}

void releaseAll(World& world, Pid pid) {
  world.modify([&](WorldState& s) {
    std::erase_if(s.hotKeys, [&](const HotKey& k) { return k.pid == pid; });
  });
}

std::vector<HotKey> registrations(const World& world) {
  // Works on a copy: the process checks run after the read, and the stored list stays as it is.
  auto keys = world.read([](const WorldState& s) { return s.hotKeys; });
  std::erase_if(keys, [](const HotKey& k) { return !alive(k.pid); });
  return keys;
}

bool wouldConsume(const WorldState& s, std::uint16_t keyCode, std::uint64_t flags) {
  const std::uint32_t modifiers = modifiersFromEventFlags(flags);
  return std::any_of(s.hotKeys.begin(), s.hotKeys.end(), [&](const HotKey& k) {
    // Matching comes first, so the system call is made only for candidates.
    return matches(k, keyCode, modifiers) && alive(k.pid);
  });
}

bool deliverLocked(World::Impl& impl, PostedEvent& ev) {
  if (ev.type != cg::kCGEventKeyDown && ev.type != cg::kCGEventKeyUp) return false;
  auto& s = impl.state();
  if (s.hotKeys.empty()) return false;
  dropDead(s);
  const std::uint32_t modifiers = modifiersFromEventFlags(ev.flags);
  auto it = std::find_if(s.hotKeys.begin(), s.hotKeys.end(),
                         [&](const HotKey& k) { return matches(k, ev.keyCode, modifiers); });
  if (it == s.hotKeys.end()) return false;
  HotKeyEvent e;
  // Key down is sent as 5 and key up as 6, the only kinds decode accepts.
  e.kind = ev.type == cg::kCGEventKeyDown ? 5 : 6;
  e.signature = it->signature;
  e.id = it->id;
  e.ref = it->ref;
  const std::string line = encode(e);
  impl.queueInputLocked(it->pid, line);
  ev.deliveredPid = it->pid;
  return true;
}

std::string encode(const HotKeyEvent& e) {
  return base::json::compact(base::json::Json{{"type", "hotkey"},
                                              {"kind", e.kind},
                                              {"signature", e.signature},
                                              {"id", e.id},
                                              {"ref", e.ref}});
}

std::optional<HotKeyEvent> decode(std::string_view line) {
  auto j = base::json::parse(line);
  if (!j || !j->is_object()) return std::nullopt;
  auto type = j->find("type");
  if (type == j->end() || !type->is_string() || *type != "hotkey") return std::nullopt;
  HotKeyEvent e;
  try {
    // Absent fields take defaults, so a line with only the type decodes as kind 5 with zeros. A
    // field of the wrong type throws, which ends as none.
    e.kind = j->value("kind", std::uint32_t{5});
    e.signature = j->value("signature", std::uint32_t{0});
    e.id = j->value("id", std::uint32_t{0});
    e.ref = j->value("ref", std::uint64_t{0});
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (e.kind != 5 && e.kind != 6) return std::nullopt;
  return e;
}

}  // namespace platform::sim::hotkeys
