// An error that reaches the JSON-RPC client with a code of its own and, often, a
// machine-readable `data` object whose `reason` names the case.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "tandrel/support/ActionError.h"

namespace tandrel {

namespace daemon_error_code {
inline constexpr std::int64_t kInvalidPayload = -32700;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kEncodeFailed = -32603;
inline constexpr std::int64_t kServerError = -32000;
inline constexpr std::int64_t kStale = -32001;
inline constexpr std::int64_t kNotForeground = -32002;
}  // namespace daemon_error_code

// The closed vocabulary of `data.reason`.
namespace daemon_error_reason {
inline constexpr const char* kStaleState = "stale_state";
inline constexpr const char* kStaleVisualTarget = "stale_visual_target";
inline constexpr const char* kStaleTargetRevision = "stale_target_revision";
inline constexpr const char* kStaleTargetIndex = "stale_target_index";
inline constexpr const char* kAXTargetOwnerChanged = "ax_target_owner_changed";
inline constexpr const char* kAXTargetWindowStale = "ax_target_window_stale";
inline constexpr const char* kAXTargetHasNoCapturedWindow = "ax_target_has_no_captured_window";
inline constexpr const char* kAXTargetHasNoSafePoint = "ax_target_has_no_safe_point";
inline constexpr const char* kVisualTargetHasNoSafeIntegerPoint =
    "visual_target_has_no_safe_integer_point";
inline constexpr const char* kTargetPointOutsideWindow = "target_point_outside_window";
inline constexpr const char* kAXTargetPointOutsideWindow = "ax_target_point_outside_window";
inline constexpr const char* kAXTextTargetWindowMismatch = "ax_text_target_window_mismatch";
inline constexpr const char* kAXTextTargetNotFocused = "ax_text_target_not_focused";
inline constexpr const char* kAXMenuTargetHasNoPhysicalWindow =
    "ax_menu_target_has_no_physical_window";
inline constexpr const char* kTargetNotForeground = "target_not_foreground";
inline constexpr const char* kTargetWindowNotForeground = "target_window_not_foreground";
}  // namespace daemon_error_reason

class ProviderDaemonError : public std::exception {
 public:
  ProviderDaemonError(std::int64_t code, std::string description);
  // `data` must be a JSON object; it is sent as the error's `data` member.
  ProviderDaemonError(std::int64_t code, std::string description, const nlohmann::json& data);

  std::int64_t code() const { return code_; }
  const std::string& description() const { return description_; }
  // Null when the error carries no data: the response then has no `data` member at all.
  const nlohmann::json* data() const { return data_.get(); }

  // Only the sentence: the command line prints it as the whole error.
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::int64_t code_;
  std::string description_;
  // Shared so that copying an error while it is thrown never throws.
  std::shared_ptr<const nlohmann::json> data_;
};

// The wire form of an action's failure: its reason's code, its sentence as the message, and
// `data` with the reason's name and the window the failure is about.
ProviderDaemonError daemonError(const ActionError& error);

}  // namespace tandrel
