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

// Throws CLIError.
ActionOutcome performScroll(Services& services, const std::string& app,
                            const std::string& direction, double pages, std::optional<double> x,
                            std::optional<double> y, const std::optional<std::string>& elementIndex,
                            const std::optional<BackgroundTargetWindow>& targetWindow);

// Throws CLIError.
base::Point scrollPoint(Services& services, const std::string& app, std::optional<double> x,
                        std::optional<double> y, const std::optional<std::string>& elementIndex);

std::optional<std::string> axPageScrollAction(std::string_view direction);

// How often a page action runs for a page count: at least once; none for a count that is not
// finite or whose magnitude exceeds kMaxScrollPages (the wheel path's bound, InputSimulation.h).
std::optional<std::int64_t> pageRepeatCount(double pages);

bool performAXPageScroll(Services& services, const AXElement& on, std::string_view direction,
                         double pages, int maxDepth);

// Throws CLIError.
void performDrag(Services& services, const std::string& app, double fromX, double fromY, double toX,
                 double toY, std::optional<bool> allowGlobalPointerFallback);

// Throws CLIError.
void setValue(Services& services, const std::string& app, const std::optional<std::string>& role,
              const std::optional<std::string>& name, const std::optional<std::string>& placeholder,
              const std::optional<std::string>& elementIndex, const std::string& value);

// Throws CLIError.
AXElement focusedOrMatchedTarget(const std::string& app, const std::optional<std::string>& role,
                                 const std::optional<std::string>& name,
                                 const std::optional<std::string>& placeholder);

}  // namespace tandrel
