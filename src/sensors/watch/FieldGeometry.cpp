#include "sensors/watch/FieldGeometry.h"

#include <algorithm>
#include <cmath>

#include "sensors/axcommon/AXHelpers.h"

namespace sensors::watch {

namespace pax = platform::ax;
using sensors::ax::axPoint;
using sensors::ax::axRange;
using sensors::ax::axSize;
using sensors::ax::axString;

namespace {

constexpr int kMaxParentReads = 32;
constexpr double kMinScaleDifference = 0.01;
constexpr double kEdgeTolerance = 1;
constexpr double kMaxCaretHeight = 200;
constexpr double kMaxCaretWidth = 2;

std::optional<base::Rect> positionAndSize(const pax::Element& element) {
  auto position = axPoint(element, "AXPosition");
  auto size = axSize(element, "AXSize");
  if (!position || !size) return std::nullopt;
  return base::Rect(*position, *size);
}

}  // namespace

std::optional<FieldGeometryScale> FieldGeometryScale::make(const base::Rect& windowFrame,
                                                           const base::Rect& contentFrame) {
  const base::Rect w = windowFrame.standardized();
  const base::Rect c = contentFrame.standardized();
  for (double v : {w.x(), w.y(), w.width(), w.height(), c.x(), c.y(), c.width(), c.height()}) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  if (!(w.width() > 0 && w.height() > 0 && c.width() > 0 && c.height() > 0)) return std::nullopt;
  const double s = (c.width() * w.width() + c.height() * w.height()) /
                   (c.width() * c.width() + c.height() * c.height());
  if (!(s > 0) || !std::isfinite(s) || !(std::fabs(s - 1) > kMinScaleDifference)) {
    return std::nullopt;
  }
  const bool edgesAgree = std::fabs(c.x() * s - w.x()) <= kEdgeTolerance &&
                          std::fabs(c.y() * s - w.y()) <= kEdgeTolerance &&
                          std::fabs(c.width() * s - w.width()) <= kEdgeTolerance &&
                          std::fabs(c.height() * s - w.height()) <= kEdgeTolerance;
  if (!edgesAgree) return std::nullopt;
  return FieldGeometryScale{s};
}

std::optional<FieldGeometryScale> fieldGeometryScale(const pax::Element& field,
                                                     const std::optional<pax::Element>& window) {
  if (!window) return std::nullopt;
  auto windowFrame = positionAndSize(*window);
  if (!windowFrame) return std::nullopt;
  pax::Element current = field;
  for (int i = 0; i < kMaxParentReads; ++i) {
    auto parent = sensors::ax::axElement(current, "AXParent");
    if (!parent) return std::nullopt;
    if (*parent == *window) {
      if (axString(current, "AXRole") != "AXGroup") return std::nullopt;
      auto contentFrame = positionAndSize(current);
      if (!contentFrame) return std::nullopt;
      return FieldGeometryScale::make(*windowFrame, *contentFrame);
    }
    if (*parent == current) return std::nullopt;
    current = *parent;
  }
  return std::nullopt;
}

std::optional<std::array<double, 4>> caretBounds(const pax::Element& field) {
  auto selection = axRange(field, "AXSelectedTextRange");
  if (!selection) return std::nullopt;
  pax::Range asked = *selection;
  bool afterCharacter = false;
  if (selection->length == 0 && selection->location > 0) {
    asked = {selection->location - 1, 1};
    afterCharacter = true;
  }
  pax::Value bounds;
  if (pax::copyParameterizedAttributeValue(field, "AXBoundsForRange", pax::Value::range(asked),
                                           bounds) != pax::kAXErrorSuccess) {
    return std::nullopt;
  }
  if (bounds.axValueType() != pax::AXValueType::kCGRect) return std::nullopt;
  auto rect = bounds.asRect();
  if (!rect) return std::nullopt;
  // Also refuses a height that is not a number.
  if (!(rect->height() > 0 && rect->height() <= kMaxCaretHeight)) return std::nullopt;
  const double x = afterCharacter ? rect->maxX() : rect->x();
  const std::array<double, 4> caret{x, rect->y(), std::min(rect->width(), kMaxCaretWidth),
                                    rect->height()};
  // A caret that is not all finite numbers would be written as a believable 0.
  for (double v : caret) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  return caret;
}

}  // namespace sensors::watch
