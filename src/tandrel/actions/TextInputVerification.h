// How an action went, as the agent reads it, and the read-back check of typed text.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "tandrel/snapshot/AXAccessHelpers.h"

namespace tandrel {

struct Services;

struct ActionOutcome {
  struct Escalation {
    std::string recommended;  // "px", "keys", "foreground", "reread_state"
    std::string reason;       // one or two sentences for the agent
    friend bool operator==(const Escalation&, const Escalation&) = default;
  };
  std::string path;  // the delivery that worked ("ax_focus", "skylight", "keys", ...)
  bool verified = false;
  std::string effect;  // "confirmed", "suspected_noop", "unverifiable", "delivered"
  std::optional<Escalation> escalation;
  friend bool operator==(const ActionOutcome&, const ActionOutcome&) = default;
};

// {"ok": true, "path", "verified", "effect"[, "escalation": {"recommended", "reason"}]}.
nlohmann::json toJSON(const ActionOutcome& outcome);

enum class TypedReadback {
  kConfirmed,  // the typed text is in the field
  kChanged,    // the field changed but the text is not in it
  kUnchanged,  // the field did not change, or could not be read
};

// One comparison of a value read back against what was typed; zero-width characters are
// ignored on both sides.
TypedReadback typedReadback(const std::optional<std::string>& before,
                            const std::optional<std::string>& after, const std::string& text);

// Reads the field's AXValue every 0.06 s until the text is found or `maxWaitMs` is over; a
// change seen once is remembered even when the field changes back.
TypedReadback pollVerifyTyped(Services& services, const AXElement& focused,
                              const std::optional<std::string>& before, const std::string& text,
                              double maxWaitMs);

// The outcome of typing `text` into `focused` through `path`; the read-back lasts the
// settings' verifyPollMs.
ActionOutcome typeOutcome(Services& services, const AXElement& focused,
                          const std::optional<std::string>& before, bool inWeb,
                          const std::string& path, const std::string& text);

// Whether the element, or one of its ancestors, is a web area; at most `maxHops` elements
// (the element included) are examined.
bool elementInWebArea(const AXElement& element, int maxHops);

}  // namespace tandrel
