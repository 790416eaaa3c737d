#include "tandrel/snapshot/NodeLines.h"

#include "base/text.h"

namespace tandrel {

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::optional<std::string> trimmedField(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  return base::text::trimWhitespaceAndNewlines(*field);
}

}  // namespace

std::vector<std::string> displaySegments(const NodeJSON& node) {
  const std::optional<std::string> name = trimmedField(node.name);
  const std::optional<std::string> value = trimmedField(node.value);
  const std::optional<std::string> placeholder = trimmedField(node.placeholder);
  const bool hasName = name && !name->empty();
  const bool hasValue = value && !value->empty();
  std::vector<std::string> segments;
  if (hasName) segments.push_back(*name);
  if (hasValue && value != name) segments.push_back(hasName ? "Value: " + *value : *value);
  if (placeholder && !placeholder->empty() && placeholder != name && placeholder != value) {
    segments.push_back("Placeholder: " + *placeholder);
  }
  return segments;
}

std::string renderedLine(const NodeJSON& node) {
  std::string line = node.elementIndex;
  if (!node.displayRole.empty()) line += " " + node.displayRole;
  if (!node.traits.empty()) line += " (" + joined(node.traits, ", ") + ")";
  const std::vector<std::string> segments = displaySegments(node);
  if (!segments.empty()) line += " " + joined(segments, ", ");
  const std::vector<std::string> secondary = secondaryActionNames(node.actions, node.role);
  if (!secondary.empty()) line += " Secondary Actions: " + joined(secondary, ", ");
  return line;
}

std::string displayRole(AXAttributeCache& reads, const AXElement& element, std::string_view role) {
  if (role == "AXGroup") return "container";
  if (role == "AXRow") return "row";
  if (role == "AXMenuBarItem") return "";
  if (role == "AXLink") return "link";
  const std::optional<std::string> description = reads.string(element, "AXRoleDescription");
  if (role == "AXWebArea") return description ? *description : "HTML content";
  if (description && !base::text::trimWhitespaceAndNewlines(*description).empty()) {
    return base::text::lowercased(*description);
  }
  return humanizeAXToken(role);
}

std::vector<std::string> traits(AXAttributeCache& reads, const AXElement& element, bool settable,
                                std::optional<bool> focused, std::optional<bool> enabled) {
  std::vector<std::string> words;
  if (enabled == false) words.emplace_back("disabled");
  if (settable) words.emplace_back("settable");
  if (focused == true) words.emplace_back("focused");
  if (reads.string(element, "AXValue")) words.emplace_back("string");
  if (reads.boolean(element, "AXSelected") == true) words.emplace_back("selected");
  return words;
}

std::string auxiliaryWindowHeader(const AXElement& window) {
  std::string kind = "window";
  if (std::optional<std::string> subrole = axString(window, "AXSubrole")) {
    std::string stripped = *subrole;
    std::size_t at = 0;
    while ((at = stripped.find("AX", at)) != std::string::npos) stripped.erase(at, 2);
    kind = base::text::lowercased(stripped);
  }
  std::string titlePart;
  if (std::optional<std::string> title = axString(window, "AXTitle")) {
    const std::string trimmed = base::text::trimWhitespaceAndNewlines(*title);
    if (!trimmed.empty()) titlePart = " \"" + trimmed + "\"";
  }
  return "── " + kind + " window" + titlePart + " (open over the main window; indices continue) ──";
}

}  // namespace tandrel
