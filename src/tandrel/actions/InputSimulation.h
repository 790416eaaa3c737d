// Synthesised pointer input: clicks, drags and wheel scrolling at a screen point, posted to one
// process (the user's pointer stays where it is) or, without a process, into the system-wide
// stream (which moves the pointer). Every pause blocks the calling thread on the services' clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/geometry.h"
#include "tandrel/support/Services.h"
#include "tandrel/support/WindowServer.h"

namespace tandrel {

enum class MouseButtonKind { left, right, middle };

// "left", "right", "middle".
const char* rawValue(MouseButtonKind button);

// No name or a blank one: left. Otherwise the lower-cased name (untrimmed) must be one of the
// raw values; throws CLIError naming the text as passed.
MouseButtonKind mouseButtonKind(const std::optional<std::string>& name);

// Counts from outside are bounded so that a typo cannot keep the target busy for hours.
inline constexpr std::int64_t kMaxClickCount = 10;
inline constexpr std::int64_t kMaxDragSteps = 1000;
inline constexpr double kMaxScrollPages = 100;

// Throws CLIError when `clickCount` is above kMaxClickCount (counts below 2 mean one click).
void checkClickCount(std::int64_t clickCount);

// Every event of the click is created before the first is posted, so a failure leaves no
// button pressed: nothing is posted then. Throws CLIError.
void postMouseClick(Services& services, base::Point point, std::optional<std::int32_t> pid,
                    std::int64_t clickCount, MouseButtonKind button,
                    std::optional<std::uint32_t> windowId);

// Left-button drag in `steps` dragged events (at least 1). Throws CLIError.
void postMouseDrag(Services& services, base::Point from, base::Point to,
                   std::optional<std::int32_t> pid, std::int64_t steps,
                   std::optional<std::uint32_t> windowId);

// One wheel event per page ("up", "down", "left", "right"); returns the path that delivered
// them: "skylight_wheel", "cgevent_pid_wheel" or "cgevent_global_wheel". Throws CLIError.
std::string postScroll(Services& services, base::Point at, const std::string& direction,
                       double pages, std::optional<std::int32_t> pid,
                       const std::optional<BackgroundTargetWindow>& targetWindow);

}  // namespace tandrel
