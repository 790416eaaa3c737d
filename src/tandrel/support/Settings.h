// What the environment says about tandrel's behaviour. The program reads it once, when it
// starts, and hands it down; nothing below reads the environment.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

struct Settings {
  // DESKTOP_AUTOMATION_SHOW_VIRTUAL_INPUT: the virtual cursor shows what actions do.
  bool showVirtualInput = true;
  // DESKTOP_AUTOMATION_RESTORE_FOCUS: the user's front application is put back in front when
  // an action's application takes it.
  bool restoreFocus = false;
  // DESKTOP_AUTOMATION_ALLOW_GLOBAL_POINTER_FALLBACKS: a click or drag that cannot be delivered
  // in the background may move the user's own pointer instead.
  bool allowGlobalPointerFallbacks = false;
  // DESKTOP_AUTOMATION_ALLOW_WEB_AX_SET_VALUE: values may be written into web text editors.
  bool allowWebAXSetValue = false;
  // DESKTOP_AUTOMATION_VERIFY_POLL_MS: how long typed text is looked for in the field.
  double verifyPollMs = 600;
  // DESKTOP_AUTOMATION_ACTION_SETTLE_MS: how long the daemon waits after an action before it
  // reads the new state.
  double actionSettleMs = 200;
  // HOME: holds the user's own applications folder.
  std::string homeDirectory;
};

// A variable of the environment; none when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
Environment processEnvironment();

// Each switch by its own grammar:
// - SHOW_VIRTUAL_INPUT, ALLOW_GLOBAL_POINTER_FALLBACKS, ALLOW_WEB_AX_SET_VALUE: after trimming
//   and lower-casing 1/true/yes/on or 0/false/no/off; anything else keeps the default.
// - RESTORE_FOCUS: exactly 1, true, yes or on; anything else is off.
// - VERIFY_POLL_MS, ACTION_SETTLE_MS: the whole text a C-locale number, finite and at least 0;
//   anything else keeps the default.
Settings settingsFromEnvironment(const Environment& environment);

}  // namespace tandrel
