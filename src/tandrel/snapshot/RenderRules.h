// Which visited elements get a line of their own, which are flattened into their parent's
// level, which menus are skipped, and when a kept element's children collapse into one text.
// The snapshot walk and the index re-walk both decide through these rules, so they agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tandrel/snapshot/AXAccessHelpers.h"

namespace tandrel {

struct AXResolvedRenderSemantics {
  // The text that names the element in place of its own attributes.
  std::optional<std::string> mergedSummary;
  // The summary stands for the children, which are not walked.
  bool absorbsChildren = false;
  // The element has text of its own and no summary was made.
  bool hasOwnText = false;
};

bool shouldPruneMenuSubtree(const AXElement& element, std::string_view role);
AXResolvedRenderSemantics resolvedRenderSemantics(const AXElement& element, std::string_view role,
                                                  const std::vector<AXElement>& children,
                                                  std::int64_t characterLimit);
bool shouldRenderElement(const AXElement& element, std::string_view role, std::int64_t depth,
                         bool hasOwnText);

bool isActionableRole(std::string_view role);
bool advertisesPress(const std::vector<std::string>& actions);
bool advertisesPageScroll(const std::vector<std::string>& actions);
bool roleCanOwnNativeLabel(std::string_view role);

std::optional<std::string> accessibleOwnText(const AXElement& element, std::int64_t characterLimit);
std::optional<std::string> directStaticTextSummary(const std::vector<AXElement>& children,
                                                   std::int64_t characterLimit);
std::optional<std::string> summarizedGenericText(const AXElement& element, std::string_view role,
                                                 const std::vector<AXElement>& children,
                                                 std::int64_t characterLimit);
std::vector<std::string> descendantTextsForSummary(const AXElement& element, std::int64_t depth,
                                                   std::int64_t characterLimit);
bool isPlainGenericTextContainer(const std::vector<AXElement>& children, std::int64_t depth);

}  // namespace tandrel
