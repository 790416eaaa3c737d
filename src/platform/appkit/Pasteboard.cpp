/*
 * Forwards text reads and writes to the pasteboard of the installed desktop and keeps no contents
 * itself. The desktop is looked up on each call; without one, counts are 0, writes fail and reads
 * give nothing. Types other than the string type are refused.
 */
#include "platform/appkit/Pasteboard.h"

#include "platform/Desktop.h"
#include "platform/sim/World.h"

namespace platform::appkit {

Pasteboard& Pasteboard::general() {
  static Pasteboard* board = new Pasteboard();  // lives until exit
  return *board;
}

std::int64_t Pasteboard::changeCount() const {
  auto world = installedDesktop();
  return world ? world->pasteboard().changeCount : 0;
}

std::int64_t Pasteboard::clearContents() {
  auto world = installedDesktop();
  if (!world) return 0;
  // When setPasteboard() returns no value, the count as it stands is reported instead.
  return world->setPasteboard(std::nullopt).value_or(world->pasteboard().changeCount);
}

bool Pasteboard::setString(std::string_view text, std::string_view type) {
  auto world = installedDesktop();
  if (!world || type != kPasteboardTypeString) return false;
  return world->setPasteboard(std::string(text)).has_value();
}

std::optional<std::string> Pasteboard::stringForType(std::string_view type) const {
  auto world = installedDesktop();
  if (!world || type != kPasteboardTypeString) return std::nullopt;
  return world->pasteboard().text;
}

}  // namespace platform::appkit
