#include "tandrel/support/CapturedWindowValidation.h"

#include <cmath>

#include "tandrel/support/ActionError.h"

namespace tandrel {

namespace {

[[noreturn]] void throwWindowError(const char* message, std::uint32_t windowId) {
  throw ActionError(ActionErrorReason::kCapturedWindowStale, message, windowId);
}

[[noreturn]] void throwStaleWindow(std::uint32_t windowId) {
  throwWindowError(
      "The AX target's captured window disappeared or changed owner. Take a fresh snapshot.",
      windowId);
}

[[noreturn]] void throwSurfaceMismatch(std::uint32_t windowId) {
  throwWindowError("The AX surface no longer matches its captured window. Take a fresh snapshot.",
                   windowId);
}

// A rectangle that can stand for a window at all: a finite origin and a finite, positive size.
bool isUsableWindowRect(const base::Rect& rect) {
  return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width()) &&
         std::isfinite(rect.height()) && rect.width() > 0 && rect.height() > 0;
}

}  // namespace

WindowServerWindowGeometry validatedCapturedAXWindow(const std::optional<AXWindowBinding>& binding,
                                                     std::optional<std::int32_t> sourcePid,
                                                     std::optional<std::uint32_t> sourceWindowId,
                                                     const base::Rect& expectedBounds,
                                                     const CapturedWindowLookup& windowLookup) {
  if (!binding) {
    throw ActionError(ActionErrorReason::kNoCapturedWindow,
                      "The AX target was not bound to an exact window when its index was "
                      "created. Take a fresh snapshot.");
  }
  const std::uint32_t id = binding->id;
  // The accessibility window now belonging to another process means the element index points
  // somewhere else than when it was made, whatever the window server says.
  if (!sourcePid || *sourcePid != binding->sourcePid) throwStaleWindow(id);

  std::optional<WindowServerWindowGeometry> live = windowLookup ? windowLookup(id) : std::nullopt;
  if (!live) throwStaleWindow(id);
  // Window numbers are reused and windows change layer when they go full screen or float:
  // only the same number, owner and the normal layer are the window that was captured.
  if (live->id != id || live->owningPid != binding->owningPid || live->layer != 0) {
    throwStaleWindow(id);
  }

  if (binding->usesAXWindowIdentity) {
    // The binding rests on the window's own number, so the surface must still report it; the
    // rectangles only need to overlap, since the window may have moved a little.
    if (!sourceWindowId || *sourceWindowId != id) throwSurfaceMismatch(id);
    if (!isUsableWindowRect(expectedBounds) || !isUsableWindowRect(live->bounds)) {
      throwSurfaceMismatch(id);
    }
    if (!expectedBounds.intersects(live->bounds)) throwSurfaceMismatch(id);
  } else {
    // A geometry binding may be checked while the number cannot be read, but a number that is
    // read must not contradict it, and the geometry must still match closely.
    if (sourceWindowId && *sourceWindowId != id) throwSurfaceMismatch(id);
    if (!backgroundWindowBoundsMatch(expectedBounds, live->bounds)) throwSurfaceMismatch(id);
  }
  return *live;
}

}  // namespace tandrel
