/*
 * Finds a page element by CSS selector and clicks it. pageClick matches the application to a
 * browser entry, runs a JavaScript probe wrapped in AppleScript, parses the comma-separated answer
 * into a screen point, and posts a background click to the browser window under that point. The
 * selector is escaped twice in a fixed order, first for the JavaScript literal and then, with the
 * whole probe, for the AppleScript literal. Failures surface as CLIError, so an outcome is
 * returned only after the click was posted.
 */
#include "tandrel/actions/BrowserJS.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "base/number.h"
#include "platform/applescript.h"
#include "tandrel/actions/BackgroundInteraction.h"
#include "tandrel/actions/TextInputVerification.h"
#include "tandrel/snapshot/AXAccessHelpers.h"
#include "tandrel/support/CLIError.h"
#include "tandrel/support/FocusStealGuard.h"
#include "tandrel/support/Services.h"

namespace tandrel {

namespace {

// Keyed by bundle identifier. The flag picks the scripting dialect in browserScriptSource: true
// for Safari's form, false for the one the other browsers share.
const std::map<std::string, ScriptableBrowser, std::less<>>& scriptableBrowsers() {
  static const std::map<std::string, ScriptableBrowser, std::less<>> table = {
      {"com.google.Chrome", {"Google Chrome", false}},
      {"com.microsoft.edgemac", {"Microsoft Edge", false}},
      {"com.brave.Browser", {"Brave Browser", false}},
      {"com.apple.Safari", {"Safari", true}},
  };
  return table;
}

// Installed web-application shells of Chrome answer to Chrome's own scripting.
constexpr std::string_view kChromeAppShellPrefix = "com.google.Chrome.app.";

std::string hexEscape(unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "\\u%04X", value);
  return buffer;
}

std::string_view trimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<ScriptableBrowser> scriptableBrowser(const platform::ws::RunningApplication& app) {
  if (!app.bundleIdentifier) return std::nullopt;
  const std::string& bundleId = *app.bundleIdentifier;
  const auto& table = scriptableBrowsers();
  if (auto found = table.find(bundleId); found != table.end()) return found->second;
  // The prefix ends in a dot after "app", so an identifier such as com.google.Chrome.beta is not
  // taken for a web-application shell.
  if (bundleId.starts_with(kChromeAppShellPrefix)) return ScriptableBrowser{"Google Chrome", false};
  return std::nullopt;
}

std::string appleScriptStringEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Both characters are handled in one pass. Escaping quotes first and backslashes in a second
    // pass would double the backslash just added.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

std::string javaScriptStringEscaped(std::string_view text) {
  // Beyond the quote and the backslash, line terminators and control characters are escaped
  // too: a raw line break would end the string literal and turn the rest of the selector into
  // script text; escaped, every character of the caller's text stays part of the string.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test below,
    // which would break up UTF-8 sequences.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      out += hexEscape(c);
    } else if (c == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 end a string literal in older script engines.
      out += hexEscape(static_cast<unsigned char>(text[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      // Skips the other two bytes of the sequence; the loop's own increment then moves to the next
      // character.
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string browserScriptSource(std::string_view javaScript, const ScriptableBrowser& browser) {
  std::string source = "tell application \"";
  source += appleScriptStringEscaped(browser.appName);
  source += browser.isSafari ? "\" to do JavaScript \"" : "\" to execute javascript \"";
  // This escaping comes on top of the one inside the script: a JavaScript \' is written as \\'
  // here, and AppleScript reads it back as \'.
  source += appleScriptStringEscaped(javaScript);
  source += browser.isSafari ? "\" in document 1" : "\" in active tab of front window";
  return source;
}

std::string domProbeScript(std::string_view selector) {
  // The viewport corner is worked out from the window's outer and inner sizes, with equal side
  // borders and the whole height difference above the page. A window at (100, 50), 1200 by 900
  // outside and 1200 by 800 inside, gives the corner (100, 150).
  return "(function(){var el=document.querySelector('" + javaScriptStringEscaped(selector) +
         "');if(!el)return 'NOTFOUND';var r=el.getBoundingClientRect();"
         "var sx=window.screenX+(window.outerWidth-window.innerWidth)/2;"
         "var sy=window.screenY+(window.outerHeight-window.innerHeight);"
         "return "
         "[r.left+r.width/2,r.top+r.height/2,sx,sy,window.devicePixelRatio||1].join(',');})()";
}

std::optional<base::Point> parseDomProbeResult(const std::string& result) {
  if (result.empty() || result == "NOTFOUND") return std::nullopt;
  std::vector<double> numbers;
  std::string_view rest = result;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    // Without a further comma the rest becomes empty, which ends the loop.
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    if (piece.empty()) continue;
    // Infinite or NaN coordinates cannot name a point on a screen; they count as no number.
    std::optional<double> number = base::parseDoubleWhole(trimSpacesAndTabs(piece));
    if (number && std::isfinite(*number)) numbers.push_back(*number);
  }
  // Pieces that are not finite numbers were dropped above, so they show up here as a wrong count:
  // "1,2,x,4,5" leaves four numbers and throws.
  if (numbers.size() != 5) throw CLIError("Unexpected DOM probe result: " + result);
  const double cx = numbers[0], cy = numbers[1], sx = numbers[2], sy = numbers[3], dpr = numbers[4];
  const base::Point point{sx + cx * dpr, sy + cy * dpr};
  // Five finite numbers can still overflow to infinity once combined, so the result is checked
  // again.
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) {
    throw CLIError("Unexpected DOM probe result: " + result);
  }
  return point;
}

std::string runBrowserJS(std::string_view javaScript, const ScriptableBrowser& browser) {
  std::optional<platform::applescript::Script> script =
      platform::applescript::Script::create(browserScriptSource(javaScript, browser));
  if (!script) throw CLIError("Failed to build AppleScript for " + browser.appName);
  const platform::applescript::Script::Result result = script->execute();
  if (!result.ok) {
    std::string message;
    auto found = result.errorInfo.find(platform::applescript::kErrorMessageKey);
    if (found != result.errorInfo.end() && found->second.asString() != nullptr) {
      message = *found->second.asString();
    } else {
      // Without a message text the whole error dictionary is printed, so the cause still reaches
      // the user.
      message = platform::cf::Value::dictionary(result.errorInfo).description();
    }
    // These phrases point to the browser setting that blocks scripted JavaScript, so the raw
    // message gives way to the steps that turn it on. The search is case-sensitive.
    if (message.find("not allowed") != std::string::npos ||
        message.find("turned off") != std::string::npos) {
      throw CLIError(browser.appName +
                     ": JavaScript from Apple Events is disabled. Enable it (Chrome: View \u25B8 "
                     "Developer \u25B8 Allow JavaScript from Apple Events; Safari: Develop \u25B8 "
                     "Allow JavaScript from Apple Events), then retry.");
    }
    throw CLIError(browser.appName + " JS error: " + message);
  }
  // A script without a string result gives an empty string, which parseDomProbeResult reads as no
  // element.
  return result.stringValue.value_or("");
}

std::optional<base::Point> domElementScreenPoint(const ScriptableBrowser& browser,
                                                 const std::string& selector) {
  return parseDomProbeResult(runBrowserJS(domProbeScript(selector), browser));
}

ActionOutcome pageClick(Services& services, const PageClickRequest& request) {
  const std::string& app = request.app;
  const std::string& selector = request.selector;
  const platform::ws::RunningApplication runningApp = resolveApp(app);
  std::optional<ScriptableBrowser> browser = scriptableBrowser(runningApp);
  if (!browser) {
    throw CLIError(
        "page-click needs an AppleScript-scriptable browser (Chrome/Edge/Brave/Safari); " +
        runningApp.bundleIdentifier.value_or(app) +
        " isn't one. For Electron web views use a pixel click; for native AX use click by index.");
  }
  std::optional<base::Point> point = domElementScreenPoint(*browser, selector);
  if (!point) {
    throw CLIError("No element matched selector " + selector + " in " + browser->appName +
                   "'s front tab.");
  }
  const std::int32_t pid = runningApp.processIdentifier;
  // Lives until the function returns, so it spans the overlay, the window lookup and the click.
  FocusGuardScope focusGuard(services.focusGuard, pid);
  services.overlay.showVirtualInputOverlay(
      VirtualInputEffect(VirtualInputEffect::Click{point->x, point->y, "page click"}), pid);
  std::optional<BackgroundTargetWindow> window = backgroundTargetWindow(pid, *point);
  // A click that never reached the page must not read as done: the agent would go on as if the
  // page had reacted.
  if (!window) {
    throw CLIError("page-click found the element in " + browser->appName +
                   "'s front tab, but no window of the browser contains its screen point (" +
                   base::formatDouble(point->x) + ", " + base::formatDouble(point->y) +
                   "); the click was not delivered. Take a fresh desktop snapshot.");
  }
  // The click needs the point relative to the window as well: (500, 400) in a window at (120, 80)
  // becomes (380, 320).
  const base::Point local{point->x - window->origin.x, point->y - window->origin.y};
  if (!skyLightBackgroundClick(services, pid, window->id, *point, local, 1)) {
    throw CLIError("page-click could not post the background click to " + browser->appName +
                   "; the click was not delivered. Use a pixel click instead.");
  }
  // Verified stays false because nothing here looks at how the page reacted; the outcome states
  // that the click was posted.
  return ActionOutcome{"dom_pixel", false, ActionEffect::kDelivered, std::nullopt};
}

}  // namespace tandrel
