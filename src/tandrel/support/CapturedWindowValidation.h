// Proves that the window-server window an accessibility window was bound to when a snapshot
// was taken is still the same live window, before anything is done to or shown of it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/geometry.h"
#include "tandrel/support/AXWindowBinding.h"
#include "tandrel/support/WindowServer.h"

namespace tandrel {

// Window number to the live window; none when the window server no longer lists it.
using CapturedWindowLookup =
    std::function<std::optional<WindowServerWindowGeometry>(std::uint32_t windowId)>;

// The live window behind `binding`. Throws ActionError kNoCapturedWindow when there is no
// binding, and kCapturedWindowStale (naming the window) when the window is gone, changed
// number, owner or layer, the accessibility window now belongs to another process, or the
// accessibility surface no longer matches the window.
// No state and no lock; the lookup runs on the caller's thread.
WindowServerWindowGeometry validatedCapturedAXWindow(const std::optional<AXWindowBinding>& binding,
                                                     std::optional<std::int32_t> sourcePid,
                                                     std::optional<std::uint32_t> sourceWindowId,
                                                     const base::Rect& expectedBounds,
                                                     const CapturedWindowLookup& windowLookup);

}  // namespace tandrel
