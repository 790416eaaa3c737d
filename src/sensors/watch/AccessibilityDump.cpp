#include "sensors/watch/AccessibilityDump.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "base/util.h"
#include "sensors/axcommon/AXHelpers.h"

namespace sensors::watch {

namespace pax = platform::ax;
namespace text = base::text;

namespace {

bool isDumpedApplication(std::string_view app) {
  const std::string lower = text::lowercased(app);
  for (std::string_view name : {"飞书", "lark", "feishu"}) {
    if (text::graphemeContains(lower, name)) return true;
  }
  return false;
}

class TreeWalk {
 public:
  explicit TreeWalk(std::string& out) : out_(out) {}

  void walk(const pax::Element& element, int depth) {
    if (depth > kDumpMaxDepth) return;
    if (visited_ >= kDumpMaxElements) return;
    ++visited_;
    const auto role = sensors::ax::axString(element, "AXRole");
    const std::string title = sensors::ax::axString(element, "AXTitle").value_or("");
    const std::string description = sensors::ax::axString(element, "AXDescription").value_or("");
    // A password field's value is never read.
    const std::string value = sensors::ax::axTextValue(element, role).value_or("");
    const bool selected = sensors::ax::axBool(element, "AXSelected") == true;
    if (!title.empty() || !description.empty() || !value.empty() || selected) {
      out_.append(static_cast<std::size_t>(depth) * 2, ' ');
      out_ += role.value_or("?");
      out_ += " | t=" + text::firstGraphemes(title, kDumpTitleCap);
      out_ += " | d=" + text::firstGraphemes(description, kDumpTitleCap);
      out_ += " | v=" + text::firstGraphemes(value, kDumpValueCap);
      if (selected) out_ += " *SELECTED*";
      out_ += '\n';
    }
    pax::Value children;
    if (pax::copyAttributeValue(element, "AXChildren", children) != pax::kAXErrorSuccess) return;
    const auto* items = children.asArray();
    if (items == nullptr) return;
    for (const pax::Value& item : *items) {
      if (const pax::Element* child = item.asElement()) walk(*child, depth + 1);
    }
  }

 private:
  std::string& out_;
  int visited_ = 0;
};

}  // namespace

bool dumpRequested(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return info.st_uid == ::geteuid();
}

std::string dumpTree(const pax::Element& root, std::string_view app) {
  std::string out = "app=" + std::string(app) + "\n";
  TreeWalk(out).walk(root, 0);
  return out;
}

void AccessibilityDump::maybeDumpTree(const pax::Element& focused, std::string_view app) {
  if (!dumpRequested(paths_.request)) return;
  if (!isDumpedApplication(app)) return;  // the request waits for a matching window
  ::unlink(paths_.request.c_str());       // a failure leaves the request for the next poll
  const pax::Element root = sensors::ax::axElement(focused, "AXWindow").value_or(focused);
  base::writeFileAtomically(paths_.output, dumpTree(root, app), base::FileMode::kPrivate);
}

}  // namespace sensors::watch
