// Small shared pieces of the command line: option lookup, the option conversions and the
// two output paths (result and error).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrel/actions/ActionOutcome.h"
#include "tandrel/actions/BackgroundInteraction.h"
#include "tandrel/support/OutputStream.h"

namespace tandrel {

// The value after the first argument equal to `flag`, whatever it looks like; absent when
// the flag is missing or is the last argument. Later occurrences are never looked at.
std::optional<std::string> argValue(std::string_view flag, const std::vector<std::string>& args);

// True when any argument equals `flag` (also where a value was expected).
bool hasFlag(std::string_view flag, const std::vector<std::string>& args);

// The command line's number grammar: the whole text is a C-locale floating-point number
// with no white space around it.
std::optional<double> commandLineNumber(const std::optional<std::string>& text);

// `--click-count`: a signed decimal 64-bit integer; anything else (and absence) gives 1.
std::int64_t commandLineClickCount(const std::optional<std::string>& text);

// The options of `background-selftest`: --pid (required, a 32-bit decimal integer), --window
// (an unsigned 32-bit number; anything else is ignored), --x, --y, --out. Throws CLIError
// "background-selftest requires --pid <target-pid>" for a missing or unreadable pid.
BackgroundSelfTestRequest backgroundSelfTestRequest(const std::vector<std::string>& args);

// {"ok": true, "path", "verified", "effect"[, "escalation": {"recommended", "reason"}]}.
nlohmann::json toJSON(const ActionOutcome& outcome);

// Pretty-printed with sorted keys, the document and its line feed in one write.
// Throws base::json::EncodingError (nothing written) when a number is not finite.
void jsonPrint(const nlohmann::json& value, OutputStream& out);

// Writes {"error": message} to the error stream and returns the exit status 1; the
// caller ends the process with it.
[[nodiscard]] int fail(const std::string& message, OutputStream& err);

}  // namespace tandrel
