// Which visited elements get a line of their own, which are flattened into their parent's
// level, which menus are skipped, and when a kept element's children collapse into one text.
// The snapshot walk and the index re-walk both decide through these rules, so they agree.
// Every rule reads the tree through the walk's attribute cache.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrel/snapshot/AXAccessHelpers.h"
#include "tandrel/snapshot/AXAttributeCache.h"

namespace tandrel {

struct AXResolvedRenderSemantics {
  // The text that names the element in place of its own attributes.
  std::optional<std::string> mergedSummary;
  // The summary stands for the children, which are not walked.
  bool absorbsChildren = false;
  // The element has text of its own and no summary was made.
  bool hasOwnText = false;
};

bool shouldPruneMenuSubtree(AXAttributeCache& reads, const AXElement& element,
                            std::string_view role);
AXResolvedRenderSemantics resolvedRenderSemantics(AXAttributeCache& reads, const AXElement& element,
                                                  std::string_view role,
                                                  const std::vector<AXElement>& children,
                                                  std::int64_t characterLimit);
bool shouldRenderElement(AXAttributeCache& reads, const AXElement& element, std::string_view role,
                         std::int64_t depth, bool hasOwnText);

// True when accessibility may write the element's value and that value is text: text fields
// and areas, combo boxes, and editors of web content.
bool holdsSettableText(AXAttributeCache& reads, const AXElement& element, std::string_view role);
// The static text that labels an input without a label of its own: a text drawn over the
// input (its prompt), else the static text right before it; for an input alone in a scroll area
// of its own, failing those, the same found beside that scroll area.
std::optional<std::string> neighbouringTextLabel(AXAttributeCache& reads, const AXElement& input,
                                                 std::int64_t characterLimit);
// The title, description or help that names a kept element on its line, unclipped; none when
// a summary names it instead.
std::optional<std::string> ownLabel(AXAttributeCache& reads, const AXElement& element,
                                    const AXResolvedRenderSemantics& semantics);
// A kept element repeats its nearest kept ancestor when both have the same role and the same
// own label (a toolbar item: a titled button inside a button of the same title); it is then
// folded into that ancestor.
bool repeatsKeptParent(std::string_view role, const std::optional<std::string>& label,
                       std::string_view parentRole, const std::optional<std::string>& parentLabel);

bool isActionableRole(std::string_view role);
bool advertisesPress(const std::vector<std::string>& actions);
bool advertisesPageScroll(const std::vector<std::string>& actions);
bool roleCanOwnNativeLabel(std::string_view role);

std::optional<std::string> accessibleOwnText(AXAttributeCache& reads, const AXElement& element,
                                             std::int64_t characterLimit);
std::optional<std::string> directStaticTextSummary(AXAttributeCache& reads,
                                                   const std::vector<AXElement>& children,
                                                   std::int64_t characterLimit);
std::optional<std::string> summarizedGenericText(AXAttributeCache& reads, const AXElement& element,
                                                 std::string_view role,
                                                 const std::vector<AXElement>& children,
                                                 std::int64_t characterLimit);
std::vector<std::string> descendantTextsForSummary(AXAttributeCache& reads,
                                                   const AXElement& element, std::int64_t depth,
                                                   std::int64_t characterLimit);
bool isPlainGenericTextContainer(AXAttributeCache& reads, const std::vector<AXElement>& children,
                                 std::int64_t depth);

}  // namespace tandrel
