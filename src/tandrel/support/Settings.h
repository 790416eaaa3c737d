// The switches of tandrel that come from the environment.
#pragma once

namespace tandrel {

// Boolean switch from the environment, read afresh on every call: 1/true/yes/on and
// 0/false/no/off after trimming and lower-casing; anything else gives `defaultValue`.
bool envFlag(const char* name, bool defaultValue);

}  // namespace tandrel
