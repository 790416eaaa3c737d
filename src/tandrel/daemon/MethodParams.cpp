/*
 * Turns the loosely typed JSON `params` of a request into the typed structs that the daemon hands
 * to its operations. The functions share no state: an absent or unusable optional value takes the
 * default written beside its reader or stays empty, and a required one throws out of the function,
 * so no half-filled request reaches the caller. The action functions get the application from
 * their caller, not from `params`, and a resolved pixel target takes the place of x and y.
 */
#include "tandrel/daemon/MethodParams.h"

#include "base/json.h"
#include "tandrel/daemon/ParameterReaders.h"

namespace tandrel {

namespace {

using Json = nlohmann::json;

// A flag that optionalBool cannot read counts as absent and keeps its default: `"show_overlay":
// []` leaves the overlay on, while the text "maybe" reads as false and turns it off.
StateReadParams stateReadParams(const Json& params) {
  StateReadParams read;
  read.showOverlay = optionalBool(paramValue(params, "show_overlay")).value_or(true);
  read.includeScreenshot = optionalBool(paramValue(params, "include_screenshot")).value_or(true);
  read.screenshotIfTextUnder =
      optionalInt(paramValue(params, "screenshot_if_text_under"), "screenshot_if_text_under");
  read.showFullText = optionalBool(paramValue(params, "show_full_text")).value_or(false);
  return read;
}

// The point of an action: the pixel target's when there is one, else x and y.
void readPoint(const Json& params, const std::optional<VisualActionTarget>& visual,
               std::optional<double>& x, std::optional<double>& y) {
  // With a pixel target x and y are not even read, so a bad x beside it is no error. Without one
  // the two are read separately, and a request that sends x alone leaves y empty.
  if (visual) {
    x = visual->point.x;
    y = visual->point.y;
  } else {
    x = optionalDouble(paramValue(params, "x"), "x");
    y = optionalDouble(paramValue(params, "y"), "y");
  }
}

std::optional<BackgroundTargetWindow> visualWindow(
    const std::optional<VisualActionTarget>& visual) {
  if (!visual) return std::nullopt;
  return visual->window;
}

}  // namespace

SessionParams sessionParams(const Json& params) {
  // A numeric sessionId counts as absent, because optionalText accepts strings and converts
  // nothing.
  return SessionParams{optionalText(params, "sessionId"), optionalText(params, "app")};
}

AttachParams attachParams(const Json& params) {
  AttachParams attach;
  // Read before the options, so a missing app is reported ahead of a bad screenshot_if_text_under.
  attach.app = requiredString(params, "app");
  attach.read = stateReadParams(params);
  return attach;
}

StateGetParams stateGetParams(const Json& params) {
  StateGetParams get;
  get.read = stateReadParams(params);
  get.session = sessionParams(params);
  return get;
}

ActionCheckParams actionCheckParams(const Json& params) {
  ActionCheckParams check;
  check.skipStateCheck = optionalBool(paramValue(params, "skip_state_check")).value_or(false);
  // A skipped check leaves the revision empty, and a value such as 1e300, which would fail the
  // request in optionalInt, goes unnoticed.
  if (!check.skipStateCheck)
    check.revision = optionalInt(paramValue(params, "revision"), "revision");
  check.elementIndex = elementIndex(params);
  return check;
}

ClickRequest clickParams(const Json& params, const std::string& app,
                         const std::optional<VisualActionTarget>& visual) {
  ClickRequest request;
  request.app = app;
  request.role = optionalText(params, "role");
  request.name = optionalText(params, "name");
  readPoint(params, visual, request.x, request.y);
  request.placeholder = optionalText(params, "placeholder");
  request.elementIndex = elementIndex(params);
  // Text that is not an integer also gives 1. A count of 2.9 becomes 2, and 0 or a negative count
  // is passed on as it came.
  request.clickCount = optionalInt(paramValue(params, "click_count"), "click_count").value_or(1);
  request.mouseButton = mouseButtonKind(optionalText(params, "mouse_button"));
  // Kept optional, so that the operation can tell a host that said nothing from one that said
  // false.
  request.allowGlobalPointerFallback =
      optionalBool(paramValue(params, "allow_global_pointer_fallback"));
  // A pixel of the screenshot is a point in a captured window: only pointer events hit it.
  request.forcePointer =
      visual ? true : optionalBool(paramValue(params, "pointer")).value_or(false);
  // Point and window come from the same target; without a target the window stays empty.
  request.targetWindow = visualWindow(visual);
  return request;
}

SecondaryActionRequest secondaryActionParams(const Json& params, const std::string& app) {
  SecondaryActionRequest request;
  request.app = app;
  // The index is required because this request carries no role, name or point that could name the
  // element instead.
  request.elementIndex = requiredElementIndex(params);
  request.action = requiredString(params, "action");
  return request;
}

ScrollRequest scrollParams(const Json& params, const std::string& app,
                           const std::optional<VisualActionTarget>& visual) {
  ScrollRequest request;
  request.app = app;
  request.direction = requiredString(params, "direction");
  // Fractions survive: 0.5 stays half a page. Text that is not a number gives 1.
  request.pages = optionalDouble(paramValue(params, "pages"), "pages").value_or(1);
  readPoint(params, visual, request.x, request.y);
  request.elementIndex = elementIndex(params);
  request.targetWindow = visualWindow(visual);
  return request;
}

DragRequest dragParams(const Json& params, const std::string& app) {
  DragRequest request;
  request.app = app;
  // The four coordinates have no fallback, since a drag with an assumed end would move something
  // the host did not name.
  request.from.x = requiredDouble(params, "from_x");
  request.from.y = requiredDouble(params, "from_y");
  request.to.x = requiredDouble(params, "to_x");
  request.to.y = requiredDouble(params, "to_y");
  request.allowGlobalPointerFallback =
      optionalBool(paramValue(params, "allow_global_pointer_fallback"));
  return request;
}

TypeTextRequest typeTextParams(const Json& params, const std::string& app) {
  TypeTextRequest request;
  request.text = requiredString(params, "text");
  request.app = app;
  request.mode = textInputMode(optionalText(params, "mode"));
  return request;
}

TypeAtRequest typeAtParams(const Json& params, const std::string& app,
                           const std::optional<VisualActionTarget>& visual) {
  TypeAtRequest request;
  request.app = app;
  request.role = optionalText(params, "role");
  request.name = optionalText(params, "name");
  readPoint(params, visual, request.x, request.y);
  request.placeholder = optionalText(params, "placeholder");
  request.elementIndex = elementIndex(params);
  // Must not be empty. It is read after the point, so a non-finite x is reported before a missing
  // text.
  request.text = requiredString(params, "text");
  request.mode = textInputMode(optionalText(params, "mode"));
  request.targetWindow = visualWindow(visual);
  return request;
}

PressKeyRequest pressKeyParams(const Json& params, const std::string& app) {
  PressKeyRequest request;
  request.key = requiredString(params, "key");
  request.app = app;
  return request;
}

SetValueRequest setValueParams(const Json& params, const std::string& app) {
  SetValueRequest request;
  request.app = app;
  request.role = optionalText(params, "role");
  request.name = optionalText(params, "name");
  request.placeholder = optionalText(params, "placeholder");
  request.elementIndex = elementIndex(params);
  // Unlike typed text, an empty value is accepted, so a field can be set to nothing; an absent or
  // non-string value still fails.
  request.value = requiredStringAllowingEmpty(params, "value");
  return request;
}

}  // namespace tandrel
