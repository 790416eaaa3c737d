// The `watch-state` stream: one application's accessibility notifications as JSON lines, so
// the host can react to focus, window, title, value and selection changes without polling.
//
// Threading: registration, the observer callback and every write happen on the thread that
// runs the main run loop (platform::RunLoop::main()), so event lines never interleave.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/clock.h"
#include "platform/ax.h"
#include "tandrel/snapshot/AXAccessHelpers.h"

namespace tandrel {

class OutputStream;

// One event line.
struct AXStateEventJSON {
  std::string app;
  std::int32_t pid = 0;
  std::string notification;
  std::optional<std::string> role;
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::int64_t timestampMs = 0;
};

// One compact JSON line without the line feed; none when it cannot be encoded.
std::optional<std::string> encodeAXStateEvent(const AXStateEventJSON& event);

// Handed to the observer as its context pointer; lives as long as the watch.
struct AXStateObserverContext {
  std::string appName;
  std::int32_t pid = 0;
  OutputStream* out = nullptr;
  // Gives the events their time stamps.
  base::Clock* clock = nullptr;
};

// Everything a running watch keeps alive.
struct AXStateWatch {
  std::unique_ptr<AXStateObserverContext> context;
  platform::ax::ObserverRef observer;
  std::shared_ptr<platform::RunLoopSource> source;
  platform::ax::Element application;
};

// Resolves the application, registers the observer, attaches its source to the main run loop
// and writes the "watch-ready" line; the caller then runs the main run loop. Throws the
// CLIError of resolveApp, or "AXObserverCreate failed: <code>" (nothing written then).
std::unique_ptr<AXStateWatch> startAXStateWatch(base::Clock& clock, const std::string& query,
                                                OutputStream& out);

// Stops delivering: detaches the source from the main run loop.
void stopAXStateWatch(AXStateWatch& watch);

// startAXStateWatch, then the main run loop for good. Should the loop ever return, throws
// CLIError "CFRunLoopRun returned unexpectedly".
[[noreturn]] void watchState(base::Clock& clock, const std::string& query, OutputStream& out);

// Registers the watched notifications on `element` and its descendants (depth <= 32, the
// first 120 children of each element, each element once).
void registerAXNotificationsRecursively(
    const platform::ax::ObserverRef& observer, const platform::ax::Element& element,
    AXStateObserverContext* context, int depth,
    std::unordered_set<AXElementKey, AXElementKeyHash>& visited);

void emitAXStateEvent(std::string_view notification, const platform::ax::Element& element,
                      const AXStateObserverContext& context);

}  // namespace tandrel
