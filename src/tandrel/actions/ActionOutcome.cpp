/*
 * Maps the two outcome enums to the strings the agent reads. The switches have no default label,
 * so a compiler can warn about an unhandled enumerator; a value outside the enum gets the cautious
 * answer after the switch.
 */
#include "tandrel/actions/ActionOutcome.h"

namespace tandrel {

const char* wireName(ActionEffect effect) {
  switch (effect) {
    case ActionEffect::kConfirmed:
      return "confirmed";
    case ActionEffect::kSuspectedNoop:
      return "suspected_noop";
    case ActionEffect::kUnverifiable:
      return "unverifiable";
    case ActionEffect::kDelivered:
      return "delivered";
  }
  return "unverifiable";
}

const char* wireName(Recommendation recommendation) {
  switch (recommendation) {
    case Recommendation::kPixelClick:
      return "px";
    case Recommendation::kKeys:
      return "keys";
    case Recommendation::kForeground:
      return "foreground";
    case Recommendation::kRereadState:
      return "reread_state";
  }
  return "reread_state";
}

}  // namespace tandrel
