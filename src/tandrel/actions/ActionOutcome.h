// How an action went, as the agent reads it: the delivery path that worked, whether the
// effect was verified, what was seen of it, and what to try next when it is in doubt.
#pragma once

#include <optional>
#include <string>

namespace tandrel {

// What was seen of an action's effect.
enum class ActionEffect {
  kConfirmed,      // the change the action should cause was seen
  kSuspectedNoop,  // the action reported success but nothing changed
  kUnverifiable,   // nothing could tell whether it worked
  kDelivered,      // delivered and something changed, but not what was expected
};

// What the agent should try next when the effect is in doubt.
enum class Recommendation {
  kPixelClick,   // a click at screen coordinates
  kKeys,         // typing with real key events
  kForeground,   // the same in the foreground
  kRereadState,  // read the application's state again
};

// The names the agent reads: "confirmed", "suspected_noop", "unverifiable", "delivered".
const char* wireName(ActionEffect effect);
// "px", "keys", "foreground", "reread_state".
const char* wireName(Recommendation recommendation);

struct ActionOutcome {
  struct Escalation {
    Recommendation recommended = Recommendation::kRereadState;
    std::string reason;  // one or two sentences for the agent
    friend bool operator==(const Escalation&, const Escalation&) = default;
  };
  std::string path;  // the delivery that worked ("ax_focus", "skylight", "keys", ...)
  bool verified = false;
  ActionEffect effect = ActionEffect::kUnverifiable;
  std::optional<Escalation> escalation;
  friend bool operator==(const ActionOutcome&, const ActionOutcome&) = default;
};

}  // namespace tandrel
