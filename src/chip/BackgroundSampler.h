// What lies under the chip, reduced to one pixel: decides between the light and the dark look of
// ghost text.
#pragma once

#include <cstdint>
#include <optional>

#include "base/geometry.h"
#include "chip/ChipPlacement.h"

namespace chip {

class BackgroundSampler {
 public:
  virtual ~BackgroundSampler() = default;
  // The average colour of the on-screen windows in `area` (screen coordinates), only those below
  // window `below` when it is 1 or more, so that the chip never sees itself. None when nothing
  // can be captured.
  virtual std::optional<Rgb> sample(const base::Rect& area, std::uint32_t below) = 0;
};

// A window-list image of the area at nominal resolution.
class WindowListSampler final : public BackgroundSampler {
 public:
  std::optional<Rgb> sample(const base::Rect& area, std::uint32_t below) override;
};

}  // namespace chip
