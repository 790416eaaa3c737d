/*
 * Captures the on-screen windows of an area as one picture and answers its average colour.
 */
#include "chip/BackgroundSampler.h"

#include "platform/cg.h"

namespace chip {

std::optional<Rgb> WindowListSampler::sample(const base::Rect& area, std::uint32_t below) {
  namespace cg = platform::cg;
  // A `below` of 0 names no window, so the whole on-screen list is captured.
  const auto options =
      below >= 1 ? cg::kCGWindowListOptionOnScreenBelowWindow : cg::kCGWindowListOptionOnScreenOnly;
  const auto image =
      cg::createWindowListImage(area, options, below >= 1 ? below : cg::kCGNullWindowID,
                                static_cast<std::uint32_t>(cg::ImageOption::kNominalResolution));
  if (!image) return std::nullopt;
  return averagePixel(*image);
}

}  // namespace chip
