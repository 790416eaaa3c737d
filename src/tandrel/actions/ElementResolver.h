// From what a caller names (an element index of a snapshot, or a role/name/placeholder
// description) to a live accessibility element, and from an element to the window the caller
// saw it in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tandrel/actions/BackgroundInteraction.h"
#include "tandrel/snapshot/AXAccessHelpers.h"

namespace tandrel {

// The two process-wide action hooks. The daemon fills them for the length of one action and
// empties them afterwards and before each of its snapshots; the command line never fills them.
// Written and read on the request thread only, so they carry no lock.
//
// Element index -> the element the session's snapshot gave that index, or none.
using ElementHandleResolver = std::function<std::optional<AXElement>(std::int64_t)>;
// Element -> the live, validated geometry of the window the snapshot captured it in; none when
// the element is not one of the snapshot's. May throw the installer's own errors.
using ElementWindowResolver =
    std::function<std::optional<WindowServerWindowGeometry>(const AXElement&)>;

extern ElementHandleResolver elementHandleResolver;
extern ElementWindowResolver elementWindowResolver;

// The element index grammar: optional sign and ASCII digits, no white space, 64-bit; none for
// anything else or a negative value.
std::optional<std::int64_t> parseElementIndex(const std::string& text);

// By index (the text as given). Throws CLIError.
AXElement actionTarget(const std::string& app, const std::string& elementIndex);
// By description; absent parts are not compared. Throws CLIError.
AXElement actionTarget(const std::string& app, const std::optional<std::string>& role,
                       const std::optional<std::string>& name,
                       const std::optional<std::string>& placeholder);

// The captured window of the element, checked to contain `at`; none without the window hook.
// Throws ActionError.
std::optional<BackgroundTargetWindow> capturedActionWindow(const AXElement& element,
                                                           std::optional<base::Point> at);

// The application's element, with its accessibility woken. Throws CLIError.
AXElement appRoot(const std::string& app);

bool nodeMatches(const AXElement& element, const std::optional<std::string>& role,
                 const std::optional<std::string>& name,
                 const std::optional<std::string>& placeholder, bool exactName);

std::optional<AXElement> findElement(const AXElement& in, const std::optional<std::string>& role,
                                     const std::optional<std::string>& name,
                                     const std::optional<std::string>& placeholder, bool exactName,
                                     int depth = 0);

// Throws ActionError.unless `actual` is the same window of the same owner.
void validateTextInputWindow(const BackgroundTargetWindow& expected,
                             const std::optional<BackgroundTargetWindow>& actual);

}  // namespace tandrel
