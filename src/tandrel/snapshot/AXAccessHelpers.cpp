/*
 * Finds the application a command is about and reads accessibility elements into plain C++ values.
 * Application lookup reports failure by throwing CLIError, whereas the element readers answer with
 * none, false or an empty list. Most attribute reads go through readAttribute, and the typed
 * readers built on it are in turn combined into rectangles, rendered values, identities, window
 * choice and child lists.
 */
#include "tandrel/snapshot/AXAccessHelpers.h"

#include <algorithm>
#include <unordered_set>

#include "base/number.h"
#include "base/text.h"
#include "tandrel/snapshot/RunningApplications.h"
#include "tandrel/support/CLIError.h"

namespace tandrel {

namespace ax = platform::ax;

namespace {

// A failed request and an empty value both become none, so callers can't tell them apart. Code
// that needs the error itself must call copyAttributeValue directly, as
// requireRespondingApplication does.
std::optional<ax::Value> readAttribute(const AXElement& element, std::string_view attribute) {
  ax::Value value;
  if (ax::copyAttributeValue(element, attribute, value) != ax::kAXErrorSuccess) return std::nullopt;
  if (value.isNone()) return std::nullopt;
  return value;
}

}  // namespace

namespace ws = platform::ws;

namespace {

// The first regular app wins, otherwise the first match of any kind, so the order of the input
// decides ties. None for an empty list lets resolveApp go on to its next pass.
std::optional<ws::RunningApplication> pickMatch(
    const std::vector<ws::RunningApplication>& matches) {
  for (const ws::RunningApplication& app : matches) {
    if (app.activationPolicy == ws::ActivationPolicy::kRegular) return app;
  }
  if (!matches.empty()) return matches.front();
  return std::nullopt;
}

}  // namespace

ws::RunningApplication resolveAppOrFrontmost(const std::optional<std::string>& query) {
  // A blank query still counts as a query: it fails in resolveApp and does not fall back to the
  // frontmost app.
  if (query) return resolveApp(*query);
  std::optional<ws::RunningApplication> front = ws::frontmostApplication();
  if (!front) throw CLIError("No frontmost app available");
  return *front;
}

void requireRespondingApplication(const ws::RunningApplication& app) {
  const AXElement application = ax::createApplication(app.processIdentifier);
  // Set before the read, so that a hung application holds up the probe for a limited time only.
  ax::setMessagingTimeout(application, kMessagingTimeoutSeconds);
  ax::Value role;
  // Only kAXErrorCannotComplete counts as not responding. Other errors, such as a missing role,
  // let the application through.
  if (ax::copyAttributeValue(application, "AXRole", role) != ax::kAXErrorCannotComplete) return;
  const std::string name =
      app.localizedName.value_or(app.bundleIdentifier.value_or("The application"));
  throw CLIError(name + " (pid " + std::to_string(app.processIdentifier) +
                 ") is not responding: it did not answer an accessibility request within " +
                 base::formatDouble(kMessagingTimeoutSeconds) +
                 " seconds. Wait until it responds, then read its state again.");
}

// Tries a process id, then exact names, then partial names, and a later pass runs only if the
// earlier one found nothing. With name forms "Mailbox" and "Mail" in that order, "mail" picks the
// second, because the exact pass covers all candidates first. "0" or a negative number is treated
// as a name.
ws::RunningApplication resolveApp(const std::string& query) {
  const std::string noMatch = "No running app matched '" + query + "'";
  std::vector<ws::RunningApplication> candidates;
  for (ws::RunningApplication& app : ws::runningApplications()) {
    // Apps with other non-regular policies stay in as candidates; pickMatch takes them only when
    // no regular app matches.
    if (!app.terminated && app.activationPolicy != ws::ActivationPolicy::kProhibited) {
      candidates.push_back(std::move(app));
    }
  }
  const std::string trimmed = base::text::trimWhitespace(query);
  // Stops a blank query before it reaches the substring pass, where empty text could match
  // anything.
  if (trimmed.empty()) throw CLIError(noMatch);

  // A positive number is a process id and nothing else: no name matching follows it, and the
  // activation-policy filter does not apply.
  if (std::optional<std::int32_t> pid = base::parseInt32(trimmed); pid && *pid > 0) {
    std::optional<ws::RunningApplication> app = ws::runningApplication(*pid);
    if (app && !app->terminated) return *app;
    throw CLIError("No running app matched pid " + std::to_string(*pid));
  }

  std::vector<ws::RunningApplication> exact;
  for (const ws::RunningApplication& app : candidates) {
    for (const std::string& form : appNameForms(app)) {
      if (base::text::caseInsensitiveEqual(form, trimmed)) {
        exact.push_back(app);
        // One matching form is enough; going on could add the same app twice.
        break;
      }
    }
  }
  if (auto app = pickMatch(exact)) return *app;

  std::vector<ws::RunningApplication> partial;
  for (const ws::RunningApplication& app : candidates) {
    for (const std::string& form : appNameForms(app)) {
      if (base::text::caseInsensitiveContains(form, trimmed)) {
        partial.push_back(app);
        break;
      }
    }
  }
  if (auto app = pickMatch(partial)) return *app;
  throw CLIError(noMatch);
}

std::optional<std::string> axString(const AXElement& element, std::string_view attribute) {
  std::optional<ax::Value> value = readAttribute(element, attribute);
  if (!value) return std::nullopt;
  return value->plainText();
}

std::optional<bool> axBool(const AXElement& element, std::string_view attribute) {
  std::optional<ax::Value> value = readAttribute(element, attribute);
  if (!value) return std::nullopt;
  if (std::optional<bool> flag = value->asBoolean()) return flag;
  // A number bridges to a Boolean only when it is exactly 0 or 1.
  if (std::optional<double> number = value->asDouble()) {
    if (*number == 0) return false;
    if (*number == 1) return true;
  }
  return std::nullopt;
}

std::optional<AXElement> axElement(const AXElement& element, std::string_view attribute) {
  std::optional<ax::Value> value = readAttribute(element, attribute);
  // The type test guards the dereference below, so an attribute holding some other kind of value
  // gives none.
  if (!value || !value->isElement()) return std::nullopt;
  return *value->asElement();
}

// An unreadable attribute, a value that is not an element array and an empty array all look the
// same to the caller.
std::vector<AXElement> axElements(const AXElement& element, std::string_view attribute) {
  std::optional<ax::Value> value = readAttribute(element, attribute);
  if (!value) return {};
  return value->asElementArray().value_or(std::vector<AXElement>{});
}

std::optional<base::Point> axPoint(const AXElement& element, std::string_view attribute) {
  std::optional<ax::Value> value = readAttribute(element, attribute);
  if (!value) return std::nullopt;
  return value->asPoint();
}

// Position and size must both be readable, as no partial rectangle is returned. The size is not
// checked, so zero or negative values reach the caller.
std::optional<RectJSON> axRect(const AXElement& element) {
  std::optional<base::Point> position = axPoint(element, "AXPosition");
  if (!position) return std::nullopt;
  std::optional<ax::Value> sizeValue = readAttribute(element, "AXSize");
  if (!sizeValue) return std::nullopt;
  std::optional<base::Size> size = sizeValue->asSize();
  if (!size) return std::nullopt;
  return RectJSON{position->x, position->y, size->width, size->height};
}

// Text is returned as it is, a number is rendered, and a value that is neither gives none. Only 0
// and 1 can become "off" and "on"; a checkbox holding 2 shows the value's own description.
std::optional<std::string> axValueRendered(const AXElement& element) {
  std::optional<ax::Value> value = readAttribute(element, "AXValue");
  if (!value) return std::nullopt;
  if (std::optional<std::string> text = value->plainText()) return text;
  std::optional<double> number = axNumericValue(*value);
  if (!number) return std::nullopt;
  // The role is requested only for these two values, which spares other numbers the extra
  // accessibility calls.
  if (*number == 0 || *number == 1) {
    bool toggle = false;
    const std::optional<std::string> role = axString(element, "AXRole");
    if (role == "AXCheckBox" || role == "AXRadioButton") {
      toggle = true;
    } else if (std::optional<std::string> description = axString(element, "AXRoleDescription")) {
      const std::string lowered = base::text::lowercased(*description);
      // "tab" must match in full so that "table" does not count, while "toggle" may stand
      // anywhere, as in "toggle button".
      toggle = lowered == "tab" || lowered.find("toggle") != std::string::npos;
    }
    if (toggle) return *number == 1 ? "on" : "off";
  }
  return value->description();
}

std::optional<double> axNumericValue(const ax::Value& value) {
  if (std::optional<double> number = value.asDouble()) return number;
  // A Boolean counts as 1 or 0, so axValueRendered can show it as "on" or "off" too.
  if (std::optional<bool> flag = value.asBoolean()) return *flag ? 1.0 : 0.0;
  return std::nullopt;
}

// Prefers the ChromeAXNodeId attribute, then a text built from what the element shows, and uses
// the element's hash only when it has no readable rectangle. An untitled-description button "OK"
// at 10.7, 20.2 sized 80 by 24 gives "semantic:AXButton|OK|||10,20,80,24". That form changes when
// the element moves or its text value changes, and two elements alike in all these fields share
// it.
std::string axIdentity(const AXElement& element) {
  if (std::optional<ax::Value> chromeId = readAttribute(element, "ChromeAXNodeId")) {
    return "chrome:" + chromeId->description();
  }
  const std::string role = axString(element, "AXRole").value_or("");
  const std::string title = axString(element, "AXTitle").value_or("");
  const std::string description = axString(element, "AXDescription").value_or("");
  const std::string value = axString(element, "AXValue").value_or("");
  const std::optional<RectJSON> rect = axRect(element);
  if (!rect) return "cf:" + std::to_string(static_cast<std::uint64_t>(element.hash()));
  // Truncation toward zero; non-finite or huge coordinates saturate instead of being undefined.
  auto whole = [](double v) { return std::to_string(base::saturatingCast<std::int64_t>(v)); };
  return "semantic:" + role + "|" + title + "|" + description + "|" + value + "|" + whole(rect->x) +
         "," + whole(rect->y) + "," + whole(rect->width) + "," + whole(rect->height);
}

std::vector<std::string> axActionNames(const AXElement& element) {
  ax::Value names;
  if (ax::copyActionNames(element, names) != ax::kAXErrorSuccess) return {};
  return names.asStringArray().value_or(std::vector<std::string>{});
}

bool axIsSettable(const AXElement& element, std::string_view attribute) {
  bool settable = false;
  // A failed query counts as not settable.
  if (ax::isAttributeSettable(element, attribute, settable) != ax::kAXErrorSuccess) return false;
  return settable;
}

std::optional<AXElement> focusedOrMainWindow(const AXElement& application) {
  if (std::optional<AXElement> focused = axElement(application, "AXFocusedWindow")) return focused;
  if (std::optional<AXElement> main = axElement(application, "AXMainWindow")) return main;
  const std::vector<AXElement> windows = axElements(application, "AXWindows");
  if (windows.empty()) return std::nullopt;
  std::size_t best = 0;
  // Starting below zero lets the first window win even with area 0, which is also the area given
  // to a window without a readable rectangle.
  double bestArea = -1;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const std::optional<RectJSON> rect = axRect(windows[i]);
    const double area = rect ? rect->width * rect->height : 0;
    // Strictly greater only: ties keep the earlier window.
    if (area > bestArea) {
      best = i;
      bestArea = area;
    }
  }
  return windows[best];
}

// The order matters: childElementsFrom keeps the first occurrence of a child, so AXChildren sets
// the leading order and later lists only append what is new.
const std::vector<std::string>& childListAttributes() {
  static const std::vector<std::string> kAttributes = {
      "AXChildren", "AXChildrenInNavigationOrder", "AXRows",
      "AXContents", "AXVisibleChildren",           "AXWindows"};
  return kAttributes;
}

// Calls `list` once per attribute and merges the answers, dropping children already taken, since
// the same child may appear in several lists.
std::vector<AXElement> childElementsFrom(
    const std::function<std::vector<AXElement>(const std::string& attribute)>& list) {
  std::vector<AXElement> result;
  // Most elements have a handful of children: a linear scan is cheaper than a hash set until
  // the list grows.
  constexpr std::size_t kLinearLimit = 32;
  std::unordered_set<AXElementKey, AXElementKeyHash> seen;
  for (const std::string& attribute : childListAttributes()) {
    for (const AXElement& child : list(attribute)) {
      if (result.size() < kLinearLimit) {
        if (std::find(result.begin(), result.end(), child) != result.end()) continue;
      } else {
        // The set is filled once, when the first candidate arrives after 32 children have been
        // kept. From then on the insert below both tests for a duplicate and records the child, so
        // equality of AXElementKey has to agree with that of AXElement.
        if (seen.empty()) {
          for (const AXElement& taken : result) seen.insert(AXElementKey{taken});
        }
        if (!seen.insert(AXElementKey{child}).second) continue;
      }
      result.push_back(child);
    }
  }
  return result;
}

std::vector<AXElement> childElements(const AXElement& element) {
  return childElementsFrom(
      [&](const std::string& attribute) { return axElements(element, attribute); });
}

}  // namespace tandrel
