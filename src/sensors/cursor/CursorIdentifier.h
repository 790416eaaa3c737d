// Which standard cursor the user sees: cursors are known by their image, keyed by the byte
// count and the SHA-256 digest of its TIFF representation.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/geometry.h"

namespace sensors::cursor {

struct CursorKey {
  std::int64_t size = 0;  // bytes of the TIFF representation
  std::string hash;       // tiffHash of those bytes
  friend auto operator<=>(const CursorKey&, const CursorKey&) = default;
};

// SHA-256 as 64 lower-case hexadecimal digits.
std::string tiffHash(std::string_view data);

// The standard cursors by the property that gives them, with the names the host receives, in
// registration order.
struct StandardCursor {
  std::string_view property;
  std::string_view name;
};
inline constexpr StandardCursor kStandardCursors[] = {
    {"arrowCursor", "arrow"},
    {"IBeamCursor", "ibeam"},
    {"IBeamCursorForVerticalLayout", "ibeam-vertical"},
    {"pointingHandCursor", "pointing-hand"},
    {"operationNotAllowedCursor", "not-allowed"},
    {"crosshairCursor", "crosshair"},
    {"closedHandCursor", "closed-hand"},
    {"openHandCursor", "open-hand"},
    {"dragCopyCursor", "drag-copy"},
    {"dragLinkCursor", "drag-link"},
    {"disappearingItemCursor", "disappearing-item"},
    {"resizeLeftCursor", "resize-left"},
    {"resizeRightCursor", "resize-right"},
    {"resizeLeftRightCursor", "resize-left-right"},
    {"resizeUpCursor", "resize-up"},
    {"resizeDownCursor", "resize-down"},
    {"resizeUpDownCursor", "resize-up-down"},
    {"contextualMenuCursor", "contextual-menu"},
};

struct CursorIdentity {
  std::string kind;  // a standard cursor's name, or "unknown"
  std::int64_t size = 0;
  std::string hash;  // empty when there was no image
};

class CursorIndex {
 public:
  // Files the image's key under the name; a later name with the same key replaces the earlier.
  // A cursor without image is skipped.
  void registerCursor(std::string_view name, const std::optional<std::string>& tiff);
  // Distinct keys filed.
  std::size_t indexed() const { return names_.size(); }
  // Size and digest are given for unknown images too; no image gives ("unknown", 0, "").
  CursorIdentity identify(const std::optional<std::string>& tiff) const;

 private:
  std::map<CursorKey, std::string> names_;
};

// The standard cursors of the platform, registered in table order.
CursorIndex buildStandardIndex();
CursorIdentity identifyCurrent(const CursorIndex& index);
// The pointer in top-left-origin screen coordinates.
base::Point currentMousePoint();

}  // namespace sensors::cursor
