/*
 * Answers typed questions about accessibility elements from one record per element, sending a
 * platform request only for what that record does not hold yet. The typed attribute reads go
 * through value(), which calls entry(); the first contact with an element makes the batched
 * request, and attributes outside the batch are fetched singly. Action names, settable flags and
 * the merged child list are kept in the same record. Failures are stored like answers and not
 * retried, so an element that changes later still reads as it did at first.
 */
#include "tandrel/snapshot/AXAttributeCache.h"

#include <algorithm>

#include "base/text.h"

namespace tandrel {

namespace ax = platform::ax;

const std::vector<std::string>& AXAttributeCache::batchedAttributes() {
  // Built once and never changed, because batch entries refer to attributes by their position in
  // this list: AXRole is 0, AXValue is 6, and the child lists start at 16.
  static const std::vector<std::string> kAttributes = [] {
    std::vector<std::string> attributes = {
        "AXRole",         "AXSubrole", "AXRoleDescription", "AXTitle",
        "AXDescription",  "AXHelp",    "AXValue",           "AXPlaceholderValue",
        "AXSelectedText", "AXEnabled", "AXFocused",         "AXSelected",
        "AXPosition",     "AXSize",    "AXTitleUIElement",  "AXParent"};
    for (const std::string& list : childListAttributes()) attributes.push_back(list);
    return attributes;
  }();
  return kAttributes;
}

AXAttributeCache::Entry& AXAttributeCache::entry(const AXElement& element) {
  // The element is inserted before the request, so a failed request leaves an empty record behind
  // and is not sent again. References to map entries survive later insertions, which lets callers
  // hold one across further reads.
  auto [at, inserted] = entries_.try_emplace(element);
  Entry& found = at->second;
  if (!inserted) return found;
  const std::vector<std::string>& attributes = batchedAttributes();
  std::vector<ax::Value> values;
  // Answers are matched to attributes by position alone, so a reply of a different length is
  // discarded whole.
  if (ax::copyMultipleAttributeValues(element, attributes, ax::kAXCopyMultipleAttributeOptionNone,
                                      values) != ax::kAXErrorSuccess ||
      values.size() != attributes.size()) {
    return found;  // nothing readable: every read of the batch answers none
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    // One attribute can fail while the others succeed. Skipped ones leave a gap in the positions:
    // without AXSubrole the batch holds 0, 2, 3 and so on.
    if (values[i].isNone() || values[i].asError()) continue;
    found.batch.emplace_back(i, std::move(values[i]));
  }
  return found;
}

const ax::Value* AXAttributeCache::value(const AXElement& element, std::string_view attribute) {
  Entry& found = entry(element);
  const std::vector<std::string>& attributes = batchedAttributes();
  const auto batched = std::find(attributes.begin(), attributes.end(), attribute);
  if (batched != attributes.end()) {
    const auto position = static_cast<std::size_t>(batched - attributes.begin());
    for (const auto& [at, value] : found.batch) {
      if (at == position) return &value;
    }
    // A batched attribute missing here was already asked for, so no single request follows.
    return nullptr;
  }
  for (const auto& [name, value] : found.others) {
    if (name == attribute) return value ? &*value : nullptr;
  }
  std::optional<ax::Value> read;
  ax::Value value;
  if (ax::copyAttributeValue(element, attribute, value) == ax::kAXErrorSuccess && !value.isNone()) {
    read = std::move(value);
  }
  // An unreadable attribute is stored too, as an empty optional.
  found.others.emplace_back(std::string(attribute), std::move(read));
  // Points into a vector that grows: the next unbatched read of the same element may move it, so
  // use the result before then. Pointers into the batch do not have this limit.
  return found.others.back().second ? &*found.others.back().second : nullptr;
}

std::optional<std::string> AXAttributeCache::string(const AXElement& element,
                                                    std::string_view attribute) {
  const ax::Value* found = value(element, attribute);
  if (!found) return std::nullopt;
  return found->plainText();
}

std::optional<bool> AXAttributeCache::boolean(const AXElement& element,
                                              std::string_view attribute) {
  const ax::Value* found = value(element, attribute);
  if (!found) return std::nullopt;
  if (std::optional<bool> flag = found->asBoolean()) return flag;
  // A number bridges to a Boolean only when it is exactly 0 or 1.
  if (std::optional<double> number = found->asDouble()) {
    // Other numbers, such as 2 or 0.5, fall through to no value.
    if (*number == 0) return false;
    if (*number == 1) return true;
  }
  return std::nullopt;
}

std::optional<AXElement> AXAttributeCache::element(const AXElement& element,
                                                   std::string_view attribute) {
  const ax::Value* found = value(element, attribute);
  if (!found || !found->isElement()) return std::nullopt;
  return *found->asElement();
}

std::vector<AXElement> AXAttributeCache::elements(const AXElement& element,
                                                  std::string_view attribute) {
  const ax::Value* found = value(element, attribute);
  if (!found) return {};
  // A value that is not an element array reads as an empty list, the same as an unreadable one.
  return found->asElementArray().value_or(std::vector<AXElement>{});
}

std::optional<RectJSON> AXAttributeCache::rect(const AXElement& element) {
  const ax::Value* position = value(element, "AXPosition");
  // A value of the wrong type counts as missing, and without a position the size is not looked at.
  if (!position || !position->asPoint()) return std::nullopt;
  const base::Point origin = *position->asPoint();
  const ax::Value* size = value(element, "AXSize");
  if (!size || !size->asSize()) return std::nullopt;
  return RectJSON{origin.x, origin.y, size->asSize()->width, size->asSize()->height};
}

std::optional<std::string> AXAttributeCache::valueRendered(const AXElement& element) {
  const ax::Value* found = value(element, "AXValue");
  if (!found) return std::nullopt;
  // Text goes first, so a text value of "1" stays "1" and is never turned into "on".
  if (std::optional<std::string> text = found->plainText()) return text;
  const std::optional<double> number = axNumericValue(*found);
  if (!number) return std::nullopt;
  const std::string description = found->description();
  // Only 0 and 1 can be toggle states. A check box holding 2 skips this block and is rendered as
  // its number.
  if (*number == 0 || *number == 1) {
    bool toggle = false;
    const std::optional<std::string> role = string(element, "AXRole");
    if (role == "AXCheckBox" || role == "AXRadioButton") {
      toggle = true;
    } else if (std::optional<std::string> roleDescription = string(element, "AXRoleDescription")) {
      const std::string lowered = base::text::lowercased(*roleDescription);
      // "tab" must match in full, while "toggle" may appear anywhere: "Toggle Button" holding 1
      // gives "on", but "tab group" holding 1 keeps its number.
      toggle = lowered == "tab" || lowered.find("toggle") != std::string::npos;
    }
    if (toggle) return *number == 1 ? "on" : "off";
  }
  return description;
}

bool AXAttributeCache::valueIsNumber(const AXElement& element) {
  const ax::Value* found = value(element, "AXValue");
  return found && axNumericValue(*found);
}

std::vector<std::string> AXAttributeCache::actionNames(const AXElement& element) {
  Entry& found = entry(element);
  // An unset optional means not asked yet; an empty list means asked, with no actions or a failed
  // request.
  if (!found.actions) {
    ax::Value names;
    found.actions = ax::copyActionNames(element, names) == ax::kAXErrorSuccess
                        ? names.asStringArray().value_or(std::vector<std::string>{})
                        : std::vector<std::string>{};
  }
  return *found.actions;
}

bool AXAttributeCache::isSettable(const AXElement& element, std::string_view attribute) {
  Entry& found = entry(element);
  for (const auto& [name, settable] : found.settable) {
    if (name == attribute) return settable;
  }
  bool settable = false;
  // The flag is reset on failure, so whatever the call left in it cannot pass for a yes.
  if (ax::isAttributeSettable(element, attribute, settable) != ax::kAXErrorSuccess)
    settable = false;
  found.settable.emplace_back(std::string(attribute), settable);
  return settable;
}

std::vector<AXElement> AXAttributeCache::childElements(const AXElement& element) {
  Entry& found = entry(element);
  if (!found.children) {
    // The lists come from elements(), and their attributes are all in the batch, so merging them
    // sends no further request.
    found.children = childElementsFrom(
        [&](const std::string& attribute) { return elements(element, attribute); });
  }
  return *found.children;
}

}  // namespace tandrel
