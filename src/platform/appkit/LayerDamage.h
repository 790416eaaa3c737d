// Which pixels of a composed layer tree changed since it was last composed, so that a window
// redraws only those.
//
// The tracker remembers, for every layer it saw drawn, where on the device it drew (a box of
// whole pixels), through which transform, at what opacity, in which place of the paint order
// and at which generation of its look. A layer whose look changed, that moved, animates or
// took another place damages where it was and where it is; a layer whose contents were
// patched (Layer::updateContents, or new contents with their changed pixels) damages only
// those pixels; a layer that left the tree or was hidden damages where it was. A shadow is
// the blur of everything its layer draws, so its whole extent counts as damaged whenever
// anything below it changed or any damage touches it; a mask's change damages what it masks.
//
// Threading: main thread only, like the layers.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/geometry.h"
#include "platform/appkit/Layer.h"

namespace platform::ca {

class DamageTracker {
 public:
  // The device rectangles (whole pixels, inside `deviceBounds`) that may differ between the
  // tree as last recorded and as it is drawn at `nowSeconds`; then records the tree as it
  // is. `toDevice` maps the root's superlayer space to device pixels.
  std::vector<base::Rect> update(Layer& root, const Transform& toDevice,
                                 const base::Rect& deviceBounds, double nowSeconds);
  // Forgets the recorded tree: the next update damages everything the tree draws.
  void reset() { records_.clear(); }

 private:
  struct Record {
    std::uint64_t ownGeneration = 0;
    std::uint64_t lookGeneration = 0;
    Transform toDevice;
    double opacity = 1;
    std::size_t order = 0;
    bool animating = false;
    base::Rect extent;  // device pixels of the layer's own drawing
    // Shadow and mask: the generation of everything they depend on, and their extent.
    bool hasEffect = false;
    std::uint64_t effectGeneration = 0;
    base::Rect effectExtent;
    bool shadow = false;
  };
  struct Walk;
  base::Rect visit(Layer& layer, const Transform& parentToDevice, double opacity,
                   const base::Rect& clip, Walk& walk);

  std::unordered_map<std::uint64_t, Record> records_;
};

// The smallest box of whole pixels holding `rect` (in some space) mapped by `t`, grown by one
// pixel for anti-aliasing and filtering.
base::Rect deviceBox(const Transform& t, const base::Rect& rect);

// Merges rectangles whose bounding box is no larger than the two together (neighbours and
// near copies); more than `limit` rectangles become their bounding box.
std::vector<base::Rect> coalesceDamage(std::vector<base::Rect> rects, std::size_t limit = 16);

}  // namespace platform::ca
