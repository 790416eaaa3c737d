// Three smaller actions on another application: page scrolling (accessibility page actions,
// else wheel events), dragging with the button held, and writing an element's value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/geometry.h"
#include "tandrel/actions/BackgroundInteraction.h"
#include "tandrel/actions/InputSimulation.h"
#include "tandrel/snapshot/AXAccessHelpers.h"

namespace tandrel {

struct Services;

struct ActionOutcome;

// Page actions are tried on the element and at most this many elements in all up its parents.
inline constexpr int kPageScrollSearchDepth = 16;

// What to scroll: the element of an index (its own point, else x and y), else the point x, y,
// else the centre of the application's main window.
struct ScrollRequest {
  std::string app;
  std::string direction;  // up, down, left or right
  double pages = 1;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<std::string> elementIndex;
  // The window the caller captured the point in; wheel events go to it.
  std::optional<BackgroundTargetWindow> targetWindow;
};

// Throws CLIError.
ActionOutcome performScroll(Services& services, const ScrollRequest& request);

// Throws CLIError.
base::Point scrollPoint(Services& services, const std::string& app, std::optional<double> x,
                        std::optional<double> y, const std::optional<std::string>& elementIndex);

std::optional<std::string> axPageScrollAction(std::string_view direction);

// How often a page action runs for a page count: at least once; none for a count that is not
// finite or whose magnitude exceeds kMaxScrollPages (the wheel path's bound, InputSimulation.h).
std::optional<std::int64_t> pageRepeatCount(double pages);

bool performAXPageScroll(Services& services, const AXElement& on, std::string_view direction,
                         double pages, int maxDepth);

struct DragRequest {
  std::string app;
  base::Point from;
  base::Point to;
  // Whether the user's own pointer may do it when background delivery cannot; absent: the
  // settings decide.
  std::optional<bool> allowGlobalPointerFallback;
};

// Throws CLIError.
void performDrag(Services& services, const DragRequest& request);

// The element whose value is written: the element of an index, else the focused element when
// it matches the description, else the first match in the main window.
struct SetValueRequest {
  std::string app;
  std::optional<std::string> role;
  std::optional<std::string> name;
  std::optional<std::string> placeholder;
  std::optional<std::string> elementIndex;
  std::string value;
};

// Throws CLIError.
void setValue(Services& services, const SetValueRequest& request);

// Throws CLIError.
AXElement focusedOrMatchedTarget(const std::string& app, const std::optional<std::string>& role,
                                 const std::optional<std::string>& name,
                                 const std::optional<std::string>& placeholder);

}  // namespace tandrel
