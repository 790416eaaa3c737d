/*
 * Turns live accessibility elements into numbered text lines, a node tree and a map from index to
 * element. renderForest sends each surface through render, which pops steps from a stack, skips or
 * flattens elements not worth a line and builds the others with makeNode; lines, handles and
 * statistics gather in members across surfaces and leave in the result. renderedElementByIndex
 * repeats the keep decisions with its own state and stops at the wanted number. The two walks must
 * change together: an index means the same element only while both skip, flatten and count alike.
 */
#include "tandrel/snapshot/AccessibilityTreeRenderer.h"

#include <algorithm>
#include <chrono>
#include <deque>

#include "base/text.h"
#include "tandrel/snapshot/NodeLines.h"
#include "tandrel/snapshot/RenderRules.h"

namespace tandrel {

namespace {

// The text can promise valid indices because render stores an element in handles_ before it adds
// the element's line.
constexpr const char* kTimeBudgetWarning =
    "⚠️ AX tree truncated: walk exceeded the time budget (partial tree). Indices above are "
    "valid; "
    "use a pixel/coordinate click for anything missing.";
constexpr const char* kNodeBudgetWarning =
    "⚠️ AX tree truncated at the node/depth budget (partial tree). Indices above are valid; "
    "use "
    "a "
    "pixel/coordinate click for anything missing.";

std::string collapsedRowWarning(std::int64_t count) {
  return "⚠️ " + std::to_string(count) +
         " row(s) carry the (offscreen) trait: virtualized content scrolled out of view reports "
         "collapsed frames, so their on-screen coordinates are unreliable. Interact with them by "
         "element index, or scroll them into view first.";
}

// nodesBelow counts walked elements, flattened ones included, so it can exceed the number of lines
// printed under the area. With index 12 and the name Inbox the text starts with HTML content 12
// "Inbox"; without a name the quoted part is left out.
std::string emptyWebAreaWarning(std::int64_t index, const std::optional<std::string>& name,
                                std::int64_t nodesBelow) {
  std::string namePart;
  if (name && !name->empty()) namePart = " \"" + *name + "\"";
  return "⚠️ HTML content " + std::to_string(index) + namePart + " rendered " +
         std::to_string(nodesBelow) +
         " node(s) but no text — its accessibility tree may not be built yet (web engines build it "
         "lazily) or the surface is canvas-drawn. Re-read the app state after a beat; if it stays "
         "empty, act from the screenshot with coordinate clicks.";
}

// An absent field, an empty one and one of only spaces or newlines all count as no text.
bool hasText(const std::optional<std::string>& field) {
  return field && !base::text::trimWhitespaceAndNewlines(*field).empty();
}

// Nothing of the element shows inside the region (touching its edge shows nothing either).
bool liesOutside(const RectJSON& bounds, const RectJSON& region) {
  // An empty region needs its own test: with a region at x 50 of width 0, an element spanning 0 to
  // 100 would pass the comparisons below as visible.
  if (region.width <= 0 || region.height <= 0) return true;
  return bounds.x + bounds.width <= region.x || bounds.x >= region.x + region.width ||
         bounds.y + bounds.height <= region.y || bounds.y >= region.y + region.height;
}

// What a scroll area with these bounds shows of the region its own ancestors show; empty
// (zero size) when the scroll area itself is out of view.
RectJSON visiblePart(const RectJSON& bounds, const std::optional<RectJSON>& region) {
  // No region means that no enclosing scroll area limits the view so far.
  if (!region) return bounds;
  const double left = std::max(bounds.x, region->x);
  const double top = std::max(bounds.y, region->y);
  const double right = std::min(bounds.x + bounds.width, region->x + region->width);
  const double bottom = std::min(bounds.y + bounds.height, region->y + region->height);
  // For an area at 50,50 and a region at 0,0, both 100 by 100, this gives 50,50 with size 50 by
  // 50. If the two do not meet, right - left is negative; the clamp turns it into the zero size
  // that liesOutside treats as showing nothing.
  return RectJSON{left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
}

// Both walks take their children from here, so the cut after kMaxChildren falls at the same child
// in each and the numbering agrees.
std::vector<AXElement> walkedChildren(AXAttributeCache& reads, const AXElement& element) {
  std::vector<AXElement> children = reads.childElements(element);
  if (children.size() > AccessibilityTreeRenderer::kMaxChildren) {
    children.resize(AccessibilityTreeRenderer::kMaxChildren);
  }
  return children;
}

}  // namespace

// The time budget starts at construction, not at renderForest, so work done in between uses it up.
// The deadline is computed from the parameter because clock_ is declared later and is not yet
// bound at that point.
AccessibilityTreeRenderer::AccessibilityTreeRenderer(base::Clock& clock,
                                                     std::int64_t characterLimit)
    : characterLimit(characterLimit),
      deadline(clock.now() + std::chrono::duration_cast<base::Duration>(
                                 std::chrono::duration<double>(kTimeBudgetSeconds))),
      clock_(clock) {}

// Besides building the node it raises textCount, collapsedRowCount and actionableCount, so call it
// once per kept element. nodeCount belongs to render, which also counts the elements it flattens.
NodeJSON AccessibilityTreeRenderer::makeNode(const AXElement& element, std::int64_t index,
                                             const std::string& role,
                                             std::vector<NodeJSON> children,
                                             const std::optional<std::string>& mergedSummary,
                                             const std::optional<RectJSON>& visibleRegion) {
  NodeJSON node;
  node.id = std::to_string(index);
  node.index = index;
  node.elementIndex = node.id;
  node.role = role;
  node.displayRole = displayRole(reads_, element, role);
  node.settable = reads_.isSettable(element, "AXValue");
  node.focused = reads_.boolean(element, "AXFocused");
  node.enabled = reads_.boolean(element, "AXEnabled");
  node.traits = traits(reads_, element, node.settable, node.focused, node.enabled);
  // A merged summary replaces the element's own name. Otherwise the first of title, description
  // and help that survives clipping wins.
  if (mergedSummary) {
    node.name = mergedSummary;
  } else {
    for (const char* attribute : {"AXTitle", "AXDescription", "AXHelp"}) {
      node.name = clippedText(reads_.string(element, attribute), characterLimit);
      if (node.name) break;
    }
  }
  node.value = clippedText(reads_.valueRendered(element), characterLimit);
  // The selection is stored without the character limit that applies to name, value and
  // placeholder.
  node.selectedText = reads_.string(element, "AXSelectedText");
  node.placeholder = clippedText(reads_.string(element, "AXPlaceholderValue"), characterLimit);
  node.bounds = reads_.rect(element);
  node.actions = reads_.actionNames(element);
  node.children = std::move(children);

  const bool nodeHasText = hasText(node.name) || hasText(node.value) || hasText(node.placeholder);
  if (nodeHasText) ++stats.textCount;
  // A scroll area with no size gets no scrollable trait, as there is nothing to scroll in.
  const bool hasArea = node.bounds && node.bounds->width > 0 && node.bounds->height > 0;
  if (hasArea && (role == "AXScrollArea" || advertisesPageScroll(node.actions))) {
    node.traits.emplace_back("scrollable");
  }
  const bool menu = role.find("Menu") != std::string::npos;
  // Virtualized rows report collapsed frames once scrolled out of view.
  const bool collapsed =
      nodeHasText && !menu && node.bounds &&
      (node.bounds->width <= 2 || node.bounds->height <= 2) &&
      !(!hasText(node.name) && !hasText(node.placeholder) && reads_.valueIsNumber(element));
  // Content scrolled out of its scroll area keeps its ordinary frame, but nothing of it shows.
  const bool scrolledOut =
      !menu && node.bounds && visibleRegion && liesOutside(*node.bounds, *visibleRegion);
  // A named row of 300 by 1 counts as collapsed, while a bar of 200 by 2 whose only text is a
  // numeric value does not, since thin is its normal shape. Menu roles are exempt from both tests.
  // An element that meets both still gets one trait and is counted once.
  if (collapsed || scrolledOut) {
    node.traits.emplace_back("offscreen");
    ++stats.collapsedRowCount;
  }
  const bool actionableRole = isActionableRole(role);
  // The trait is only for roles that do not already imply an action, such as a plain group that
  // advertises a press.
  if (!actionableRole && advertisesPress(node.actions)) node.traits.emplace_back("clickable");
  if (node.settable || actionableRole) ++stats.actionableCount;
  return node;
}

// Surfaces share nextIndex_ and visited_, so numbers run on from one window to the next and into
// the menus, and an element reachable from two surfaces is listed once.
RenderedTreeSnapshot AccessibilityTreeRenderer::renderForest(
    const std::vector<AXElement>& windows,
    const std::vector<std::optional<AXWindowBinding>>& bindings,
    const std::vector<AXElement>& menus) {
  // `visited_` grows with the walk: most windows are a small part of the node budget, and a
  // table sized for all of it would cost every snapshot more than its rehashes cost a large one.
  for (const AXElement& window : windows) surfaceRoots_.insert(AXElementKey{window});
  // Windows and menu items must all be registered before the first walk. A sheet that is both a
  // child of the first window and a window of its own is then left out of the first walk and shown
  // under its own header.
  for (const AXElement& menu : menus) surfaceRoots_.insert(AXElementKey{menu});

  // Only the first window supplies the node tree; the others contribute lines, handles and
  // statistics.
  std::optional<NodeJSON> root;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (i > 0) lines_.push_back(auxiliaryWindowHeader(windows[i]));
    const std::optional<AXWindowBinding> binding = i < bindings.size() ? bindings[i] : std::nullopt;
    std::vector<NodeJSON> nodes = render(windows[i], AXTargetWindowSurface{windows[i], binding});
    if (i == 0 && !nodes.empty()) root = std::move(nodes.front());
  }
  if (!menus.empty()) {
    lines_.emplace_back(kMenuBarHeader);
    // The returned nodes are dropped on purpose: menu items reach the caller through the lines and
    // the handles.
    for (const AXElement& menu : menus) render(menu, AXTargetMenuSurface{});
  }

  // Running out of time also sets truncated, so timedOut is tested first and at most one of the
  // two warnings appears.
  if (stats.timedOut) {
    lines_.emplace_back(kTimeBudgetWarning);
  } else if (stats.truncated) {
    lines_.emplace_back(kNodeBudgetWarning);
  }
  for (std::string& warning : webAreaWarnings_) lines_.push_back(std::move(warning));
  webAreaWarnings_.clear();
  if (stats.collapsedRowCount >= 1) lines_.push_back(collapsedRowWarning(stats.collapsedRowCount));

  RenderedTreeSnapshot result;
  // The results are moved out while visited_ and nextIndex_ keep their values, so a second call
  // would skip elements already seen.
  result.root = std::move(root);
  result.lines = std::move(lines_);
  result.focusedSummary = std::move(focusedSummary_);
  result.selectedText = std::move(selectedText_);
  result.stats = stats;
  result.handles = std::move(handles_);
  return result;
}

// The walk runs on an explicit stack: chains of flattened elements add no depth, so a tree can
// nest as deep as the node budget, far beyond what the thread's stack would take. Steps are
// popped in exactly the order a recursive pre-order walk would visit them.
//
// Ancestors are not tracked: every ancestor of an element has already been inserted into
// `visited_`, so the visited check ends cycles through ancestors as well.
std::vector<NodeJSON> AccessibilityTreeRenderer::render(const AXElement& surfaceRoot,
                                                        const AXTargetSurface& surface) {
  // A kept element whose subtree is still being walked. Its role and label must stay in place
  // until the finish step, because children are compared with them.
  struct Frame {
    NodeJSON node;
    std::optional<std::string> ownLabel;
    std::size_t parent = 0;
    bool webArea = false;
    std::int64_t nodeCountBefore = 0;
    std::int64_t textCountBefore = 0;
  };
  // Work still to do: either visit an element or, with finish set, close one whose descendants are
  // done.
  struct Step {
    AXElement element;
    std::int64_t depth = 0;
    std::size_t parent = 0;                 // frame that receives the nodes this step produces
    bool finish = false;                    // close the kept element of frame `parent`
    std::optional<RectJSON> visibleRegion;  // what the enclosing scroll areas show
  };

  // Frame 0 collects what the surface root produces. A deque never moves its frames when it
  // grows, so a node is built in place and moved exactly once, into its parent.
  std::deque<Frame> frames(1);
  std::vector<Step> stack;
  stack.push_back(Step{surfaceRoot, 0, 0, false, std::nullopt});
  const AXElementKey rootKey{surfaceRoot};

  auto pushChildren = [&stack](const std::vector<AXElement>& children, std::int64_t depth,
                               std::size_t parent, const std::optional<RectJSON>& region) {
    // Pushed in reverse because the stack pops the last one first: children A, B, C go on as C, B,
    // A and are visited as A, B, C.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      stack.push_back(Step{*child, depth, parent, false, region});
    }
  };

  while (!stack.empty()) {
    // A copy, since pushing children may reallocate the stack and would leave a reference
    // dangling.
    const Step step = stack.back();
    stack.pop_back();

    // Finish steps come before the budget checks, so frames already open are still closed into
    // their parents after the walk has run out of time or nodes.
    if (step.finish) {
      Frame& frame = frames[step.parent];
      // The frame's text count was taken after the area itself was counted, so an equal count
      // means no text below it; the area's own name does not help. Areas under 160 in either
      // direction, say 800 by 120, give no warning.
      if (frame.webArea && stats.textCount == frame.textCountBefore && frame.node.bounds &&
          frame.node.bounds->width >= 160 && frame.node.bounds->height >= 160) {
        ++stats.emptyWebAreaCount;
        webAreaWarnings_.push_back(emptyWebAreaWarning(frame.node.index, frame.node.name,
                                                       stats.nodeCount - frame.nodeCountBefore));
      }
      const std::size_t parent = frame.parent;
      NodeJSON node = std::move(frame.node);
      frames[parent].node.children.push_back(std::move(node));
      continue;
    }

    // The loop keeps running to discard the remaining visits instead of breaking out, which lets
    // the pending finish steps run. An empty deadline means no time limit.
    if (deadline && clock_.now() >= *deadline) {
      stats.truncated = true;
      stats.timedOut = true;
      continue;
    }
    // Depth 64 is still walked and 65 is not. Exceeding the depth drops just that branch, whereas
    // an exhausted node budget drops every later visit.
    if (remaining < 1 || step.depth > kMaxDepth) {
      stats.truncated = true;
      continue;
    }
    const AXElementKey key{step.element};
    // The root of this walk is in surfaceRoots_ too, so it needs the exception or no surface would
    // ever start.
    if (!(key == rootKey) && surfaceRoots_.count(key) > 0) continue;
    if (!visited_.insert(key).second) continue;

    const std::string role = reads_.string(step.element, "AXRole").value_or("unknown");
    if (shouldPruneMenuSubtree(reads_, step.element, role)) continue;

    // Flattened elements cost budget as well, which bounds the work done and not just the number
    // of lines.
    --remaining;
    ++stats.nodeCount;
    stats.maxDepthVisited = std::max(stats.maxDepthVisited, step.depth);

    const std::vector<AXElement> children = walkedChildren(reads_, step.element);
    const AXResolvedRenderSemantics semantics =
        resolvedRenderSemantics(reads_, step.element, role, children, characterLimit);
    bool kept = semantics.mergedSummary.has_value() ||
                shouldRenderElement(reads_, step.element, role, step.depth, semantics.hasOwnText);
    std::optional<std::string> label;
    if (kept) {
      label = ownLabel(reads_, step.element, semantics);
      // Parent 0 is the collecting frame, which has no role or label to repeat.
      kept = step.parent == 0 || !repeatsKeptParent(role, label, frames[step.parent].node.role,
                                                    frames[step.parent].ownLabel);
    }
    // A flattened element passes its children on at its own depth and parent, so they take its
    // place in the tree without an extra indent.
    if (!kept) {
      pushChildren(children, step.depth, step.parent, step.visibleRegion);
      continue;
    }

    // Numbers go to kept elements only, so they run without gaps.
    const std::int64_t index = nextIndex_++;
    platform::ax::Pid pid = 0;
    std::optional<std::int32_t> owningPid;
    // If the process cannot be read the handle is stored without one, and the element keeps its
    // index.
    if (platform::ax::getPid(step.element, pid) == platform::ax::kAXErrorSuccess) owningPid = pid;
    handles_.insert_or_assign(index, CachedAXTarget{step.element, owningPid, surface});

    // The children start empty; each is appended when its own finish step runs.
    NodeJSON node =
        makeNode(step.element, index, role, {}, semantics.mergedSummary, step.visibleRegion);
    const std::string line = renderedLine(node);
    lines_.push_back(std::string(static_cast<std::size_t>(step.depth), '\t') + line);
    // A later focused element overwrites an earlier one. The summary and the selection can come
    // from different elements, so both may be set after the walk.
    if (node.focused == true) {
      const std::string selected =
          node.selectedText ? base::text::trimWhitespaceAndNewlines(*node.selectedText) : "";
      if (!selected.empty()) {
        selectedText_ = selected;
      } else {
        focusedSummary_ = line;
      }
    }

    // A scroll area without size leaves the outer region as it was; using its empty bounds would
    // mark everything inside it offscreen.
    std::optional<RectJSON> childRegion = step.visibleRegion;
    if (role == "AXScrollArea" && node.bounds && node.bounds->width > 0 &&
        node.bounds->height > 0) {
      childRegion = visiblePart(*node.bounds, step.visibleRegion);
    }

    Frame& frame = frames.emplace_back();
    frame.node = std::move(node);
    frame.ownLabel = std::move(label);
    frame.parent = step.parent;
    frame.webArea = role == "AXWebArea";
    // Both counts are taken after this element was counted, so later differences cover only what
    // lies below it.
    frame.nodeCountBefore = stats.nodeCount;
    frame.textCountBefore = stats.textCount;
    const std::size_t frameIndex = frames.size() - 1;

    // Pushed before the children so that it is popped after the last descendant.
    stack.push_back(Step{step.element, step.depth, frameIndex, true, std::nullopt});
    // When the summary already holds the children's content they are not walked: they get no
    // lines, no indices and no entry in visited_.
    if (!(semantics.mergedSummary && semantics.absorbsChildren)) {
      pushChildren(children, step.depth + 1, frameIndex, childRegion);
    }
  }
  return std::move(frames.front().node.children);
}

// Reads the elements afresh, so the answer fits the interface as it is now; if that has changed
// since the snapshot, the index may name another element. Budgets can be left out because a
// snapshot that runs out of nodes or time drops every later visit, so the indices it did hand out
// are unaffected.
std::optional<AXElement> renderedElementByIndex(const std::vector<AXElement>& surfaces,
                                                std::int64_t index) {
  // Without this a negative index would walk all surfaces before failing.
  if (index < 0) return std::nullopt;
  std::unordered_set<AXElementKey, AXElementKeyHash> surfaceRoots;
  for (const AXElement& surface : surfaces) surfaceRoots.insert(AXElementKey{surface});
  std::unordered_set<AXElementKey, AXElementKeyHash> visited;
  std::int64_t nextIndex = 0;
  AXAttributeCache reads;

  // The role and own label of every kept element, for the fold of an element that repeats its
  // kept parent; entry 0 stands for "no kept parent".
  struct Kept {
    std::string role;
    std::optional<std::string> label;
  };
  std::vector<Kept> kept(1);
  struct Step {
    AXElement element;
    std::int64_t depth = 0;
    std::size_t parent = 0;
  };
  std::vector<Step> stack;
  auto pushChildren = [&stack](const std::vector<AXElement>& children, std::int64_t depth,
                               std::size_t parent) {
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      stack.push_back(Step{*child, depth, parent});
    }
  };

  // The same decisions as the snapshot walk, in the same order, without budgets or output; the
  // character limit is fixed because no keep decision depends on it.
  for (const AXElement& surface : surfaces) {
    const AXElementKey rootKey{surface};
    // Only the stack restarts for each surface; visited, kept and nextIndex carry on, as the
    // members of the renderer do.
    stack.assign(1, Step{surface, 0, 0});
    while (!stack.empty()) {
      const Step step = stack.back();
      stack.pop_back();
      if (step.depth > AccessibilityTreeRenderer::kMaxDepth) continue;
      const AXElementKey key{step.element};
      if (!(key == rootKey) && surfaceRoots.count(key) > 0) continue;
      if (!visited.insert(key).second) continue;
      const std::string role = reads.string(step.element, "AXRole").value_or("unknown");
      if (shouldPruneMenuSubtree(reads, step.element, role)) continue;

      const std::vector<AXElement> children = walkedChildren(reads, step.element);
      const AXResolvedRenderSemantics semantics =
          resolvedRenderSemantics(reads, step.element, role, children, kDefaultCharacterLimit);
      bool keep = semantics.mergedSummary.has_value() ||
                  shouldRenderElement(reads, step.element, role, step.depth, semantics.hasOwnText);
      std::optional<std::string> label;
      if (keep) {
        label = ownLabel(reads, step.element, semantics);
        keep = step.parent == 0 ||
               !repeatsKeptParent(role, label, kept[step.parent].role, kept[step.parent].label);
      }
      if (!keep) {
        pushChildren(children, step.depth, step.parent);
        continue;
      }
      // The counter advances on a mismatch too, since every kept element uses up one number.
      if (nextIndex++ == index) return step.element;
      // An absorbing element needs no entry in kept, as no child will refer to it.
      if (!(semantics.mergedSummary && semantics.absorbsChildren)) {
        kept.push_back(Kept{role, std::move(label)});
        pushChildren(children, step.depth + 1, kept.size() - 1);
      }
    }
  }
  return std::nullopt;
}

}  // namespace tandrel
