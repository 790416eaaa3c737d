// One kept element becomes one line of the tree text: index, display role, traits, label
// segments and secondary actions. Also the header that introduces every window after the first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrel/snapshot/AXAccessHelpers.h"
#include "tandrel/snapshot/AXAttributeCache.h"
#include "tandrel/snapshot/Models.h"
#include "tandrel/snapshot/TextRules.h"

namespace tandrel {

// The line without indentation.
std::string renderedLine(const NodeJSON& node);
// Name, then value, then placeholder, each only when it adds something.
std::vector<std::string> displaySegments(const NodeJSON& node);
// A short human word for the platform role; may be empty (menu-bar items).
std::string displayRole(AXAttributeCache& reads, const AXElement& element, std::string_view role);
// Trait words from the element's own state; the renderer appends its own after these.
std::vector<std::string> traits(AXAttributeCache& reads, const AXElement& element, bool settable,
                                std::optional<bool> focused, std::optional<bool> enabled);
std::string auxiliaryWindowHeader(const AXElement& window);

}  // namespace tandrel
