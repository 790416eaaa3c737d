// Binds an accessibility window to its window-server window at snapshot time, so later
// actions can check that an element index still points into the same physical window.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/geometry.h"
#include "platform/ax.h"
#include "tandrel/support/PrivateSymbols.h"
#include "tandrel/support/WindowServer.h"

namespace tandrel {

struct AXWindowBinding {
  std::uint32_t id = 0;
  std::int32_t owningPid = 0;
  std::int32_t sourcePid = 0;
  // True when the number came from the accessibility element itself; false when it was
  // found by matching geometry.
  bool usesAXWindowIdentity = false;
  friend bool operator==(const AXWindowBinding&, const AXWindowBinding&) = default;
};

// The element's window number through the private call (PrivateSymbols::axGetWindow): none
// when the call is absent, fails or reports 0.
std::optional<std::uint32_t> axWindowNumber(PrivateSymbols& symbols,
                                            const platform::ax::Element& element);

// Pure: no binding for every mismatch, never fails. A window that reports its own number is
// bound by that number or not at all; otherwise exactly one same-process layer-0 window of
// nearly the same geometry must exist.
std::optional<AXWindowBinding> captureAXWindowBinding(
    std::int32_t sourcePid, const base::Rect& sourceBounds,
    std::optional<std::uint32_t> sourceWindowId,
    const std::vector<WindowServerWindowGeometry>& windows);

}  // namespace tandrel
