/*
 * Dismisses an element with a read-only or unreadable value after one settable query, before its
 * role is read, and walks down the children until the first field that takes typing turns up.
 */
#include "tandrel/actions/EditableText.h"

#include "platform/ax.h"

namespace tandrel {

namespace ax = platform::ax;

bool isEditableTextElement(const AXElement& element) {
  bool settable = false;
  if (ax::isAttributeSettable(element, "AXValue", settable) != ax::kAXErrorSuccess || !settable) {
    return false;
  }
  const std::optional<std::string> role = axString(element, "AXRole");
  if (!role) return false;
  return *role == "AXTextField" || *role == "AXTextArea" || *role == "AXTextView" ||
         *role == "AXComboBox";
}

std::optional<AXElement> editableTextElement(const AXElement& in, bool requireFocused, int depth) {
  if (depth > 64) return std::nullopt;
  // AXFocused is queried only for elements already found editable, and an unreadable answer counts
  // as not focused.
  if (isEditableTextElement(in) && (!requireFocused || axBool(in, "AXFocused").value_or(false))) {
    return in;
  }
  for (const AXElement& child : childElements(in)) {
    if (std::optional<AXElement> found = editableTextElement(child, requireFocused, depth + 1)) {
      return found;
    }
  }
  return std::nullopt;
}

}  // namespace tandrel
