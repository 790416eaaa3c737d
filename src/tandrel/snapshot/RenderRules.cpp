#include "tandrel/snapshot/RenderRules.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "tandrel/snapshot/TextRules.h"

namespace tandrel {

namespace {

constexpr std::array<std::string_view, 4> kPressLikeActions = {"AXPress", "AXConfirm", "AXOpen",
                                                               "AXPick"};
constexpr std::array<std::string_view, 4> kPageScrollActions = {
    "AXScrollUpByPage", "AXScrollDownByPage", "AXScrollLeftByPage", "AXScrollRightByPage"};
constexpr std::array<std::string_view, 7> kActionableRoleFragments = {
    "Button", "Text", "Radio", "Check", "Tab", "Link", "MenuItem"};
constexpr std::array<std::string_view, 11> kNativeLabelRoles = {
    "AXCheckBox", "AXTab",      "AXLink",   "AXMenuItem", "AXTextField",         "AXTextArea",
    "AXTextView", "AXComboBox", "AXSlider", "AXSwitch",   "AXDisclosureTriangle"};

// Generic groups nest at most this deep inside a plain text container.
constexpr std::int64_t kMaxGenericGroupDepth = 2;
// Summary texts are collected at most this many levels below the element.
constexpr std::int64_t kMaxSummaryTextDepth = 7;

template <std::size_t N>
bool anyIn(const std::vector<std::string>& actions, const std::array<std::string_view, N>& table) {
  return std::any_of(actions.begin(), actions.end(), [&](const std::string& action) {
    return std::find(table.begin(), table.end(), action) != table.end();
  });
}

bool isTextEntryRole(std::string_view role) {
  return role == "AXTextField" || role == "AXTextArea" || role == "AXTextView";
}

bool hasPositiveArea(const AXElement& element) {
  const std::optional<RectJSON> rect = axRect(element);
  return rect && rect->width > 0 && rect->height > 0;
}

double overlapArea(const RectJSON& a, const RectJSON& b) {
  const double width = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double height = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return width > 0 && height > 0 ? width * height : 0;
}

// The static texts that may label an input from beside it: its siblings, and the texts held
// directly by sibling groups (prompts are often wrapped in a layout group of their own).
std::vector<AXElement> siblingTexts(const std::vector<AXElement>& siblings,
                                    const AXElement& input) {
  std::vector<AXElement> texts;
  for (const AXElement& sibling : siblings) {
    if (sibling == input) continue;
    const std::optional<std::string> role = axString(sibling, "AXRole");
    if (role == "AXStaticText") {
      texts.push_back(sibling);
    } else if (role == "AXGroup") {
      for (const AXElement& inner : axElements(sibling, "AXChildren")) {
        if (axString(inner, "AXRole") == "AXStaticText") texts.push_back(inner);
      }
    }
  }
  return texts;
}

// Window buttons name themselves only by their subrole in many applications.
std::optional<std::string> windowButtonLabel(const AXElement& element, std::string_view role) {
  if (role != "AXButton") return std::nullopt;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLabels = {{
      {"AXCloseButton", "Close"},
      {"AXMinimizeButton", "Minimize"},
      {"AXFullScreenButton", "Full Screen"},
      {"AXZoomButton", "Zoom"},
  }};
  const std::optional<std::string> subrole = axString(element, "AXSubrole");
  if (!subrole) return std::nullopt;
  for (const auto& [known, label] : kLabels) {
    if (*subrole == known) return std::string(label);
  }
  return std::nullopt;
}

}  // namespace

bool holdsSettableText(const AXElement& element, std::string_view role) {
  if (!axIsSettable(element, "AXValue")) return false;
  if (isTextEntryRole(role) || role == "AXComboBox") return true;
  return axString(element, "AXValue").has_value();
}

std::optional<std::string> neighbouringTextLabel(const AXElement& input,
                                                 std::int64_t characterLimit) {
  const std::optional<AXElement> parent = axElement(input, "AXParent");
  if (!parent) return std::nullopt;
  const std::vector<AXElement> siblings = axElements(*parent, "AXChildren");
  // A prompt drawn over the input itself names it best; the largest overlap wins, the
  // earliest on ties.
  if (const std::optional<RectJSON> frame = axRect(input)) {
    std::optional<std::string> best;
    double bestArea = 0;
    for (const AXElement& text : siblingTexts(siblings, input)) {
      const std::optional<RectJSON> textFrame = axRect(text);
      if (!textFrame) continue;
      const double area = overlapArea(*frame, *textFrame);
      if (area <= bestArea) continue;
      if (std::optional<std::string> label = accessibleOwnText(text, characterLimit)) {
        best = std::move(label);
        bestArea = area;
      }
    }
    if (best) return best;
  }
  // Else the static text right before it, as in a form's "Label: [field]" row. Only the very
  // next sibling counts: a text further up labels whatever follows it, not this input.
  const auto at = std::find(siblings.begin(), siblings.end(), input);
  if (at == siblings.end() || at == siblings.begin()) return std::nullopt;
  const AXElement& before = *(at - 1);
  if (axString(before, "AXRole") != "AXStaticText") return std::nullopt;
  return accessibleOwnText(before, characterLimit);
}

std::optional<std::string> ownLabel(const AXElement& element,
                                    const AXResolvedRenderSemantics& semantics) {
  if (semantics.mergedSummary) return std::nullopt;
  for (const char* attribute : {"AXTitle", "AXDescription", "AXHelp"}) {
    if (auto text = clippedText(axString(element, attribute), kUnlimitedCharacters)) return text;
  }
  return std::nullopt;
}

bool isActionableRole(std::string_view role) {
  return std::any_of(
      kActionableRoleFragments.begin(), kActionableRoleFragments.end(),
      [&](std::string_view fragment) { return role.find(fragment) != std::string_view::npos; });
}

bool advertisesPress(const std::vector<std::string>& actions) {
  return anyIn(actions, kPressLikeActions);
}

bool advertisesPageScroll(const std::vector<std::string>& actions) {
  return anyIn(actions, kPageScrollActions);
}

bool roleCanOwnNativeLabel(std::string_view role) {
  if (role.ends_with("Button")) return true;
  return std::find(kNativeLabelRoles.begin(), kNativeLabelRoles.end(), role) !=
         kNativeLabelRoles.end();
}

bool shouldPruneMenuSubtree(const AXElement& element, std::string_view role) {
  if (role != "AXMenuItem") return false;
  const std::optional<std::string> title = axString(element, "AXTitle");
  if (!title || base::text::trimWhitespaceAndNewlines(*title).empty()) return true;
  return axBool(element, "AXEnabled") == false;
}

std::optional<std::string> accessibleOwnText(const AXElement& element,
                                             std::int64_t characterLimit) {
  for (const char* attribute : {"AXTitle", "AXDescription", "AXHelp"}) {
    if (auto text = clippedText(axString(element, attribute), characterLimit)) return text;
  }
  if (auto text = clippedText(axValueRendered(element), characterLimit)) return text;
  return clippedText(axString(element, "AXPlaceholderValue"), characterLimit);
}

std::optional<std::string> directStaticTextSummary(const std::vector<AXElement>& children,
                                                   std::int64_t characterLimit) {
  if (children.empty()) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(children.size());
  for (const AXElement& child : children) {
    if (axString(child, "AXRole") != "AXStaticText") return std::nullopt;
    std::optional<std::string> text = accessibleOwnText(child, characterLimit);
    if (!text) return std::nullopt;
    texts.push_back(std::move(*text));
  }
  if (!shouldMergeTextOnlySiblings(texts)) return std::nullopt;
  return clippedText(joinSummaryTexts(texts), characterLimit);
}

bool isPlainGenericTextContainer(const std::vector<AXElement>& children, std::int64_t depth) {
  for (const AXElement& child : children) {
    const std::string role = axString(child, "AXRole").value_or("");
    if (role == "AXStaticText" || role == "AXImage" || role == "AXLink") continue;
    if (role == "AXGroup" || role == "AXUnknown") {
      if (depth > kMaxGenericGroupDepth) return false;
      if (!isPlainGenericTextContainer(axElements(child, "AXChildren"), depth + 1)) return false;
      continue;
    }
    return false;
  }
  return true;
}

std::vector<std::string> descendantTextsForSummary(const AXElement& element, std::int64_t depth,
                                                   std::int64_t characterLimit) {
  if (depth > kMaxSummaryTextDepth) return {};
  const std::optional<std::string> role = axString(element, "AXRole");
  if (role == "AXStaticText" || role == "AXTextField") {
    if (auto value = clippedText(axString(element, "AXValue"), characterLimit)) return {*value};
    if (auto title = clippedText(axString(element, "AXTitle"), characterLimit)) return {*title};
  }
  std::vector<std::string> texts;
  for (const AXElement& child : axElements(element, "AXChildren")) {
    std::vector<std::string> below = descendantTextsForSummary(child, depth + 1, characterLimit);
    texts.insert(texts.end(), std::make_move_iterator(below.begin()),
                 std::make_move_iterator(below.end()));
  }
  return texts;
}

std::optional<std::string> summarizedGenericText(const AXElement& element, std::string_view role,
                                                 const std::vector<AXElement>& children,
                                                 std::int64_t characterLimit) {
  if (role != "AXGroup" && role != "AXUnknown") return std::nullopt;
  if (children.empty() || !isPlainGenericTextContainer(children, 0)) return std::nullopt;
  const std::vector<std::string> texts = descendantTextsForSummary(element, 0, characterLimit);
  if (texts.size() < 2 || !shouldMergeTextOnlySiblings(texts)) return std::nullopt;
  return clippedText(joinSummaryTexts(texts), characterLimit);
}

AXResolvedRenderSemantics resolvedRenderSemantics(const AXElement& element, std::string_view role,
                                                  const std::vector<AXElement>& children,
                                                  std::int64_t characterLimit) {
  AXResolvedRenderSemantics semantics;
  const bool ownsLabel = roleCanOwnNativeLabel(role);
  if (!ownsLabel) {
    if (auto summary = summarizedGenericText(element, role, children, characterLimit)) {
      semantics.mergedSummary = std::move(summary);
      semantics.absorbsChildren = true;
      return semantics;
    }
  }
  if (accessibleOwnText(element, characterLimit)) {
    semantics.hasOwnText = true;
    return semantics;
  }
  if (!ownsLabel) return semantics;

  std::optional<AXElement> titleElement = axElement(element, "AXTitleUIElement");
  if (titleElement && *titleElement != element) {
    if (std::optional<std::string> titleText = accessibleOwnText(*titleElement, characterLimit)) {
      const bool isChild =
          std::find(children.begin(), children.end(), *titleElement) != children.end();
      if (isChild) {
        if (auto direct = directStaticTextSummary(children, characterLimit)) {
          semantics.mergedSummary = std::move(direct);
          semantics.absorbsChildren = true;
          return semantics;
        }
      }
      semantics.mergedSummary = std::move(titleText);
      return semantics;
    }
  }
  if (auto direct = directStaticTextSummary(children, characterLimit)) {
    semantics.mergedSummary = std::move(direct);
    semantics.absorbsChildren = true;
    return semantics;
  }
  // Without any text of its own or around it a window button is named by what it does, and an
  // input by the text that labels it on screen; neither stands for its children.
  if (auto label = windowButtonLabel(element, role)) {
    semantics.mergedSummary = std::move(label);
    return semantics;
  }
  if (holdsSettableText(element, role))
    semantics.mergedSummary = neighbouringTextLabel(element, characterLimit);
  return semantics;
}

bool shouldRenderElement(const AXElement& element, std::string_view role, std::int64_t depth,
                         bool hasOwnText) {
  if (role == "AXMenuBarItem") return hasOwnText;
  if (depth == 0) return true;
  if (hasOwnText) return true;
  if (axBool(element, "AXFocused") == true &&
      (axIsSettable(element, "AXValue") || isTextEntryRole(role))) {
    return true;
  }
  const std::vector<std::string> actions = axActionNames(element);
  const bool pageScroll = advertisesPageScroll(actions);
  if ((role == "AXScrollArea" || pageScroll) && hasPositiveArea(element)) return true;
  std::vector<std::string> withoutPaging;
  for (const std::string& action : actions) {
    if (std::find(kPageScrollActions.begin(), kPageScrollActions.end(), action) ==
        kPageScrollActions.end()) {
      withoutPaging.push_back(action);
    }
  }
  if (!secondaryActionNames(withoutPaging, role).empty()) return true;
  if (role == "AXWebArea" && hasPositiveArea(element)) return true;
  // An input is where the agent types: kept even when empty, unlabelled and unfocused.
  return holdsSettableText(element, role);
}

bool repeatsKeptParent(std::string_view role, const std::optional<std::string>& label,
                       std::string_view parentRole, const std::optional<std::string>& parentLabel) {
  return label && parentLabel && role == parentRole && *label == *parentLabel;
}

}  // namespace tandrel
