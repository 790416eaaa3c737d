// Clicks on elements and points of other applications: element identity and click points, the
// click ladder from accessibility focus and press actions down to a background pointer click,
// the check whether a click visibly took effect, and the one click entry `performClick`.
// Everything runs on the caller's thread and blocks it (waits go through services.clock).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "platform/ws.h"
#include "tandrel/actions/BackgroundInteraction.h"
#include "tandrel/actions/InputSimulation.h"
#include "tandrel/actions/TextInputVerification.h"
#include "tandrel/actions/WindowContent.h"
#include "tandrel/snapshot/AXAccessHelpers.h"

namespace tandrel {

struct Services;

// --- Element identity and click points ----------------------------------------------------

bool sameElement(const AXElement& a, const AXElement& b);
// The element or one of its nearest `maxDepth` ancestors is `ancestor`; false for a negative depth.
bool elementIsOrHasAncestor(const AXElement& element, const AXElement& ancestor, int maxDepth);
// The activation point when it lies near the frame, else the frame's centre.
std::optional<base::Point> clickPoint(const AXElement& element);
// 0, 1 (editable text, or no frame) or 4 points on the frame's middle line.
std::vector<base::Point> safeClickPoints(const AXElement& element);

// --- Click effect detection ---------------------------------------------------------------

struct ClickSignal {
  bool readable = false;
  std::optional<std::string> value;  // only when readable
  static ClickSignal unreadable() { return {}; }
  static ClickSignal of(std::optional<std::string> v) { return {true, std::move(v)}; }
  friend bool operator==(const ClickSignal&, const ClickSignal&) = default;
};

struct ClickEffectBaseline {
  std::int32_t pid = 0;
  std::optional<AXElement> target;
  ClickSignal focused;
  std::set<std::uint32_t> windowIDs;
  std::optional<std::int32_t> frontmostPid;
  ClickSignal targetValue;
  // The window the click may change, and what it held: effects on the window's content as a
  // whole (a new row, a redrawn chart) count as well.
  std::optional<AXElement> window;
  WindowContentDigest windowContent;
};

ClickSignal focusSignal(std::int32_t pid);
ClickSignal targetValueSignal(const AXElement& element);
ClickEffectBaseline clickEffectBaseline(std::int32_t pid, const std::optional<AXElement>& target);
bool clickEffectChanged(const ClickEffectBaseline& from);
// Polls until a change is seen twice 0.1 s apart or the budget (seconds) is over; then, when
// none was seen, compares the window's content with the baseline's (again twice 0.1 s apart).
bool detectClickEffect(Services& services, const ClickEffectBaseline& after, double budgetSeconds);
// Whether "nothing changed" can be trusted: the whole window was compared (or there is none).
bool windowFullyCompared(const ClickEffectBaseline& baseline);
ActionOutcome axClickOutcome(Services& services, const std::string& path,
                             const ClickEffectBaseline& baseline);
ActionOutcome pointerClickOutcome(Services& services, const std::string& path,
                                  const ClickEffectBaseline& baseline);

// --- Click ladder -------------------------------------------------------------------------

// Performs an advertised action (name compared ignoring case) max(repeatCount, 1) times.
// Throws CLIError for a repeat count above kMaxClickCount.
bool performAction(Services& services, const std::string& action, const AXElement& on,
                   std::int64_t repeatCount);
// AXPress, AXConfirm, AXOpen: the first one performed.
std::optional<std::string> performPreferredClick(Services& services, const AXElement& on,
                                                 std::int64_t clickCount);
bool hasAncestorRole(const std::string& role, const AXElement& of, int maxDepth);
bool performContainingWebRowClick(Services& services, const AXElement& element);
std::optional<AXElement> largestTextLeaf(const AXElement& of);
std::vector<AXElement> rankedPressDescendants(const AXElement& of);
std::optional<base::Rect> controlledWindowRect(const AXElement& element,
                                               const platform::ws::RunningApplication& runningApp);

// Whether the virtual cursor shows a click: not when the caller already showed it.
enum class ClickCursor { kShown, kHidden };

// One left click on an element, up the click ladder from accessibility focus and press actions
// to a pointer click. Throws CLIError / ActionError (see the ladder's failure cases); rungs
// performed before a failure stay performed.
ActionOutcome clickElement(Services& services, const AXElement& element,
                           const platform::ws::RunningApplication& runningApp, ClickCursor cursor);

// --- Click entry --------------------------------------------------------------------------

struct ClickRequest {
  std::string app;
  std::optional<std::string> role;
  std::optional<std::string> name;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<std::string> placeholder;
  std::optional<std::string> elementIndex;  // takes precedence over role/name/placeholder
  std::int64_t clickCount = 1;
  MouseButtonKind mouseButton = MouseButtonKind::left;
  std::optional<bool> allowGlobalPointerFallback;  // absent: the environment decides
  bool forcePointer = false;
  std::optional<BackgroundTargetWindow> targetWindow;
};

// Every click of tandrel. Throws CLIError / ActionError.
ActionOutcome performClick(Services& services, const ClickRequest& request);

// 0 (AXPress) .. 4 (no action); lower is better.
int primaryActionScore(const AXElement& element);
// The best element at `point` at or below `in`. Callers pass depth 0.
std::optional<AXElement> bestElementContaining(base::Point point, const AXElement& in,
                                               int depth = 0);

}  // namespace tandrel
