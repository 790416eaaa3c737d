#include "tandrel/actions/BackgroundInteraction.h"

#include <cmath>
#include <vector>

#include "base/clock.h"
#include "base/number.h"
#include "base/util.h"
#include "platform/ax.h"
#include "tandrel/support/CLIError.h"
#include "tandrel/support/Services.h"

namespace tandrel {

namespace cg = platform::cg;

namespace {

// The waits of a background click.
//
// After the pointer moved into the window: the window takes it as under the pointer.
constexpr double kMoveSettleSeconds = 0.015;
// Between a button's down and up: the shortest the target still takes as a press.
constexpr double kButtonDownSeconds = 0.001;
// After the off-screen priming click: the target forgets it before the real click comes, so
// the two are never one double click.
constexpr double kPrimingSettleSeconds = 0.100;
// Between the two clicks of a double click: well inside the system's double-click interval.
constexpr double kDoubleClickGapSeconds = 0.080;

struct BackgroundStep {
  cg::CGEventType type = cg::kCGEventMouseMoved;
  base::Point location;
  base::Point windowLocation;
  std::int64_t eventNumber = 0;
  std::int64_t clickState = 0;
  double pauseAfter = 0;
};

std::vector<BackgroundStep> backgroundClickSteps(base::Point screenPoint, base::Point windowLocal,
                                                 std::int64_t clickCount) {
  // The press-and-release at (-1, -1) before the real click settles the target's idea of
  // where the mouse is, so the real click is not taken as a drag from a stale position.
  const base::Point offscreen{-1, -1};
  std::vector<BackgroundStep> steps = {
      {cg::kCGEventMouseMoved, screenPoint, windowLocal, 2, 0, kMoveSettleSeconds},
      {cg::kCGEventLeftMouseDown, offscreen, offscreen, 1, 1, kButtonDownSeconds},
      {cg::kCGEventLeftMouseUp, offscreen, offscreen, 2, 1, kPrimingSettleSeconds},
  };
  const std::int64_t clicks = clickCount >= 2 ? 2 : 1;
  for (std::int64_t i = 1; i <= clicks; ++i) {
    steps.push_back(
        {cg::kCGEventLeftMouseDown, screenPoint, windowLocal, 3, i, kButtonDownSeconds});
    steps.push_back({cg::kCGEventLeftMouseUp, screenPoint, windowLocal, 3, i,
                     i < clicks ? kDoubleClickGapSeconds : 0});
  }
  return steps;
}

}  // namespace

bool skyLightBackgroundClick(Services& services, std::int32_t pid, std::uint32_t windowId,
                             base::Point screenPoint, base::Point windowLocal,
                             std::int64_t clickCount) {
  const auto setField = services.symbols.slSetIntegerField();
  if (setField == nullptr) return false;
  const auto setWindowLocation = services.symbols.cgSetWindowLocation();
  if (setWindowLocation == nullptr) return false;
  const auto postToPid = services.symbols.slEventPostToPid();
  if (postToPid == nullptr) return false;
  if (!std::isfinite(screenPoint.x) || !std::isfinite(screenPoint.y) ||
      !std::isfinite(windowLocal.x) || !std::isfinite(windowLocal.y)) {
    return false;
  }

  cg::ScopedEventSource source(cg::createEventSource(cg::EventSourceStateID::kHIDSystem));
  if (!source) return false;
  const std::int64_t stamp =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(services.clock.now().count()));

  // Every event is made before the first is posted: a failure then posts nothing, so no
  // button is left down in the target and the caller's fallback does not click twice.
  const std::vector<BackgroundStep> steps =
      backgroundClickSteps(screenPoint, windowLocal, clickCount);
  std::vector<cg::ScopedEvent> events;
  events.reserve(steps.size());
  for (const BackgroundStep& step : steps) {
    cg::ScopedEvent event(
        cg::createMouseEvent(source.get(), step.type, step.location, cg::kCGMouseButtonLeft));
    if (!event) return false;
    setField(event.get(), cg::kCGMouseEventNumber, step.eventNumber);
    setField(event.get(), cg::kCGMouseEventClickState, step.clickState);
    setField(event.get(), cg::kCGMouseEventButtonNumber, 0);
    setField(event.get(), cg::kCGMouseEventSubtype, 3);
    setField(event.get(), cg::kCGEventTargetUnixProcessID, pid);
    setField(event.get(), cg::kCGEventPrivateWindowField, windowId);
    setField(event.get(), cg::kCGMouseEventWindowUnderMousePointer, windowId);
    setField(event.get(), cg::kCGMouseEventWindowUnderMousePointerThatCanHandleThisEvent, windowId);
    setField(event.get(), cg::kCGEventPrivateTimestampField, stamp);
    setWindowLocation(event.get(), cg::toCGPoint(step.windowLocation));
    events.push_back(std::move(event));
  }

  for (std::size_t i = 0; i < steps.size(); ++i) {
    postToPid(pid, events[i].get());
    cg::postToPid(pid, events[i].get());
    if (steps[i].pauseAfter > 0) services.clock.sleepForSeconds(steps[i].pauseAfter);
  }
  return true;
}

namespace {

// The report truncates toward zero into a signed 64-bit integer; only finite values inside
// that range have a meaning there.
bool reportableCoordinate(double v) {
  return std::isfinite(v) && v > -9223372036854775808.0 && v < 9223372036854775808.0;
}

void writeReport(const std::string& path, const std::string& line) {
  // A report that cannot be written is not the command's failure: the click already happened.
  (void)base::writeFileAtomically(path, line + "\n");
}

}  // namespace

void runBackgroundSelfTest(Services& services, const BackgroundSelfTestRequest& request) {
  const std::int32_t pid = request.pid;
  const std::string& out = request.reportPath;
  const std::optional<std::uint32_t> givenWindow = request.window;
  const std::optional<double> x = request.x;
  const std::optional<double> y = request.y;
  if (x && y && (!reportableCoordinate(*x) || !reportableCoordinate(*y))) {
    throw CLIError("background-selftest needs --x and --y as finite screen coordinates.");
  }

  bool trusted = platform::ax::isProcessTrusted();
  if (!trusted) trusted = platform::ax::isProcessTrustedWithOptions(true);
  const std::string trustedText = trusted ? "true" : "false";
  const std::string noWindowLine = "trusted=" + trustedText + " window=none posted=no";

  std::uint32_t windowId = 0;
  base::Point point;
  if (x && y) {
    point = {*x, *y};
    if (givenWindow) {
      windowId = *givenWindow;
    } else if (std::optional<BackgroundTargetWindow> target = backgroundTargetWindow(pid, point)) {
      windowId = target->id;
    } else {
      writeReport(out, noWindowLine);
      return;
    }
  } else {
    std::optional<base::Rect> bounds;
    const std::vector<WindowServerWindowGeometry> all = windowServerWindows();
    if (givenWindow) {
      for (const WindowServerWindowGeometry& window : all) {
        if (window.id == *givenWindow) {
          windowId = window.id;
          bounds = window.bounds;
          break;
        }
      }
    }
    if (!bounds) {
      double bestArea = 0;
      for (const WindowServerWindowGeometry& window : all) {
        if (window.owningPid != pid || window.layer != 0) continue;
        const double area = window.bounds.width() * window.bounds.height();
        if (area > bestArea) {
          bestArea = area;
          windowId = window.id;
          bounds = window.bounds;
        }
      }
    }
    if (!bounds) {
      writeReport(out, noWindowLine);
      return;
    }
    point = {bounds->x() + bounds->width() / 2, bounds->y() + bounds->height() / 2};
    if (!reportableCoordinate(point.x) || !reportableCoordinate(point.y)) {
      throw CLIError("background-selftest found a window without finite bounds.");
    }
  }

  base::Point origin;
  if (std::optional<WindowServerWindowGeometry> first = firstWindowServerWindow(windowId)) {
    origin = first->bounds.origin;
  }
  const bool posted = skyLightBackgroundClick(services, pid, windowId, point,
                                              {point.x - origin.x, point.y - origin.y}, 1);
  const bool skylight = services.symbols.slEventPostToPid() != nullptr &&
                        services.symbols.slSetIntegerField() != nullptr &&
                        services.symbols.cgSetWindowLocation() != nullptr;
  writeReport(out, "trusted=" + trustedText + " window=" + std::to_string(windowId) +
                       " point=" + std::to_string(base::saturatingCast<std::int64_t>(point.x)) +
                       "," + std::to_string(base::saturatingCast<std::int64_t>(point.y)) +
                       " skylight=" + (skylight ? "true" : "false") +
                       " posted=" + (posted ? "true" : "false"));
}

}  // namespace tandrel
