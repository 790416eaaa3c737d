/*
 * Works out which device rectangles must be redrawn so that a layer tree looks right after the
 * previous composition. `update` walks the tree once through `visit`, which builds a record per
 * drawn layer and compares it with the record in `records_` from the last walk. Differences become
 * damage, layers that dropped out give up their old place, and shadows widen the result. The walk
 * consumes the layers' pending damage lists and replaces `records_`, so a result that is not
 * painted is not reported again.
 */
#include "platform/appkit/LayerDamage.h"

#include <algorithm>
#include <cmath>

#include "platform/appkit/LayerRenderer.h"

namespace platform::ca {
namespace {

// How far one point of the layer's space can reach on the device, at most.
double deviceScaleOf(const Transform& t) {
  // Sums the lengths of the two transformed unit axes, which bounds a diagonal step too: a plain
  // scale of 2 gives 4.
  return std::hypot(t.a, t.b) + std::hypot(t.c, t.d);
}

void addDamage(std::vector<base::Rect>& damage, const base::Rect& r) {
  if (!r.isEmpty()) damage.push_back(r);
}

}  // namespace

// Returns the upright box around the four transformed corners, rounded outward with one spare
// pixel per side: edges at 2.3 and 5.6 become 1 and 7. Even a zero-size rectangle therefore gets a
// box with some area; callers get empty results by intersecting with a clip.
base::Rect deviceBox(const Transform& t, const base::Rect& rect) {
  const base::Rect r = rect.standardized();
  const base::Point corners[] = {t.apply({r.minX(), r.minY()}), t.apply({r.maxX(), r.minY()}),
                                 t.apply({r.minX(), r.maxY()}), t.apply({r.maxX(), r.maxY()})};
  double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
  for (const auto& c : corners) {
    x0 = std::min(x0, c.x), x1 = std::max(x1, c.x), y0 = std::min(y0, c.y), y1 = std::max(y1, c.y);
  }
  // Far beyond any surface: kept finite and large, so that clipping to the device still works.
  constexpr double kFar = 1e9;
  if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1))
    return {-kFar, -kFar, 2 * kFar, 2 * kFar};
  x0 = std::clamp(std::floor(x0) - 1, -kFar, kFar),
  y0 = std::clamp(std::floor(y0) - 1, -kFar, kFar);
  x1 = std::clamp(std::ceil(x1) + 1, -kFar, kFar), y1 = std::clamp(std::ceil(y1) + 1, -kFar, kFar);
  return {x0, y0, x1 - x0, y1 - y0};
}

std::vector<base::Rect> coalesceDamage(std::vector<base::Rect> rects, std::size_t limit) {
  std::erase_if(rects, [](const base::Rect& r) { return r.isEmpty(); });
  // Two rectangles become one when their box covers no more pixels than drawing both: a
  // cursor's old and new place do, the four sides of a frame do not.
  bool merged = true;
  // Starts over after each merge, since the grown box may now absorb one that was passed over. Two
  // 10x10 squares side by side merge (200 against 200); with a gap of 2 they stay apart (220
  // against 200). Each merge removes an entry, so the loop ends.
  while (merged) {
    merged = false;
    for (std::size_t i = 0; i < rects.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < rects.size(); ++j) {
        const base::Rect both = rects[i].unionWith(rects[j]);
        if (both.area() > rects[i].area() + rects[j].area()) continue;
        rects[i] = both;
        rects.erase(rects.begin() + static_cast<std::ptrdiff_t>(j));
        merged = true;
        break;
      }
    }
  }
  if (rects.size() > limit) {
    base::Rect all = rects.front();
    for (const auto& r : rects) all = all.unionWith(r);
    rects.assign(1, all);
  }
  return rects;
}

// State of a single walk. `next` collects the records that will replace `records_`, which stays
// untouched until the walk is over.
struct DamageTracker::Walk {
  double now = 0;
  base::Rect deviceBounds;
  std::size_t order = 0;
  std::vector<base::Rect> damage;
  std::vector<base::Rect> shadows;
  std::unordered_map<std::uint64_t, Record> next;
};

base::Rect DamageTracker::visit(Layer& layer, const Transform& parentToDevice, double opacity,
                                const base::Rect& clip, Walk& walk) {
  const LayerProperties p = layer.presentationAt(walk.now);
  // Both lists are taken before the early returns, so a hidden layer drops its pending rectangles.
  // It leaves no record either, and is damaged whole when it shows again.
  std::vector<base::Rect> patched = layer.takeContentsDamage();
  const std::vector<base::Rect> redrawn = layer.takeDrawingDamage();
  if (p.hidden || !(p.opacity > 0)) return {};
  const Transform t = p.toSuperlayer();
  if (!t.invertible()) return {};

  Record r;
  r.ownGeneration = layer.ownGeneration();
  r.lookGeneration = layer.lookGeneration();
  r.toDevice = Transform::concat(t, parentToDevice);
  r.opacity = opacity * std::clamp(p.opacity, 0.0, 1.0);
  // Position in drawing order, counted over drawn layers only. Adding or hiding one layer
  // renumbers those after it, which then count as changed.
  r.order = walk.order++;
  r.animating = layer.isAnimating(walk.now);
  r.extent = deviceBox(r.toDevice, ownExtent(layer, p)).intersection(clip);

  const auto found = records_.find(layer.identity());
  const Record* before = found == records_.end() ? nullptr : &found->second;
  if (before == nullptr) {
    addDamage(walk.damage, r.extent);
  } else if (before->lookGeneration != r.lookGeneration || before->toDevice != r.toDevice ||
             before->opacity != r.opacity || before->order != r.order || before->animating ||
             r.animating || before->extent != r.extent) {
    // Old and new places both need drawing. `before->animating` forces one more redraw after an
    // animation ends, so that its final state is shown.
    addDamage(walk.damage, before->extent);
    addDamage(walk.damage, r.extent);
  } else if (before->ownGeneration != r.ownGeneration) {
    // Here the look is unchanged, so only the reported parts are damaged. A changed sublayer list
    // brings no rectangles of its own; the sublayers' records account for it.
    if (p.contents && p.contents->width() > 0 && p.contents->height() > 0) {
      for (const base::Rect& pixels : patched) {
        addDamage(walk.damage,
                  deviceBox(r.toDevice, contentsPixelsInLayer(p, pixels)).intersection(r.extent));
      }
    }
    for (const base::Rect& part : redrawn)
      addDamage(walk.damage, deviceBox(r.toDevice, part).intersection(r.extent));
  }

  base::Rect childClip = clip;
  // For a rotated layer this box is larger than the real clip, which can only add damage.
  if (p.masksToBounds) childClip = clip.intersection(deviceBox(r.toDevice, p.bounds));
  base::Rect drawn = r.extent;
  // Copy: the walk must not see the list change under it.
  const auto subs = layer.sublayers();
  for (const auto& s : subs) {
    const base::Rect e = visit(*s, r.toDevice, r.opacity, childClip, walk);
    if (!e.isEmpty()) drawn = drawn.isEmpty() ? e : drawn.unionWith(e);
  }

  const bool shadow = p.shadowOpacity > 0 && !p.shadowColor.isClear();
  const auto mask = layer.mask();
  if ((shadow || mask) && !drawn.isEmpty()) {
    r.hasEffect = true;
    r.shadow = shadow;
    bool effectAnimating = false;
    if (shadow) {
      // The blur of everything below this layer: any change anywhere in it counts.
      const Layer::TreeState state = layer.treeState();
      // The tree's generation includes masks, so a layer with both shadow and mask needs no
      // separate check of the mask.
      r.effectGeneration = state.generation;
      effectAnimating = state.animated;
      // With radius 3, offset (0, -3) and no scaling: (9 + 2 + 0 + 3) * 2 = 28, so the box grows
      // by 29 on each side.
      const double reach = (3 * p.shadowRadius + 2 + std::fabs(p.shadowOffset.width) +
                            std::fabs(p.shadowOffset.height)) *
                           deviceScaleOf(r.toDevice);
      r.effectExtent =
          drawn.insetBy(-std::ceil(reach) - 1, -std::ceil(reach) - 1).intersection(clip);
      // Recorded even when unchanged, because damage from another layer may still touch this
      // shadow.
      walk.shadows.push_back(r.effectExtent);
    } else {
      const Layer::TreeState state = mask->treeState();
      r.effectGeneration = state.generation;
      effectAnimating = state.animated;
      r.effectExtent = drawn;
    }
    if (before == nullptr || !before->hasEffect || before->effectGeneration != r.effectGeneration ||
        effectAnimating || before->toDevice != r.toDevice || before->opacity != r.opacity ||
        before->effectExtent != r.effectExtent) {
      if (before != nullptr && before->hasEffect) addDamage(walk.damage, before->effectExtent);
      addDamage(walk.damage, r.effectExtent);
    }
    // Passes the shadow up, so that an ancestor's own shadow or mask extent includes it.
    if (shadow && !r.effectExtent.isEmpty()) drawn = drawn.unionWith(r.effectExtent);
  } else if (before != nullptr && before->hasEffect) {
    // The shadow or mask is gone, or nothing is drawn under it any more: its old area must be
    // cleared.
    addDamage(walk.damage, before->effectExtent);
  }
  walk.next[layer.identity()] = r;
  return drawn;
}

std::vector<base::Rect> DamageTracker::update(Layer& root, const Transform& toDevice,
                                              const base::Rect& deviceBounds, double nowSeconds) {
  Walk walk;
  walk.now = nowSeconds;
  walk.deviceBounds = deviceBounds;
  visit(root, toDevice, 1, deviceBounds, walk);
  // Whatever was drawn before and is not drawn now leaves its place.
  for (const auto& [identity, before] : records_) {
    if (walk.next.contains(identity)) continue;
    addDamage(walk.damage, before.extent);
    if (before.hasEffect) addDamage(walk.damage, before.effectExtent);
  }
  records_ = std::move(walk.next);

  std::vector<base::Rect> damage;
  // Old extents were clipped to the bounds of the previous call, which may have differed.
  for (const auto& d : walk.damage) addDamage(damage, d.intersection(deviceBounds));
  // A shadow drawn only in part would be blurred from only part of what casts it.
  bool grew = true;
  // Repeats until nothing is added, since a shadow added whole may touch another one. A shadow
  // counts as covered only when a single rectangle contains it, which holds once it has been
  // added.
  while (grew && !damage.empty()) {
    grew = false;
    for (const base::Rect& s : walk.shadows) {
      const bool touched = std::any_of(damage.begin(), damage.end(),
                                       [&](const base::Rect& d) { return d.intersects(s); });
      const bool covered = std::any_of(damage.begin(), damage.end(),
                                       [&](const base::Rect& d) { return d.contains(s); });
      if (touched && !covered) {
        addDamage(damage, s.intersection(deviceBounds));
        grew = true;
      }
    }
  }
  return coalesceDamage(std::move(damage));
}

}  // namespace platform::ca
