#include "tandrel/actions/BackgroundInteraction.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string_view>

#include "base/number.h"

namespace tandrel {

bool isOwnWindow(const WindowServerWindowGeometry& window) {
  if (window.ownerName) {
    const std::string& owner = *window.ownerName;
    if (owner == "nerolet-overlay" || owner == "nerolet-hud" || owner == "nerolet-chip") return true;
    if (window.windowName && *window.windowName == "Nerolet Overlay" &&
        (owner == "Nerolet" || owner == "Electron")) {
      return true;
    }
  }
  return false;
}

WindowServerForegroundSample windowServerForegroundSample(
    base::Point at, const std::vector<WindowServerWindowGeometry>& orderedWindows) {
  WindowServerForegroundSample sample;
  if (!std::isfinite(at.x) || !std::isfinite(at.y) || orderedWindows.empty()) return sample;
  for (const WindowServerWindowGeometry& window : orderedWindows) {
    if (!(window.bounds.width() > 0 && window.bounds.height() > 0)) continue;
    if (isOwnWindow(window)) continue;
    if (!sample.topmostWindowAtPoint) {
      const base::Rect& b = window.bounds;
      if (b.minX() <= at.x && at.x < b.maxX() && b.minY() <= at.y && at.y < b.maxY()) {
        sample.topmostWindowAtPoint = window;
      }
    }
    if (!sample.frontmostLayerZeroWindow && window.layer == 0) {
      sample.frontmostLayerZeroWindow = window;
    }
    if (sample.topmostWindowAtPoint && sample.frontmostLayerZeroWindow) break;
  }
  return sample;
}

bool backgroundWindowBoundsMatch(const base::Rect& expected, const base::Rect& actual) {
  if (!(expected.width() > 0 && expected.height() > 0)) return false;
  if (!(actual.width() > 0 && actual.height() > 0)) return false;
  if (!std::isfinite(expected.x()) || !std::isfinite(expected.y())) return false;
  if (!std::isfinite(actual.x()) || !std::isfinite(actual.y())) return false;
  if (!(std::fabs(actual.minX() - expected.minX()) <= 32)) return false;
  if (!(std::fabs(actual.minY() - expected.minY()) <= 32)) return false;
  if (!(std::fabs(actual.width() - expected.width()) <= std::max(0.1 * expected.width(), 32.0))) {
    return false;
  }
  return std::fabs(actual.height() - expected.height()) <= std::max(0.1 * expected.height(), 32.0);
}

namespace cf = platform::cf;
namespace cg = platform::cg;
namespace dl = platform::dl;

std::vector<cf::Dictionary> windowInfoList(cg::CGWindowListOption options) {
  const cf::Value list = cg::copyWindowInfo(options, cg::kCGNullWindowID);
  const cf::Array* entries = list.asArray();
  if (entries == nullptr) return {};
  std::vector<cf::Dictionary> out;
  out.reserve(entries->size());
  for (const cf::Value& entry : *entries) {
    const cf::Dictionary* dictionary = entry.asDictionary();
    if (dictionary == nullptr) return {};
    out.push_back(*dictionary);
  }
  return out;
}

namespace {

const cf::Value* lookup(const cf::Dictionary& dictionary, std::string_view key) {
  auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : &found->second;
}

// An integral number; reals count when they hold a whole number, as a bridged number would.
std::optional<std::int64_t> integralNumber(const cf::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (std::optional<std::int64_t> integer = value->asInteger()) return integer;
  if (value->kind() == cf::Value::Kind::kReal) {
    return base::exactIntegerCast<std::int64_t>(*value->asDouble());
  }
  return std::nullopt;
}

std::optional<double> number(const cf::Value* value) {
  if (value == nullptr || !value->isNumber()) return std::nullopt;
  return value->asDouble();
}

std::optional<std::string> text(const cf::Value* value) {
  if (value == nullptr || value->asString() == nullptr) return std::nullopt;
  return *value->asString();
}

}  // namespace

std::optional<WindowServerWindowGeometry> windowEntry(const cf::Dictionary& entry) {
  const std::optional<std::int64_t> number_ = integralNumber(lookup(entry, cg::kCGWindowNumber));
  const std::optional<std::int64_t> pid = integralNumber(lookup(entry, cg::kCGWindowOwnerPID));
  const std::optional<std::int64_t> layer = integralNumber(lookup(entry, cg::kCGWindowLayer));
  const cf::Value* boundsValue = lookup(entry, cg::kCGWindowBounds);
  if (!number_ || *number_ < 0 || *number_ > 4294967295LL) return std::nullopt;
  if (!pid || *pid < INT32_MIN || *pid > INT32_MAX) return std::nullopt;
  if (!layer) return std::nullopt;
  if (boundsValue == nullptr || boundsValue->asDictionary() == nullptr) return std::nullopt;
  const cf::Dictionary& bounds = *boundsValue->asDictionary();
  const std::optional<double> x = number(lookup(bounds, "X"));
  const std::optional<double> y = number(lookup(bounds, "Y"));
  const std::optional<double> width = number(lookup(bounds, "Width"));
  const std::optional<double> height = number(lookup(bounds, "Height"));
  if (!x || !y || !width || !height) return std::nullopt;

  WindowServerWindowGeometry window;
  window.id = static_cast<std::uint32_t>(*number_);
  window.owningPid = static_cast<std::int32_t>(*pid);
  window.layer = *layer;
  window.bounds = base::Rect(*x, *y, *width, *height);
  window.ownerName = text(lookup(entry, cg::kCGWindowOwnerName));
  window.windowName = text(lookup(entry, cg::kCGWindowName));
  window.alpha = number(lookup(entry, cg::kCGWindowAlpha));
  return window;
}

namespace {

std::vector<WindowServerWindowGeometry> parsedWindows(cg::CGWindowListOption options) {
  std::vector<WindowServerWindowGeometry> windows;
  for (const cf::Dictionary& entry : windowInfoList(options)) {
    if (std::optional<WindowServerWindowGeometry> window = windowEntry(entry)) {
      windows.push_back(std::move(*window));
    }
  }
  return windows;
}

}  // namespace

std::vector<WindowServerWindowGeometry> windowServerWindows() {
  return parsedWindows(cg::kCGWindowListOptionAll);
}

std::optional<WindowServerWindowGeometry> firstWindowServerWindow(std::uint32_t windowId) {
  for (const cf::Dictionary& entry : windowInfoList(cg::kCGWindowListOptionAll)) {
    std::optional<WindowServerWindowGeometry> window = windowEntry(entry);
    if (window && window->id == windowId) return window;
  }
  return std::nullopt;
}

std::optional<WindowServerWindowGeometry> windowServerWindowGeometry(std::uint32_t windowId) {
  if (windowId == 0) return std::nullopt;
  return firstWindowServerWindow(windowId);
}

WindowServerForegroundSample windowServerForegroundSample(base::Point at) {
  std::vector<WindowServerWindowGeometry> windows = parsedWindows(
      cg::kCGWindowListOptionOnScreenOnly | cg::kCGWindowListExcludeDesktopElements);
  std::erase_if(windows, [](const WindowServerWindowGeometry& window) {
    return !(window.bounds.width() > 0 && window.bounds.height() > 0);
  });
  return windowServerForegroundSample(at, windows);
}

std::optional<BackgroundTargetWindow> backgroundTargetWindow(std::int32_t forPid, base::Point containing) {
  auto candidate = [&](const WindowServerWindowGeometry& window) {
    return window.owningPid == forPid && window.layer == 0 && window.bounds.contains(containing);
  };
  auto target = [&](const WindowServerWindowGeometry& window) {
    return BackgroundTargetWindow{window.id, forPid, window.bounds.origin, window.bounds};
  };
  for (const WindowServerWindowGeometry& window : parsedWindows(cg::kCGWindowListOptionOnScreenOnly)) {
    if (candidate(window)) return target(window);
  }
  // Minimised windows and windows on other desktops still take background events.
  std::optional<WindowServerWindowGeometry> best;
  double bestArea = 0;
  for (const WindowServerWindowGeometry& window : parsedWindows(cg::kCGWindowListOptionAll)) {
    if (!candidate(window)) continue;
    const double area = window.bounds.width() * window.bounds.height();
    if (area > bestArea) {
      best = window;
      bestArea = area;
    }
  }
  if (!best) return std::nullopt;
  return target(*best);
}

namespace private_symbols {

namespace {

// One group: its libraries are opened once, then each symbol is looked up once. A mutex
// rather than once-flags, so that tests can forget the lookups and install other symbols.
class SymbolGroup {
 public:
  explicit SymbolGroup(std::vector<std::string_view> libraries) : libraries_(std::move(libraries)) {}

  void* symbol(std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_) {
      for (std::string_view library : libraries_) dl::open(library, dl::kLazy | dl::kGlobal);
      loaded_ = true;  // attempted, whatever the opening returned
    }
    for (const auto& [known, pointer] : symbols_) {
      if (known == name) return pointer;
    }
    void* pointer = dl::symbol(dl::kDefault, name);
    symbols_.emplace_back(std::string(name), pointer);
    return pointer;
  }

  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = false;
    symbols_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string_view> libraries_;
  bool loaded_ = false;
  std::vector<std::pair<std::string, void*>> symbols_;
};

SymbolGroup& pointerGroup() {
  static SymbolGroup group({dl::kSkyLightPath});
  return group;
}

SymbolGroup& keyboardGroup() {
  static SymbolGroup group({dl::kSkyLightPath});
  return group;
}

SymbolGroup& menuGroup() {
  static SymbolGroup group({dl::kSkyLightPath, dl::kApplicationServicesPath});
  return group;
}

template <typename Fn>
Fn as(void* pointer) {
  return reinterpret_cast<Fn>(pointer);
}

}  // namespace

dl::SLEventSetIntegerValueFieldFn slSetIntegerField() {
  return as<dl::SLEventSetIntegerValueFieldFn>(pointerGroup().symbol("SLEventSetIntegerValueField"));
}
dl::CGEventSetWindowLocationFn cgSetWindowLocation() {
  return as<dl::CGEventSetWindowLocationFn>(pointerGroup().symbol("CGEventSetWindowLocation"));
}
dl::SLEventPostToPidFn slEventPostToPid() {
  return as<dl::SLEventPostToPidFn>(pointerGroup().symbol("SLEventPostToPid"));
}
dl::SLEventPostToPidFn kbPostToPid() {
  return as<dl::SLEventPostToPidFn>(keyboardGroup().symbol("SLEventPostToPid"));
}
dl::SLEventSetAuthenticationMessageFn kbSetAuthMessage() {
  return as<dl::SLEventSetAuthenticationMessageFn>(keyboardGroup().symbol("SLEventSetAuthenticationMessage"));
}
dl::AuthMessageSendFn kbFactoryMsgSend() {
  return as<dl::AuthMessageSendFn>(keyboardGroup().symbol("objc_msgSend"));
}
dl::SLPSSetFrontProcessWithOptionsFn menuSetFront() {
  return as<dl::SLPSSetFrontProcessWithOptionsFn>(menuGroup().symbol("SLPSSetFrontProcessWithOptions"));
}
dl::SLPSGetFrontProcessFn menuGetFront() {
  return as<dl::SLPSGetFrontProcessFn>(menuGroup().symbol("_SLPSGetFrontProcess"));
}
dl::CGSMainConnectionIDFn menuMainCID() {
  return as<dl::CGSMainConnectionIDFn>(menuGroup().symbol("CGSMainConnectionID"));
}
dl::SLSGetWindowOwnerFn menuWindowOwner() {
  return as<dl::SLSGetWindowOwnerFn>(menuGroup().symbol("SLSGetWindowOwner"));
}
dl::SLSGetConnectionPSNFn menuConnPSN() {
  return as<dl::SLSGetConnectionPSNFn>(menuGroup().symbol("SLSGetConnectionPSN"));
}
dl::GetProcessForPIDFn menuGetProcForPID() {
  return as<dl::GetProcessForPIDFn>(menuGroup().symbol("GetProcessForPID"));
}
dl::SLEventPostToPidFn menuPostToPid() {
  return as<dl::SLEventPostToPidFn>(menuGroup().symbol("SLEventPostToPid"));
}

void resetForTesting() {
  pointerGroup().reset();
  keyboardGroup().reset();
  menuGroup().reset();
}

}  // namespace private_symbols

}  // namespace tandrel

// --- Background pointer click and its self-test --------------------------------------------

#include <vector>

#include "base/clock.h"
#include "base/util.h"
#include "platform/ax.h"
#include "tandrel/CLIError.h"
#include "tandrel/Utilities.h"

namespace tandrel {

namespace {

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
      {cg::kCGEventMouseMoved, screenPoint, windowLocal, 2, 0, 0.015},
      {cg::kCGEventLeftMouseDown, offscreen, offscreen, 1, 1, 0.001},
      {cg::kCGEventLeftMouseUp, offscreen, offscreen, 2, 1, 0.100},
  };
  const std::int64_t clicks = clickCount >= 2 ? 2 : 1;
  for (std::int64_t i = 1; i <= clicks; ++i) {
    steps.push_back({cg::kCGEventLeftMouseDown, screenPoint, windowLocal, 3, i, 0.001});
    steps.push_back({cg::kCGEventLeftMouseUp, screenPoint, windowLocal, 3, i, i < clicks ? 0.080 : 0});
  }
  return steps;
}

}  // namespace

bool skyLightBackgroundClick(std::int32_t pid, std::uint32_t windowId, base::Point screenPoint,
                             base::Point windowLocal, std::int64_t clickCount) {
  const auto setField = private_symbols::slSetIntegerField();
  if (setField == nullptr) return false;
  const auto setWindowLocation = private_symbols::cgSetWindowLocation();
  if (setWindowLocation == nullptr) return false;
  const auto postToPid = private_symbols::slEventPostToPid();
  if (postToPid == nullptr) return false;
  if (!std::isfinite(screenPoint.x) || !std::isfinite(screenPoint.y) ||
      !std::isfinite(windowLocal.x) || !std::isfinite(windowLocal.y)) {
    return false;
  }

  cg::ScopedEventSource source(cg::createEventSource(cg::EventSourceStateID::kHIDSystem));
  if (!source) return false;
  const std::int64_t stamp =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(base::clock().now().count()));

  // Every event is made before the first is posted: a failure then posts nothing, so no
  // button is left down in the target and the caller's fallback does not click twice.
  const std::vector<BackgroundStep> steps = backgroundClickSteps(screenPoint, windowLocal, clickCount);
  std::vector<cg::ScopedEvent> events;
  events.reserve(steps.size());
  for (const BackgroundStep& step : steps) {
    cg::ScopedEvent event(cg::createMouseEvent(source.get(), step.type, step.location, cg::kCGMouseButtonLeft));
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
    if (steps[i].pauseAfter > 0) base::clock().sleepForSeconds(steps[i].pauseAfter);
  }
  return true;
}

namespace {

std::optional<std::uint32_t> windowNumberOption(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::optional<std::uint64_t> value = base::parseUInt64(*text);
  if (!value || *value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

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

void runBackgroundSelfTest(const std::vector<std::string>& args) {
  const std::optional<std::string> pidText = argValue("--pid", args);
  const std::optional<std::int32_t> pid = pidText ? base::parseInt32(*pidText) : std::nullopt;
  if (!pid) throw CLIError("background-selftest requires --pid <target-pid>");
  const std::string out = argValue("--out", args).value_or(kBackgroundSelfTestReportPath);
  const std::optional<std::uint32_t> givenWindow = windowNumberOption(argValue("--window", args));
  const std::optional<double> x = commandLineNumber(argValue("--x", args));
  const std::optional<double> y = commandLineNumber(argValue("--y", args));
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
    } else if (std::optional<BackgroundTargetWindow> target = backgroundTargetWindow(*pid, point)) {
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
        if (window.owningPid != *pid || window.layer != 0) continue;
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
  const bool posted = skyLightBackgroundClick(*pid, windowId, point,
                                              {point.x - origin.x, point.y - origin.y}, 1);
  const bool skylight = private_symbols::slEventPostToPid() != nullptr &&
                        private_symbols::slSetIntegerField() != nullptr &&
                        private_symbols::cgSetWindowLocation() != nullptr;
  writeReport(out, "trusted=" + trustedText + " window=" + std::to_string(windowId) +
                       " point=" + std::to_string(base::saturatingCast<std::int64_t>(point.x)) + "," +
                       std::to_string(base::saturatingCast<std::int64_t>(point.y)) +
                       " skylight=" + (skylight ? "true" : "false") +
                       " posted=" + (posted ? "true" : "false"));
}

}  // namespace tandrel
