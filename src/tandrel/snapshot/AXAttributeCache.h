// The attribute reads of one walk of an application's tree, each made once. On a real machine
// every accessibility request is a round trip to the other application (0.1 to 1 ms, far more
// for web-engine applications), so the walk asks for everything it may read of an element in
// one batched request when it first meets the element, and keeps every answer. The reads
// answer exactly as the helpers of AXAccessHelpers.h would at that moment.
//
// A cache describes the tree as it was when each element was first read: it serves one walk
// (a snapshot, an index lookup) and is dropped with it. Not thread-safe; one walk, one thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ax.h"
#include "tandrel/snapshot/AXAccessHelpers.h"

namespace tandrel {

class AXAttributeCache {
 public:
  // The attributes read in the first request for an element: those the walk's rules read of
  // almost every element (its role and labels, state, frame and the lists of its children).
  static const std::vector<std::string>& batchedAttributes();

  std::optional<std::string> string(const AXElement& element, std::string_view attribute);
  std::optional<bool> boolean(const AXElement& element, std::string_view attribute);
  std::optional<AXElement> element(const AXElement& element, std::string_view attribute);
  std::vector<AXElement> elements(const AXElement& element, std::string_view attribute);
  std::optional<RectJSON> rect(const AXElement& element);
  std::optional<std::string> valueRendered(const AXElement& element);
  // True when the element's AXValue reads as a number (a Boolean counts as 1 or 0).
  bool valueIsNumber(const AXElement& element);
  std::vector<std::string> actionNames(const AXElement& element);
  bool isSettable(const AXElement& element, std::string_view attribute);
  std::vector<AXElement> childElements(const AXElement& element);

 private:
  struct Entry {
    // The batch's readable values (no value, unsupported and failed reads are left out), by
    // position in batchedAttributes().
    std::vector<std::pair<std::size_t, platform::ax::Value>> batch;
    // Reads outside the batch: attribute -> value (none when unreadable).
    std::vector<std::pair<std::string, std::optional<platform::ax::Value>>> others;
    std::vector<std::pair<std::string, bool>> settable;
    std::optional<std::vector<std::string>> actions;
    std::optional<std::vector<AXElement>> children;
  };

  Entry& entry(const AXElement& element);
  // The attribute's value; none when the element has none or it cannot be read.
  const platform::ax::Value* value(const AXElement& element, std::string_view attribute);

  std::unordered_map<AXElement, Entry, platform::ax::ElementHash> entries_;
};

}  // namespace tandrel
