// The thin, shared layer over the accessibility interface: typed attribute reads that never
// throw and never retry (an unreadable attribute is no value), the application lookup, the
// main-window and children rules, and element identity across reads.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ax.h"
#include "platform/ws.h"
#include "tandrel/snapshot/Models.h"

namespace tandrel {

using AXElement = platform::ax::Element;

// An element as a set member: equal when the platform says the elements are equal, hashed by
// the element's own hash and nothing else.
struct AXElementKey {
  AXElement element;
  friend bool operator==(const AXElementKey&, const AXElementKey&) = default;
};

struct AXElementKeyHash {
  std::size_t operator()(const AXElementKey& key) const { return key.element.hash(); }
};

// The running application a query names: a positive pid, else an exact name form, else a
// name form containing the query (ignoring case). Throws CLIError when nothing matches.
platform::ws::RunningApplication resolveApp(const std::string& query);
// The application a query names, or without a query the frontmost one; throws CLIError
// "No frontmost app available" when there is none.
platform::ws::RunningApplication resolveAppOrFrontmost(const std::optional<std::string>& query);

// How long one request may wait for an application's answer: long enough for a busy
// application, short enough that a hung one cannot hold a caller for the platform's default of
// several seconds on each of the many requests a snapshot or an action makes.
inline constexpr float kMessagingTimeoutSeconds = 5.0f;

// Gives the application element the messaging time-out above and asks it one question.
// Throws CLIError when the application does not answer within it: everything that follows
// would only time out in turn, and the caller must learn that the application is hung rather
// than see an empty state or a target that was not found.
void requireRespondingApplication(const platform::ws::RunningApplication& app);

std::optional<std::string> axString(const AXElement& element, std::string_view attribute);
std::optional<bool> axBool(const AXElement& element, std::string_view attribute);
std::optional<AXElement> axElement(const AXElement& element, std::string_view attribute);
std::vector<AXElement> axElements(const AXElement& element, std::string_view attribute);
std::optional<base::Point> axPoint(const AXElement& element, std::string_view attribute);
// "AXPosition" and "AXSize" together; none unless both read.
std::optional<RectJSON> axRect(const AXElement& element);
// The value as a reader sees it: text as is, toggles as "on"/"off", other numbers in decimal.
std::optional<std::string> axValueRendered(const AXElement& element);
// A number, or a Boolean as 1 or 0: check boxes answer either, and both mean the same.
std::optional<double> axNumericValue(const platform::ax::Value& value);
// A text naming the element for comparisons across reads; always present.
std::string axIdentity(const AXElement& element);
std::vector<std::string> axActionNames(const AXElement& element);
// True only when the settable query succeeds and says yes.
bool axIsSettable(const AXElement& element, std::string_view attribute);

// The focused window, else the main window, else the largest window (earliest on ties).
std::optional<AXElement> focusedOrMainWindow(const AXElement& application);

// The union, in order and without repeats, of every attribute that lists children.
std::vector<AXElement> childElements(const AXElement& element);
// The attributes that list children, in the order childElements takes them.
const std::vector<std::string>& childListAttributes();
// The union rule of childElements over lists read some other way (`list` gives the elements of
// one attribute, empty when unreadable).
std::vector<AXElement> childElementsFrom(
    const std::function<std::vector<AXElement>(const std::string& attribute)>& list);

}  // namespace tandrel
