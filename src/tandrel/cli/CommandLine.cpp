/*
 * Turns raw argument strings into typed options and writes a command's result or error as JSON.
 * Option lookup scans the whole argument list on each call and keeps no state, so options may come
 * in any order. Readers report absence as an empty optional or a default; the self-test reader
 * alone throws.
 */
#include "tandrel/cli/CommandLine.h"

#include "base/json.h"
#include "base/number.h"
#include "tandrel/support/CLIError.h"

namespace tandrel {

std::optional<std::string> argValue(std::string_view flag, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != flag) continue;
    if (i + 1 < args.size()) return args[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

bool hasFlag(std::string_view flag, const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == flag) return true;
  }
  return false;
}

std::optional<double> commandLineNumber(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return base::parseDoubleWhole(*text);
}

std::int64_t commandLineClickCount(const std::optional<std::string>& text) {
  if (!text) return 1;
  // Zero and negative counts parse, so they pass through unchanged; `two` gives 1.
  return base::parseInt64(*text).value_or(1);
}

BackgroundSelfTestRequest backgroundSelfTestRequest(const std::vector<std::string>& args) {
  BackgroundSelfTestRequest request;
  const std::optional<std::string> pidText = argValue("--pid", args);
  // A missing `--pid` and one that does not parse both end up empty here, so they share one error.
  const std::optional<std::int32_t> pid = pidText ? base::parseInt32(*pidText) : std::nullopt;
  if (!pid) throw CLIError("background-selftest requires --pid <target-pid>");
  request.pid = *pid;
  if (const std::optional<std::string> window = argValue("--window", args)) {
    const std::optional<std::uint64_t> value = base::parseUInt64(*window);
    // The range check comes before the narrowing cast: 4294967296 would otherwise wrap to window
    // 0.
    if (value && *value <= 0xFFFFFFFFull) request.window = static_cast<std::uint32_t>(*value);
  }
  request.x = commandLineNumber(argValue("--x", args));
  request.y = commandLineNumber(argValue("--y", args));
  if (std::optional<std::string> out = argValue("--out", args)) request.reportPath = *out;
  return request;
}

nlohmann::json toJSON(const ActionOutcome& outcome) {
  nlohmann::json out = nlohmann::json::object();
  out["ok"] = true;
  out["path"] = outcome.path;
  out["verified"] = outcome.verified;
  out["effect"] = wireName(outcome.effect);
  // Without an escalation the key is left out, not written as null.
  if (outcome.escalation) {
    out["escalation"] = {{"recommended", wireName(outcome.escalation->recommended)},
                         {"reason", outcome.escalation->reason}};
  }
  return out;
}

void jsonPrint(const nlohmann::json& value, OutputStream& out) {
  out.write(base::json::pretty(value) + "\n");
}

int fail(const std::string& message, OutputStream& err) {
  try {
    base::json::Json object = base::json::Json::object();
    object["error"] = message;
    err.write(base::json::pretty(object) + "\n");
  } catch (const std::exception&) {
    // If the JSON form throws, the message is still attempted as plain text.
    err.write(message + "\n");
  }
  return 1;
}

}  // namespace tandrel
