/*
 * Keeps a tree of layers whose properties can be animated, and tells a host and a composer what
 * has changed. Setters write the model values at once; animations are kept beside them and are
 * laid over a copy whenever the presentation is asked for, so the model holds the final value
 * throughout. Each change draws a number from one global generation counter and asks the host at
 * the root of the tree for a frame, with small repaints recorded as damage rectangles. Layers
 * holding animations are registered in a global set, which display::pruneAll() walks to drop
 * finished ones and then run their stop callbacks. Transactions are a per-thread stack that
 * decides whether setters animate and for how long.
 */
#include "platform/appkit/Layer.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "base/clock.h"
#include "platform/appkit/Spring.h"

namespace platform::ca {
namespace {

// Seconds. Used when no transaction is open, and in place of an animation duration that cannot be
// used.
constexpr double kDefaultDuration = 0.25;

// One counter for all layers, so the numbers of different layers can be compared and the larger
// one is the later change.
std::atomic<std::uint64_t> gGeneration{1};
std::atomic<std::uint64_t> gNextIdentity{1};
// Beyond this many separate rectangles of changed contents, their union is kept instead.
constexpr std::size_t kMaxContentsDamage = 8;
// Holds plain pointers and owns nothing. A layer enters in addAnimation() and must leave before it
// dies, which ~Layer() sees to.
std::set<Layer*>& animatingLayers() {
  static std::set<Layer*> layers;
  return layers;
}

std::uint64_t nextGeneration() {
  return gGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
}

struct TransactionState {
  bool disableActions = false;
  double duration = kDefaultDuration;
};
// Innermost transaction last. Empty means no transaction is open and the defaults apply.
thread_local std::vector<TransactionState> tTransactions;

// Gives null when the value holds another type; nothing is converted between types.
template <typename T>
const T* get(const Value& v) {
  return std::get_if<T>(&v);
}

// Where an animation stands at `now`.
struct Phase {
  bool ended = false;              // past its last pass
  std::optional<double> progress;  // eased progress to show; none: shows nothing
};

// Zero, negative, infinite and NaN durations become the default, so phaseOf() can divide by the
// result.
double effectiveDuration(const Animation& a) {
  return a.duration > 0 && std::isfinite(a.duration) ? a.duration : kDefaultDuration;
}

// One pass is the duration, or twice that when it runs back again. With duration 1, autoreverse
// and repeatCount 2, a pass takes 2 s and the whole 4 s. At t = 1.5 the local time 1.5 is past the
// turn and folds to 0.5; at t = 2.5 the second pass has begun and is also at 0.5.
Phase phaseOf(const Animation& a, double now) {
  const double d = effectiveDuration(a);
  const double pass = a.autoreverses ? 2 * d : d;
  const double count = a.repeatCount > 0 ? a.repeatCount : 1;
  const double total = std::isinf(count) ? std::numeric_limits<double>::infinity() : pass * count;
  const double t = now - a.beginTime;
  auto ease = [&](double linear) {
    return a.timingFunction ? a.timingFunction->evaluate(linear) : std::clamp(linear, 0.0, 1.0);
  };
  auto fractionAt = [&](double time) {
    double local = std::fmod(time, pass);
    // fmod gives 0 at the exact end of a pass, which would show the start again. With duration 1
    // and no reverse, t = 2 must read as 1, not 0.
    if (local == 0 && time > 0) local = pass;  // the very end of a pass
    if (a.autoreverses && local > d) local = pass - local;
    return local / d;
  };
  Phase ph;
  // Not begun yet: without a backwards fill the model value shows, but the animation does not
  // count as ended.
  if (t < 0) {
    if (a.fillMode == FillMode::kBackwards || a.fillMode == FillMode::kBoth) ph.progress = ease(0);
    return ph;
  }
  if (t >= total) {
    ph.ended = true;
    const bool fills = a.fillMode == FillMode::kForwards || a.fillMode == FillMode::kBoth;
    // The held value is where the last pass stopped, which need not be the end: with duration 1
    // and repeatCount 1.5 it stays at half way. An animation due for removal is not held, even in
    // the frame before it is pruned.
    if (fills && !a.removedOnCompletion) ph.progress = ease(fractionAt(total));
    return ph;
  }
  ph.progress = ease(fractionAt(t));
  return ph;
}

}  // namespace

std::optional<ContentsGravity> contentsGravityNamed(std::string_view name) {
  static const std::pair<std::string_view, ContentsGravity> kNames[] = {
      {"center", ContentsGravity::kCenter},
      {"top", ContentsGravity::kTop},
      {"bottom", ContentsGravity::kBottom},
      {"left", ContentsGravity::kLeft},
      {"right", ContentsGravity::kRight},
      {"topLeft", ContentsGravity::kTopLeft},
      {"topRight", ContentsGravity::kTopRight},
      {"bottomLeft", ContentsGravity::kBottomLeft},
      {"bottomRight", ContentsGravity::kBottomRight},
      {"resize", ContentsGravity::kResize},
      {"resizeAspect", ContentsGravity::kResizeAspect},
      {"resizeAspectFill", ContentsGravity::kResizeAspectFill},
  };
  for (const auto& [n, g] : kNames) {
    if (n == name) return g;
  }
  return std::nullopt;
}

// --- Key paths --------------------------------------------------------------------------------

std::optional<Value> LayerProperties::valueForKeyPath(std::string_view k) const {
  // The value has the type of the field it comes from, and setValueForKeyPath() expects that same
  // type back. An unknown path gives none, which makes presentationAt() skip the animation.
  if (k == "bounds") return bounds;
  if (k == "bounds.origin") return bounds.origin;
  if (k == "bounds.size") return bounds.size;
  if (k == "bounds.size.width") return bounds.size.width;
  if (k == "bounds.size.height") return bounds.size.height;
  if (k == "position") return position;
  if (k == "position.x") return position.x;
  if (k == "position.y") return position.y;
  if (k == "anchorPoint") return anchorPoint;
  if (k == "transform") return transform;
  if (k.starts_with("transform.")) {
    // The parts are not stored; each read takes them out of the matrix again.
    const auto p = transform.decompose();
    // The size, whatever the mirroring: a layer flipped on one axis still reads scale 1.
    if (k == "transform.scale") return (std::fabs(p.scaleX) + std::fabs(p.scaleY)) / 2;
    if (k == "transform.scale.x") return p.scaleX;
    if (k == "transform.scale.y") return p.scaleY;
    if (k == "transform.rotation" || k == "transform.rotation.z") return p.rotation;
    if (k == "transform.translation.x") return p.translationX;
    if (k == "transform.translation.y") return p.translationY;
    return std::nullopt;
  }
  if (k == "opacity") return opacity;
  if (k == "backgroundColor") return backgroundColor;
  if (k == "cornerRadius") return cornerRadius;
  if (k == "borderWidth") return borderWidth;
  if (k == "borderColor") return borderColor;
  if (k == "shadowColor") return shadowColor;
  if (k == "shadowOpacity") return shadowOpacity;
  if (k == "shadowRadius") return shadowRadius;
  if (k == "shadowOffset") return shadowOffset;
  if (k == "contentsScale") return contentsScale;
  if (k == "fillColor") return fillColor;
  if (k == "strokeColor") return strokeColor;
  if (k == "lineWidth") return lineWidth;
  return std::nullopt;
}

// Returns false, with nothing changed, for an unknown path or a value of the wrong type. Ranges
// are not checked here; Layer's setters do that for model values.
bool LayerProperties::setValueForKeyPath(std::string_view k, const Value& v) {
  auto setD = [&](double& field) {
    const double* d = get<double>(v);
    if (d == nullptr) return false;
    field = *d;
    return true;
  };
  if (k == "bounds") {
    // The comma expression assigns first and then returns true.
    if (auto r = get<base::Rect>(v)) return bounds = *r, true;
    return false;
  }
  if (k == "bounds.origin") {
    if (auto p = get<base::Point>(v)) return bounds.origin = *p, true;
    return false;
  }
  if (k == "bounds.size") {
    if (auto s = get<base::Size>(v)) return bounds.size = *s, true;
    return false;
  }
  if (k == "bounds.size.width") return setD(bounds.size.width);
  if (k == "bounds.size.height") return setD(bounds.size.height);
  if (k == "position") {
    if (auto p = get<base::Point>(v)) return position = *p, true;
    return false;
  }
  if (k == "position.x") return setD(position.x);
  if (k == "position.y") return setD(position.y);
  if (k == "anchorPoint") {
    if (auto p = get<base::Point>(v)) return anchorPoint = *p, true;
    return false;
  }
  if (k == "transform") {
    if (auto t = get<Transform>(v)) return transform = *t, true;
    return false;
  }
  if (k.starts_with("transform.")) {
    const double* d = get<double>(v);
    if (d == nullptr) return false;
    // One part is replaced and the matrix built anew from all of them, so setting the rotation
    // keeps the scale and translation that were there.
    auto p = transform.decompose();
    if (k == "transform.scale") {
      // Each axis keeps its sign: a mirrored layer that pops stays mirrored instead of
      // turning upside down (a mirror reads back as a half turn with one negative axis).
      p.scaleX = std::copysign(*d, p.scaleX);
      p.scaleY = std::copysign(*d, p.scaleY);
    } else if (k == "transform.scale.x") {
      p.scaleX = *d;
    } else if (k == "transform.scale.y") {
      p.scaleY = *d;
    } else if (k == "transform.rotation" || k == "transform.rotation.z") {
      p.rotation = *d;
    } else if (k == "transform.translation.x") {
      p.translationX = *d;
    } else if (k == "transform.translation.y") {
      p.translationY = *d;
    } else {
      return false;
    }
    transform = Transform::compose(p);
    return true;
  }
  if (k == "opacity") return setD(opacity);
  if (k == "backgroundColor") {
    if (auto c = get<appkit::Color>(v)) return backgroundColor = *c, true;
    return false;
  }
  if (k == "cornerRadius") return setD(cornerRadius);
  if (k == "borderWidth") return setD(borderWidth);
  if (k == "borderColor") {
    if (auto c = get<appkit::Color>(v)) return borderColor = *c, true;
    return false;
  }
  if (k == "shadowColor") {
    if (auto c = get<appkit::Color>(v)) return shadowColor = *c, true;
    return false;
  }
  if (k == "shadowOpacity") return setD(shadowOpacity);
  if (k == "shadowRadius") return setD(shadowRadius);
  if (k == "shadowOffset") {
    if (auto s = get<base::Size>(v)) return shadowOffset = *s, true;
    return false;
  }
  if (k == "contentsScale") return setD(contentsScale);
  if (k == "fillColor") {
    if (auto c = get<appkit::Color>(v)) return fillColor = *c, true;
    return false;
  }
  if (k == "strokeColor") {
    if (auto c = get<appkit::Color>(v)) return strokeColor = *c, true;
    return false;
  }
  if (k == "lineWidth") return setD(lineWidth);
  return false;
}

// Steps apply in the order written: flip inside the bounds, move the anchor point to the origin,
// apply the transform around it, move to the position. With bounds 100 by 50 at the origin, anchor
// (0.5, 0.5), position (200, 100) and no transform or flip, the corner (0, 0) goes to (-50, -25)
// and then to (150, 75).
Transform LayerProperties::toSuperlayer() const {
  Transform t;
  if (geometryFlipped) {
    // Flipped geometry mirrors y inside the bounds: the top edge becomes y = bounds.minY.
    t = Transform{1, 0, 0, -1, 0, 2 * bounds.y() + bounds.height()};
  }
  t = Transform::concat(t,
                        Transform::makeTranslation(-bounds.x() - anchorPoint.x * bounds.width(),
                                                   -bounds.y() - anchorPoint.y * bounds.height()));
  t = Transform::concat(t, transform);
  return Transform::concat(t, Transform::makeTranslation(position.x, position.y));
}

// --- Layer ------------------------------------------------------------------------------------

std::shared_ptr<Layer> Layer::make() {
  // The layer has to live in a shared_ptr, because removeFromSuperlayer() calls
  // shared_from_this().
  return std::shared_ptr<Layer>(new Layer());
}

Layer::Layer() : identity_(gNextIdentity.fetch_add(1, std::memory_order_relaxed)) {}

// Sublayers and the mask may be held elsewhere and outlive this layer, so their plain back
// pointers are cleared. The mask is left alone if it has since been given to another layer.
Layer::~Layer() {
  animatingLayers().erase(this);
  for (auto& s : sublayers_) s->superlayer_ = nullptr;
  if (mask_ && mask_->maskOwner_ == this) mask_->maskOwner_ = nullptr;
}

// Just the host of the topmost layer counts; one set further down is not asked while its layer has
// a parent.
LayerHost* Layer::treeHost() const {
  const Layer* root = this;
  while (const Layer* up = root->parentInTree()) root = up;
  return root->host_;
}

void Layer::askHost() const {
  if (LayerHost* host = treeHost()) host->layerTreeNeedsDisplay();
}

// Draws a number and asks for a frame, but stores nothing: the caller decides which of its
// generations receive it.
std::uint64_t Layer::noteChange() const {
  const std::uint64_t g = nextGeneration();
  askHost();
  return g;
}

// The whole look of this layer is new, so both generations move. Damage lists describe parts of
// the earlier look and are dropped, since redrawing everything covers them.
void Layer::changed() {
  changeGeneration_ = lookGeneration_ = noteChange();
  contentsDamage_.clear();
  drawingDamage_.clear();
}

namespace {

// The parts of `a` outside `b`: up to four rectangles.
void subtract(const base::Rect& a, const base::Rect& b, std::vector<base::Rect>& out) {
  const base::Rect common = a.intersection(b);
  if (common.isEmpty()) {
    out.push_back(a);
    return;
  }
  // Full-width strips before and after the common part in y, then the pieces on either side of it,
  // so none overlap. Cutting a 2 by 2 hole at (4, 4) out of a 10 by 10 square leaves two pieces of
  // 10 by 4 and two of 4 by 2; those with no area are skipped.
  const base::Rect parts[] = {
      {a.minX(), a.minY(), a.width(), common.minY() - a.minY()},
      {a.minX(), common.maxY(), a.width(), a.maxY() - common.maxY()},
      {a.minX(), common.minY(), common.minX() - a.minX(), common.height()},
      {common.maxX(), common.minY(), a.maxX() - common.maxX(), common.height()}};
  for (const auto& p : parts) {
    if (!p.isEmpty()) out.push_back(p);
  }
}

}  // namespace

// Rectangles are in pixels of the current contents and are clipped to them. An empty list is still
// stored and differs from no list: it says there is no ink, while a reset one says nothing is
// known.
void Layer::setContentsInk(std::vector<base::Rect> pixels) {
  if (!model_.contents) return;
  const base::Rect whole(0, 0, model_.contents->width(), model_.contents->height());
  std::vector<base::Rect> kept;
  for (const auto& r : pixels) {
    const base::Rect on = r.standardized().intersection(whole);
    if (!on.isEmpty()) kept.push_back(on);
  }
  contentsInk_ = std::move(kept);
}

// Leaves lookGeneration_ alone: the tree differs, but this layer's own look does not, so its
// damage lists remain valid.
void Layer::structureChanged() {
  changeGeneration_ = noteChange();
}

void Layer::noteContentsDamage(base::Rect pixels) {
  if (pixels.isEmpty()) return;
  // Eight rectangles are kept as they are; the ninth folds them all into one box, and the list
  // grows again from there. The box may cover unchanged pixels but never misses changed ones.
  if (contentsDamage_.size() >= kMaxContentsDamage) {
    base::Rect all = pixels;
    for (const auto& r : contentsDamage_) all = all.unionWith(r);
    contentsDamage_.assign(1, all);
    return;
  }
  contentsDamage_.push_back(pixels);
}

// Taking empties the list, so the same damage is handed out once.
std::vector<base::Rect> Layer::takeContentsDamage() {
  return std::exchange(contentsDamage_, {});
}

// Marks part of the layer for redrawing without moving lookGeneration_, unlike setNeedsDisplay(),
// which asks for all of it.
void Layer::setNeedsDisplayInRect(base::Rect rect) {
  rect = rect.standardized();
  if (rect.isEmpty()) return;
  // Asked for again before the next composition: nothing more to draw.
  const bool known = std::any_of(drawingDamage_.begin(), drawingDamage_.end(),
                                 [&](const base::Rect& r) { return r.contains(rect); });
  // A drawing of many small parts (a frame's four sides, a label) is drawn again part by part.
  constexpr std::size_t kMaxDrawingDamage = 32;
  if (known) {
    // Still a change: the composer takes the rectangles at its next frame.
  } else if (drawingDamage_.size() >= kMaxDrawingDamage) {
    // The 33rd rectangle turns the list into one box around them all.
    base::Rect all = rect;
    for (const auto& r : drawingDamage_) all = all.unionWith(r);
    drawingDamage_.assign(1, all);
  } else {
    drawingDamage_.push_back(rect);
  }
  changeGeneration_ = noteChange();
}

std::vector<base::Rect> Layer::takeDrawingDamage() {
  return std::exchange(drawingDamage_, {});
}

void Layer::setDelegate(LayerDelegate* delegate) {
  if (delegate_ == delegate) return;
  delegate_ = delegate;
  // Recorded for the composer without asking for a frame: views set and clear their
  // delegate while being built and torn down, when a display request is only noise.
  changeGeneration_ = lookGeneration_ = nextGeneration();
  // A new look generation stands for the whole layer, so partial damage is dropped here as in
  // changed().
  contentsDamage_.clear();
  drawingDamage_.clear();
}

// The newest generation in the subtree, mask included. If it is the same as last time, nothing
// below has changed; a removed sublayer still shows because removal also moves its former parent's
// number. `animated` stays true while an animation is held after its end.
Layer::TreeState Layer::treeState() const {
  TreeState state{changeGeneration_, !animations_.empty()};
  auto merge = [&](const TreeState& s) {
    state.generation = std::max(state.generation, s.generation);
    state.animated = state.animated || s.animated;
  };
  if (mask_) merge(mask_->treeState());
  for (const auto& s : sublayers_) merge(s->treeState());
  return state;
}

template <typename T>
void Layer::setAnimatable(std::string_view keyPath, T LayerProperties::*field, T value) {
  // An equal value starts no animation and asks for no frame. setValueForKeyPath() relies on this
  // when it calls the setters for all its properties.
  if (model_.*field == value) return;
  // A layer without a superlayer changes at once, so setting up a layer before adding it to a tree
  // does not animate.
  const bool animate = implicitActions_ && superlayer_ != nullptr && !Transaction::disableActions();
  std::optional<Value> from;
  // Must be read before the model is written: with no animation running, it would otherwise return
  // the new value and nothing would move. Reading the presentation also lets a change made in
  // mid-flight start from what is on screen.
  if (animate) from = presentation().valueForKeyPath(keyPath);
  model_.*field = value;
  if (animate && from) {
    auto a = BasicAnimation::make(std::string(keyPath));
    // Just the start is given; the end comes from the model, which already has the new value.
    a->fromValue = from;
    a->duration = Transaction::animationDuration();
    a->timingFunction = TimingFunction::defaultCurve();
    // The key path serves as key, so a second change of the same property replaces the running
    // animation instead of adding to it.
    addAnimation(*a, std::string(keyPath));
  }
  changed();
}

void Layer::setBounds(base::Rect bounds) {
  setAnimatable("bounds", &LayerProperties::bounds, bounds);
}
void Layer::setPosition(base::Point p) {
  setAnimatable("position", &LayerProperties::position, p);
}
void Layer::setAnchorPoint(base::Point p) {
  setAnimatable("anchorPoint", &LayerProperties::anchorPoint, p);
}

// Worked out from position, anchor and bounds, and takes no account of the transform. Position
// (200, 100), anchor (0.5, 0.5) and size 100 by 50 give a frame at (150, 75).
base::Rect Layer::frame() const {
  const auto& m = model_;
  return {m.position.x - m.anchorPoint.x * m.bounds.width(),
          m.position.y - m.anchorPoint.y * m.bounds.height(), m.bounds.width(), m.bounds.height()};
}

// The inverse of frame(). The bounds origin is kept, so scrolled content stays put, and position
// and bounds may each start an animation under its own key.
void Layer::setFrame(base::Rect f) {
  f = f.standardized();
  setPosition(
      {f.x() + model_.anchorPoint.x * f.width(), f.y() + model_.anchorPoint.y * f.height()});
  setBounds({model_.bounds.origin, f.size});
}

void Layer::setTransform(const Transform& t) {
  setAnimatable("transform", &LayerProperties::transform, t);
}

void Layer::setHidden(bool hidden) {
  if (model_.hidden == hidden) return;
  model_.hidden = hidden;
  changed();
}

void Layer::setOpacity(double opacity) {
  // Checked first because std::clamp passes NaN through.
  if (!std::isfinite(opacity)) return;
  setAnimatable("opacity", &LayerProperties::opacity, std::clamp(opacity, 0.0, 1.0));
}

// Compares the image reference, not pixels, so painting into the same image and setting it again
// does nothing. updateContents() is the way to change pixels in place.
void Layer::setContents(appkit::ImageRef contents) {
  if (model_.contents == contents) return;
  model_.contents = std::move(contents);
  contentsInk_.reset();
  changed();
}

// For a new picture of the same size that differs in known places. The caller must name all
// changed pixels, as just those are recorded as damage. A missing picture or another size falls
// back to replacing everything.
void Layer::setContents(appkit::ImageRef contents, std::span<const base::Rect> changedPixels) {
  const appkit::ImageRef& old = model_.contents;
  if (!old || !contents || old->width() != contents->width() ||
      old->height() != contents->height()) {
    setContents(std::move(contents));
    return;
  }
  if (old == contents) return;
  // Measured before the next line moves `contents` away.
  const base::Rect whole(0, 0, contents->width(), contents->height());
  model_.contents = std::move(contents);
  contentsInk_.reset();
  for (const base::Rect& r : changedPixels)
    noteContentsDamage(r.standardized().intersection(whole));
  // lookGeneration_ stays, which is what separates a partial repaint from a new look.
  changeGeneration_ = noteChange();
}

// Copies a patch into the current contents at pixel (x, y), clipped to them. With no contents or
// no overlap nothing happens.
void Layer::updateContents(const appkit::Image& patch, int x, int y) {
  if (!model_.contents) return;
  const base::Rect whole(0, 0, model_.contents->width(), model_.contents->height());
  const base::Rect target = base::Rect(x, y, patch.width(), patch.height()).intersection(whole);
  if (target.isEmpty()) return;
  // Contents someone else still holds (a picture being shown elsewhere) must not change
  // under them.
  if (model_.contents.use_count() != 1) {
    appkit::ImageRef copy = appkit::Image::fromSurface(model_.contents->surface());
    if (!copy) return;
    model_.contents = std::move(copy);
  }
  cairo_surface_t* dst = model_.contents->surface();
  cairo_surface_t* src = patch.surface();
  // Cairo wants pending drawing finished before its pixels are read or written directly, and has
  // to be told afterwards which part changed.
  cairo_surface_flush(dst);
  cairo_surface_flush(src);
  unsigned char* to = cairo_image_surface_get_data(dst);
  const unsigned char* from = cairo_image_surface_get_data(src);
  if (to == nullptr || from == nullptr) return;
  const int toStride = cairo_image_surface_get_stride(dst),
            fromStride = cairo_image_surface_get_stride(src);
  const int tx = static_cast<int>(target.x()), ty = static_cast<int>(target.y());
  const int tw = static_cast<int>(target.width()), th = static_cast<int>(target.height());
  for (int row = 0; row < th; ++row) {
    // Rows are copied one by one because the two strides can differ, at 4 bytes a pixel. The
    // source offset skips what was clipped off: a patch 10 wide at x = -3 has tx = 0 and tw = 7,
    // and is read from its column 3.
    std::memcpy(
        to + static_cast<std::ptrdiff_t>(ty + row) * toStride + static_cast<std::ptrdiff_t>(tx) * 4,
        from + static_cast<std::ptrdiff_t>(ty - y + row) * fromStride +
            static_cast<std::ptrdiff_t>(tx - x) * 4,
        static_cast<std::size_t>(tw) * 4);
  }
  cairo_surface_mark_dirty_rectangle(dst, tx, ty, tw, th);
  model_.contents->forgetInk();
  // Known ink is kept up to date: the patched area is cut out of the old rectangles, then the
  // patch's own ink is added. Unknown ink stays unknown, since the patch says nothing about the
  // rest.
  if (contentsInk_) {
    std::vector<base::Rect> ink;
    for (const auto& r : *contentsInk_) subtract(r, target, ink);
    if (const base::Rect added = patch.inkBounds().offsetBy(x, y).intersection(target);
        !added.isEmpty())
      ink.push_back(added);
    // Pieces left by many patches are kept few: beyond that, their box stands for them.
    constexpr std::size_t kMaxInk = 16;
    if (ink.size() > kMaxInk) {
      base::Rect all = ink.front();
      for (const auto& r : ink) all = all.unionWith(r);
      ink.assign(1, all);
    }
    contentsInk_ = std::move(ink);
  }
  // As with the setter taking changed pixels, just the patched area is marked and the look
  // generation stays.
  noteContentsDamage(target);
  changeGeneration_ = noteChange();
}

void Layer::setContentsScale(double scale) {
  // A zero, negative or non-finite scale is ignored and the old one kept. This property changes at
  // once, without an implicit animation.
  if (!std::isfinite(scale) || scale <= 0 || model_.contentsScale == scale) return;
  model_.contentsScale = scale;
  changed();
}

void Layer::setContentsGravity(ContentsGravity g) {
  if (model_.contentsGravity == g) return;
  model_.contentsGravity = g;
  changed();
}

void Layer::setBackgroundColor(appkit::Color c) {
  setAnimatable("backgroundColor", &LayerProperties::backgroundColor, c);
}
void Layer::setCornerRadius(double r) {
  // Negative radii become 0. With 0.0 as the first argument std::max also returns 0 for NaN, so
  // the order of arguments matters here and in the similar setters below.
  setAnimatable("cornerRadius", &LayerProperties::cornerRadius, std::max(0.0, r));
}
void Layer::setBorderWidth(double w) {
  setAnimatable("borderWidth", &LayerProperties::borderWidth, std::max(0.0, w));
}
void Layer::setBorderColor(appkit::Color c) {
  setAnimatable("borderColor", &LayerProperties::borderColor, c);
}
void Layer::setShadowColor(appkit::Color c) {
  setAnimatable("shadowColor", &LayerProperties::shadowColor, c);
}
void Layer::setShadowOpacity(double o) {
  setAnimatable("shadowOpacity", &LayerProperties::shadowOpacity, std::clamp(o, 0.0, 1.0));
}
void Layer::setShadowRadius(double r) {
  setAnimatable("shadowRadius", &LayerProperties::shadowRadius, std::max(0.0, r));
}
void Layer::setShadowOffset(base::Size o) {
  setAnimatable("shadowOffset", &LayerProperties::shadowOffset, o);
}

void Layer::setMasksToBounds(bool masks) {
  if (model_.masksToBounds == masks) return;
  model_.masksToBounds = masks;
  changed();
}

void Layer::setGeometryFlipped(bool flipped) {
  if (model_.geometryFlipped == flipped) return;
  model_.geometryFlipped = flipped;
  changed();
}

void Layer::setMask(std::shared_ptr<Layer> mask) {
  // isAncestorOf() counts the layer itself, so a layer cannot mask itself or something inside it.
  // Such a loop would send treeState() into endless recursion.
  if (mask && mask->isAncestorOf(this)) return;
  // The old mask may already belong to another layer, in which case its owner must not be cleared.
  if (mask_ && mask_->maskOwner_ == this) mask_->maskOwner_ = nullptr;
  mask_ = std::move(mask);
  // Changes of the mask show through this layer, so they go to this tree's host.
  if (mask_) mask_->maskOwner_ = this;
  changed();
}

bool Layer::setValueForKeyPath(std::string_view keyPath, const Value& value) {
  // The value is tried on a copy, so a bad path or type leaves the layer as it was. For
  // "position.x" just the position of the copy differs: setPosition() acts, under the key
  // "position", and the other setters find nothing new.
  LayerProperties probe = model_;
  if (!probe.setValueForKeyPath(keyPath, value)) return false;
  // Route through the typed setters so clamping and implicit actions behave the same.
  setBounds(probe.bounds);
  setPosition(probe.position);
  setAnchorPoint(probe.anchorPoint);
  setTransform(probe.transform);
  setOpacity(probe.opacity);
  setBackgroundColor(probe.backgroundColor);
  setCornerRadius(probe.cornerRadius);
  setBorderWidth(probe.borderWidth);
  setBorderColor(probe.borderColor);
  setShadowColor(probe.shadowColor);
  setShadowOpacity(probe.shadowOpacity);
  setShadowRadius(probe.shadowRadius);
  setShadowOffset(probe.shadowOffset);
  setContentsScale(probe.contentsScale);
  setAnimatable("fillColor", &LayerProperties::fillColor, probe.fillColor);
  setAnimatable("strokeColor", &LayerProperties::strokeColor, probe.strokeColor);
  // The same limits as ShapeLayer::setLineWidth(), repeated because Layer itself has no such
  // setter.
  if (std::isfinite(probe.lineWidth) && probe.lineWidth >= 0)
    setAnimatable("lineWidth", &LayerProperties::lineWidth, probe.lineWidth);
  return true;
}

// --- Shape layers -----------------------------------------------------------------------------

std::shared_ptr<ShapeLayer> ShapeLayer::make() {
  return std::shared_ptr<ShapeLayer>(new ShapeLayer());
}

void ShapeLayer::setPath(appkit::BezierPath path) {
  // Paths are compared by value, so an equal path built anew causes no redraw.
  if (model().path && *model().path == path) return;
  // A new constant path is allocated instead of changing the old one, because copies of the
  // properties share it.
  mutableModel().path = std::make_shared<const appkit::BezierPath>(std::move(path));
  changed();
}

void ShapeLayer::setFillColor(appkit::Color c) {
  setAnimatable("fillColor", &LayerProperties::fillColor, c);
}
void ShapeLayer::setStrokeColor(appkit::Color c) {
  setAnimatable("strokeColor", &LayerProperties::strokeColor, c);
}

void ShapeLayer::setLineWidth(double w) {
  // An invalid width is ignored and the old one kept, while a negative border width becomes 0.
  if (!std::isfinite(w) || w < 0) return;
  setAnimatable("lineWidth", &LayerProperties::lineWidth, w);
}

void ShapeLayer::setLineCap(LineCap cap) {
  if (model().lineCap == cap) return;
  mutableModel().lineCap = cap;
  changed();
}

void ShapeLayer::setLineJoin(LineJoin join) {
  if (model().lineJoin == join) return;
  mutableModel().lineJoin = join;
  changed();
}

// Includes the layer itself, which the callers need to refuse adding a layer to itself. A null
// `other` gives false.
bool Layer::isAncestorOf(const Layer* other) const {
  for (const Layer* l = other; l != nullptr; l = l->parentInTree()) {
    if (l == this) return true;
  }
  return false;
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) {
  insertSublayer(std::move(layer), sublayers_.size());
}

void Layer::insertSublayer(std::shared_ptr<Layer> layer, std::size_t index) {
  // Adding an ancestor, or the layer itself, would close a loop and is refused.
  if (!layer || layer->isAncestorOf(this)) return;
  layer->removeFromSuperlayer();
  // Limited after the removal, since the layer may have come from this same list. Moving the first
  // of three layers to index 3 leaves two, so the index becomes 2 and it ends up last.
  index = std::min(index, sublayers_.size());
  layer->superlayer_ = this;
  sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), std::move(layer));
  structureChanged();
}

void Layer::removeFromSuperlayer() {
  Layer* parent = superlayer_;
  if (parent == nullptr) return;
  // Keep ourselves alive while the parent drops its reference.
  auto self = shared_from_this();
  auto& subs = parent->sublayers_;
  subs.erase(std::remove(subs.begin(), subs.end(), self), subs.end());
  // Cleared before structureChanged(), whose search for a host then no longer reaches the old
  // tree. That is why the parent has to ask its host itself below.
  superlayer_ = nullptr;
  structureChanged();
  // The tree that lost the layer looks different too, and no longer reaches this layer.
  parent->changeGeneration_ = changeGeneration_;
  parent->askHost();
}

// Works on a clone, so later edits to the caller's animation have no effect. An animation with the
// same key is replaced and the new one goes to the end of the list, which decides the order in
// which presentationAt() applies them.
void Layer::addAnimation(const Animation& animation, std::string key) {
  auto copy = animation.clone();
  // A begin time of zero or less means now.
  if (copy->beginTime <= 0) copy->beginTime = base::clock().nowSeconds();
  if (auto* spring = dynamic_cast<SpringAnimation*>(copy.get())) {
    // A spring without a start takes over from what is on screen now, so retargeting a
    // moving layer continues from where it is instead of jumping back to the model value.
    if (!spring->fromValue) spring->fromValue = presentation().valueForKeyPath(spring->keyPath);
    spring->settle();
  }
  if (key.empty()) {
    // A character no caller's key starts with, then a number of our own.
    key = std::to_string(++nextAnimationKey_);
    key.insert(key.begin(), '\x01');
  }
  // The replaced animation's callback is set aside and runs last, when the list is complete again,
  // because it may itself add or remove animations. It gets false, as the animation did not run to
  // its end.
  std::function<void()> replacedStop;
  for (auto it = animations_.begin(); it != animations_.end(); ++it) {
    if (it->key == key) {
      if (it->animation->onStop) replacedStop = [f = it->animation->onStop] { f(false); };
      animations_.erase(it);
      break;
    }
  }
  animations_.push_back({std::move(key), std::move(copy)});
  animatingLayers().insert(this);
  changed();
  if (replacedStop) replacedStop();
}

void Layer::removeAnimation(const std::string& key) {
  for (auto it = animations_.begin(); it != animations_.end(); ++it) {
    if (it->key == key) {
      // Moved out first because erasing destroys the animation that holds it. It is called after
      // the list is settled, and the loop is left at once since the iterator is no longer valid.
      auto stop = std::move(it->animation->onStop);
      animations_.erase(it);
      if (animations_.empty()) animatingLayers().erase(this);
      changed();
      if (stop) stop(false);
      return;
    }
  }
}

void Layer::removeAllAnimations() {
  std::vector<std::function<void(bool)>> stops;
  for (auto& r : animations_) {
    if (r.animation->onStop) stops.push_back(std::move(r.animation->onStop));
  }
  // Remembered before clearing, so a layer without animations asks for no frame.
  const bool had = !animations_.empty();
  animations_.clear();
  animatingLayers().erase(this);
  if (had) changed();
  for (auto& s : stops) s(false);
}

// The pointer is borrowed: it lasts until that animation is removed, replaced or pruned.
const Animation* Layer::animation(const std::string& key) const {
  for (const auto& r : animations_) {
    if (r.key == key) return r.animation.get();
  }
  return nullptr;
}

std::vector<std::string> Layer::animationKeys() const {
  std::vector<std::string> keys;
  for (const auto& r : animations_) keys.push_back(r.key);
  return keys;
}

LayerProperties Layer::presentation() const {
  return presentationAt(base::clock().nowSeconds());
}

// Starts from a copy of the model and applies the animations in list order. Each gets the value
// left by the earlier ones as its base, so two on one path build on each other or the later one
// covers the first. One that shows nothing at `now`, or has an unknown path, is skipped.
LayerProperties Layer::presentationAt(double now) const {
  LayerProperties p = model_;
  for (const auto& r : animations_) {
    const Phase ph = phaseOf(*r.animation, now);
    if (!ph.progress) continue;
    auto base = p.valueForKeyPath(r.animation->keyPath);
    if (!base) continue;
    auto v = r.animation->valueAt(*ph.progress, *base);
    if (v) p.setValueForKeyPath(r.animation->keyPath, *v);
  }
  return p;
}

std::optional<Value> Layer::presentationValue(std::string_view keyPath) const {
  return presentation().valueForKeyPath(keyPath);
}

// Multiplies the steps from this layer up to its topmost superlayer, which is returned in `root`.
// Just superlayer links are followed, so the owner of a mask is not part of the path.
Transform Layer::toRoot(Geometry g, const Layer** root) const {
  Transform t;
  // Read once, so that moving ancestors are all taken at the same instant.
  const double now = base::clock().nowSeconds();
  for (const Layer* l = this; l != nullptr; l = l->superlayer_) {
    const LayerProperties props = g == Geometry::kModel ? l->model_ : l->presentationAt(now);
    t = Transform::concat(t, props.toSuperlayer());
    *root = l;
  }
  return t;
}

base::Point Layer::convertPointFromLayer(base::Point point, const Layer* from, Geometry g) const {
  const Layer* r = nullptr;
  base::Point global = point;
  // A null `from` means the point is already in root coordinates.
  if (from != nullptr) global = from->toRoot(g, &r).apply(point);
  return toRoot(g, &r).inverted().apply(global);
}

base::Point Layer::convertPointToLayer(base::Point point, const Layer* to, Geometry g) const {
  const Layer* r = nullptr;
  const base::Point global = toRoot(g, &r).apply(point);
  if (to == nullptr) return global;
  return to->toRoot(g, &r).inverted().apply(global);
}

void Layer::setNeedsDisplay() {
  changed();
}

// An animation whose begin time lies ahead has not ended and counts as running, so frames keep
// coming until it starts.
bool Layer::isAnimating(double now) const {
  return std::any_of(animations_.begin(), animations_.end(),
                     [&](const Running& r) { return !phaseOf(*r.animation, now).ended; });
}

// Drops finished animations and returns whether one is still running. The callbacks go to the
// caller instead of being run here, where they could change the list during the walk; they get
// true for a natural end.
bool Layer::pruneAnimations(double now, std::vector<std::function<void()>>& stopped) {
  bool running = false;
  for (auto it = animations_.begin(); it != animations_.end();) {
    const Phase ph = phaseOf(*it->animation, now);
    if (ph.ended && it->animation->removedOnCompletion) {
      if (it->animation->onStop)
        stopped.push_back([f = std::move(it->animation->onStop)] { f(true); });
      it = animations_.erase(it);
      changed();
      continue;
    }
    // An ended animation kept by removedOnCompletion = false stays in the list, and its layer in
    // the global set, but needs no more frames.
    if (!ph.ended) running = true;
    ++it;
  }
  if (animations_.empty()) animatingLayers().erase(this);
  return running;
}

// --- Transactions -----------------------------------------------------------------------------

void Transaction::begin() {
  // A nested transaction starts with the settings around it, so actions disabled outside stay
  // disabled inside unless it changes that.
  TransactionState s = tTransactions.empty() ? TransactionState{} : tTransactions.back();
  tTransactions.push_back(s);
}

void Transaction::commit() {
  // Returns to the settings of the enclosing transaction. A commit without a begin does nothing.
  if (!tTransactions.empty()) tTransactions.pop_back();
}

void Transaction::setDisableActions(bool disable) {
  // Without an open transaction there is nothing to set, and the call has no effect.
  if (!tTransactions.empty()) tTransactions.back().disableActions = disable;
}

bool Transaction::disableActions() {
  return !tTransactions.empty() && tTransactions.back().disableActions;
}

void Transaction::setAnimationDuration(double seconds) {
  if (!tTransactions.empty() && std::isfinite(seconds) && seconds >= 0)
    tTransactions.back().duration = seconds;
}

double Transaction::animationDuration() {
  return tTransactions.empty() ? kDefaultDuration : tTransactions.back().duration;
}

ScopedTransaction::ScopedTransaction(Actions actions) {
  Transaction::begin();
  // Any other choice leaves the inherited setting as it is, and does not switch actions back on
  // inside a disabled transaction.
  if (actions == Actions::kDisabled) Transaction::setDisableActions(true);
}

ScopedTransaction::~ScopedTransaction() {
  Transaction::commit();
}

// --- Display link -----------------------------------------------------------------------------

namespace display {

// Comparing this with an earlier reading tells whether any layer has changed since, without
// walking a tree.
std::uint64_t generation() {
  return gGeneration.load(std::memory_order_relaxed);
}

bool pruneAll(double now) {
  std::vector<std::function<void()>> stopped;
  bool running = false;
  // Copy: pruning erases layers from the set.
  const std::vector<Layer*> layers(animatingLayers().begin(), animatingLayers().end());
  // The prune call stands before `running` because || would skip it for the remaining layers once
  // one is found running.
  for (Layer* l : layers) running = l->pruneAnimations(now, stopped) || running;
  // Stop callbacks may add animations or drop layers; run them once the walk is over.
  for (auto& s : stopped) s();
  // A callback may have started a new animation.
  return running || std::any_of(animatingLayers().begin(), animatingLayers().end(),
                                [&](const Layer* l) { return l->isAnimating(now); });
}

// True also for layers that just hold ended animations, so it does not say that more frames are
// needed; pruneAll() answers that.
bool hasAnimations() {
  return !animatingLayers().empty();
}

}  // namespace display
}  // namespace platform::ca
