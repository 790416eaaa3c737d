// What counts as a text field that can be typed into, and finding one below an element.
#pragma once

#include <optional>

#include "tandrel/snapshot/AXAccessHelpers.h"

namespace tandrel {

// AXValue is settable (the query itself succeeds) and the role is exactly AXTextField,
// AXTextArea, AXTextView or AXComboBox.
bool isEditableTextElement(const AXElement& element);

// Depth-first, pre-order: the first editable element at or below `in` (focused too when
// `requireFocused`), searching depths 0 to 64. Callers pass depth 0.
std::optional<AXElement> editableTextElement(const AXElement& in, bool requireFocused,
                                             int depth = 0);

}  // namespace tandrel
