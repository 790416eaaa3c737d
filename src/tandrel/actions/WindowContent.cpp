/*
 * Reduces a window's accessibility tree to one hash, so that two moments can be compared without
 * keeping the trees. clickEffectWindow picks the window, windowContentDigest walks it before and
 * after an action, and windowContentChanged compares the two results. Both digests need the same
 * element bound, since the bound decides how much of the tree is hashed.
 */
#include "tandrel/actions/WindowContent.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/fnv1a.h"
#include "platform/ax.h"

namespace tandrel {

namespace ax = platform::ax;

namespace {

constexpr std::size_t kMaxDepth = 64;

const std::vector<std::string>& digestAttributes() {
  static const std::vector<std::string> kAttributes = {
      "AXRole",     "AXSubrole", "AXTitle",    "AXDescription", "AXHelp",    "AXValue",
      "AXSelected", "AXEnabled", "AXPosition", "AXSize",        "AXChildren"};
  return kAttributes;
}
// The index of AXChildren in digestAttributes(); it must follow any change to the order of that
// list.
constexpr std::size_t kChildrenAt = 10;

class Digest {
 public:
  void add(std::string_view bytes) {
    hash_.addBytes(bytes);
    // A separator, so that "ab"+"c" and "a"+"bc" differ.
    hash_.addByte(0xff);
  }
  void add(std::int64_t number) { add(std::to_string(number)); }
  std::uint64_t value() const { return hash_.value(); }

 private:
  base::Fnv1a64 hash_;
};

}  // namespace

std::optional<AXElement> clickEffectWindow(std::int32_t pid,
                                           const std::optional<AXElement>& target) {
  if (target) {
    if (std::optional<AXElement> window = axElement(*target, "AXWindow")) return window;
  }
  return focusedOrMainWindow(ax::createApplication(pid));
}

WindowContentDigest windowContentDigest(const AXElement& window, std::size_t maxElements) {
  WindowContentDigest result;
  Digest digest;
  struct Step {
    AXElement element;
    std::size_t depth = 0;
  };
  std::vector<Step> stack{{window, 0}};
  bool tooDeep = false;
  const std::vector<std::string>& attributes = digestAttributes();
  while (!stack.empty()) {
    // Tested only while elements are still waiting, so a window of exactly maxElements elements
    // ends the loop normally and can still be complete.
    if (result.elements == maxElements) {
      result.digest = digest.value();
      return result;  // incomplete: what lies beyond the bound is not compared
    }
    const Step step = stack.back();
    stack.pop_back();
    ++result.elements;
    // The depth makes the shape of the tree count: a child that becomes a sibling changes the
    // digest even when its attributes stay the same.
    digest.add(static_cast<std::int64_t>(step.depth));
    std::vector<ax::Value> values;
    const ax::AXError error = ax::copyMultipleAttributeValues(
        step.element, attributes, ax::kAXCopyMultipleAttributeOptionNone, values);
    if (error != ax::kAXErrorSuccess || values.size() != attributes.size()) {
      if (step.depth == 0) return result;  // the window itself cannot be read
      // An element that vanished or stopped answering is part of what the window shows now.
      digest.add(static_cast<std::int64_t>(error));
      continue;
    }
    if (step.depth == 0) result.readable = true;
    for (const ax::Value& value : values) {
      if (std::optional<ax::AXError> missing = value.asError()) {
        digest.add(static_cast<std::int64_t>(*missing));
      } else {
        digest.add(value.description());
      }
    }
    const std::vector<AXElement> children =
        values[kChildrenAt].asElementArray().value_or(std::vector<AXElement>{});
    // Elements at depth 64 are still hashed themselves; only their children are left out.
    if (step.depth + 1 > kMaxDepth) {
      // What lies below is not compared: the digest does not cover the whole window.
      tooDeep = tooDeep || !children.empty();
      continue;
    }
    // Pushed in reverse, so that the first child is popped first and the walk follows the order of
    // the children.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      stack.push_back(Step{*child, step.depth + 1});
    }
  }
  result.complete = !tooDeep;
  result.digest = digest.value();
  return result;
}

bool windowContentChanged(const WindowContentDigest& before, const WindowContentDigest& now) {
  // An unreadable window is no evidence of an effect, so it is reported as unchanged.
  if (!before.readable || !now.readable) return false;
  return before.elements != now.elements || before.digest != now.digest;
}

}  // namespace tandrel
