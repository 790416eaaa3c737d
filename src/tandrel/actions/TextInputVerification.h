// The read-back check of typed text and the outcome it gives.
#pragma once

#include <optional>
#include <string>

#include "tandrel/actions/ActionOutcome.h"
#include "tandrel/snapshot/AXAccessHelpers.h"

namespace tandrel {

struct Services;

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
// settings' verifyPollMs. A field whose value could be read neither before nor during the
// read-back is unverifiable, with advice not to type again.
ActionOutcome typeOutcome(Services& services, const AXElement& focused,
                          const std::optional<std::string>& before, bool inWeb,
                          const std::string& path, const std::string& text);

// Whether the element, or one of its ancestors, is a web area; at most `maxHops` elements
// (the element included) are examined.
bool elementInWebArea(const AXElement& element, int maxHops);

}  // namespace tandrel
