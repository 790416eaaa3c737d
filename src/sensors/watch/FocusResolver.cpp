#include "sensors/watch/FocusResolver.h"

#include <chrono>
#include <limits>

#include "platform/cg.h"
#include "platform/ws.h"

namespace sensors::watch {

namespace pax = platform::ax;
namespace cg = platform::cg;
namespace cf = platform::cf;

namespace {

constexpr auto kDiagInterval = std::chrono::seconds(1);
constexpr std::string_view kOverlayProcessName = "nerolet-overlay";

std::optional<pax::Element> focusedElementOf(const pax::Element& element) {
  pax::setMessagingTimeout(element, kMessagingTimeoutSeconds);
  return sensors::ax::axElement(element, "AXFocusedUIElement");
}

}  // namespace

std::optional<pax::Pid> frontmostPidViaWindowList() {
  const cf::Value list = cg::copyWindowInfo(
      cg::kCGWindowListOptionOnScreenOnly | cg::kCGWindowListExcludeDesktopElements,
      cg::kCGNullWindowID);
  const cf::Array* entries = list.asArray();
  if (entries == nullptr) return std::nullopt;
  for (const cf::Value& entry : *entries) {
    const cf::Value* layer = entry.find(cg::kCGWindowLayer);
    if (layer == nullptr || layer->asInteger() != 0) continue;
    const cf::Value* owner = entry.find(cg::kCGWindowOwnerPID);
    const auto pid = owner != nullptr ? owner->asInteger() : std::nullopt;
    if (!pid || *pid <= 0 || *pid > std::numeric_limits<pax::Pid>::max()) continue;
    const cf::Value* name = entry.find(cg::kCGWindowOwnerName);
    const std::string* ownerName = name != nullptr ? name->asString() : nullptr;
    if (ownerName != nullptr && *ownerName == kOverlayProcessName) continue;
    return static_cast<pax::Pid>(*pid);
  }
  return std::nullopt;
}

void Diagnostics::diag(std::string_view message) {
  const base::MonoTime now = clock_.now();
  if (lastDiagAt_ && now - *lastDiagAt_ <= kDiagInterval) return;
  lastDiagAt_ = now;
  sink_("[watch-diag] " + std::string(message));
}

void FocusResolver::reportResumed() {
  if (rerouteMissPid_ == 0) return;
  diagnostics_.diag("reroute resumed(miss ×" + std::to_string(rerouteMissCount_) +
                    " during pid=" + std::to_string(rerouteMissPid_) + ")");
  rerouteMissPid_ = 0;
  rerouteMissCount_ = 0;
}

std::optional<pax::Element> FocusResolver::resolveFocused() {
  const std::optional<pax::Element> candidate = focusedElementOf(pax::createSystemWide());
  const std::optional<pax::Pid> front = frontmostPidViaWindowList();
  if (!front) return candidate;
  pax::Pid focusedPid = 0;
  if (candidate && pax::getPid(*candidate, focusedPid) != pax::kAXErrorSuccess) focusedPid = 0;
  if (candidate && focusedPid == *front) {
    reportResumed();
    return candidate;
  }
  waker_.wake(*front);
  if (auto rerouted = focusedElementOf(pax::createApplication(*front))) {
    reportResumed();
    return rerouted;
  }
  ++rerouteMissCount_;
  if (*front != rerouteMissPid_) {
    rerouteMissPid_ = *front;
    rerouteMissCount_ = 1;
    const auto app = platform::ws::runningApplication(*front);
    const std::string name = app && app->localizedName ? *app->localizedName : "?";
    diagnostics_.diag("reroute-miss: focusedPid=" + std::to_string(focusedPid) +
                      " frontPid=" + std::to_string(*front) + "(" + name +
                      ") appFocused=nil —— 退回旧焦点(后续同态静默)");
  }
  return candidate;
}

}  // namespace sensors::watch
