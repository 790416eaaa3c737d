// The failure of an action because what the caller saw no longer holds: the captured window
// is gone or changed, the point left it, the text target lost focus. It carries the case as a
// reason and one sentence for the agent; the daemon turns the reason into its error code and
// data, the command line prints the sentence.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tandrel {

enum class ActionErrorReason {
  // The element index was made without binding its window to an exact window-server window.
  kNoCapturedWindow,
  // The captured window is gone, changed number, owner or layer, or no longer matches the
  // accessibility surface.
  kCapturedWindowStale,
  // The action's point lies outside the captured window.
  kPointOutsideCapturedWindow,
  // The focused text element is not bound to the window the caller captured.
  kTextTargetWindowMismatch,
  // The text element did not take keyboard focus.
  kTextTargetNotFocused,
  // The indexed element cannot take typed text.
  kTargetNotEditable,
};

class ActionError : public std::runtime_error {
 public:
  ActionError(ActionErrorReason reason, const std::string& sentence,
              std::optional<std::uint32_t> targetWindowId = std::nullopt)
      : std::runtime_error(sentence), reason_(reason), targetWindowId_(targetWindowId) {}

  ActionErrorReason reason() const { return reason_; }
  // The captured window the failure is about, when the case names one.
  std::optional<std::uint32_t> targetWindowId() const { return targetWindowId_; }

 private:
  ActionErrorReason reason_;
  std::optional<std::uint32_t> targetWindowId_;
};

}  // namespace tandrel
