// From what a caller names (an element index of a snapshot, or a role/name/placeholder
// description) to a live accessibility element, and from an element to the window the caller
// saw it in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tandrel/snapshot/AXAccessHelpers.h"
#include "tandrel/support/Services.h"
#include "tandrel/support/WindowServer.h"

namespace tandrel {

// The element index grammar: optional sign and ASCII digits, no white space, 64-bit; none for
// anything else or a negative value.
std::optional<std::int64_t> parseElementIndex(const std::string& text);

// By index (the text as given): the element the handle hook names, else the element a fresh
// walk gives that index. Throws CLIError.
AXElement actionTarget(Services& services, const std::string& app, const std::string& elementIndex);
// By description; absent parts are not compared. Throws CLIError.
AXElement actionTarget(const std::string& app, const std::optional<std::string>& role,
                       const std::optional<std::string>& name,
                       const std::optional<std::string>& placeholder);

// The captured window of the element, checked to contain `at`; none without the window hook.
// Throws ActionError (and the hook's own errors).
std::optional<BackgroundTargetWindow> capturedActionWindow(Services& services,
                                                           const AXElement& element,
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
