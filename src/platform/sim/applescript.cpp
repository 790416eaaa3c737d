// The AppleScript runner: what the simulated browsers understand of "execute javascript".
#include "platform/applescript.h"

#include "platform/sim/Installed.h"

namespace platform::applescript {

namespace {

// Reads an AppleScript string literal starting at the opening quote; none when unterminated.
std::optional<std::string> readLiteral(std::string_view s, std::size_t& pos) {
  // On success `pos` moves just past the closing quote; on failure it keeps its old value, so a
  // caller must not go on from it.
  if (pos >= s.size() || s[pos] != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = pos + 1; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      // A backslash makes the next character literal, so an escaped quote does not end the string,
      // and backslash-n gives the letter n, not a line break.
      out.push_back(s[++i]);
    } else if (s[i] == '"') {
      pos = i + 1;
      return out;
    } else {
      out.push_back(s[i]);
    }
  }
  return std::nullopt;
}

Script::Result failure(std::string message, std::int64_t number) {
  Script::Result r;
  r.errorInfo[std::string(kErrorMessageKey)] = cf::Value::string(std::move(message));
  r.errorInfo[std::string(kErrorNumberKey)] = cf::Value::integer(number);
  return r;
}

}  // namespace

std::optional<Script> Script::create(std::string source) {
  if (source.empty()) return std::nullopt;
  sim::World* w = detail::world();
  // Without a world the script is still created; `execute` then reports that AppleScript is not
  // available.
  if (w && w->read([](const sim::WorldState& s) { return s.failures.scriptCreation; }))
    return std::nullopt;
  return Script(std::move(source));
}

Script::Result Script::execute() const {
  sim::World* w = detail::world();
  if (!w) return failure("AppleScript is not available.", -1750);
  // Recorded before parsing, so scripts that are refused below are in `receivedScripts` too.
  w->modify([&](sim::WorldState& s) { s.receivedScripts.push_back(source_); });
  std::string_view src = source_;
  constexpr std::string_view kTell = "tell application ";
  if (src.substr(0, kTell.size()) != kTell) return failure("Expected \"tell\".", -2741);
  std::size_t pos = kTell.size();
  auto appName = readLiteral(src, pos);
  if (!appName) return failure("Expected string.", -2741);
  // `rest` starts right after the name's closing quote. The verbs are compared with their
  // surrounding spaces, 23 and 18 characters, so `jsStart` lands on the quote that opens the
  // JavaScript.
  std::string_view rest = src.substr(pos);
  std::size_t jsStart;
  if (rest.substr(0, 23) == " to execute javascript ")
    jsStart = 23;
  else if (rest.substr(0, 18) == " to do JavaScript ")
    jsStart = 18;
  else
    return failure("Expected end of line.", -2741);
  std::size_t jsPos = pos + jsStart;
  auto js = readLiteral(src, jsPos);
  if (!js) return failure("Expected string.", -2741);
  return w->read([&](const sim::WorldState& s) -> Result {
    const sim::Application* app = nullptr;
    // The loop does not stop at a match: of several running applications with this name, the last
    // in `apps` answers.
    for (const auto& a : s.apps)
      if (!a.terminated && a.name && *a.name == *appName) app = &a;
    if (!app) return failure("Application isn't running.", -600);
    if (!app->browser)
      return failure(*appName + " got an error: Can't understand this command.", -1708);
    const auto& b = *app->browser;
    if (!b.javascriptEnabled)
      return failure(
          *appName + " got an error: Executing JavaScript through AppleScript is turned off.", 12);
    // The first answer whose `contains` text occurs in the JavaScript decides, so more specific
    // entries must stand before general ones.
    for (const auto& answer : b.answers) {
      if (js->find(answer.contains) == std::string::npos) continue;
      if (!answer.error.empty()) return failure(answer.error, 1);
      Result r;
      r.ok = true;
      r.stringValue = answer.result;
      return r;
    }
    Result r;
    r.ok = true;
    // With no default result the script succeeds and `stringValue` is left as constructed.
    if (!b.defaultResult.empty()) r.stringValue = b.defaultResult;
    return r;
  });
}

}  // namespace platform::applescript
