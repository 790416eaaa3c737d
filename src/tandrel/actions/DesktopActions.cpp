/*
 * Carries out a click request and reports what was seen of its effect. performClick validates the
 * request and guards focus, then sends a single left click to clickElement or
 * singleLeftClickAtPoint and other clicks to otherClick. clickElement walks a ladder of rungs,
 * from accessibility focus and press actions to pointer events, and stops at the first that
 * answers. A ClickEffectBaseline taken before delivery is compared with the application
 * afterwards, so the order baseline, click, detection must hold. Pointer delivery tries the
 * private background click first; globalPointerClick, which moves the user's pointer, needs
 * permission.
 */
#include "tandrel/actions/DesktopActions.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "base/clock.h"
#include "base/text.h"
#include "platform/ax.h"
#include "platform/cg.h"
#include "tandrel/actions/EditableText.h"
#include "tandrel/actions/ElementResolver.h"
#include "tandrel/support/CLIError.h"
#include "tandrel/support/FocusStealGuard.h"
#include "tandrel/support/Services.h"

namespace tandrel {

namespace ax = platform::ax;
namespace cg = platform::cg;
namespace ws = platform::ws;

namespace {

// The waits of clicking. Each is as short as the slowest application we know still needs.
//
// How often the effect check looks at the application while a click's effect may come.
constexpr double kEffectPollSeconds = 0.05;
// How long a change must last to count: a tooltip or a transient sheet is gone by then.
constexpr double kFlickerSeconds = 0.1;
// How long a click's effect may take to show: menus, sheets and new windows open within it.
constexpr double kEffectBudgetSeconds = 0.6;
// Between repeated presses of one action, so the application sees two presses, not one.
constexpr double kActionRepeatSeconds = 0.05;
// For a text field to report the focus it was given through accessibility.
constexpr double kFocusSettleSeconds = 0.08;
// For a text field to take focus from a pointer click (the click travels through the window
// server first).
constexpr double kPointerFocusSettleSeconds = 0.12;
// For the focus handed to a text field after a pointer click to stick.
constexpr double kRefocusSettleSeconds = 0.05;
// For an activated application to come in front before the user's pointer moves to it.
constexpr double kActivationSettleSeconds = 0.1;
// For the moved pointer to be seen where it is before the click arrives.
constexpr double kPointerWarpSettleSeconds = 0.08;

// How far up from an element a web area is looked for.
constexpr int kWebAreaHops = 40;
// How far apart a hit element and the target may be in the tree and still be the same control.
constexpr int kHitAncestorDepth = 12;

std::optional<base::Rect> frameOf(const AXElement& element) {
  const std::optional<RectJSON> rect = axRect(element);
  if (!rect) return std::nullopt;
  return base::Rect(rect->x, rect->y, rect->width, rect->height);
}

std::optional<AXElement> parentOf(const AXElement& element) {
  ax::Value value;
  // A failed read and a value that is not an element give the same answer, and callers end their
  // climb on it.
  if (ax::copyAttributeValue(element, "AXParent", value) != ax::kAXErrorSuccess)
    return std::nullopt;
  const AXElement* parent = value.asElement();
  if (parent == nullptr) return std::nullopt;
  return *parent;
}

// The hit test takes single-precision coordinates; a double outside float's range would be
// undefined to convert, and no screen lies out there anyway.
float hitCoordinate(double v) {
  // NaN has to go first: std::clamp would hand it back unchanged, because comparisons with it are
  // false.
  if (std::isnan(v)) return 0;
  return static_cast<float>(
      std::clamp(v, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

std::optional<AXElement> elementAt(base::Point p) {
  AXElement hit;
  // The hit test is system-wide, so another application's window over the point can answer.
  // Callers compare the process or the ancestry to tell whether the hit belongs to their target.
  if (ax::copyElementAtPosition(ax::createSystemWide(), hitCoordinate(p.x), hitCoordinate(p.y),
                                hit) != ax::kAXErrorSuccess) {
    return std::nullopt;
  }
  if (hit.isNull()) return std::nullopt;
  return hit;
}

std::optional<std::int32_t> pidOf(const AXElement& element) {
  ax::Pid pid = 0;
  if (ax::getPid(element, pid) != ax::kAXErrorSuccess) return std::nullopt;
  return pid;
}

void wakeAccessibility(std::int32_t pid) {
  // Electron and Chromium build their accessibility tree on demand, and the two attributes ask for
  // it. Applications that do not know them answer with an error, which is ignored because the
  // click can go on without them.
  const AXElement app = ax::createApplication(pid);
  (void)ax::setAttributeValue(app, "AXManualAccessibility", ax::Value::boolean(true));
  (void)ax::setAttributeValue(app, "AXEnhancedUserInterface", ax::Value::boolean(true));
}

void showClickEffect(Services& services, base::Point p, const std::string& label,
                     std::int32_t pid) {
  services.overlay.showVirtualInputOverlay(VirtualInputEffect::Click{p.x, p.y, label}, pid);
}

base::Point minus(base::Point a, base::Point b) {
  return {a.x - b.x, a.y - b.y};
}

}  // namespace

// --- Element identity and click points ----------------------------------------------------

bool sameElement(const AXElement& a, const AXElement& b) {
  // Three tests, each tried when the one before finds no match: the same reference, the same
  // Chromium node id, and last the same axIdentity.
  if (a == b) return true;
  ax::Value idA;
  ax::Value idB;
  // The isNone checks keep two elements that both lack a node id from counting as equal on two
  // empty values.
  if (ax::copyAttributeValue(a, "ChromeAXNodeId", idA) == ax::kAXErrorSuccess && !idA.isNone() &&
      ax::copyAttributeValue(b, "ChromeAXNodeId", idB) == ax::kAXErrorSuccess && !idB.isNone() &&
      idA == idB) {
    return true;
  }
  return axIdentity(a) == axIdentity(b);
}

bool elementIsOrHasAncestor(const AXElement& element, const AXElement& ancestor, int maxDepth) {
  if (maxDepth < 0) return false;
  AXElement current = element;
  // maxDepth counts parent hops, and the element itself is compared first: 0 compares the element
  // alone, 12 compares up to 13 elements.
  for (int i = 0; i <= maxDepth; ++i) {
    if (sameElement(current, ancestor)) return true;
    // Leaves before fetching a parent that would no longer be compared.
    if (i == maxDepth) break;
    std::optional<AXElement> parent = parentOf(current);
    if (!parent) return false;
    current = *parent;
  }
  return false;
}

std::optional<base::Point> clickPoint(const AXElement& element) {
  const std::optional<base::Rect> frame = frameOf(element);
  const std::optional<base::Point> activation = axPoint(element, "AXActivationPoint");
  // A point of exactly (0, 0) is treated as not set, and a non-finite one is ignored too; both
  // fall back to the frame's centre.
  if (activation && std::isfinite(activation->x) && std::isfinite(activation->y) &&
      !(activation->x == 0 && activation->y == 0)) {
    if (!frame) return activation;
    // The activation point may lie up to 8 outside the frame. For a frame at (100, 100) of 50 by
    // 20 the accepted area runs from (92, 92) to (158, 128); a point beyond it is dropped for the
    // centre (125, 110).
    const base::Rect grown(frame->x() - 8, frame->y() - 8, frame->width() + 16,
                           frame->height() + 16);
    if (grown.contains(*activation)) return activation;
    return base::Point{frame->x() + 0.5 * frame->width(), frame->y() + 0.5 * frame->height()};
  }
  if (!frame) return std::nullopt;
  return base::Point{frame->x() + 0.5 * frame->width(), frame->y() + 0.5 * frame->height()};
}

std::vector<base::Point> safeClickPoints(const AXElement& element) {
  const std::optional<base::Rect> frame = frameOf(element);
  // Without a frame the activation point is the one candidate left; lacking that too, the list is
  // empty and callers must handle it.
  if (!frame) {
    if (std::optional<base::Point> p = clickPoint(element)) return {*p};
    return {};
  }
  const double x = frame->x();
  const double w = frame->width();
  const double midY = frame->y() + 0.5 * frame->height();
  // A field gets a single candidate: 60 from the left edge at a width of 200 (30 percent), and 20
  // at a width of 50, where the lower bound applies.
  if (isEditableTextElement(element)) {
    // Inside a field but clear of its left padding, where the caret lands after the text.
    return {{x + std::max(20.0, std::min(0.3 * w, w - 4)), midY}};
  }
  // The order is the order of preference. At a width of 200 the candidates lie 36, 100, 12 and 188
  // from the left edge, at mid-height. Below a width of 24 the inset is half the width, so the
  // last two points meet at the centre.
  const double inset = std::min(0.5 * w, 12.0);
  return {{x + std::clamp(0.18 * w, 12.0, 64.0), midY},
          {x + 0.5 * w, midY},
          {x + inset, midY},
          {x + w - inset, midY}};
}

// --- Click effect detection ---------------------------------------------------------------

namespace {

bool noValueError(ax::AXError error) {
  // Both errors say that the attribute has no value, which is a known state that can be compared.
  // Other errors mean that the state is unknown.
  return error == ax::kAXErrorNoValue || error == ax::kAXErrorAttributeUnsupported;
}

std::set<std::uint32_t> layerZeroWindows(std::int32_t pid) {
  std::set<std::uint32_t> ids;
  for (const platform::cf::Dictionary& entry :
       windowInfoList(cg::kCGWindowListOptionOnScreenOnly)) {
    const std::optional<WindowServerWindowGeometry> window = windowEntry(entry);
    // Layer 0 holds ordinary windows; menus and other raised surfaces sit on higher layers and do
    // not enter the set.
    if (window && window->owningPid == pid && window->layer == 0) ids.insert(window->id);
  }
  return ids;
}

std::optional<std::int32_t> frontmostPid() {
  if (std::optional<ws::RunningApplication> front = ws::frontmostApplication()) {
    return front->processIdentifier;
  }
  return std::nullopt;
}

bool signalChanged(const ClickSignal& before, const ClickSignal& now) {
  // A failed read on either side proves nothing, so it must not pass for an effect of the click.
  if (!before.readable || !now.readable) return false;
  return before.value != now.value;
}

}  // namespace

ClickSignal focusSignal(std::int32_t pid) {
  ax::Value value;
  const ax::AXError error =
      ax::copyAttributeValue(ax::createApplication(pid), "AXFocusedUIElement", value);
  if (error == ax::kAXErrorSuccess) {
    if (const AXElement* focused = value.asElement()) return ClickSignal::of(axIdentity(*focused));
    // A readable "nothing focused" differs from an unreadable signal: gaining or losing focus
    // counts as a change, a failed query does not.
    return ClickSignal::of(std::nullopt);
  }
  if (noValueError(error)) return ClickSignal::of(std::nullopt);
  return ClickSignal::unreadable();
}

ClickSignal targetValueSignal(const AXElement& element) {
  ax::Value value;
  const ax::AXError error = ax::copyAttributeValue(element, "AXValue", value);
  if (error == ax::kAXErrorSuccess) {
    if (value.isNone()) return ClickSignal::of(std::nullopt);
    if (std::optional<std::string> text = value.plainText())
      return ClickSignal::of(std::move(text));
    // A value without a plain text form is compared through its description, so a change in it
    // still shows.
    return ClickSignal::of(value.description());
  }
  if (noValueError(error)) return ClickSignal::of(std::nullopt);
  // The click removed the element: that is a change the caller can see.
  if (error == ax::kAXErrorInvalidUIElement) return ClickSignal::of(std::string("__invalidated__"));
  return ClickSignal::unreadable();
}

ClickEffectBaseline clickEffectBaseline(std::int32_t pid, const std::optional<AXElement>& target) {
  // Must run before the click is delivered, since this is the "before" side of each later
  // comparison. The target is kept so that its value can be read again.
  ClickEffectBaseline baseline;
  baseline.pid = pid;
  baseline.target = target;
  baseline.focused = focusSignal(pid);
  baseline.windowIDs = layerZeroWindows(pid);
  baseline.frontmostPid = frontmostPid();
  baseline.targetValue = target ? targetValueSignal(*target) : ClickSignal::of(std::nullopt);
  baseline.window = clickEffectWindow(pid, target);
  // Reads the window's content up front, because detectClickEffect has nothing to compare against
  // otherwise. Without a window that last comparison is left out.
  if (baseline.window) baseline.windowContent = windowContentDigest(*baseline.window);
  return baseline;
}

bool windowFullyCompared(const ClickEffectBaseline& baseline) {
  // Tells whether finding no change may be trusted to cover the window's content: a partial or
  // failed read may have missed one. Having no window also gives true, as there was no content to
  // read.
  return !baseline.window || (baseline.windowContent.readable && baseline.windowContent.complete);
}

bool clickEffectChanged(const ClickEffectBaseline& from) {
  // Stops at the first difference. The signals are read anew on each call, which lets
  // detectClickEffect ask twice and discard a change that did not last.
  if (signalChanged(from.focused, focusSignal(from.pid))) return true;
  if (layerZeroWindows(from.pid) != from.windowIDs) return true;
  // Both sides are optional, so going from no frontmost application to one, or back, also counts
  // as a change.
  if (frontmostPid() != from.frontmostPid) return true;
  if (from.target && signalChanged(from.targetValue, targetValueSignal(*from.target))) return true;
  return false;
}

bool detectClickEffect(Services& services, const ClickEffectBaseline& after, double budgetSeconds) {
  base::Clock& clock = services.clock;
  const double deadline = clock.nowSeconds() + budgetSeconds;
  // The body runs at least once, even with a budget of zero. With 0.6 seconds and a poll each 0.05
  // there are at most about 12 rounds; the reads take time as well, and the last round may end
  // after the deadline.
  do {
    clock.sleepForSeconds(kEffectPollSeconds);
    if (clickEffectChanged(after)) {
      // A change that is gone a moment later was a flicker (a tooltip, a transient sheet).
      clock.sleepForSeconds(kFlickerSeconds);
      // Compares with the original baseline, not with the change just seen, so a different change
      // that has taken its place counts too.
      if (clickEffectChanged(after)) return true;
    }
  } while (clock.nowSeconds() < deadline);
  // Nothing the polled signals watch changed. Other elements of the window may have: compare
  // its content as a whole, once, since a full read of a large window is far dearer than a poll.
  if (!after.window) return false;
  auto contentChanged = [&] {
    return windowContentChanged(after.windowContent, windowContentDigest(*after.window));
  };
  // As with the polled signals, a difference must still be there after a pause. The second full
  // read is paid for only when the first one found something.
  if (!contentChanged()) return false;
  clock.sleepForSeconds(kFlickerSeconds);
  return contentChanged();
}

ActionOutcome axClickOutcome(Services& services, const std::string& path,
                             const ClickEffectBaseline& baseline) {
  // A press that returns success shows that the application accepted it, not that it did anything,
  // so the result depends on an observed change.
  if (detectClickEffect(services, baseline, kEffectBudgetSeconds))
    return {path, false, ActionEffect::kConfirmed, std::nullopt};
  // A retry of a press that worked does it twice: advise one only when the whole window was
  // compared and nothing in it changed.
  if (!windowFullyCompared(baseline)) {
    return {path, false, ActionEffect::kSuspectedNoop, std::nullopt};
  }
  return {path, false, ActionEffect::kSuspectedNoop,
          ActionOutcome::Escalation{
              Recommendation::kPixelClick,
              path + " reported success but no focus/window/value change was observed \u2014 "
                     "retry as a coordinate click or verify with a screenshot"}};
}

ActionOutcome pointerClickOutcome(Services& services, const std::string& path,
                                  const ClickEffectBaseline& baseline) {
  const bool changed = detectClickEffect(services, baseline, kEffectBudgetSeconds);
  // A posted pointer event brings no answer from its target. An unseen effect is therefore
  // unverifiable here, where an accepted accessibility press would be a suspected no-op, and no
  // retry is advised.
  return {path, false, changed ? ActionEffect::kConfirmed : ActionEffect::kUnverifiable,
          std::nullopt};
}

// --- Click ladder -------------------------------------------------------------------------

bool performAction(Services& services, const std::string& action, const AXElement& on,
                   std::int64_t repeatCount) {
  checkClickCount(repeatCount);
  const std::vector<std::string> names = axActionNames(on);
  const bool advertised = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return base::text::caseInsensitiveEqual(name, action);
  });
  // An action the element does not list is not attempted, and the caller moves on to its next
  // choice. pressWebText gets round this test by calling the platform function itself.
  if (!advertised) return false;
  // A count of zero or less would otherwise skip the loop and report success without a press.
  const std::int64_t times = std::max<std::int64_t>(repeatCount, 1);
  for (std::int64_t i = 0; i < times; ++i) {
    if (ax::performAction(on, action) != ax::kAXErrorSuccess) return false;
    services.clock.sleepForSeconds(kActionRepeatSeconds);
  }
  return true;
}

std::optional<std::string> performPreferredClick(Services& services, const AXElement& on,
                                                 std::int64_t clickCount) {
  // The order is the preference: opening comes last. The name of the action that worked is
  // returned because the callers build the outcome's path from it.
  for (const char* action : {"AXPress", "AXConfirm", "AXOpen"}) {
    if (performAction(services, action, on, clickCount)) return std::string(action);
  }
  return std::nullopt;
}

bool hasAncestorRole(const std::string& role, const AXElement& of, int maxDepth) {
  // The climb starts at the parent, so the element's own role does not count; a maxDepth of 1
  // looks at the parent alone.
  AXElement current = of;
  for (int i = 0; i < maxDepth; ++i) {
    std::optional<AXElement> parent = parentOf(current);
    if (!parent) return false;
    current = *parent;
    if (axString(current, "AXRole") == role) return true;
  }
  return false;
}

namespace {

// Disclosure triangles, close buttons and the like at the far end of a row: pressing them is
// not what a click on the row means.
bool isTrailingSmallControl(const base::Rect& candidate, const base::Rect& target) {
  // For a target at x 0 and 400 wide the limit is 328: a control 20 wide at x 350 has its centre
  // at 360 and counts as trailing, while one at x 300 with its centre at 310 does not.
  return candidate.width() <= 80 &&
         candidate.x() + candidate.width() * 0.5 >= target.x() + 0.82 * target.width() &&
         candidate.height() <= 80;
}

std::string actionPath(const std::string& action) {
  std::string stripped;
  for (std::size_t i = 0; i < action.size();) {
    // Drops "AX" wherever it stands, not just at the front, and lower-cases the rest: "AXPress"
    // becomes "ax_press".
    if (action.compare(i, 2, "AX") == 0) {
      i += 2;
    } else {
      stripped.push_back(action[i++]);
    }
  }
  return "ax_" + base::text::lowercased(stripped);
}

}  // namespace

bool performContainingWebRowClick(Services& services, const AXElement& element) {
  // Looks for a clickable row around an element in web content, whose own node may not react to a
  // press. Native elements are turned away here and left to the later rungs.
  if (!hasAncestorRole("AXWebArea", element, kHitAncestorDepth)) return false;
  const std::optional<base::Rect> frame = frameOf(element);
  if (!frame) return false;
  const double w = frame->width();
  const double h = frame->height();
  const base::Point centre{frame->x() + 0.5 * w, frame->y() + 0.5 * h};
  AXElement current = element;
  // Climbs at most six parents. A parent that does not look like a row, or does not take the
  // press, leaves the climb going with the next one up.
  for (int i = 0; i < 6; ++i) {
    std::optional<AXElement> parent = parentOf(current);
    if (!parent) return false;
    current = *parent;
    const std::optional<base::Rect> parentFrame = frameOf(current);
    // A parent without a frame cannot be judged, but its own parents still can.
    if (!parentFrame) continue;
    const base::Rect grown(parentFrame->x() - 2, parentFrame->y() - 2, parentFrame->width() + 4,
                           parentFrame->height() + 4);
    // The height limit keeps whole lists and pages from passing as a row: an element 16 high
    // allows 120, one 40 high allows 200.
    const double maxHeight = 5 * h <= 120 ? 120 : 5 * h;
    bool qualifies = grown.contains(centre) && parentFrame->width() >= w + 40 &&
                     parentFrame->height() >= h && parentFrame->height() <= maxHeight;
    if (qualifies) {
      const std::optional<base::Rect> freshParent = frameOf(current);
      const std::optional<base::Rect> freshElement = frameOf(element);
      if (freshParent && freshElement && isTrailingSmallControl(*freshParent, *freshElement)) {
        qualifies = false;
      }
    }
    if (qualifies && performAction(services, "AXPress", current, 1)) return true;
  }
  return false;
}

namespace {

void collectLargestText(const AXElement& node, int depth, std::optional<AXElement>& best,
                        double& bestArea) {
  // Depth 0 examines the direct children, so text is found down to eight levels below the starting
  // element.
  if (depth > 7) return;
  for (const AXElement& child : childElements(node)) {
    if (axString(child, "AXRole") == "AXStaticText") {
      const std::optional<std::string> value = axString(child, "AXValue");
      const std::optional<base::Rect> frame = frameOf(child);
      // Blank text and frames thinner than 2 are passed over, since they offer nothing a user
      // could aim at.
      if (value && !base::text::trimWhitespaceAndNewlines(*value).empty() && frame &&
          frame->width() >= 2 && frame->height() >= 2) {
        const double area = frame->width() * frame->height();
        // The strict comparison keeps the first one found in tree order when two areas are equal.
        if (area > bestArea) {
          bestArea = area;
          best = child;
        }
      }
    }
    collectLargestText(child, depth + 1, best, bestArea);
  }
}

struct RankedDescendant {
  AXElement element;
  double area = 0;
  int depth = 0;
  int order = 0;
};

void collectPressable(const AXElement& node, int depth, std::vector<RankedDescendant>& out) {
  // Reaches three levels below the starting element, which is itself not collected; pressElement
  // tries that one earlier.
  if (depth >= 3) return;
  for (const AXElement& child : childElements(node)) {
    const std::vector<std::string> names = axActionNames(child);
    const bool pressable = std::any_of(names.begin(), names.end(), [](const std::string& name) {
      return name == "AXPress" || name == "AXConfirm" || name == "AXOpen";
    });
    if (pressable) {
      double area = 0;
      if (std::optional<base::Rect> frame = frameOf(child)) {
        // Sides are raised to at least 1, so an element with a zero side still ranks ahead of one
        // without a frame, whose area stays 0.
        area = std::max(frame->width(), 1.0) * std::max(frame->height(), 1.0);
      }
      // The list's size before the insertion records the order of discovery, which the sort uses
      // to settle ties.
      out.push_back({child, area, depth + 1, static_cast<int>(out.size())});
    }
    collectPressable(child, depth + 1, out);
  }
}

}  // namespace

std::optional<AXElement> largestTextLeaf(const AXElement& of) {
  std::optional<AXElement> best;
  double bestArea = 0;
  collectLargestText(of, 0, best, bestArea);
  return best;
}

std::vector<AXElement> rankedPressDescendants(const AXElement& of) {
  std::vector<RankedDescendant> found;
  collectPressable(of, 0, found);
  // Larger areas come first. At equal area the deeper element wins, so a button that fills its
  // wrapper is tried before the wrapper. The discovery order is unique per entry, so the result is
  // fixed although std::sort is not stable.
  std::sort(found.begin(), found.end(), [](const RankedDescendant& a, const RankedDescendant& b) {
    if (a.area != b.area) return a.area > b.area;
    if (a.depth != b.depth) return a.depth > b.depth;
    return a.order < b.order;
  });
  std::vector<AXElement> out;
  out.reserve(found.size());
  for (const RankedDescendant& d : found) out.push_back(d.element);
  return out;
}

std::optional<base::Rect> controlledWindowRect(const AXElement& element,
                                               const ws::RunningApplication& runningApp) {
  // A window that is missing or has no frame does not end the search: the application's focused or
  // main window stands in.
  if (std::optional<AXElement> window = axElement(element, "AXWindow")) {
    if (std::optional<base::Rect> frame = frameOf(*window)) return frame;
  }
  if (std::optional<AXElement> window =
          focusedOrMainWindow(ax::createApplication(runningApp.processIdentifier))) {
    return frameOf(*window);
  }
  return std::nullopt;
}

namespace {

std::optional<base::Point> effectPoint(const AXElement& element) {
  if (std::optional<base::Point> p = clickPoint(element)) return p;
  const std::vector<base::Point> safe = safeClickPoints(element);
  if (!safe.empty()) return safe.front();
  return std::nullopt;
}

// A left click delivered by pointer events: to the captured window when the caller has one,
// else to the process's own window under the point. Returns the path that delivered it.
std::string pointerDelivery(Services& services, const AXElement& element, std::int32_t pid,
                            const ws::RunningApplication& runningApp, base::Point p) {
  // A captured window carries its own owner, and both deliveries below address that owner rather
  // than the element's process.
  if (std::optional<BackgroundTargetWindow> captured = capturedActionWindow(services, element, p)) {
    if (skyLightBackgroundClick(services, captured->owningPid, captured->id, p,
                                minus(p, captured->origin), 1)) {
      return "skylight";
    }
    postMouseClick(services, p, captured->owningPid, 1, MouseButtonKind::left, captured->id);
    return "cgevent_pid";
  }
  // An element of a helper process skips the window lookup; its click goes straight to the helper
  // without naming a window.
  if (pid == runningApp.processIdentifier) {
    if (std::optional<BackgroundTargetWindow> window = backgroundTargetWindow(pid, p)) {
      if (skyLightBackgroundClick(services, pid, window->id, p, minus(p, window->origin), 1))
        return "skylight";
    }
  }
  postMouseClick(services, p, pid, 1, MouseButtonKind::left, std::nullopt);
  return "cgevent_pid";
}

}  // namespace

namespace {

// What every rung of the click ladder works on.
struct ClickAttempt {
  // The references point at clickElement's arguments, so an attempt must not outlive that call.
  Services& services;
  const AXElement& element;
  const ws::RunningApplication& runningApp;
  bool showOverlay;
  std::int32_t pid;  // the element's own process (a helper process of the application's)
  bool editable;
  // Taken once, before the first rung. An effect of an earlier rung that then declined is
  // therefore still seen as a change by the rung that answers.
  ClickEffectBaseline baseline;

  void showClickAt(const AXElement& on) {
    if (!showOverlay) return;
    if (std::optional<base::Point> p = effectPoint(on)) showClickEffect(services, *p, "click", pid);
  }
};

// One rung of the ladder: an outcome when it clicked, none to go on to the next rung.
struct ClickRung {
  const char* name;
  std::optional<ActionOutcome> (*attempt)(ClickAttempt&);
};

std::optional<ActionOutcome> focusTextField(ClickAttempt& a) {
  if (!a.editable) return std::nullopt;
  if (ax::setAttributeValue(a.element, "AXFocused", ax::Value::boolean(true)) !=
      ax::kAXErrorSuccess) {
    return std::nullopt;
  }
  a.services.clock.sleepForSeconds(kFocusSettleSeconds);
  // Some fields accept the attribute without taking focus. Reading it back is what allows verified
  // to be true; otherwise the next rung goes on with a pointer click.
  if (!axBool(a.element, "AXFocused").value_or(false)) return std::nullopt;
  return ActionOutcome{"ax_focus", true, ActionEffect::kConfirmed, std::nullopt};
}

std::optional<ActionOutcome> pointIntoTextField(ClickAttempt& a) {
  if (!a.editable) return std::nullopt;
  const std::vector<base::Point> points = safeClickPoints(a.element);
  if (points.empty()) return std::nullopt;
  // From here on a click has been delivered, so the rung must end in an outcome: declining would
  // let the next rung click again.
  const std::string path =
      pointerDelivery(a.services, a.element, a.pid, a.runningApp, points.front());
  (void)ax::setAttributeValue(a.element, "AXFocused", ax::Value::boolean(true));
  a.services.clock.sleepForSeconds(kPointerFocusSettleSeconds);
  if (axBool(a.element, "AXFocused").value_or(false)) {
    return ActionOutcome{path, true, ActionEffect::kConfirmed, std::nullopt};
  }
  return pointerClickOutcome(a.services, path, a.baseline);
}

std::optional<ActionOutcome> pressTextField(ClickAttempt& a) {
  // Reached by an editable element only when it did not take focus and has no point to click,
  // since the rung before answers in other cases.
  if (!a.editable) return std::nullopt;
  std::optional<std::string> action = performPreferredClick(a.services, a.element, 1);
  if (!action) return std::nullopt;
  return axClickOutcome(a.services, actionPath(*action), a.baseline);
}

std::optional<ActionOutcome> pressContainingWebRow(ClickAttempt& a) {
  if (!performContainingWebRowClick(a.services, a.element)) return std::nullopt;
  return axClickOutcome(a.services, "ax_web_row", a.baseline);
}

std::optional<ActionOutcome> pressElement(ClickAttempt& a) {
  std::optional<std::string> action = performPreferredClick(a.services, a.element, 1);
  if (!action) return std::nullopt;
  return axClickOutcome(a.services, actionPath(*action), a.baseline);
}

std::optional<ActionOutcome> pressDescendant(ClickAttempt& a) {
  const std::optional<base::Rect> elementFrame = frameOf(a.element);
  // The candidates come largest first, and the first that accepts an action ends the rung. The
  // path's suffix tells the agent that a descendant, not the element itself, was pressed.
  for (const AXElement& descendant : rankedPressDescendants(a.element)) {
    if (elementFrame) {
      if (std::optional<base::Rect> frame = frameOf(descendant);
          frame && isTrailingSmallControl(*frame, *elementFrame)) {
        continue;
      }
    }
    a.showClickAt(descendant);
    if (std::optional<std::string> action = performPreferredClick(a.services, descendant, 1)) {
      return axClickOutcome(a.services, actionPath(*action) + "_descendant", a.baseline);
    }
  }
  return std::nullopt;
}

std::optional<ActionOutcome> pressWebText(ClickAttempt& a) {
  // Pressing without an advertised action is limited to web content; native elements go on to the
  // last rung.
  if (!elementInWebArea(a.element, kWebAreaHops)) return std::nullopt;
  std::vector<AXElement> candidates;
  // The text leaf goes before the element itself. When there is none, the element is the one
  // candidate.
  if (std::optional<AXElement> leaf = largestTextLeaf(a.element)) candidates.push_back(*leaf);
  candidates.push_back(a.element);
  for (const AXElement& candidate : candidates) {
    a.showClickAt(candidate);
    // Web content often handles a press on text it does not advertise as pressable.
    if (ax::performAction(candidate, "AXPress") == ax::kAXErrorSuccess) {
      return axClickOutcome(a.services, "ax_press_leaf", a.baseline);
    }
  }
  return std::nullopt;
}

// The last rung never declines: what the hit test finds under a safe point is pressed when it
// can be, else a pointer click goes to the first safe point that hits the element (or lies in
// it), else to the first safe point.
std::optional<ActionOutcome> pressOrPointAtSafePoint(ClickAttempt& a) {
  std::optional<base::Point> chosen;
  for (const base::Point& p : safeClickPoints(a.element)) {
    // The process must match, because a window of another application may lie over the point and
    // its controls must not be pressed.
    if (std::optional<AXElement> hit = elementAt(p); hit && pidOf(*hit) == a.pid) {
      if (std::optional<std::string> action = performPreferredClick(a.services, *hit, 1)) {
        return axClickOutcome(a.services, actionPath(*action) + "_hit", a.baseline);
      }
    }
    // Ancestry is accepted both ways: the hit may be a label inside the element, or a container
    // that answers for it.
    if (std::optional<AXElement> hit = elementAt(p);
        hit && (elementIsOrHasAncestor(*hit, a.element, kHitAncestorDepth) ||
                elementIsOrHasAncestor(a.element, *hit, kHitAncestorDepth))) {
      chosen = p;
      break;
    }
  }
  if (!chosen) {
    const std::vector<base::Point> points = safeClickPoints(a.element);
    if (points.empty()) {
      throw CLIError("Matched element cannot be pressed and has no activation point or bounds");
    }
    // The hit test confirmed none of the points, so the most preferred candidate is used.
    chosen = points.front();
  }
  const std::string path = pointerDelivery(a.services, a.element, a.pid, a.runningApp, *chosen);
  if (a.editable) {
    (void)ax::setAttributeValue(a.element, "AXFocused", ax::Value::boolean(true));
    a.services.clock.sleepForSeconds(kRefocusSettleSeconds);
  }
  return pointerClickOutcome(a.services, path, a.baseline);
}

// From the gentlest way to click to the bluntest: accessibility focus and press actions never
// move a pointer, and a pointer click comes only when nothing else took.
constexpr ClickRung kClickLadder[] = {
    {"focus the text field", focusTextField},
    {"pointer into the text field", pointIntoTextField},
    {"press the text field", pressTextField},
    {"press the containing web row", pressContainingWebRow},
    {"press the element", pressElement},
    {"press a pressable descendant", pressDescendant},
    {"press web text", pressWebText},
    {"press or point at a safe point", pressOrPointAtSafePoint},
};

}  // namespace

ActionOutcome clickElement(Services& services, const AXElement& element,
                           const ws::RunningApplication& runningApp, ClickCursor cursor) {
  const bool showOverlay = cursor == ClickCursor::kShown;
  // The element's own process is the one whose focus and windows are compared; when it cannot be
  // read, the application's process stands in.
  const std::int32_t pid = pidOf(element).value_or(runningApp.processIdentifier);
  wakeAccessibility(runningApp.processIdentifier);

  if (showOverlay) {
    if (std::optional<base::Rect> frame = controlledWindowRect(element, runningApp)) {
      services.overlay.showVirtualInputOverlay(VirtualInputEffect::Window{*frame}, pid);
    }
    if (std::optional<base::Point> p = effectPoint(element))
      showClickEffect(services, *p, "click", pid);
  }

  // Building the attempt also takes the baseline, so this must stay ahead of the first rung.
  ClickAttempt attempt{services,
                       element,
                       runningApp,
                       showOverlay,
                       pid,
                       isEditableTextElement(element),
                       clickEffectBaseline(pid, element)};
  for (const ClickRung& rung : kClickLadder) {
    // The first outcome ends the ladder, even a suspected no-op: going on could carry out the same
    // click twice.
    if (std::optional<ActionOutcome> outcome = rung.attempt(attempt)) return *outcome;
  }
  // The last rung always answers or throws.
  throw CLIError("Matched element cannot be pressed and has no activation point or bounds");
}

// --- Click entry --------------------------------------------------------------------------

int primaryActionScore(const AXElement& element) {
  const std::vector<std::string> names = axActionNames(element);
  auto has = [&](const char* action) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return base::text::caseInsensitiveEqual(name, action);
    });
  };
  // Lower is better for bestElementContaining. A text field ranks behind elements that press,
  // confirm or open, but ahead of those that offer just some other action.
  if (has("AXPress")) return 0;
  if (has("AXConfirm") || has("AXOpen")) return 1;
  if (isEditableTextElement(element)) return 2;
  if (!names.empty()) return 3;
  return 4;
}

std::optional<AXElement> bestElementContaining(base::Point point, const AXElement& in, int depth) {
  // Bounds the recursion, so a very deep or circular tree cannot exhaust the stack.
  if (depth >= 80) return std::nullopt;
  const std::optional<base::Rect> frame = frameOf(in);
  // Written as a negated "greater than", the test also turns away NaN sizes. An element rejected
  // here takes its whole subtree out of the search.
  if (!frame || !(frame->width() > 0) || !(frame->height() > 0)) return std::nullopt;
  if (!(frame->x() <= point.x && point.x <= frame->x() + frame->width() && frame->y() <= point.y &&
        point.y <= frame->y() + frame->height())) {
    return std::nullopt;
  }
  // The element competes with the best find of each child, so the winner rises level by level. A
  // pressable button of 80 by 20 beats the 400 by 300 group around it, and so does a pressable
  // button against the plain label inside it.
  std::vector<AXElement> candidates{in};
  for (const AXElement& child : childElements(in)) {
    if (std::optional<AXElement> found = bestElementContaining(point, child, depth + 1)) {
      candidates.push_back(*found);
    }
  }
  struct Keyed {
    AXElement element;
    int score = 4;
    double area = 0;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(candidates.size());
  for (const AXElement& candidate : candidates) {
    const std::optional<base::Rect> f = frameOf(candidate);
    // Without a frame the area counts as infinite, which puts the candidate behind those with the
    // same score and a known size.
    keyed.push_back({candidate, primaryActionScore(candidate),
                     f ? f->width() * f->height() : std::numeric_limits<double>::infinity()});
  }
  // The better score decides before the smaller area. The stable sort keeps the outer element
  // ahead of its descendants when both are equal, since it was added first.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.score != b.score) return a.score < b.score;
    return a.area < b.area;
  });
  return keyed.front().element;
}

namespace {

bool globalFallbackAllowed(const Settings& settings, const std::optional<bool>& allow) {
  // An explicit choice in the request overrides the settings in both directions, so false forbids
  // the fallback even where the settings allow it.
  if (allow) return *allow;
  return settings.allowGlobalPointerFallbacks;
}

std::string globalPointerClick(Services& services, std::int32_t appPid, base::Point p,
                               std::int64_t clickCount, MouseButtonKind button,
                               const std::optional<bool>& allow) {
  // Refuses before the application is activated or the pointer moved, so a forbidden fallback
  // leaves the user's desktop as it was.
  if (!globalFallbackAllowed(services.settings, allow)) {
    throw CLIError(
        "Background delivery failed and global pointer fallback is disabled. Retry with "
        "allowGlobalPointerFallback: true or set "
        "DESKTOP_AUTOMATION_ALLOW_GLOBAL_POINTER_FALLBACKS=1.");
  }
  (void)ws::activate(appPid, ws::kActivateIgnoringOtherApps);
  // This click names no process, so what lies under the pointer matters: the application must have
  // come forward before the pointer moves, and the pointer must have arrived before the click.
  services.clock.sleepForSeconds(kActivationSettleSeconds);
  cg::warpMouseCursorPosition(p);
  services.clock.sleepForSeconds(kPointerWarpSettleSeconds);
  postMouseClick(services, p, std::nullopt, clickCount, button, std::nullopt);
  return "cgevent_global";
}

// A right or middle click posted to the process, naming the window; false when it could not
// be posted (the caller then falls back).
bool hintedClick(Services& services, base::Point p, std::int32_t pid, std::int64_t clickCount,
                 MouseButtonKind button, std::uint32_t windowId) {
  try {
    postMouseClick(services, p, pid, clickCount, button, windowId);
    return true;
  } catch (const CLIError&) {
    // Turns just a CLIError into "not posted"; other exceptions still reach the caller.
    return false;
  }
}

std::string overlayLabel(MouseButtonKind button, std::int64_t clickCount) {
  // The right button takes precedence over the count, so a double right click reads "right click";
  // a middle button is labelled by its count alone.
  if (button == MouseButtonKind::right) return "right click";
  return clickCount >= 2 ? "double click" : "click";
}

AXElement requestedTarget(Services& services, const ClickRequest& request) {
  // An index takes precedence; role, name and placeholder are ignored when one is given.
  if (request.elementIndex) return actionTarget(services, request.app, *request.elementIndex);
  return actionTarget(request.app, request.role, request.name, request.placeholder);
}

ActionOutcome singleLeftClickAtPoint(Services& services, const ClickRequest& request,
                                     const ws::RunningApplication& app, base::Point p) {
  const std::int32_t appPid = app.processIdentifier;
  showClickEffect(services, p, "click", appPid);
  wakeAccessibility(appPid);

  // Leaves out the element search and the accessibility actions altogether; the click goes out as
  // pointer events.
  if (request.forcePointer) {
    const ClickEffectBaseline baseline = clickEffectBaseline(appPid, std::nullopt);
    std::string path;
    // The caller's window is used with its own owner, without checking which window lies under the
    // point now.
    if (const std::optional<BackgroundTargetWindow>& w = request.targetWindow) {
      if (skyLightBackgroundClick(services, w->owningPid, w->id, p, minus(p, w->origin), 1)) {
        path = "skylight";
      } else {
        postMouseClick(services, p, w->owningPid, 1, MouseButtonKind::left, w->id);
        path = "cgevent_pid";
      }
    } else {
      std::optional<BackgroundTargetWindow> window = backgroundTargetWindow(appPid, p);
      if (window &&
          skyLightBackgroundClick(services, appPid, window->id, p, minus(p, window->origin), 1)) {
        path = "skylight";
      } else {
        postMouseClick(services, p, appPid, 1, MouseButtonKind::left, std::nullopt);
        path = "cgevent_pid";
      }
    }
    return pointerClickOutcome(services, path, baseline);
  }

  // The search of the window's tree goes before the hit test because it ranks what it finds by
  // action and size, while the hit test gives whatever element answers at the point.
  if (std::optional<AXElement> window = focusedOrMainWindow(ax::createApplication(appPid))) {
    if (std::optional<AXElement> best = bestElementContaining(p, *window, 0)) {
      // The effect was already shown above at the requested point, so the ladder must not draw it
      // again.
      return clickElement(services, *best, app, ClickCursor::kHidden);
    }
  }
  // A hit in another process means that something else covers the point; the click then goes to
  // this application by pointer events instead.
  if (std::optional<AXElement> hit = elementAt(p); hit && pidOf(*hit) == appPid) {
    return clickElement(services, *hit, app, ClickCursor::kHidden);
  }
  const ClickEffectBaseline baseline = clickEffectBaseline(appPid, std::nullopt);
  std::string path;
  std::optional<BackgroundTargetWindow> window = backgroundTargetWindow(appPid, p);
  if (window &&
      skyLightBackgroundClick(services, appPid, window->id, p, minus(p, window->origin), 1)) {
    path = "skylight";
  } else {
    postMouseClick(services, p, appPid, 1, MouseButtonKind::left, std::nullopt);
    path = "cgevent_pid";
  }
  return pointerClickOutcome(services, path, baseline);
}

ActionOutcome otherClick(Services& services, const ClickRequest& request,
                         const ws::RunningApplication& app, std::optional<base::Point> point) {
  const std::int32_t appPid = app.processIdentifier;
  std::optional<AXElement> target;
  base::Point p;
  // Given coordinates win over the element fields. There is then no target, which also rules out
  // the accessibility menu and the captured window below.
  if (!point) {
    target = requestedTarget(services, request);
    const std::optional<base::Point> cp = clickPoint(*target);
    if (!cp) throw CLIError("Matched element has no clickable point");
    p = *cp;
  } else {
    p = *point;
  }
  showClickEffect(services, p, overlayLabel(request.mouseButton, request.clickCount), appPid);
  const ClickEffectBaseline baseline = clickEffectBaseline(appPid, target);

  // Opening the menu through accessibility needs no pointer. If the element does not offer the
  // action, the right click goes on as an event.
  if (request.mouseButton == MouseButtonKind::right && target &&
      performAction(services, "AXShowMenu", *target, 1)) {
    return axClickOutcome(services, "ax_show_menu", baseline);
  }

  std::optional<BackgroundTargetWindow> w;
  // The window captured for the target comes before the one named in the request.
  if (target) w = capturedActionWindow(services, *target, p);
  if (!w) w = request.targetWindow;

  std::optional<std::string> path;
  if (w) {
    // skyLightBackgroundClick posts left-button events, so right and middle clicks have to take
    // the other way.
    if (request.mouseButton == MouseButtonKind::left) {
      if (skyLightBackgroundClick(services, w->owningPid, w->id, p, minus(p, w->origin),
                                  request.clickCount)) {
        path = "skylight";
      }
    } else if (hintedClick(services, p, w->owningPid, request.clickCount, request.mouseButton,
                           w->id)) {
      path = "cgevent_pid_hinted";
    }
  } else if (std::optional<BackgroundTargetWindow> b = backgroundTargetWindow(appPid, p)) {
    if (request.mouseButton == MouseButtonKind::left) {
      if (skyLightBackgroundClick(services, appPid, b->id, p, minus(p, b->origin),
                                  request.clickCount)) {
        path = "skylight";
      }
    } else if (hintedClick(services, p, appPid, request.clickCount, request.mouseButton, b->id)) {
      path = "cgevent_pid_hinted";
    }
  }
  // Either returns a path or throws when the fallback is not allowed, so the path is set when the
  // outcome is built.
  if (!path) {
    path = globalPointerClick(services, appPid, p, request.clickCount, request.mouseButton,
                              request.allowGlobalPointerFallback);
  }
  return pointerClickOutcome(services, *path, baseline);
}

}  // namespace

ActionOutcome performClick(Services& services, const ClickRequest& request) {
  // Refused before anything is looked up or posted.
  checkClickCount(request.clickCount);
  std::optional<base::Point> point;
  // Coordinates count only as a pair. With x alone, the request needs an index, role, name or
  // placeholder, or it is refused below.
  if (request.x && request.y) {
    if (!std::isfinite(*request.x) || !std::isfinite(*request.y)) {
      throw CLIError("Click coordinates must be finite numbers.");
    }
    point = base::Point{*request.x, *request.y};
  }
  // Without any target the ladder would press whatever the first window offers; a click
  // nobody aimed is refused instead.
  if (!point && !request.elementIndex && !request.role && !request.name && !request.placeholder) {
    throw CLIError(
        "Nothing to click: give an element index, a role, name or placeholder, or both x and y.");
  }

  const ws::RunningApplication app = resolveApp(request.app);
  requireRespondingApplication(app);
  // Stays in force until the function returns, so it also covers the wait in which the click's
  // effect is looked for.
  FocusGuardScope guard(services.focusGuard, app.processIdentifier);

  // Only a single left click can be replaced by an accessibility press through the ladder;
  // repeated clicks and other buttons take their own way below.
  if (request.clickCount < 2 && request.mouseButton == MouseButtonKind::left) {
    if (!point)
      return clickElement(services, requestedTarget(services, request), app, ClickCursor::kShown);
    return singleLeftClickAtPoint(services, request, app, *point);
  }
  return otherClick(services, request, app, point);
}

}  // namespace tandrel
