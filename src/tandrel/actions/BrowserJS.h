// A click on the first element of a browser's front tab that matches a CSS selector: the
// browser locates the element through JavaScript run over AppleScript, and the click is then
// posted to the browser's window in the background.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/geometry.h"
#include "platform/ws.h"

namespace tandrel {

struct Services;

struct ActionOutcome;

struct ScriptableBrowser {
  std::string appName;  // the name AppleScript addresses
  bool isSafari = false;
  friend bool operator==(const ScriptableBrowser&, const ScriptableBrowser&) = default;
};

std::optional<ScriptableBrowser> scriptableBrowser(const platform::ws::RunningApplication& app);

// Text placed inside an AppleScript string literal.
std::string appleScriptStringEscaped(std::string_view text);
// Text placed inside a single-quoted JavaScript string literal: it stays data whatever it holds.
std::string javaScriptStringEscaped(std::string_view text);
// The AppleScript that runs `javaScript` in the browser's front tab.
std::string browserScriptSource(std::string_view javaScript, const ScriptableBrowser& browser);
// The probe that finds the selector's element and reports its centre and the viewport corner.
std::string domProbeScript(std::string_view selector);
// The screen point of a probe result; none for "NOTFOUND" or empty. Throws CLIError for
// anything but five numbers.
std::optional<base::Point> parseDomProbeResult(const std::string& result);

// Throws CLIError.
std::string runBrowserJS(std::string_view javaScript, const ScriptableBrowser& browser);
std::optional<base::Point> domElementScreenPoint(const ScriptableBrowser& browser,
                                                 const std::string& selector);

struct PageClickRequest {
  std::string app;
  std::string selector;  // CSS
};

// The `page-click` operation. Throws CLIError, also when the click could not be delivered.
ActionOutcome pageClick(Services& services, const PageClickRequest& request);

}  // namespace tandrel
