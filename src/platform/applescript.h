// The AppleScript runner, enough for "tell application X to execute javascript ..." in the
// scriptable browsers of the desktop. The simulated browser records every script it receives
// (sim::World::receivedScripts) and answers from its scene.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/cf.h"

namespace platform::applescript {

inline constexpr std::string_view kErrorMessageKey = "NSAppleScriptErrorMessage";
inline constexpr std::string_view kErrorNumberKey = "NSAppleScriptErrorNumber";

class Script {
 public:
  // NSAppleScript(source:): none when the source cannot be built (empty source, or the
  // desktop's failure switch).
  static std::optional<Script> create(std::string source);
  const std::string& source() const { return source_; }

  struct Result {
    bool ok = false;
    // The returned descriptor's string value; none when it has none.
    std::optional<std::string> stringValue;
    // On failure: the error dictionary (kErrorMessageKey is usually a string).
    cf::Dictionary errorInfo;
  };
  // executeAndReturnError: blocks while the target application answers.
  Result execute() const;

 private:
  explicit Script(std::string source) : source_(std::move(source)) {}
  std::string source_;
};

}  // namespace platform::applescript
