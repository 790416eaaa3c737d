/*
 * Scrolls, drags and writes values in another application, preferring accessibility calls and
 * events aimed at that process over anything that moves the user's pointer. A scroll settles on an
 * element and a point, tries the accessibility page action on the element and its ancestors, and
 * turns to wheel events when no page action goes through. A drag goes to the window under its
 * start point, or, if permitted, into the system-wide stream after the application is activated. A
 * value is written straight into the accessibility attribute once the target has passed the
 * settable and web-editor checks. Failures surface as CLIError, and the overlay is shown before
 * the input itself, so it can appear for an action that is then refused.
 */
#include "tandrel/actions/ScrollDragValue.h"

#include <cmath>

#include "base/clock.h"
#include "base/number.h"
#include "base/text.h"
#include "platform/ax.h"
#include "platform/ws.h"
#include "tandrel/actions/DesktopActions.h"
#include "tandrel/actions/ElementResolver.h"
#include "tandrel/actions/TextInputVerification.h"
#include "tandrel/support/CLIError.h"
#include "tandrel/support/Services.h"

namespace tandrel {

namespace ax = platform::ax;

namespace {

// Must stay at least 1 and within kMaxDragSteps, the range postMouseDrag works with.
constexpr int kDragSteps = 18;
// For an activated application to come in front before the user's pointer drags in it.
constexpr double kActivationSettleSeconds = 0.1;
// Bounds the climb in setValue's web-editor check; a web area beyond this reach does not block the
// write.
constexpr int kWebAreaSearchDepth = 12;

// A frame at x 100 with width 50 gives x 125. Empty when the element reports no frame.
std::optional<base::Point> frameCentre(const AXElement& element) {
  std::optional<RectJSON> frame = axRect(element);
  if (!frame) return std::nullopt;
  return base::Point{frame->x + frame->width / 2, frame->y + frame->height / 2};
}

// The element's own click point wins; the middle of its frame is only the substitute.
std::optional<base::Point> elementScrollPoint(const AXElement& element) {
  if (std::optional<base::Point> point = clickPoint(element)) return point;
  return frameCentre(element);
}

// " Down\n" becomes "down", so callers can compare with plain lower-case words.
std::string normalisedDirection(std::string_view direction) {
  return base::text::lowercased(base::text::trimWhitespaceAndNewlines(direction));
}

// Marks a criterion that was not given in the error text; an empty string that was given stays
// empty.
std::string orStar(const std::optional<std::string>& text) {
  return text.value_or("*");
}

}  // namespace

// An unknown direction gives no action, which makes performAXPageScroll return false before it
// touches any element.
std::optional<std::string> axPageScrollAction(std::string_view direction) {
  const std::string word = normalisedDirection(direction);
  if (word == "up") return "AXScrollUpByPage";
  if (word == "down") return "AXScrollDownByPage";
  if (word == "left") return "AXScrollLeftByPage";
  if (word == "right") return "AXScrollRightByPage";
  return std::nullopt;
}

// The sign is dropped and part pages round up: 0 gives 1, 0.2 gives 1, -2.3 gives 3. NaN,
// infinities and magnitudes above kMaxScrollPages, such as 100.5, give nothing, which
// performScroll reports as an error.
std::optional<std::int64_t> pageRepeatCount(double pages) {
  if (!std::isfinite(pages) || std::fabs(pages) > kMaxScrollPages) return std::nullopt;
  return std::max<std::int64_t>(1, base::saturatingCast<std::int64_t>(std::ceil(std::fabs(pages))));
}

// Climbs from `on` through its parents until one element performs the whole repeat count, since
// the element named is often a child of the one that scrolls. `maxDepth` counts the elements
// tried, `on` included; with 0 nothing is tried. False tells the caller to deliver the scroll
// another way.
bool performAXPageScroll(Services& services, const AXElement& on, std::string_view direction,
                         double pages, int maxDepth) {
  std::optional<std::string> action = axPageScrollAction(direction);
  if (!action) return false;
  std::optional<std::int64_t> repeat = pageRepeatCount(pages);
  if (!repeat) return false;
  AXElement current = on;
  for (int tried = 0; tried < maxDepth; ++tried) {
    // One page action at a time: each call checks that the element still advertises it.
    bool performed = true;
    for (std::int64_t i = 0; i < *repeat && performed; ++i) {
      performed = performAction(services, *action, current, 1);
    }
    if (performed) return true;
    std::optional<std::string> role = axString(current, "AXRole");
    // Tested after the attempt, so a window still gets its chance, but the climb never goes past
    // it.
    if (role && (*role == "AXWindow" || *role == "AXApplication")) return false;
    std::optional<AXElement> parent = axElement(current, "AXParent");
    if (!parent) return false;
    current = *parent;
  }
  return false;
}

// Coordinates count only as a pair: with just x or just y they are ignored, and the element or the
// window's centre decides. Here the pair outranks the element, the reverse of performScroll, which
// handles its element itself and passes none.
base::Point scrollPoint(Services& services, const std::string& app, std::optional<double> x,
                        std::optional<double> y, const std::optional<std::string>& elementIndex) {
  if (x && y) return {*x, *y};
  if (elementIndex) {
    const AXElement target = actionTarget(services, app, *elementIndex);
    if (std::optional<base::Point> point = elementScrollPoint(target)) return *point;
    throw CLIError("Matched element has no scroll point");
  }
  const AXElement root = appRoot(app);
  if (std::optional<AXElement> window = focusedOrMainWindow(root)) {
    if (std::optional<base::Point> centre = frameCentre(*window)) return *centre;
  }
  throw CLIError("No usable scroll target found for '" + app + "'");
}

ActionOutcome performScroll(Services& services, const ScrollRequest& request) {
  const std::string& app = request.app;
  const std::string& direction = request.direction;
  const double pages = request.pages;
  const std::optional<double>& x = request.x;
  const std::optional<double>& y = request.y;
  const std::optional<std::string>& elementIndex = request.elementIndex;
  const std::optional<BackgroundTargetWindow>& targetWindow = request.targetWindow;
  // Refused before anything is sent: an unbounded count would hold the target (and the caller)
  // for as long as it takes to send it.
  if (!pageRepeatCount(pages)) {
    throw CLIError("Unsupported page count: pages must be a finite number between -" +
                   base::formatDouble(kMaxScrollPages) + " and " +
                   base::formatDouble(kMaxScrollPages) + ".");
  }
  const platform::ws::RunningApplication runningApp = resolveApp(app);
  requireRespondingApplication(runningApp);
  const std::int32_t pid = runningApp.processIdentifier;

  std::optional<AXElement> target;
  base::Point point;
  // The element's own point outranks the coordinates, which serve only when it has neither a click
  // point nor a frame.
  if (elementIndex) {
    target = actionTarget(services, app, *elementIndex);
    if (std::optional<base::Point> own = elementScrollPoint(*target)) {
      point = *own;
    } else if (x && y) {
      point = {*x, *y};
    } else {
      throw CLIError("Matched element has no scroll point");
    }
  } else {
    point = scrollPoint(services, app, x, y, std::nullopt);
  }

  const std::string word = normalisedDirection(direction);
  services.overlay.showVirtualInputOverlay(
      VirtualInputEffect(
          VirtualInputEffect::Scroll{point.x, point.y, base::text::lowercased(direction)}),
      pid);

  // Success means that one of the four known directions matched, so the path reads, for example,
  // "ax_scroll_down_page". Without an element this step is skipped and wheel events are used
  // directly.
  if (target && performAXPageScroll(services, *target, direction, pages, kPageScrollSearchDepth)) {
    return ActionOutcome{"ax_scroll_" + word + "_page", false, ActionEffect::kUnverifiable,
                         std::nullopt};
  }
  std::optional<BackgroundTargetWindow> window = targetWindow;
  if (target) {
    // A window captured for the element replaces the one in the request; without a captured one
    // the request's window stands.
    if (std::optional<BackgroundTargetWindow> captured =
            capturedActionWindow(services, *target, point)) {
      window = captured;
    }
  }
  const std::string path = postScroll(services, point, direction, pages, pid, window);
  return ActionOutcome{path, false, ActionEffect::kUnverifiable, std::nullopt};
}

void performDrag(Services& services, const DragRequest& request) {
  const std::string& app = request.app;
  const double fromX = request.from.x;
  const double fromY = request.from.y;
  const double toX = request.to.x;
  const double toY = request.to.y;
  const std::optional<bool>& allowGlobalPointerFallback = request.allowGlobalPointerFallback;
  // NaN or infinity is turned away before the application is looked up or the overlay drawn.
  if (!std::isfinite(fromX) || !std::isfinite(fromY) || !std::isfinite(toX) ||
      !std::isfinite(toY)) {
    throw CLIError("Drag coordinates must be finite numbers.");
  }
  const platform::ws::RunningApplication runningApp = resolveApp(app);
  const std::int32_t pid = runningApp.processIdentifier;
  services.overlay.showVirtualInputOverlay(
      VirtualInputEffect(VirtualInputEffect::Drag{fromX, fromY, toX, toY}), pid);

  const base::Point from{fromX, fromY};
  const base::Point to{toX, toY};
  // Only the start point selects the window; the end point may lie outside it. Passing the pid
  // keeps the user's pointer where it is.
  if (std::optional<BackgroundTargetWindow> window = backgroundTargetWindow(pid, from)) {
    postMouseDrag(services, from, to, pid, kDragSteps, window->id);
    return;
  }
  // The request's own choice, true or false, overrides the setting, which counts only when the
  // request says nothing.
  const bool permitted =
      allowGlobalPointerFallback.value_or(services.settings.allowGlobalPointerFallbacks);
  if (!permitted) {
    throw CLIError(
        "Background drag delivery failed (no target window) and global pointer fallback is "
        "disabled.");
  }
  platform::ws::activate(pid, platform::ws::kActivateIgnoringOtherApps);
  services.clock.sleepForSeconds(kActivationSettleSeconds);
  // Without a pid the events enter the system-wide stream and land on whatever is at those points,
  // hence the activation and the pause before it.
  postMouseDrag(services, from, to, std::nullopt, kDragSteps, std::nullopt);
}

// The focused element is accepted on either matching pass, even if the window holds another
// element that matches on the first pass. Otherwise the whole window is searched with the flag
// true before it is searched with false, so a match of the first kind wins wherever it sits.
AXElement focusedOrMatchedTarget(const std::string& app, const std::optional<std::string>& role,
                                 const std::optional<std::string>& name,
                                 const std::optional<std::string>& placeholder) {
  const AXElement root = appRoot(app);
  if (std::optional<AXElement> focused = axElement(root, "AXFocusedUIElement")) {
    if (nodeMatches(*focused, role, name, placeholder, true) ||
        nodeMatches(*focused, role, name, placeholder, false)) {
      return *focused;
    }
  }
  std::optional<AXElement> window = focusedOrMainWindow(root);
  if (!window) throw CLIError("No usable window found for '" + app + "'");
  if (std::optional<AXElement> found = findElement(*window, role, name, placeholder, true, 0)) {
    return *found;
  }
  if (std::optional<AXElement> found = findElement(*window, role, name, placeholder, false, 0)) {
    return *found;
  }
  // With only a role given this reads, for example, "role=AXButton name=* placeholder=*".
  throw CLIError("No element matched role=" + orStar(role) + " name=" + orStar(name) +
                 " placeholder=" + orStar(placeholder));
}

void setValue(Services& services, const SetValueRequest& request) {
  const std::string& app = request.app;
  const std::optional<std::string>& elementIndex = request.elementIndex;
  requireRespondingApplication(resolveApp(app));
  const AXElement target =
      elementIndex ? actionTarget(services, app, *elementIndex)
                   : focusedOrMatchedTarget(app, request.role, request.name, request.placeholder);
  if (std::optional<base::Point> point = clickPoint(target)) {
    // The process is asked of the element itself; if that fails, the overlay is shown without one.
    std::optional<std::int32_t> targetPid;
    ax::Pid pid = 0;
    if (ax::getPid(target, pid) == ax::kAXErrorSuccess) targetPid = pid;
    services.overlay.showVirtualInputOverlay(
        VirtualInputEffect(VirtualInputEffect::Keyboard{point->x, point->y, false, "set value"}),
        targetPid);
  }
  // Comes before the web check, so a read-only element inside a web page is reported as not
  // settable.
  if (!axIsSettable(target, "AXValue")) throw CLIError("Matched element is not settable");
  // A value written into a web editor replaces its paragraph structure with one text node;
  // typing goes through the editor's own input handling instead.
  if (hasAncestorRole("AXWebArea", target, kWebAreaSearchDepth) &&
      !services.settings.allowWebAXSetValue) {
    throw CLIError(
        "Refusing AX set-value on a WebArea text editor because it can corrupt contenteditable "
        "paragraph structure. Use fillText/typeText, or set "
        "DESKTOP_AUTOMATION_ALLOW_WEB_AX_SET_VALUE=1 "
        "for an explicit low-level override.");
  }
  const ax::AXError error =
      ax::setAttributeValue(target, "AXValue", ax::Value::string(request.value));
  // Only the call's status is checked; the value is not read back, so an application that accepts
  // the write and then alters it goes unnoticed here.
  if (error != ax::kAXErrorSuccess) throw CLIError("AX set value failed: " + std::to_string(error));
}

}  // namespace tandrel
