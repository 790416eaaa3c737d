/*
 * Translates a failed action into the error a JSON-RPC client receives. daemonError chooses a
 * reason string from the failure's enum case, keeps the failure's own sentence as the message and
 * adds the window id when there is one. The wrong-kind-of-element case returns early with the
 * invalid-params code and no data, while the cases that set a reason share the stale code.
 */
#include "tandrel/daemon/ProviderDaemonError.h"

#include <utility>

#include "base/json.h"

namespace tandrel {

ProviderDaemonError::ProviderDaemonError(std::int64_t code, std::string description)
    : code_(code), description_(std::move(description)) {}

// The caller's JSON is copied, so a temporary may be passed; data() points into that copy for as
// long as one copy of the error lives.
ProviderDaemonError::ProviderDaemonError(std::int64_t code, std::string description,
                                         const nlohmann::json& data)
    : code_(code),
      description_(std::move(description)),
      data_(std::make_shared<const nlohmann::json>(data)) {}

ProviderDaemonError daemonError(const ActionError& error) {
  const char* reason = nullptr;
  switch (error.reason()) {
    case ActionErrorReason::kNoCapturedWindow:
      reason = daemon_error_reason::kAXTargetHasNoCapturedWindow;
      break;
    case ActionErrorReason::kCapturedWindowStale:
      reason = daemon_error_reason::kAXTargetWindowStale;
      break;
    case ActionErrorReason::kPointOutsideCapturedWindow:
      reason = daemon_error_reason::kAXTargetPointOutsideWindow;
      break;
    case ActionErrorReason::kTextTargetWindowMismatch:
      reason = daemon_error_reason::kAXTextTargetWindowMismatch;
      break;
    case ActionErrorReason::kTextTargetNotFocused:
      reason = daemon_error_reason::kAXTextTargetNotFocused;
      break;
    case ActionErrorReason::kTargetNotEditable:
      // A request naming the wrong kind of element is the caller's mistake, not a stale state.
      return ProviderDaemonError(daemon_error_code::kInvalidParams, error.what());
  }
  nlohmann::json data{{"reason", reason}};
  // A failure about window 42 adds "target_window_id": 42 beside the reason; without a window the
  // key is left out rather than sent as null.
  if (std::optional<std::uint32_t> window = error.targetWindowId())
    data["target_window_id"] = *window;
  return ProviderDaemonError(daemon_error_code::kStale, error.what(), data);
}

}  // namespace tandrel
