// The event and event-source objects behind cg::EventRef / cg::EventSourceRef.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/cg.h"
#include "platform/dl.h"

namespace platform::objc {
// A message made by +messageWithEventRecord:pid:version: for one record and one process.
struct MessageObject {
  void* record = nullptr;
  std::int32_t pid = 0;
};
}  // namespace platform::objc

namespace platform::cg {

// The private record an authentication message is made for.
struct EventRecord {
  std::uint64_t serial = 0;
};

struct EventObject {
  // Five pointer-sized words first (see the layout promise in cg.h).
  void* word0 = nullptr;
  void* word1 = nullptr;
  void* word16 = nullptr;
  void* record24 = nullptr;
  void* word32 = nullptr;

  std::atomic<int> refs{1};
  std::uint64_t serial = 0;
  EventSourceStateID sourceState = EventSourceStateID::kCombinedSession;
  bool hasSource = false;
  CGEventType type = kCGEventNull;
  base::Point location;
  std::optional<base::Point> windowLocation;
  CGEventFlags flags = 0;
  std::map<CGEventField, std::int64_t> fields;
  std::map<CGEventField, double> doubleFields;
  std::u16string unicode;
  std::uint16_t keyCode = 0;
  EventRecord record;
  const objc::MessageObject* authMessage = nullptr;
  std::optional<objc::MessageObject> authCopy;
  // Per-process routes it was already delivered through, so the private and the public post of
  // one background event count once.
  std::int32_t deliveredSkyLightTo = 0;
  std::int32_t deliveredPidTo = 0;
};

struct EventSourceObject {
  std::atomic<int> refs{1};
  EventSourceStateID state = EventSourceStateID::kCombinedSession;
};

// Logs and delivers an event. route: "hid", "pid" or "skylight".
void deliver(EventRef event, const char* route, std::int32_t pid);

}  // namespace platform::cg
