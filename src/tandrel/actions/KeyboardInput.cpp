#include "tandrel/actions/KeyboardInput.h"

#include <array>
#include <cstring>
#include <utility>
#include <variant>

#include "base/clock.h"
#include "base/text.h"
#include "platform/ax.h"
#include "platform/dl.h"
#include "platform/ws.h"
#include "tandrel/actions/BackgroundInteraction.h"
#include "tandrel/actions/DesktopActions.h"
#include "tandrel/actions/EditableText.h"
#include "tandrel/actions/ElementResolver.h"
#include "tandrel/snapshot/AXAccessHelpers.h"
#include "tandrel/support/CLIError.h"
#include "tandrel/support/Services.h"

namespace tandrel {

namespace cg = platform::cg;
namespace ax = platform::ax;
namespace objc = platform::objc;

namespace {

// How long a menu shortcut's key stays down while its application is front for it: long
// enough for the menus to see the press, short enough that the user hardly sees the switch.
constexpr double kMenuKeyHoldSeconds = 0.008;
// After a combination: the application acts on it before the next action or read.
constexpr double kKeyPressSettleSeconds = 0.1;

// Posts one event of a combination: to the process in the background, or system-wide.
void postKeyEvent(Services& services, cg::EventRef event, std::optional<std::int32_t> pid) {
  if (pid) {
    postKeyboardEventBackground(services, event, *pid);
  } else {
    cg::post(cg::EventTapLocation::kHIDEventTap, event);
  }
}

// One event of a menu shortcut, made with a fresh HID-state source as the menus of a front
// application expect of the user's own keys.
struct MenuKeyEvent {
  cg::ScopedEventSource source;
  cg::ScopedEvent event;
};

// Both events of the shortcut are made before the target is brought forward, so that a failure
// neither leaves it front nor presses the key down without its release.
std::pair<MenuKeyEvent, MenuKeyEvent> menuKeyEvents(std::uint16_t keyCode, cg::CGEventFlags flags) {
  auto make = [&](bool down) {
    MenuKeyEvent key;
    key.source = cg::ScopedEventSource(cg::createEventSource(cg::EventSourceStateID::kHIDSystem));
    if (key.source) {
      key.event = cg::ScopedEvent(cg::createKeyboardEvent(key.source.get(), keyCode, down));
    }
    if (!key.event) throw CLIError("Failed to create key event");
    cg::setFlags(key.event.get(), flags);
    return key;
  };
  MenuKeyEvent down = make(true);
  return {std::move(down), make(false)};
}

void postMenuKeyEvent(Services& services, std::int32_t pid, cg::EventRef event) {
  if (platform::dl::SLEventPostToPidFn post = services.symbols.menuPostToPid()) {
    post(pid, event);
  } else {
    cg::postToPid(pid, event);
  }
}

void pressMenuKey(Services& services, std::int32_t pid,
                  const std::pair<MenuKeyEvent, MenuKeyEvent>& keys) {
  postMenuKeyEvent(services, pid, keys.first.event.get());
  services.clock.sleepForSeconds(kMenuKeyHoldSeconds);
  postMenuKeyEvent(services, pid, keys.second.event.get());
}

bool isFrontProcess(std::int32_t pid) {
  const std::optional<platform::ws::RunningApplication> front =
      platform::ws::frontmostApplication();
  return front && front->processIdentifier == pid;
}

std::optional<base::Point> elementPoint(const AXElement& element) {
  if (std::optional<base::Point> point = clickPoint(element)) return point;
  if (std::optional<RectJSON> frame = axRect(element)) {
    return base::Point{frame->x + frame->width / 2, frame->y + frame->height / 2};
  }
  return std::nullopt;
}

// The largest layer-0 window of the process; 0 when it has none.
std::uint32_t largestLayerZeroWindow(std::int32_t pid) {
  std::uint32_t best = 0;
  double bestArea = 0;
  for (const WindowServerWindowGeometry& window : windowServerWindows()) {
    if (window.owningPid != pid || window.layer != 0) continue;
    const double area = window.bounds.width() * window.bounds.height();
    if (area > bestArea) {
      best = window.id;
      bestArea = area;
    }
  }
  return best;
}

}  // namespace

ParsedKeyPress parseKeyPress(std::string_view specification) {
  std::variant<platform::keys::Combination, platform::keys::CombinationError> parsed =
      platform::keys::parseCombination(specification);
  if (auto* combination = std::get_if<platform::keys::Combination>(&parsed)) {
    return std::move(*combination);
  }
  const auto& error = std::get<platform::keys::CombinationError>(parsed);
  switch (error.kind) {
    case platform::keys::CombinationError::Kind::kEmpty:
      throw CLIError("Key specification is empty");
    case platform::keys::CombinationError::Kind::kUnknownKey:
      throw CLIError("Unsupported key: " + std::string(specification));
    case platform::keys::CombinationError::Kind::kUnknownModifier:
      throw CLIError("Unsupported modifier: " + error.piece);
  }
  throw CLIError("Unsupported key: " + std::string(specification));
}

void postKeyPress(Services& services, const ParsedKeyPress& keyPress,
                  std::optional<std::int32_t> pid, std::uint32_t windowId) {
  const cg::CGEventFlags fullFlags = keyPress.flags();

  // Command shortcuts are answered by the application's menus, which only listen while the
  // application is front; a plain background post would be dropped.
  // Without the front switch the menus only see the press when the process is front already;
  // otherwise nothing ran, and saying so keeps the agent from taking it as done.
  if (pid && (fullFlags & cg::kCGEventFlagMaskCommand) != 0) {
    const bool wasFront = isFrontProcess(*pid);
    const bool switched = postMenuShortcut(services, *pid, windowId, keyPress.keyCode, fullFlags);
    services.clock.sleepForSeconds(kKeyPressSettleSeconds);
    if (!switched && !wasFront) {
      throw CLIError(
          "Failed to deliver the command shortcut: its application could not be brought to the "
          "front, and its menus only answer shortcuts there");
    }
    return;
  }

  cg::CGEventFlags held = 0;
  for (const ParsedKeyPress::Modifier& modifier : keyPress.modifiers) {
    cg::ScopedEvent down(cg::createKeyboardEvent(nullptr, modifier.keyCode, true));
    if (!down) throw CLIError("Failed to create modifier key down event");
    held |= modifier.flag;
    cg::setFlags(down.get(), held);
    postKeyEvent(services, down.get(), pid);
  }

  cg::ScopedEvent keyDown(cg::createKeyboardEvent(nullptr, keyPress.keyCode, true));
  cg::ScopedEvent keyUp(cg::createKeyboardEvent(nullptr, keyPress.keyCode, false));
  if (!keyDown || !keyUp) throw CLIError("Failed to create key event");
  if (fullFlags != 0) {
    cg::setFlags(keyDown.get(), fullFlags);
    cg::setFlags(keyUp.get(), fullFlags);
  }
  postKeyEvent(services, keyDown.get(), pid);
  postKeyEvent(services, keyUp.get(), pid);

  for (auto it = keyPress.modifiers.rbegin(); it != keyPress.modifiers.rend(); ++it) {
    cg::ScopedEvent up(cg::createKeyboardEvent(nullptr, it->keyCode, false));
    if (!up) throw CLIError("Failed to create modifier key up event");
    cg::setFlags(up.get(), held);
    postKeyEvent(services, up.get(), pid);
    held &= ~it->flag;
  }
  services.clock.sleepForSeconds(kKeyPressSettleSeconds);
}

void* kbExtractEventRecord(cg::EventRef event) {
  if (event == nullptr) return nullptr;
  // The record lives in one of these words of the event object; which one differs between
  // system versions, so they are tried in the order the current versions use.
  for (std::size_t offset : {std::size_t{24}, std::size_t{32}, std::size_t{16}}) {
    void* word = nullptr;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(event) + offset, sizeof word);
    if (word != nullptr) return word;
  }
  return nullptr;
}

void postKeyboardEventBackground(Services& services, cg::EventRef event, std::int32_t pid) {
  platform::dl::SLEventPostToPidFn post = services.symbols.kbPostToPid();
  if (post == nullptr) {
    cg::postToPid(pid, event);
    return;
  }
  // Without the authentication message some applications drop synthesised keys that do not
  // come from the front; with a piece missing the event still goes out unauthenticated.
  platform::dl::SLEventSetAuthenticationMessageFn setMessage = services.symbols.kbSetAuthMessage();
  platform::dl::AuthMessageSendFn send = services.symbols.kbFactoryMsgSend();
  if (setMessage != nullptr && send != nullptr) {
    objc::Class cls = objc::getClass("SLSEventAuthenticationMessage");
    objc::SEL selector = objc::registerSelector("messageWithEventRecord:pid:version:");
    void* record = kbExtractEventRecord(event);
    if (cls != nullptr && objc::classRespondsToClassSelector(cls, selector) && record != nullptr) {
      if (objc::id message = send(cls, selector, record, pid, 0)) setMessage(event, message);
    }
  }
  post(pid, event);
}

bool menuResolvePSN(Services& services, std::uint32_t windowId, std::int32_t pid, void* into) {
  platform::dl::CGSMainConnectionIDFn mainConnection = services.symbols.menuMainCID();
  platform::dl::SLSGetWindowOwnerFn windowOwner = services.symbols.menuWindowOwner();
  platform::dl::SLSGetConnectionPSNFn connectionPSN = services.symbols.menuConnPSN();
  // The window's owner is asked first: a window hook may name a window of a helper process
  // that is not the application the caller named.
  if (mainConnection != nullptr && windowOwner != nullptr && connectionPSN != nullptr &&
      windowId != 0) {
    const std::int32_t connection = mainConnection();
    std::int32_t owner = 0;
    if (windowOwner(connection, windowId, &owner) == 0 && owner != 0 &&
        connectionPSN(owner, into) == 0) {
      return true;
    }
  }
  platform::dl::GetProcessForPIDFn processForPid = services.symbols.menuGetProcForPID();
  if (processForPid == nullptr) return false;
  return processForPid(pid, into) == 0;
}

bool postMenuShortcut(Services& services, std::int32_t pid, std::uint32_t windowId,
                      std::uint16_t keyCode, cg::CGEventFlags flags) {
  const std::pair<MenuKeyEvent, MenuKeyEvent> keys = menuKeyEvents(keyCode, flags);
  platform::dl::SLPSSetFrontProcessWithOptionsFn setFront = services.symbols.menuSetFront();
  if (setFront == nullptr) {
    pressMenuKey(services, pid, keys);
    return false;
  }
  constexpr std::uint32_t kSetFrontOptions = 0x400;
  std::array<unsigned char, 8> previous{};
  bool havePrevious = false;
  if (platform::dl::SLPSGetFrontProcessFn getFront = services.symbols.menuGetFront()) {
    havePrevious = getFront(previous.data()) == 0;
  }
  std::array<unsigned char, 8> target{};
  if (!menuResolvePSN(services, windowId, pid, target.data())) {
    pressMenuKey(services, pid, keys);
    return false;
  }
  setFront(target.data(), windowId, kSetFrontOptions);
  pressMenuKey(services, pid, keys);
  if (havePrevious) setFront(previous.data(), 0, kSetFrontOptions);
  return true;
}

void pressKey(Services& services, const PressKeyRequest& request) {
  const std::string& key = request.key;
  const std::optional<std::string>& app = request.app;
  const platform::ws::RunningApplication runningApp = resolveAppOrFrontmost(app);
  const ParsedKeyPress parsed = parseKeyPress(key);
  requireRespondingApplication(runningApp);
  const std::int32_t pid = runningApp.processIdentifier;

  const AXElement appElement = ax::createApplication(pid);
  ax::setAttributeValue(appElement, "AXManualAccessibility", ax::Value::boolean(true));
  ax::setAttributeValue(appElement, "AXEnhancedUserInterface", ax::Value::boolean(true));

  std::optional<AXElement> target;
  if (std::optional<AXElement> focused = axElement(appElement, "AXFocusedUIElement");
      focused && isEditableTextElement(*focused)) {
    target = focused;
  }
  std::optional<AXElement> window = focusedOrMainWindow(appElement);
  if (!target && window) target = editableTextElement(*window, true, 0);

  VirtualInputEffect::Keyboard effect;
  effect.label = key;
  effect.noPoint = true;
  if (target) {
    if (std::optional<base::Point> point = elementPoint(*target)) {
      effect.x = point->x;
      effect.y = point->y;
      effect.noPoint = false;
    }
  }
  services.overlay.showVirtualInputOverlay(VirtualInputEffect(effect), pid);

  std::int32_t deliverTo = pid;
  std::optional<std::uint32_t> windowId;
  const std::optional<AXElement> hookElement = target ? target : window;
  if (hookElement && services.hooks.window) {
    // Errors pass through: a stale captured window must stop the key press.
    if (std::optional<WindowServerWindowGeometry> captured = services.hooks.window(*hookElement)) {
      deliverTo = captured->owningPid;
      windowId = captured->id;
    }
  }
  if (!windowId) windowId = largestLayerZeroWindow(pid);
  postKeyPress(services, parsed, deliverTo, *windowId);
}

}  // namespace tandrel
