// Key presses in another application: the key-combination grammar and key table, the event
// sequences of a combination, and background keyboard delivery to one process (authenticated
// key events, and command shortcuts delivered through a brief front-process switch so that
// the application's menus see them).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Keys.h"
#include "platform/cg.h"

namespace tandrel {

struct Services;

// A combination of the platform's keyboard vocabulary (platform/Keys.h).
using ParsedKeyPress = platform::keys::Combination;

// "cmd+shift+a" and friends, by the platform's grammar. Throws CLIError ("Key specification is
// empty", "Unsupported key: ...", "Unsupported modifier: ...").
ParsedKeyPress parseKeyPress(std::string_view specification);

// Posts a combination: without a pid to the system-wide stream, with one in the background to
// that process (command combinations as menu shortcuts). Throws CLIError when an event cannot
// be created, and when a menu shortcut's process was neither front nor could be made front;
// what was posted before stays posted.
void postKeyPress(Services& services, const ParsedKeyPress& keyPress,
                  std::optional<std::int32_t> pid, std::uint32_t windowId);

// The private record pointer inside an event that an authentication message is made for;
// null when the event carries none.
void* kbExtractEventRecord(platform::cg::EventRef event);

// Posts one keyboard event to a process without bringing it forward; never fails.
void postKeyboardEventBackground(Services& services, platform::cg::EventRef event,
                                 std::int32_t pid);

// Presses one key with flags while the process is made front for the moment of the press.
// True only when the front switch happened. Throws CLIError "Failed to create key event"
// before anything is posted or switched.
bool postMenuShortcut(Services& services, std::int32_t pid, std::uint32_t windowId,
                      std::uint16_t keyCode, platform::cg::CGEventFlags flags);

// Fills the 8-byte process serial number `into` for the owner of the window, else for pid.
bool menuResolvePSN(Services& services, std::uint32_t windowId, std::int32_t pid, void* into);

struct PressKeyRequest {
  std::string key;  // a combination such as "cmd+shift+a"
  std::optional<std::string> app;
};

// The `press-key` operation: the frontmost application when no query is given. Throws
// CLIError, the application lookup's errors and the window hook's errors.
void pressKey(Services& services, const PressKeyRequest& request);

}  // namespace tandrel
