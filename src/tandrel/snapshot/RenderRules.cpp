#include "tandrel/snapshot/RenderRules.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "tandrel/snapshot/AccessibilityTreeRenderer.h"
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

bool hasPositiveArea(AXAttributeCache& reads, const AXElement& element) {
  const std::optional<RectJSON> rect = reads.rect(element);
  return rect && rect->width > 0 && rect->height > 0;
}

double overlapArea(const RectJSON& a, const RectJSON& b) {
  const double width = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double height = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return width > 0 && height > 0 ? width * height : 0;
}

// The static texts that may label an input from beside it: its siblings, and the texts held
// directly by sibling groups (prompts are often wrapped in a layout group of their own).
std::vector<AXElement> siblingTexts(AXAttributeCache& reads, const std::vector<AXElement>& siblings,
                                    const AXElement& input) {
  std::vector<AXElement> texts;
  for (const AXElement& sibling : siblings) {
    if (sibling == input) continue;
    const std::optional<std::string> role = reads.string(sibling, "AXRole");
    if (role == "AXStaticText") {
      texts.push_back(sibling);
    } else if (role == "AXGroup") {
      for (const AXElement& inner : reads.elements(sibling, "AXChildren")) {
        if (reads.string(inner, "AXRole") == "AXStaticText") texts.push_back(inner);
      }
    }
  }
  return texts;
}

// Window buttons name themselves only by their subrole in many applications.
std::optional<std::string> windowButtonLabel(AXAttributeCache& reads, const AXElement& element,
                                             std::string_view role) {
  if (role != "AXButton") return std::nullopt;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kLabels = {{
      {"AXCloseButton", "Close"},
      {"AXMinimizeButton", "Minimize"},
      {"AXFullScreenButton", "Full Screen"},
      {"AXZoomButton", "Zoom"},
  }};
  const std::optional<std::string> subrole = reads.string(element, "AXSubrole");
  if (!subrole) return std::nullopt;
  for (const auto& [known, label] : kLabels) {
    if (*subrole == known) return std::string(label);
  }
  return std::nullopt;
}

}  // namespace

bool holdsSettableText(AXAttributeCache& reads, const AXElement& element, std::string_view role) {
  // The settable query is a request of its own: ask it only of what may be an input.
  const bool textual =
      isTextEntryRole(role) || role == "AXComboBox" || reads.string(element, "AXValue").has_value();
  return textual && reads.isSettable(element, "AXValue");
}

namespace {

// The prompt beside one element: a static text drawn over it (the largest overlap wins, the
// earliest on ties), else the static text right before it among its siblings.
std::optional<std::string> promptBeside(AXAttributeCache& reads, const AXElement& element,
                                        std::int64_t characterLimit) {
  const std::optional<AXElement> parent = reads.element(element, "AXParent");
  if (!parent) return std::nullopt;
  std::vector<AXElement> siblings = reads.elements(*parent, "AXChildren");
  // Only texts the walk itself takes can name anything; looking further would cost a request
  // per sibling in a long list, ahead of the walk's own.
  if (siblings.size() > AccessibilityTreeRenderer::kMaxChildren)
    siblings.resize(AccessibilityTreeRenderer::kMaxChildren);
  if (const std::optional<RectJSON> frame = reads.rect(element)) {
    std::optional<std::string> best;
    double bestArea = 0;
    for (const AXElement& text : siblingTexts(reads, siblings, element)) {
      const std::optional<RectJSON> textFrame = reads.rect(text);
      if (!textFrame) continue;
      const double area = overlapArea(*frame, *textFrame);
      if (area <= bestArea) continue;
      if (std::optional<std::string> label = accessibleOwnText(reads, text, characterLimit)) {
        best = std::move(label);
        bestArea = area;
      }
    }
    if (best) return best;
  }
  // As in a form's "Label: [field]" row. Only the very next sibling counts: a text further up
  // labels whatever follows it, not this element.
  const auto at = std::find(siblings.begin(), siblings.end(), element);
  if (at == siblings.end() || at == siblings.begin()) return std::nullopt;
  const AXElement& before = *(at - 1);
  if (reads.string(before, "AXRole") != "AXStaticText") return std::nullopt;
  return accessibleOwnText(reads, before, characterLimit);
}

// The scroll area that exists only to scroll this input: the input is its one child besides
// its scroll bars.
std::optional<AXElement> ownScrollArea(AXAttributeCache& reads, const AXElement& input) {
  const std::optional<AXElement> parent = reads.element(input, "AXParent");
  if (!parent || reads.string(*parent, "AXRole") != "AXScrollArea") return std::nullopt;
  for (const AXElement& child : reads.elements(*parent, "AXChildren")) {
    if (child != input && reads.string(child, "AXRole") != "AXScrollBar") return std::nullopt;
  }
  return parent;
}

// A label the element carries itself, as opposed to what it holds (its value).
bool hasLabelOfItsOwn(AXAttributeCache& reads, const AXElement& element,
                      std::int64_t characterLimit) {
  for (const char* attribute : {"AXTitle", "AXDescription", "AXHelp", "AXPlaceholderValue"}) {
    if (clippedText(reads.string(element, attribute), characterLimit)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> neighbouringTextLabel(AXAttributeCache& reads, const AXElement& input,
                                                 std::int64_t characterLimit) {
  if (auto label = promptBeside(reads, input, characterLimit)) return label;
  // Multi-line editors scroll inside a scroll area of their own, and the prompt is laid out
  // beside that area rather than beside the editor.
  if (const std::optional<AXElement> area = ownScrollArea(reads, input))
    return promptBeside(reads, *area, characterLimit);
  return std::nullopt;
}

std::optional<std::string> ownLabel(AXAttributeCache& reads, const AXElement& element,
                                    const AXResolvedRenderSemantics& semantics) {
  if (semantics.mergedSummary) return std::nullopt;
  for (const char* attribute : {"AXTitle", "AXDescription", "AXHelp"}) {
    if (auto text = clippedText(reads.string(element, attribute), kUnlimitedCharacters))
      return text;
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

bool shouldPruneMenuSubtree(AXAttributeCache& reads, const AXElement& element,
                            std::string_view role) {
  if (role != "AXMenuItem") return false;
  const std::optional<std::string> title = reads.string(element, "AXTitle");
  if (!title || base::text::trimWhitespaceAndNewlines(*title).empty()) return true;
  return reads.boolean(element, "AXEnabled") == false;
}

std::optional<std::string> accessibleOwnText(AXAttributeCache& reads, const AXElement& element,
                                             std::int64_t characterLimit) {
  for (const char* attribute : {"AXTitle", "AXDescription", "AXHelp"}) {
    if (auto text = clippedText(reads.string(element, attribute), characterLimit)) return text;
  }
  if (auto text = clippedText(reads.valueRendered(element), characterLimit)) return text;
  return clippedText(reads.string(element, "AXPlaceholderValue"), characterLimit);
}

std::optional<std::string> directStaticTextSummary(AXAttributeCache& reads,
                                                   const std::vector<AXElement>& children,
                                                   std::int64_t characterLimit) {
  if (children.empty()) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(children.size());
  for (const AXElement& child : children) {
    if (reads.string(child, "AXRole") != "AXStaticText") return std::nullopt;
    std::optional<std::string> text = accessibleOwnText(reads, child, characterLimit);
    if (!text) return std::nullopt;
    texts.push_back(std::move(*text));
  }
  if (!shouldMergeTextOnlySiblings(texts)) return std::nullopt;
  return clippedText(joinSummaryTexts(texts), characterLimit);
}

bool isPlainGenericTextContainer(AXAttributeCache& reads, const std::vector<AXElement>& children,
                                 std::int64_t depth) {
  for (const AXElement& child : children) {
    const std::string role = reads.string(child, "AXRole").value_or("");
    if (role == "AXStaticText" || role == "AXImage" || role == "AXLink") continue;
    if (role == "AXGroup" || role == "AXUnknown") {
      if (depth > kMaxGenericGroupDepth) return false;
      if (!isPlainGenericTextContainer(reads, reads.elements(child, "AXChildren"), depth + 1))
        return false;
      continue;
    }
    return false;
  }
  return true;
}

std::vector<std::string> descendantTextsForSummary(AXAttributeCache& reads,
                                                   const AXElement& element, std::int64_t depth,
                                                   std::int64_t characterLimit) {
  if (depth > kMaxSummaryTextDepth) return {};
  const std::optional<std::string> role = reads.string(element, "AXRole");
  if (role == "AXStaticText" || role == "AXTextField") {
    if (auto value = clippedText(reads.string(element, "AXValue"), characterLimit)) return {*value};
    if (auto title = clippedText(reads.string(element, "AXTitle"), characterLimit)) return {*title};
  }
  std::vector<std::string> texts;
  for (const AXElement& child : reads.elements(element, "AXChildren")) {
    std::vector<std::string> below =
        descendantTextsForSummary(reads, child, depth + 1, characterLimit);
    texts.insert(texts.end(), std::make_move_iterator(below.begin()),
                 std::make_move_iterator(below.end()));
  }
  return texts;
}

std::optional<std::string> summarizedGenericText(AXAttributeCache& reads, const AXElement& element,
                                                 std::string_view role,
                                                 const std::vector<AXElement>& children,
                                                 std::int64_t characterLimit) {
  if (role != "AXGroup" && role != "AXUnknown") return std::nullopt;
  if (children.empty() || !isPlainGenericTextContainer(reads, children, 0)) return std::nullopt;
  const std::vector<std::string> texts =
      descendantTextsForSummary(reads, element, 0, characterLimit);
  if (texts.size() < 2 || !shouldMergeTextOnlySiblings(texts)) return std::nullopt;
  return clippedText(joinSummaryTexts(texts), characterLimit);
}

namespace {

// The label of an input that holds text and names itself with nothing else: its title element,
// else the prompt beside it. Its children (text runs of what it holds) are still walked.
std::optional<std::string> labelOfInputHoldingText(AXAttributeCache& reads, const AXElement& input,
                                                   std::int64_t characterLimit) {
  const std::optional<AXElement> titleElement = reads.element(input, "AXTitleUIElement");
  if (titleElement && *titleElement != input) {
    if (auto title = accessibleOwnText(reads, *titleElement, characterLimit)) return title;
  }
  return neighbouringTextLabel(reads, input, characterLimit);
}

}  // namespace

AXResolvedRenderSemantics resolvedRenderSemantics(AXAttributeCache& reads, const AXElement& element,
                                                  std::string_view role,
                                                  const std::vector<AXElement>& children,
                                                  std::int64_t characterLimit) {
  AXResolvedRenderSemantics semantics;
  const bool ownsLabel = roleCanOwnNativeLabel(role);
  if (!ownsLabel) {
    if (auto summary = summarizedGenericText(reads, element, role, children, characterLimit)) {
      semantics.mergedSummary = std::move(summary);
      semantics.absorbsChildren = true;
      return semantics;
    }
  }
  if (accessibleOwnText(reads, element, characterLimit)) {
    // What an input holds is its value, not its name: the text that labels it on screen still
    // names it once something has been typed.
    if (ownsLabel && holdsSettableText(reads, element, role) &&
        !hasLabelOfItsOwn(reads, element, characterLimit)) {
      if (auto label = labelOfInputHoldingText(reads, element, characterLimit)) {
        semantics.mergedSummary = std::move(label);
        return semantics;
      }
    }
    semantics.hasOwnText = true;
    return semantics;
  }
  if (!ownsLabel) return semantics;

  std::optional<AXElement> titleElement = reads.element(element, "AXTitleUIElement");
  if (titleElement && *titleElement != element) {
    if (std::optional<std::string> titleText =
            accessibleOwnText(reads, *titleElement, characterLimit)) {
      const bool isChild =
          std::find(children.begin(), children.end(), *titleElement) != children.end();
      if (isChild) {
        if (auto direct = directStaticTextSummary(reads, children, characterLimit)) {
          semantics.mergedSummary = std::move(direct);
          semantics.absorbsChildren = true;
          return semantics;
        }
      }
      semantics.mergedSummary = std::move(titleText);
      return semantics;
    }
  }
  if (auto direct = directStaticTextSummary(reads, children, characterLimit)) {
    semantics.mergedSummary = std::move(direct);
    semantics.absorbsChildren = true;
    return semantics;
  }
  // Without any text of its own or around it a window button is named by what it does, and an
  // input by the text that labels it on screen; neither stands for its children.
  if (auto label = windowButtonLabel(reads, element, role)) {
    semantics.mergedSummary = std::move(label);
    return semantics;
  }
  if (holdsSettableText(reads, element, role))
    semantics.mergedSummary = neighbouringTextLabel(reads, element, characterLimit);
  return semantics;
}

bool shouldRenderElement(AXAttributeCache& reads, const AXElement& element, std::string_view role,
                         std::int64_t depth, bool hasOwnText) {
  if (role == "AXMenuBarItem") return hasOwnText;
  if (depth == 0) return true;
  if (hasOwnText) return true;
  if (reads.boolean(element, "AXFocused") == true &&
      (reads.isSettable(element, "AXValue") || isTextEntryRole(role))) {
    return true;
  }
  const std::vector<std::string> actions = reads.actionNames(element);
  const bool pageScroll = advertisesPageScroll(actions);
  if ((role == "AXScrollArea" || pageScroll) && hasPositiveArea(reads, element)) return true;
  std::vector<std::string> withoutPaging;
  for (const std::string& action : actions) {
    if (std::find(kPageScrollActions.begin(), kPageScrollActions.end(), action) ==
        kPageScrollActions.end()) {
      withoutPaging.push_back(action);
    }
  }
  if (!secondaryActionNames(withoutPaging, role).empty()) return true;
  if (role == "AXWebArea" && hasPositiveArea(reads, element)) return true;
  // An input is where the agent types: kept even when empty, unlabelled and unfocused.
  return holdsSettableText(reads, element, role);
}

bool repeatsKeptParent(std::string_view role, const std::optional<std::string>& label,
                       std::string_view parentRole, const std::optional<std::string>& parentLabel) {
  return label && parentLabel && role == parentRole && *label == *parentLabel;
}

}  // namespace tandrel
