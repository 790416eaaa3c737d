// Everything the snapshot and action code reaches outside itself, built once by the program's
// run() (settings read from the environment there) and handed down: the settings, the clock
// every wait goes through, the virtual cursor, the private symbol lookups, the focus guard and
// the element hooks. Tests build one around an in-memory desktop and a virtual clock.
//
// Threading: used by one request at a time (the daemon's thread or a command-line run); the
// symbol lookups and the focus guard are thread-safe on their own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "platform/ax.h"
#include "tandrel/support/FocusStealGuard.h"
#include "tandrel/support/PrivateSymbols.h"
#include "tandrel/support/Settings.h"
#include "tandrel/support/VirtualInput.h"
#include "tandrel/support/WindowServer.h"

namespace tandrel {

// Element index -> the element the session's snapshot gave that index, or none.
using ElementHandleResolver =
    std::function<std::optional<platform::ax::Element>(std::int64_t index)>;
// Element -> the live, validated geometry of the window the snapshot captured it in; none when
// the element is not one of the snapshot's. May throw the installer's own errors.
using ElementWindowResolver =
    std::function<std::optional<WindowServerWindowGeometry>(const platform::ax::Element&)>;

// The two element hooks of an action. The daemon fills them for the length of one action from
// the session's snapshot and empties them afterwards and before each of its snapshots; the
// command line never fills them.
struct ElementHooks {
  ElementHandleResolver handle;
  ElementWindowResolver window;
};

struct Services {
  Services(Settings settings, base::Clock& clock, VirtualInputOverlay& overlay)
      : settings(std::move(settings)),
        clock(clock),
        overlay(overlay),
        focusGuard(this->settings.restoreFocus, clock) {}
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  const Settings settings;
  base::Clock& clock;
  VirtualInputOverlay& overlay;
  PrivateSymbols symbols;
  FocusStealGuard focusGuard;
  ElementHooks hooks;
};

}  // namespace tandrel
