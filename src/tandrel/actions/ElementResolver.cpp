/*
 * Turns an element index or a role/name/placeholder description into a live accessibility element,
 * and ties an element to the window it was captured in. An index goes to the handle hook first and
 * to a fresh walk of the application only when the hook has no answer; a description searches the
 * live windows directly. Both live searches start at appRoot, which has to run before the windows
 * are read because it asks the application to build its tree. Failed lookups throw CLIError,
 * window mismatches ActionError.
 */
#include "tandrel/actions/ElementResolver.h"

#include <cmath>

#include "base/number.h"
#include "base/text.h"
#include "platform/ax.h"
#include "tandrel/snapshot/AccessibilitySnapshot.h"
#include "tandrel/snapshot/AccessibilityTreeRenderer.h"
#include "tandrel/support/ActionError.h"
#include "tandrel/support/CLIError.h"
#include "tandrel/support/Services.h"

namespace tandrel {

namespace ax = platform::ax;

std::optional<std::int64_t> parseElementIndex(const std::string& text) {
  const std::optional<std::int64_t> value = base::parseInt64(text);
  if (!value || *value < 0) return std::nullopt;
  return value;
}

AXElement appRoot(const std::string& app) {
  const platform::ws::RunningApplication running = resolveApp(app);
  const AXElement root = ax::createApplication(running.processIdentifier);
  // Some toolkits build their accessibility tree only once somebody asks for it like this.
  (void)ax::setAttributeValue(root, "AXManualAccessibility", ax::Value::boolean(true));
  (void)ax::setAttributeValue(root, "AXEnhancedUserInterface", ax::Value::boolean(true));
  return root;
}

AXElement actionTarget(Services& services, const std::string& app,
                       const std::string& elementIndex) {
  const std::optional<std::int64_t> index = parseElementIndex(elementIndex);
  if (!index) throw CLIError("Invalid element index: " + elementIndex);
  // A hit here skips the fresh walk, so `app` is not even resolved for an index the hook knows.
  if (services.hooks.handle) {
    if (std::optional<AXElement> cached = services.hooks.handle(*index)) return *cached;
  }
  const AXElement root = appRoot(app);
  const SnapshotSurfaces surfaces = snapshotSurfaces(root);
  // Menus are added only after this check, so an application with open menus but no window is
  // refused as well.
  if (surfaces.windows.empty()) throw CLIError("No usable window found for '" + app + "'");
  std::vector<AXElement> all = surfaces.windows;
  all.insert(all.end(), surfaces.menus.begin(), surfaces.menus.end());
  if (std::optional<AXElement> found = renderedElementByIndex(all, *index)) return *found;
  throw CLIError("No element matched index=" + elementIndex);
}

AXElement actionTarget(const std::string& app, const std::optional<std::string>& role,
                       const std::optional<std::string>& name,
                       const std::optional<std::string>& placeholder) {
  const AXElement root = appRoot(app);
  const std::vector<AXElement> windows = snapshotWindows(root);
  if (windows.empty()) throw CLIError("No usable window found for '" + app + "'");
  // The exact pass covers all windows before the loose one begins, so "Save" in the second window
  // wins over "Save As" in the first.
  for (bool exact : {true, false}) {
    for (const AXElement& window : windows) {
      if (std::optional<AXElement> found = findElement(window, role, name, placeholder, exact, 0)) {
        return *found;
      }
    }
  }
  throw CLIError("No element matched role=" + role.value_or("*") + " name=" + name.value_or("*") +
                 " placeholder=" + placeholder.value_or("*"));
}

bool nodeMatches(const AXElement& element, const std::optional<std::string>& role,
                 const std::optional<std::string>& name,
                 const std::optional<std::string>& placeholder, bool exactName) {
  // Role and placeholder must be equal in both passes, case included. An attribute that cannot be
  // read differs from any requested text and rejects the element.
  if (role && axString(element, "AXRole") != role) return false;
  if (placeholder && axString(element, "AXPlaceholderValue") != placeholder) return false;
  if (!name) return true;
  // One matching attribute is enough, so a name can also hit the current content of a field
  // through AXValue. Unreadable attributes are skipped rather than ending the search.
  for (const char* attribute : {"AXTitle", "AXDescription", "AXHelp", "AXValue"}) {
    const std::optional<std::string> text = axString(element, attribute);
    if (!text) continue;
    if (exactName ? base::text::caseInsensitiveEqual(*text, *name)
                  : base::text::caseInsensitiveContains(*text, *name)) {
      return true;
    }
  }
  return false;
}

std::optional<AXElement> findElement(const AXElement& in, const std::optional<std::string>& role,
                                     const std::optional<std::string>& name,
                                     const std::optional<std::string>& placeholder, bool exactName,
                                     int depth) {
  // The element is tested before its children, so a matching container wins over a match inside
  // it. Elements at depth 64 are still tested, but their children are not visited.
  if (nodeMatches(in, role, name, placeholder, exactName)) return in;
  if (depth >= 64) return std::nullopt;
  for (const AXElement& child : childElements(in)) {
    if (std::optional<AXElement> found =
            findElement(child, role, name, placeholder, exactName, depth + 1)) {
      return found;
    }
  }
  return std::nullopt;
}

std::optional<BackgroundTargetWindow> capturedActionWindow(Services& services,
                                                           const AXElement& element,
                                                           std::optional<base::Point> at) {
  if (!services.hooks.window) return std::nullopt;
  const std::optional<WindowServerWindowGeometry> geometry = services.hooks.window(element);
  if (!geometry) return std::nullopt;
  if (at) {
    const base::Rect& b = geometry->bounds;
    // The bounds are half-open: with minX 100 and maxX 300, x = 100 is inside and x = 300 is not,
    // so a point on the shared edge of two adjoining windows belongs to one of them.
    const bool inside = std::isfinite(at->x) && std::isfinite(at->y) && b.minX() <= at->x &&
                        at->x < b.maxX() && b.minY() <= at->y && at->y < b.maxY();
    if (!inside) {
      throw ActionError(
          ActionErrorReason::kPointOutsideCapturedWindow,
          "The AX action point is outside its captured window. Take a fresh snapshot.",
          geometry->id);
    }
  }
  return BackgroundTargetWindow{geometry->id, geometry->owningPid, geometry->bounds.origin,
                                geometry->bounds};
}

void validateTextInputWindow(const BackgroundTargetWindow& expected,
                             const std::optional<BackgroundTargetWindow>& actual) {
  // No actual window counts as a mismatch. Position and size are not compared, so a window that
  // has moved since the capture still passes.
  if (actual && actual->id == expected.id && actual->owningPid == expected.owningPid) return;
  throw ActionError(
      ActionErrorReason::kTextTargetWindowMismatch,
      "The focused text element is not bound to the captured input window. Take a fresh snapshot.");
}

}  // namespace tandrel
