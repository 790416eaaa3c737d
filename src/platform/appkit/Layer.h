// Layers: the retained picture tree that a window composes. Geometry follows the
// platform's layers: a layer's `position` (in its superlayer's coordinates) is where
// its `anchorPoint` (a unit point of its bounds) sits; `transform` turns and scales
// about that point; y grows upward unless the layer's geometry is flipped.
//
// Every property has a model value (what was last set) and, while animations run, a
// presentation value (what is drawn now, on base::clock()). Standalone layers animate
// changes of their animatable properties implicitly for 0.25 s, as the platform does,
// unless the current transaction disables actions; the layers that back views never do.
//
// Threading: main thread only, like every window and layer object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/geometry.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/BezierPath.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/Transform.h"

namespace platform::appkit {
class GraphicsContext;
}

namespace platform::ca {

// Where contents smaller or larger than the bounds go. "top" is the edge with the
// larger y of a layer whose geometry is not flipped, i.e. the top on screen.
enum class ContentsGravity {
  kCenter,
  kTop,
  kBottom,
  kLeft,
  kRight,
  kTopLeft,
  kTopRight,
  kBottomLeft,
  kBottomRight,
  kResize,
  kResizeAspect,
  kResizeAspectFill,
};
// The platform's names ("topLeft", "resizeAspect", ...); none for an unknown name.
std::optional<ContentsGravity> contentsGravityNamed(std::string_view name);

enum class LineCap { kButt, kRound, kSquare };
enum class LineJoin { kMiter, kRound, kBevel };

struct LayerProperties {
  base::Rect bounds;
  base::Point position;
  base::Point anchorPoint{0.5, 0.5};
  Transform transform;
  bool hidden = false;
  double opacity = 1;
  appkit::ImageRef contents;
  double contentsScale = 1;
  ContentsGravity contentsGravity = ContentsGravity::kResize;
  appkit::Color backgroundColor = appkit::Color::clear();
  double cornerRadius = 0;
  double borderWidth = 0;
  appkit::Color borderColor = appkit::Color::black();
  appkit::Color shadowColor = appkit::Color::black();
  double shadowOpacity = 0;
  double shadowRadius = 3;
  base::Size shadowOffset{0, -3};
  bool masksToBounds = false;
  bool geometryFlipped = false;

  // Shape layers only (ShapeLayer): the path, filled and then stroked.
  std::shared_ptr<const appkit::BezierPath> path;
  appkit::Color fillColor = appkit::Color::black();
  appkit::Color strokeColor = appkit::Color::clear();
  double lineWidth = 1;
  LineCap lineCap = LineCap::kButt;
  LineJoin lineJoin = LineJoin::kMiter;

  // The animatable key paths: "bounds", "bounds.origin", "bounds.size",
  // "bounds.size.width", "bounds.size.height", "position", "position.x", "position.y",
  // "anchorPoint", "transform", "transform.scale", "transform.scale.x",
  // "transform.scale.y", "transform.rotation", "transform.rotation.z",
  // "transform.translation.x", "transform.translation.y", "opacity", "backgroundColor",
  // "cornerRadius", "borderWidth", "borderColor", "shadowColor", "shadowOpacity",
  // "shadowRadius", "shadowOffset", "contentsScale", and for shape layers "fillColor",
  // "strokeColor", "lineWidth". Nothing for any other path.
  std::optional<Value> valueForKeyPath(std::string_view keyPath) const;
  // False (and nothing changed) for an unknown path or a value of the wrong kind.
  bool setValueForKeyPath(std::string_view keyPath, const Value& value);

  // Maps a point of the layer's own coordinate space into its superlayer's.
  Transform toSuperlayer() const;
};

// Draws into a layer's own coordinate space, below its sublayers (views draw this way).
class LayerDelegate {
 public:
  virtual ~LayerDelegate() = default;
  virtual void drawLayer(class Layer& layer, appkit::GraphicsContext& context) = 0;
  // False for a delegate that gives its layer contents instead of drawing into it: the
  // composer then does not call drawLayer.
  virtual bool drawsLayer(const class Layer&) const { return true; }
};

// What shows a layer tree (a window): told whenever a layer of the tree it hosts changes, so
// that it composes the tree again. A host installs itself on the root of its tree and takes
// itself off before it goes away; layers never own it.
class LayerHost {
 public:
  virtual void layerTreeNeedsDisplay() = 0;

 protected:
  ~LayerHost() = default;
};

class Layer : public std::enable_shared_from_this<Layer> {
 public:
  static std::shared_ptr<Layer> make();
  virtual ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  // --- Model properties ---
  base::Rect bounds() const { return model_.bounds; }
  void setBounds(base::Rect bounds);
  base::Point position() const { return model_.position; }
  void setPosition(base::Point position);
  base::Point anchorPoint() const { return model_.anchorPoint; }
  void setAnchorPoint(base::Point anchorPoint);
  // The rectangle the untransformed bounds occupy in the superlayer.
  base::Rect frame() const;
  void setFrame(base::Rect frame);
  Transform transform() const { return model_.transform; }
  void setTransform(const Transform& transform);
  bool isHidden() const { return model_.hidden; }
  void setHidden(bool hidden);
  double opacity() const { return model_.opacity; }
  void setOpacity(double opacity);
  appkit::ImageRef contents() const { return model_.contents; }
  void setContents(appkit::ImageRef contents);
  // New contents that differ from the current ones only inside `changedPixels` (rectangles
  // of the image's pixels, rows counted from the top), so that a composer redraws only
  // those. Contents of another size change everything.
  void setContents(appkit::ImageRef contents, std::span<const base::Rect> changedPixels);
  // Copies `patch` over the contents' pixels with its top-left corner at pixel (x, y),
  // replacing what was there (no blending); the part outside the contents is dropped. The
  // contents change in place when this layer alone holds them, else a copy is patched.
  // Nothing happens without contents.
  void updateContents(const appkit::Image& patch, int x, int y);
  // Tells the layer that its contents are clear outside these pixel rectangles, so that a
  // composer draws them nowhere else (a large, mostly clear picture costs only its drawn
  // parts). Patches keep it up to date; new contents forget it.
  void setContentsInk(std::vector<base::Rect> pixels);
  // The rectangles above, as patches have changed them; none when not known.
  const std::optional<std::vector<base::Rect>>& contentsInk() const { return contentsInk_; }
  double contentsScale() const { return model_.contentsScale; }
  void setContentsScale(double scale);  // values <= 0 or not finite are ignored
  ContentsGravity contentsGravity() const { return model_.contentsGravity; }
  void setContentsGravity(ContentsGravity gravity);
  appkit::Color backgroundColor() const { return model_.backgroundColor; }
  void setBackgroundColor(appkit::Color color);
  double cornerRadius() const { return model_.cornerRadius; }
  void setCornerRadius(double radius);
  double borderWidth() const { return model_.borderWidth; }
  void setBorderWidth(double width);
  appkit::Color borderColor() const { return model_.borderColor; }
  void setBorderColor(appkit::Color color);
  appkit::Color shadowColor() const { return model_.shadowColor; }
  void setShadowColor(appkit::Color color);
  double shadowOpacity() const { return model_.shadowOpacity; }
  void setShadowOpacity(double opacity);
  double shadowRadius() const { return model_.shadowRadius; }
  void setShadowRadius(double radius);
  base::Size shadowOffset() const { return model_.shadowOffset; }
  void setShadowOffset(base::Size offset);
  bool masksToBounds() const { return model_.masksToBounds; }
  void setMasksToBounds(bool masks);
  bool isGeometryFlipped() const { return model_.geometryFlipped; }
  void setGeometryFlipped(bool flipped);
  // The alpha of the mask's composed picture (in this layer's coordinates) limits what
  // this layer shows. A mask is not a sublayer; it may not belong to another tree. A mask
  // that holds this layer (it would make a cycle) is refused.
  std::shared_ptr<Layer> mask() const { return mask_; }
  void setMask(std::shared_ptr<Layer> mask);

  const LayerProperties& model() const { return model_; }
  std::optional<Value> valueForKeyPath(std::string_view keyPath) const {
    return model_.valueForKeyPath(keyPath);
  }
  // Goes through the same path as the typed setters (implicit actions included).
  bool setValueForKeyPath(std::string_view keyPath, const Value& value);

  // Layers that back views never animate implicitly.
  void setImplicitActionsEnabled(bool enabled) { implicitActions_ = enabled; }

  // --- Tree ---
  Layer* superlayer() const { return superlayer_; }
  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
  // Adding a layer that has a superlayer moves it. Adding a layer to itself or to one of
  // its own descendants is refused (it would make a cycle).
  void addSublayer(std::shared_ptr<Layer> layer);
  void insertSublayer(std::shared_ptr<Layer> layer, std::size_t index);
  void removeFromSuperlayer();

  // The host of the tree this layer is the root of. Only a root's host is told of changes: a
  // hosted layer put under another layer belongs to that tree until it is taken out again.
  void setHost(LayerHost* host) { host_ = host; }
  LayerHost* host() const { return host_; }
  // The host told of this layer's changes: its root's, reached through superlayers and the
  // layers masked by masks. None for a layer outside every hosted tree.
  LayerHost* treeHost() const;

  // --- Animations ---
  // Copies the animation; a key already in use replaces that animation (which stops,
  // unfinished). An empty key gets a unique one. Animations on unknown key paths are kept
  // but animate nothing.
  void addAnimation(const Animation& animation, std::string key = {});
  void removeAnimation(const std::string& key);
  void removeAllAnimations();
  // The layer's copy, with beginTime resolved; null when no such key.
  const Animation* animation(const std::string& key) const;
  std::vector<std::string> animationKeys() const;

  // The properties as drawn at `nowSeconds` (default: base::clock() now).
  LayerProperties presentation() const;
  LayerProperties presentationAt(double nowSeconds) const;
  std::optional<Value> presentationValue(std::string_view keyPath) const;

  // Converts between this layer's coordinates and another layer's of the same tree
  // (null: the root's superlayer space), through model or presentation geometry.
  enum class Geometry { kModel, kPresentation };
  base::Point convertPointFromLayer(base::Point point, const Layer* from,
                                    Geometry g = Geometry::kModel) const;
  base::Point convertPointToLayer(base::Point point, const Layer* to,
                                  Geometry g = Geometry::kModel) const;

  // --- Drawing ---
  void setDelegate(LayerDelegate* delegate);
  LayerDelegate* delegate() const { return delegate_; }
  // Asks the window holding this layer to compose again.
  void setNeedsDisplay();
  // Asks for the part `rect` (the layer's own coordinates) of the layer's own drawing to be
  // drawn again, the rest staying as it is: a composer that redraws only what changed draws
  // there alone.
  void setNeedsDisplayInRect(base::Rect rect);

  // Removes the animations that have ended at `nowSeconds` and collects their stop
  // callbacks (run them after the walk: they may change layers). Answers whether any
  // animation is still running (needs more frames).
  bool pruneAnimations(double nowSeconds, std::vector<std::function<void()>>& stopped);
  // Whether an animation has not ended yet at `nowSeconds` (including ones not begun).
  bool isAnimating(double nowSeconds) const;

  // What a composer needs to tell whether this tree (sublayers and masks included) still
  // looks as it did: the display generation of its latest change, which only grows, and
  // whether any layer carries animations, whose look depends on the time.
  struct TreeState {
    std::uint64_t generation = 0;
    bool animated = false;
  };
  TreeState treeState() const;

  // --- What changed, for composers that redraw only what changed (LayerDamage.h) ---
  // Never reused within the process, unlike the layer's address.
  std::uint64_t identity() const { return identity_; }
  // The display generation of this layer's own latest change of any kind (its sublayers'
  // excluded), and of its latest change of look: anything but its sublayer list and its
  // contents' pixels changed by the calls above.
  std::uint64_t ownGeneration() const { return changeGeneration_; }
  std::uint64_t lookGeneration() const { return lookGeneration_; }
  bool hasAnimations() const { return !animations_.empty(); }
  // The contents' pixel rectangles changed in place since the last call (or since the last
  // change of look, which supersedes them), and forgets them.
  std::vector<base::Rect> takeContentsDamage();
  // The rectangles (own coordinates) given to setNeedsDisplayInRect since the last call (or
  // since the last change of look, which supersedes them), and forgets them.
  std::vector<base::Rect> takeDrawingDamage();

 protected:
  Layer();
  template <typename T>
  void setAnimatable(std::string_view keyPath, T LayerProperties::*field, T value);
  // A change of the layer's look: a composer redraws all of it.
  void changed();
  LayerProperties& mutableModel() { return model_; }

 private:
  struct Running {
    std::string key;
    std::unique_ptr<Animation> animation;
  };
  // The layer above this one in its tree: its superlayer, or for a mask the layer it masks.
  Layer* parentInTree() const { return superlayer_ != nullptr ? superlayer_ : maskOwner_; }
  bool isAncestorOf(const Layer* other) const;
  // A new display generation for a change of this layer; the tree's host is asked to compose.
  std::uint64_t noteChange() const;
  void askHost() const;
  // A change that leaves the layer's own drawing as it was (its sublayer list).
  void structureChanged();
  void noteContentsDamage(base::Rect pixels);
  Transform toRoot(Geometry g, const Layer** root) const;

  LayerProperties model_;
  std::shared_ptr<Layer> mask_;
  Layer* superlayer_ = nullptr;
  Layer* maskOwner_ = nullptr;  // the layer this one masks, which holds it
  LayerHost* host_ = nullptr;
  std::vector<std::shared_ptr<Layer>> sublayers_;
  std::vector<Running> animations_;
  LayerDelegate* delegate_ = nullptr;
  bool implicitActions_ = true;
  std::uint64_t nextAnimationKey_ = 0;
  // The display generation of this layer's own latest change (see treeState).
  std::uint64_t changeGeneration_ = 0;
  std::uint64_t lookGeneration_ = 0;
  std::uint64_t identity_;
  std::vector<base::Rect> contentsDamage_;
  std::vector<base::Rect> drawingDamage_;
  std::optional<std::vector<base::Rect>> contentsInk_;
};

// A layer that draws a path: filled with `fillColor` (non-zero winding), then stroked with
// `strokeColor` at `lineWidth`, in the layer's own coordinates, above its background and
// contents and below its sublayers. Fill and stroke colours and the line width animate.
class ShapeLayer : public Layer {
 public:
  static std::shared_ptr<ShapeLayer> make();

  const appkit::BezierPath* path() const { return model().path.get(); }
  void setPath(appkit::BezierPath path);
  appkit::Color fillColor() const { return model().fillColor; }
  void setFillColor(appkit::Color color);
  appkit::Color strokeColor() const { return model().strokeColor; }
  void setStrokeColor(appkit::Color color);
  double lineWidth() const { return model().lineWidth; }
  void setLineWidth(double width);  // negative or not finite: ignored
  LineCap lineCap() const { return model().lineCap; }
  void setLineCap(LineCap cap);
  LineJoin lineJoin() const { return model().lineJoin; }
  void setLineJoin(LineJoin join);

 protected:
  ShapeLayer() = default;
};

// Groups property changes. Only the disable-actions flag and the animation duration of
// implicit animations are kept per transaction; they nest (an inner transaction starts
// with the outer one's settings). Per thread, though layers are main-thread objects.
class Transaction {
 public:
  static void begin();
  static void commit();  // unbalanced commits are ignored
  static void setDisableActions(bool disable);
  static bool disableActions();
  static void setAnimationDuration(double seconds);
  static double animationDuration();  // 0.25 outside any transaction
};

// RAII form: begin in the constructor, commit in the destructor.
class ScopedTransaction {
 public:
  enum class Actions { kEnabled, kDisabled };
  explicit ScopedTransaction(Actions actions = Actions::kEnabled);
  ~ScopedTransaction();
  ScopedTransaction(const ScopedTransaction&) = delete;
  ScopedTransaction& operator=(const ScopedTransaction&) = delete;
};

// What composers of layers share: every change bumps one generation number (each change
// also asks its own tree's host to compose, see LayerHost).
namespace display {
std::uint64_t generation();
// Layers that currently carry animations (main thread). Pruning them is the composer's
// job; pruneAll answers whether any animation still runs.
bool pruneAll(double nowSeconds);
bool hasAnimations();
}  // namespace display

}  // namespace platform::ca
