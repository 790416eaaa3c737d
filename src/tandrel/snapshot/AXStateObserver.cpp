#include "tandrel/snapshot/AXStateObserver.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/json.h"
#include "base/number.h"
#include "platform/RunLoop.h"
#include "tandrel/support/CLIError.h"
#include "tandrel/support/OutputStream.h"

namespace tandrel {

namespace ax = platform::ax;

namespace {

// What the host wants to hear about: focus, windows, titles, values and selections.
constexpr std::array<const char*, 9> kWatchedAXNotifications = {"AXFocusedUIElementChanged",
                                                                "AXFocusedWindowChanged",
                                                                "AXMainWindowChanged",
                                                                "AXWindowCreated",
                                                                "AXUIElementDestroyed",
                                                                "AXTitleChanged",
                                                                "AXValueChanged",
                                                                "AXSelectedChildrenChanged",
                                                                "AXSelectedTextChanged"};

// Deep enough for real editors, bounded so that a pathological tree cannot stall start-up.
constexpr int kMaxRegistrationDepth = 32;
constexpr std::size_t kMaxRegisteredChildren = 120;

void registerWatchedNotifications(const ax::ObserverRef& observer, const ax::Element& element,
                                  AXStateObserverContext* context) {
  // An application may refuse single notifications or the element may be gone already; the
  // rest of the stream is still worth having.
  for (const char* notification : kWatchedAXNotifications) {
    ax::observerAddNotification(observer, element, notification, context);
  }
}

void axStateObserverCallback(ax::Observer*, const ax::Element& element,
                             const std::string& notification, void* refcon) {
  if (refcon == nullptr) return;
  emitAXStateEvent(notification, element, *static_cast<const AXStateObserverContext*>(refcon));
}

}  // namespace

std::optional<std::string> encodeAXStateEvent(const AXStateEventJSON& event) {
  // Keys in the record's order, so a line reads the same way every time.
  nlohmann::ordered_json json;
  json["app"] = event.app;
  json["pid"] = event.pid;
  json["notification"] = event.notification;
  if (event.role) json["role"] = *event.role;
  if (event.name) json["name"] = *event.name;
  if (event.value) json["value"] = *event.value;
  json["timestampMs"] = event.timestampMs;
  try {
    // Texts come from another application: broken UTF-8 is replaced rather than dropping the
    // whole event.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void emitAXStateEvent(std::string_view notification, const ax::Element& element,
                      const AXStateObserverContext& context) {
  AXStateEventJSON event;
  event.app = context.appName;
  event.pid = context.pid;
  event.notification = std::string(notification);
  event.role = axString(element, "AXRole");
  // The first name attribute that is present wins, even when it is empty.
  event.name = axString(element, "AXTitle");
  if (!event.name) event.name = axString(element, "AXDescription");
  if (!event.name) event.name = axString(element, "AXHelp");
  event.value = axString(element, "AXValue");
  if (context.clock != nullptr) {
    event.timestampMs = base::saturatingCast<std::int64_t>(context.clock->wallNowMs());
  }

  const std::optional<std::string> line = encodeAXStateEvent(event);
  if (!line || context.out == nullptr) return;
  context.out->write(*line + "\n");
}

void registerAXNotificationsRecursively(
    const ax::ObserverRef& observer, const ax::Element& element, AXStateObserverContext* context,
    int depth, std::unordered_set<AXElementKey, AXElementKeyHash>& visited) {
  if (depth > kMaxRegistrationDepth) return;
  if (!visited.insert(AXElementKey{element}).second) return;
  registerWatchedNotifications(observer, element, context);
  const std::vector<AXElement> children = childElements(element);
  const std::size_t count = std::min(children.size(), kMaxRegisteredChildren);
  for (std::size_t i = 0; i < count; ++i) {
    registerAXNotificationsRecursively(observer, children[i], context, depth + 1, visited);
  }
}

std::unique_ptr<AXStateWatch> startAXStateWatch(base::Clock& clock, const std::string& query,
                                                OutputStream& out) {
  const platform::ws::RunningApplication running = resolveApp(query);
  // Registration sends some two hundred requests; against a hung application each would wait
  // out its time-out before "watch-ready", and no notification would follow.
  requireRespondingApplication(running);
  auto watch = std::make_unique<AXStateWatch>();
  watch->application = ax::createApplication(running.processIdentifier);
  // Some applications only publish their full tree (and its notifications) when asked to.
  ax::setAttributeValue(watch->application, "AXManualAccessibility", ax::Value::boolean(true));
  ax::setAttributeValue(watch->application, "AXEnhancedUserInterface", ax::Value::boolean(true));

  watch->context = std::make_unique<AXStateObserverContext>();
  watch->context->appName = running.localizedName.value_or(query);
  watch->context->pid = running.processIdentifier;
  watch->context->out = &out;
  watch->context->clock = &clock;

  const ax::AXError error =
      ax::observerCreate(running.processIdentifier, axStateObserverCallback, watch->observer);
  if (error != ax::kAXErrorSuccess || !watch->observer) {
    const ax::AXError code = error != ax::kAXErrorSuccess ? error : ax::kAXErrorFailure;
    throw CLIError("AXObserverCreate failed: " + std::to_string(code));
  }

  registerWatchedNotifications(watch->observer, watch->application, watch->context.get());
  if (std::optional<AXElement> window = focusedOrMainWindow(watch->application)) {
    std::unordered_set<AXElementKey, AXElementKeyHash> visited;
    registerAXNotificationsRecursively(watch->observer, *window, watch->context.get(), 0, visited);
  }

  watch->source = ax::observerGetRunLoopSource(watch->observer);
  if (watch->source) platform::RunLoop::main().addSource(watch->source);
  emitAXStateEvent("watch-ready", watch->application, *watch->context);
  return watch;
}

void stopAXStateWatch(AXStateWatch& watch) {
  if (watch.source) platform::RunLoop::main().removeSource(watch.source);
  watch.source.reset();
}

void watchState(base::Clock& clock, const std::string& query, OutputStream& out) {
  // Lives as long as the run loop runs: the observer hands its context to every callback.
  const std::unique_ptr<AXStateWatch> watch = startAXStateWatch(clock, query, out);
  platform::RunLoop::main().run();
  // Nobody is left to read events once the command fails; stop delivering before saying so.
  stopAXStateWatch(*watch);
  throw CLIError("CFRunLoopRun returned unexpectedly");
}

}  // namespace tandrel
