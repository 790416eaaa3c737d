/*
 * Runs the pet: its window and picture, size, speech bubble, menu and the requests it sends to the
 * host. A 60 Hz timer started by show drives tick, which lets motion_ move the pet and then
 * redraws what follows from that. Menu choices, host messages and replies from the bridge end in
 * the same few methods, such as applySkin, setMascotWidth and spawnBubble. Work put off to the
 * main queue holds weak pointers, so it does nothing once the pet is gone. create must be used to
 * make one, since the setup needs a shared_ptr owner.
 */
#include "mascot/MascotController.h"

#include <cairo.h>
#include <time.h>

#include <algorithm>
#include <cmath>

#include "base/util.h"
#include "mascot/CreatePetPanel.h"
#include "mascot/MascotSizeMenuView.h"
#include "mascot/SkillCardPanel.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/Screen.h"

namespace mascot {

namespace ak = platform::appkit;
namespace ca = platform::ca;

namespace {

// Stands in for the visible frame wherever no screen is reported.
constexpr base::Rect kNoScreenFrame{0, 0, 1440, 900};

// The picture at the pixel size it is drawn at. Composing scales the layer's contents on
// every frame; from a picture of the right size that is a cheap bilinear pass, from a
// large one a costly filtered reduction 60 times a second.
ak::ImageRef scaledForDisplay(const ak::ImageRef& image, double pixelWidth, double pixelHeight) {
  // Part pixels round up, so 150.2 gives 151, and the clamp keeps each side from 1 to 4096 pixels:
  // a zero size still makes a valid surface.
  const int w = static_cast<int>(std::ceil(std::clamp(pixelWidth, 1.0, 4096.0)));
  const int h = static_cast<int>(std::ceil(std::clamp(pixelHeight, 1.0, 4096.0)));
  // A picture that already has the right size is shared, not copied. The failures below also
  // return the original, which the layer can scale itself.
  if (!image || (w == image->width() && h == image->height())) return image;
  base::gfx::Surface out = base::gfx::makeImageSurface(w, h);
  if (!out) return image;
  base::gfx::Context cr = base::gfx::makeContext(out.get());
  if (!cr) return image;
  // The scale must be set before the source, which is placed in the coordinates of that moment: a
  // picture 400 wide drawn 200 wide gets a factor of 0.5.
  cairo_scale(cr.get(), static_cast<double>(w) / image->width(),
              static_cast<double>(h) / image->height());
  cairo_set_source_surface(cr.get(), image->surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BEST);
  cairo_paint(cr.get());
  // The context is let go before the flush, so that no drawing is open on the surface when the
  // image takes it over.
  cr.reset();
  cairo_surface_flush(out.get());
  ak::ImageRef scaled = ak::Image::adoptSurface(std::move(out));
  return scaled ? scaled : image;
}

std::optional<ak::Screen> screenHolding(base::Point point) {
  for (const auto& s : ak::Screen::screens()) {
    // The first screen that contains the point wins. A point outside them all falls back to the
    // main screen, which may be missing too.
    if (s.frame().contains(point)) return s;
  }
  return ak::Screen::mainScreen();
}

// The panels reach the pet only through these; each answers as if the pet were gone once it is.
CreatePetCallbacks createPetCallbacks(std::weak_ptr<MascotController> weak) {
  CreatePetCallbacks c;
  c.strings = [weak]() -> const MascotStrings* {
    auto pet = weak.lock();
    return pet ? &pet->strings() : nullptr;
  };
  c.requestCreatePet = [weak](const std::string& prompt, const std::vector<std::string>& paths,
                              const std::string& name) {
    auto pet = weak.lock();
    // A pet that is gone gives false, which the form treats like a refused request.
    return pet && pet->requestCreatePet(prompt, paths, name);
  };
  return c;
}

SkillCardCallbacks skillCardCallbacks(std::weak_ptr<MascotController> weak) {
  SkillCardCallbacks c;
  c.strings = [weak]() -> const MascotStrings* {
    auto pet = weak.lock();
    return pet ? &pet->strings() : nullptr;
  };
  c.random = [weak]() -> MascotRandom* {
    auto pet = weak.lock();
    return pet ? &pet->random() : nullptr;
  };
  c.petFrame = [weak]() -> std::optional<base::Rect> {
    auto pet = weak.lock();
    if (!pet) return std::nullopt;
    return pet->panel().frame();
  };
  c.requestInstall = [weak](const std::string& name) {
    auto pet = weak.lock();
    return pet && pet->requestInstall(name);
  };
  return c;
}

SizeMenuCallbacks sizeMenuCallbacks(std::weak_ptr<MascotController> weak) {
  SizeMenuCallbacks c;
  c.strings = [weak]() -> const MascotStrings* {
    auto pet = weak.lock();
    return pet ? &pet->strings() : nullptr;
  };
  c.mascotWidth = [weak]() -> std::optional<double> {
    auto pet = weak.lock();
    if (!pet) return std::nullopt;
    return pet->mascotWidth();
  };
  c.setMascotWidth = [weak](double width) -> std::optional<double> {
    auto pet = weak.lock();
    if (!pet) return std::nullopt;
    // Returns the width the pet really took, which can differ from the one asked for once it has
    // been brought into range.
    return pet->setMascotWidthFromMenu(width);
  };
  return c;
}

}  // namespace

std::shared_ptr<MascotController> MascotController::create(Services services) {
  std::shared_ptr<MascotController> c(new MascotController(std::move(services)));
  // Outside the constructor, because setupPanel calls weak_from_this, which is empty until a
  // shared_ptr owns the object.
  c->setupPanel();
  return c;
}

MascotController::MascotController(Services services)
    : services_(std::move(services)),
      bridge_(*services_.bridge),
      clock_(*services_.clock),
      random_(*services_.random),
      strings_(*services_.strings),
      spriteLayer_(ca::Layer::make()),
      motion_(*this, *services_.strings, *services_.clock, *services_.random) {
  // The saved width comes first, since the panel, the view and the picture's box are all sized
  // from it. The ratio is 1 until a skin is loaded and sets the real one.
  mascotWidth_ = MascotScale::load(services_.paths.sizePath());
  panelSize_ = MascotScale::panelSize(mascotWidth_, 1);
  imgRect_ = {{0, 0}, panelSize_};
  panel_ = NonActivatingPanel::make({{0, 0}, panelSize_});
  view_ = std::make_shared<MascotView>(base::Rect{{0, 0}, panelSize_});
}

MascotController::~MascotController() {
  // The timer's callback would find no pet, but it would go on waking the program 60 times a
  // second.
  if (animationTimer_) animationTimer_->invalidate();
  if (sizePersistWorkItem_) ak::main_queue::cancel(*sizePersistWorkItem_);
}

void MascotController::setupPanel() {
  panel_->setFloatingPanel(true);
  panel_->setLevel(kOverlayWindowLevel);
  panel_->setCollectionBehavior(kPetCollectionBehavior);
  panel_->setBackgroundColor(ak::Color::clear());
  panel_->setOpaque(false);
  panel_->setHasShadow(false);
  // A panel normally hides when its program is not active, which is this program's usual state.
  panel_->setHidesOnDeactivate(false);
  panel_->setAcceptsMouseMovedEvents(true);
  panel_->setReleasedWhenClosed(false);

  // The view gets its controller and layer before the first skin is applied, because that step
  // lays out the layer and sets the view's alpha mask.
  view_->setController(weak_from_this());
  view_->setSpriteLayer(spriteLayer_);
  panel_->setContentView(view_);
  {
    // Layer properties animate by themselves when changed; here they have to take their first
    // values at once.
    ca::ScopedTransaction t(ca::ScopedTransaction::Actions::kDisabled);
    view_->layer().addSublayer(spriteLayer_);
    spriteLayer_->setContentsGravity(ca::ContentsGravity::kResizeAspect);
    auto main = ak::Screen::mainScreen();
    // A missing screen or a scale of 0 becomes 2. With a scale of 0, applyTransform would measure
    // every movement as 0 pixels and draw none.
    const double scale = main && main->backingScaleFactor() > 0 ? main->backingScaleFactor() : 2;
    spriteLayer_->setContentsScale(scale);
  }
  // Choosing the current index must come before applying it.
  loadSkins();
  (void)applySkin(currentSkinIndex_, false);
}

// --- Placement and the timer ---------------------------------------------------------------

void MascotController::show() {
  base::Rect visible = kNoScreenFrame;
  if (auto main = ak::Screen::mainScreen()) {
    visible = main->visibleFrame();
  } else if (auto screens = ak::Screen::screens(); !screens.empty()) {
    visible = screens.front().visibleFrame();
  }
  // The lower right corner, 28 points in: on a frame 1440 wide, a panel of 160 starts at 1440 -
  // 160 - 28 = 1252.
  const base::Point origin{visible.maxX() - panelSize_.width - 28, visible.minY() + 28};
  movePanel(origin);
  // The motion keeps its own position and resting height. Both must match the window, or they
  // would still describe where the pet was before.
  motion_.state().pos = origin;
  motion_.state().baseY = origin.y;
  panel_->orderFrontRegardless();
  hiddenByHost_ = false;
  // Sets the mouse rule for the new place now, without waiting for a tick.
  updateMousePassthrough();
  popIn();
  greet();
  // One timer for the life of the pet, whoever asks again.
  if (timerRunning()) return;
  motion_.restartClock();
  std::weak_ptr<MascotController> weak = weak_from_this();
  animationTimer_ = ak::Timer::scheduled(1.0 / 60, true, [weak](ak::Timer&) {
    if (auto self = weak.lock()) self->tick();
  });
}

void MascotController::showFromHost() {
  // Besides showing the pet, this tells a break in progress that the host no longer wants it
  // hidden. Unlike show, it keeps the place and gives no greeting.
  hiddenByHost_ = false;
  panel_->orderFrontRegardless();
  popIn();
}

void MascotController::tick() {
  // The motion goes first because the rest depends on it: the transform uses its new pose, the
  // bubble follows the moved window and the mouse test needs the final position.
  motion_.tick();
  stepRisingZs();
  applyTransform();
  if (bubble_) bubble_->follow(panel_->frame());
  updateMousePassthrough();
}

void MascotController::applyTransform() {
  const Pose pose = motion_.pose();
  const ca::Transform next = ca::Transform::identity()
                                 .translated(0, pose.lift)
                                 .rotated(pose.angle)
                                 .scaled(pose.sx, pose.sy);
  // A change that moves no corner of the picture's box by half a device pixel is not worth a
  // frame: the picture itself (inside the box) moves less, and skipping it spares composing
  // the whole sprite, which is most of what a sleeping pet costs (it breathes by less than
  // that on most frames, and is drawn again once it has moved that far).
  const ca::Transform now = spriteLayer_->transform();
  const base::Rect b = spriteLayer_->bounds();
  const base::Point a = spriteLayer_->anchorPoint();
  // The corners are compared with the transform last set, not the last pose, so small skipped
  // steps add up until they show. For a box of 100 by 100 around its centre, a height scale going
  // from 1 to 1.004 moves a corner by 50 * 0.004 = 0.2 points, or 0.4 pixels at a scale of 2, and
  // is skipped.
  double moved = 0;
  for (double fx : {0.0, 1.0}) {
    for (double fy : {0.0, 1.0}) {
      const base::Point corner{(fx - a.x) * b.width(), (fy - a.y) * b.height()};
      const base::Point p0 = now.apply(corner), p1 = next.apply(corner);
      moved = std::max(moved, std::hypot(p1.x - p0.x, p1.y - p0.y));
    }
  }
  if (moved * spriteLayer_->contentsScale() < 0.5) return;
  ca::ScopedTransaction t(ca::ScopedTransaction::Actions::kDisabled);
  spriteLayer_->setTransform(next);
}

void MascotController::popIn() {
  auto pop = ca::KeyframeAnimation::make("transform.scale");
  // Grows past full size and settles: 1.14 after 0.275 seconds, 0.95 after 0.4 and 1 after 0.5.
  // The three timing functions belong to the three gaps between the four values.
  pop->values = {0.2, 1.14, 0.95, 1.0};
  pop->keyTimes = {0, 0.55, 0.8, 1};
  pop->timingFunctions = {ca::TimingFunction::easeOut(), ca::TimingFunction::easeInEaseOut(),
                          ca::TimingFunction::easeInEaseOut()};
  pop->duration = 0.5;
  // A new animation under the same key replaces a running one, and calmForMenu removes it by this
  // key.
  spriteLayer_->addAnimation(*pop, "pop");
}

void MascotController::updateMousePassthrough() {
  // The window is a rectangle, but clicks beside the drawn pet belong to whatever lies behind. So
  // the window ignores the mouse unless it is over an opaque point.
  bool ignores = true;
  if (motion_.state().dragging) {
    // During a drag the mouse may run ahead of the picture; ignoring it then would lose the rest
    // of the drag.
    ignores = false;
  } else {
    const base::Rect frame = panel_->frame();
    const base::Point mouse = ak::mouseLocation();
    if (frame.contains(mouse)) {
      // The alpha mask is asked in the view's coordinates, so the window's origin is taken off the
      // screen position.
      ignores = !view_->isOpaqueMascotPoint({mouse.x - frame.x(), mouse.y - frame.y()});
    }
  }
  // This runs on every tick, so the window is told just when the answer changes.
  if (panel_->ignoresMouseEvents() != ignores) panel_->setIgnoresMouseEvents(ignores);
}

// --- Geometry --------------------------------------------------------------------------------

base::Rect MascotController::localVisibleMascotFrame() const {
  // The lower end is clamped first and then limits the upper one, so the width cannot be negative.
  // A range of 0.2 to 0.8 in a box at x 10, 100 wide, gives x 30 and width 60. The height stays
  // that of the whole box.
  const double lo = std::clamp(currentOpaqueXRange_.lower, 0.0, 1.0);
  const double hi = std::clamp(currentOpaqueXRange_.upper, lo, 1.0);
  return {imgRect_.x() + lo * imgRect_.width(), imgRect_.y(), (hi - lo) * imgRect_.width(),
          imgRect_.height()};
}

base::Rect MascotController::screenVisibleMascotFrame() const {
  const base::Point o = panel_->frame().origin;
  return localVisibleMascotFrame().offsetBy(o.x, o.y);
}

MascotController::Anchor MascotController::currentAnchor() const {
  const base::Rect v = screenVisibleMascotFrame();
  // While a menu is open, the pet grows away from it: the edge and bottom fixed at the start of
  // the session are held, whatever the present picture measures. The fallbacks serve the moments
  // before those fields are set.
  if (menuSession_.isActive()) {
    const MascotMenuSide side = activeMenuSide_.value_or(MascotMenuSide::left);
    const double edge =
        activeMenuFacingEdge_.value_or(side == MascotMenuSide::right ? v.maxX() : v.minX());
    return {side, edge, activeMenuVisibleBottom_.value_or(v.minY())};
  }
  // Without a menu, the left edge and the bottom of the visible picture stay in place.
  return {MascotMenuSide::left, v.minX(), v.minY()};
}

void MascotController::layoutCurrentSkin() {
  // Without a picture or a valid skin, the box covers the whole panel, so the geometry still has
  // something to measure.
  if (!currentImage_ || currentSkinIndex_ >= skins_.size()) {
    imgRect_ = {{0, 0}, panelSize_};
    return;
  }
  const SkinDef& skin = skins_[currentSkinIndex_];
  const double w = MascotScale::normalizedWidth(mascotWidth_);
  // The ratio is height over width: 100 wide with 1.5 gives 150 high. One that is not finite or
  // not above 0 gives a square.
  const double h = std::isfinite(skin.ratio) && skin.ratio > 0 ? w * skin.ratio : w;
  imgRect_ = {(panelSize_.width - w) / 2, (panelSize_.height - h) / 2, w, h};
  ca::ScopedTransaction t(ca::ScopedTransaction::Actions::kDisabled);
  const double scale = spriteLayer_->contentsScale();
  // Aspect-fit inside the bounds, as the layer's gravity would place it.
  const double fit = std::min(w / currentImage_->width(), h / currentImage_->height());
  // Scaled from currentImage_, which keeps the full size, so making the pet small and then large
  // again does not blur it. The work is done here, on a change of skin or size, and not per frame.
  spriteLayer_->setContents(scaledForDisplay(currentImage_, currentImage_->width() * fit * scale,
                                             currentImage_->height() * fit * scale));
  spriteLayer_->setBounds({0, 0, w, h});
  // cy counts down from the top and the layer's y counts up, hence 1 - cy: a skin with cy 0.9
  // turns about a point a tenth above its bottom.
  spriteLayer_->setAnchorPoint({skin.cx, 1 - skin.cy});
  // The position is the same point seen in the view, which keeps the picture exactly on imgRect_
  // whatever the anchor is.
  spriteLayer_->setPosition({imgRect_.x() + w * skin.cx, imgRect_.y() + h * (1 - skin.cy)});
}

void MascotController::updatePanelGeometry(double facingEdge, double visibleBottom,
                                           MascotMenuSide side) {
  const double ratio = currentSkinIndex_ < skins_.size() ? skins_[currentSkinIndex_].ratio : 1;
  // The new size and layout must be in place before the origin is worked out, since the visible
  // frame is measured from them. The window keeps its old origin for the moment.
  panelSize_ = MascotScale::panelSize(mascotWidth_, ratio);
  panel_->setFrame({panel_->frame().origin, panelSize_});
  view_->setFrame({{0, 0}, panelSize_});
  layoutCurrentSkin();
  const base::Rect v = localVisibleMascotFrame();
  const double anchorX = side == MascotMenuSide::right ? v.maxX() : v.minX();
  double bottom = visibleBottom;
  // With a menu open the pet must stay on that screen, 8 points inside. One that is taller than
  // the room stands on its lower edge.
  if (menuSession_.isActive() && activeMenuScreenFrame_) {
    const base::Rect c = activeMenuScreenFrame_->insetBy(8, 8);
    bottom =
        v.height() <= c.height() ? std::clamp(bottom, c.minY(), c.maxY() - v.height()) : c.minY();
  }
  // Turns the wanted edge into a window origin: a left edge at 500 with 30 empty points inside the
  // panel puts the window at 470.
  const base::Point origin{facingEdge - anchorX, bottom - v.minY()};
  motion_.state().pos = origin;
  movePanel(origin);
  // In a fall or a drag the height is a passing one, so the resting height is left as it was.
  if (!motion_.state().physicsOn && !motion_.state().dragging) motion_.state().baseY = origin.y;
  if (bubble_) bubble_->follow(panel_->frame());
}

// --- Skins and size ----------------------------------------------------------------------------

void MascotController::loadSkins() {
  skins_ = loadSkinCatalogs(services_.paths);
  // The index is chosen anew, because the one kept so far refers to the list just replaced.
  currentSkinIndex_ = chooseSkinIndex(skins_, services_.paths.readCurrentSkin(), currentSkinIndex_);
}

void MascotController::reloadSkins() {
  std::optional<std::string> remembered;
  // Remembered by file, since the same index may mean another skin after the reload.
  if (currentSkinIndex_ < skins_.size()) remembered = skins_[currentSkinIndex_].file;
  loadSkins();
  if (remembered) {
    if (auto i = indexOfSkin(skins_, *remembered)) {
      // Puts back the index of the skin on screen over the choice loadSkins made.
      currentSkinIndex_ = *i;
      return;  // the picture on screen is still this skin's
    }
  }
  // The skin on screen left the list (or none was shown): show the one now current.
  if (remembered || !currentImage_) showBelievedSkin();
}

void MascotController::showBelievedSkin() {
  if (skins_.empty()) {
    clearPicture();
    return;
  }
  // The current skin is tried first, then the others in list order, until the picture of one can
  // be read. If none can, the pet shows nothing.
  if (applySkin(currentSkinIndex_, false)) return;
  for (std::size_t i = 0; i < skins_.size(); ++i) {
    if (i != currentSkinIndex_ && applySkin(i, false)) return;
  }
  clearPicture();
}

void MascotController::clearPicture() {
  // The image must be reset before the layout below, which takes its absence as the sign to use
  // the whole panel.
  currentImage_.reset();
  currentOpaqueXRange_ = {};
  {
    ca::ScopedTransaction t(ca::ScopedTransaction::Actions::kDisabled);
    spriteLayer_->setContents(nullptr);
  }
  view_->setAlphaMask(nullptr);
  layoutCurrentSkin();
}

bool MascotController::applySkin(std::size_t index, bool animate) {
  // Everything that can fail is done before any state changes, so false means that the old skin is
  // still complete on screen.
  if (index >= skins_.size()) return false;
  const SkinDef skin = skins_[index];
  const auto bytes = services_.paths.readSkinPicture(skin.file);
  if (!bytes) return false;
  ak::ImageRef image = ak::Image::fromPNGData(*bytes);
  if (!image) return false;

  // Taken while the old picture still counts. Once the image and its opaque range are replaced,
  // the edge to hold could no longer be measured.
  const Anchor anchor = currentAnchor();
  currentSkinIndex_ = index;
  currentImage_ = image;
  // Needed before the geometry update, which places the pet by its opaque part instead of its
  // whole box.
  currentOpaqueXRange_ = MascotOpaqueBounds::normalizedHorizontalRange(*image);
  view_->setAlphaMask(image);
  updatePanelGeometry(anchor.facingEdge, anchor.bottom, anchor.side);
  (void)services_.paths.writeCurrentSkin(skin.file);
  // Sent for every applied skin, whether the user, the host or a reload chose it.
  bridge_.send(out::SkinChanged{skin.file, skin.name});
  // With a menu open the picture stays calm beside it.
  if (animate && !menuSession_.isActive()) popIn();
  return true;
}

void MascotController::setMascotWidth(double width, bool persist) {
  const double w = MascotScale::normalizedWidth(width);
  // An unchanged width skips the layout but can still be saved below. persistPendingMascotWidth
  // relies on that when it passes the current width.
  if (w != mascotWidth_) {
    const Anchor anchor = currentAnchor();
    mascotWidth_ = w;
    updatePanelGeometry(anchor.facingEdge, anchor.bottom, anchor.side);
  }
  if (!persist) return;
  // A failed save is told to the user, and the pet keeps its new size for this run.
  if (!services_.paths.writeSize(mascotWidth_)) {
    spawnBubble(strings_.s("bubble.sizeSaveFailed", "Couldn't save pet size"), 3);
  }
}

double MascotController::setMascotWidthFromMenu(double width) {
  setMascotWidth(width, false);
  // Marks a width that is applied but not yet saved. The slider and the host's set-size both come
  // through here.
  sizeMenuDirty_ = true;
  // Each change puts the save off again: moves at 0, 0.1 and 0.15 seconds end in one write at
  // 0.35.
  if (sizePersistWorkItem_) ak::main_queue::cancel(*sizePersistWorkItem_);
  std::weak_ptr<MascotController> weak = weak_from_this();
  sizePersistWorkItem_ = ak::main_queue::asyncAfter(0.2, [weak] {
    auto self = weak.lock();
    if (!self) return;
    // This work is already running, so its id is dropped before the save, which would otherwise
    // try to cancel it.
    self->sizePersistWorkItem_.reset();
    self->persistPendingMascotWidth();
  });
  return mascotWidth_;
}

void MascotController::persistPendingMascotWidth() {
  // The delay, a closing menu and quitting can all call this; the first call saves and the later
  // ones end here.
  if (!sizeMenuDirty_) return;
  sizeMenuDirty_ = false;
  // When called ahead of the delay, the waiting save is no longer needed.
  if (sizePersistWorkItem_) {
    ak::main_queue::cancel(*sizePersistWorkItem_);
    sizePersistWorkItem_.reset();
  }
  setMascotWidth(mascotWidth_, true);
}

// --- Speech and requests ---------------------------------------------------------------------

void MascotController::spawnBubble(const std::string& text, double ttl) {
  // The old bubble's window leaves the screen before emplace destroys the bubble.
  if (bubble_) bubble_->panel().orderOut();
  bubble_.emplace(text);
  bubble_->attach(panel_->frame());
  // A bubble is known by its number, never by its address: each bubble takes the place of
  // the last (as freed memory goes to the next allocation), and an older bubble's timer must
  // not cut a newer one's life short.
  const std::uint64_t mine = ++bubbleGeneration_;
  std::weak_ptr<MascotController> weak = weak_from_this();
  // NaN or a negative ttl shows the bubble for no time rather than for ever.
  const double seconds = std::isfinite(ttl) ? std::clamp(ttl, 0.0, kMaxBubbleSeconds) : 0;
  // A timer is started for each bubble and none is cancelled; a timer whose number is out of date
  // ends without effect.
  ak::main_queue::asyncAfter(seconds, [weak, mine] {
    auto self = weak.lock();
    // A newer bubble lives its full time: only this bubble's own timer removes it.
    if (!self || !self->bubble_ || self->bubbleGeneration_ != mine) return;
    self->bubble_->panel().orderOut();
    self->bubble_.reset();
  });
}

void MascotController::hidePet() {
  if (bubble_) {
    bubble_->panel().orderOut();
    bubble_.reset();
  }
  panel_->orderOut();
  // Lets the end of a break see that the host hid the pet, so that it does not come back by
  // itself. The animation timer keeps running.
  hiddenByHost_ = true;
}

bool MascotController::requestCreatePet(const std::string& prompt,
                                        const std::vector<std::string>& imagePaths,
                                        const std::string& name) {
  // One pet is made at a time; the gate opens again when the reply arrives.
  if (!requests_.beginPetRequest()) {
    spawnBubble(strings_.s("bubble.petBusy", "I'm still making your last pet\u2026"), 3);
    return false;
  }
  // The message is built first because its fresh id is also the key of the waiting callback.
  out::CreatePet message = makeCreatePetRequest(base::uuidLower(), prompt, imagePaths, name);
  spawnBubble(strings_.s("bubble.petCooking", "Cooking up your pet\u2026 (~30s)"), 6);
  std::weak_ptr<MascotController> weak = weak_from_this();
  bridge_.addPending(message.id, [weak](bool ok, const MascotBridge::ReplyPayload& reply) {
    auto self = weak.lock();
    if (!self) return;
    // Done before looking at the outcome, so that success, failure and failAllPending all make
    // room for the next request.
    self->requests_.endPetRequest();
    if (!ok) {
      self->spawnBubble(self->strings_.s("bubble.petFailed", "Couldn't create it: {msg}",
                                         {{"msg", reply.msg.value_or("failed")}}),
                        4);
      return;
    }
    // The new skin's file is not in the old list, so the list must be read again before the
    // lookup.
    self->reloadSkins();
    if (reply.skinFile) {
      if (auto i = indexOfSkin(self->skins_, *reply.skinFile)) (void)self->applySkin(*i, true);
    }
    self->motion_.state().happy = 1;
    self->spawnHearts();
    self->spawnBubble(self->strings_.s("bubble.petReady", "Your pet is ready! \U0001F389"), 4);
  });
  bridge_.send(message);
  return true;
}

bool MascotController::requestInstall(const std::string& name) {
  // Checked before the name takes a place in the gate or reaches the host.
  if (!isSafeSkillName(name)) {
    spawnBubble(strings_.s("bubble.skillUnsafe", "That skill name isn't safe to install"), 4);
    return false;
  }
  // A name the gate refuses sends nothing and shows no bubble; the caller just gets false.
  if (!requests_.beginSkillRequest(name)) return false;
  const std::string id = base::uuidLower();
  std::weak_ptr<MascotController> weak = weak_from_this();
  // The name is captured by value, because the reply comes after the caller's string may have
  // gone.
  bridge_.addPending(id, [weak, name](bool ok, const MascotBridge::ReplyPayload& reply) {
    auto self = weak.lock();
    if (!self) return;
    self->requests_.endSkillRequest(name);
    if (ok) {
      self->spawnBubble(self->strings_.s("bubble.skillInstalled",
                                         "Installed {name}! Ready in Nel now", {{"name", name}}),
                        4);
      self->motion_.state().happy = 1;
      self->spawnHearts();
      // Looked up when the reply arrives: the card may have been opened or replaced since the
      // request.
      if (self->cardPanel_) self->cardPanel_->markInstalled(name);
    } else {
      self->spawnBubble(self->strings_.s("bubble.skillFailed", "Couldn't install {name}: {msg}",
                                         {{"name", name}, {"msg", reply.msg.value_or("failed")}}),
                        4);
      if (self->cardPanel_) self->cardPanel_->markInstallFailed(name);
    }
  });
  bridge_.send(out::InstallSkill{id, name});
  return true;
}

void MascotController::pickSkin(std::size_t index) {
  // A skin that could not be applied is no reason to cheer.
  if (!applySkin(index, true)) return;
  // Reaching this line means applySkin accepted the index, so reading skins_[index] below stays
  // within the list.
  motion_.state().happy = 1;
  spawnBubble(strings_.s("bubble.skinPicked", "Nice, {skin}!", {{"skin", skins_[index].name}}),
              2.5);
}

void MascotController::sayHi() {
  const auto lines = strings_.chatter();
  // Both ends of uniformInt count, hence the minus one: five lines give 0 to 4.
  spawnBubble(
      lines[static_cast<std::size_t>(random_.uniformInt(0, static_cast<int>(lines.size()) - 1))],
      3);
  motion_.state().happy = 1;
}

void MascotController::rest() {
  if (bubble_) bubble_->panel().orderOut();
  panel_->orderOut();
  // Numbers the breaks. If a second begins 5 seconds into the first, the first callback finds an
  // old number at 8 seconds and the pet returns at 13.
  const std::uint64_t generation = ++breakGeneration_;
  // Cleared here, so that a set flag at the end means the host hid the pet during this break.
  hiddenByHost_ = false;
  std::weak_ptr<MascotController> weak = weak_from_this();
  ak::main_queue::asyncAfter(8, [weak, generation] {
    auto self = weak.lock();
    // The host hid the pet meanwhile (or a newer break runs): it stays as the host left it.
    if (!self || self->hiddenByHost_ || generation != self->breakGeneration_) return;
    self->panel_->orderFrontRegardless();
    self->popIn();
    self->spawnBubble(self->strings_.s("bubble.back", "I'm back~"), 2.5);
  });
}

void MascotController::quit() {
  // The delayed save would not get its turn once the program ends.
  persistPendingMascotWidth();
  if (services_.terminate) services_.terminate();
}

void MascotController::greet() {
  // The clock gives milliseconds and localtime_r takes seconds; the greeting goes by the local
  // hour.
  const time_t now = static_cast<time_t>(clock_.wallNowMs() / 1000);
  struct tm local {};
  ::localtime_r(&now, &local);
  const auto key = greetingKey(local.tm_hour);
  const std::string line = strings_.s(key, greetingDefault(key));
  std::weak_ptr<MascotController> weak = weak_from_this();
  // The line is chosen now and spoken after 0.6 seconds, when the pop of 0.5 seconds is over.
  ak::main_queue::asyncAfter(0.6, [weak, line] {
    if (auto self = weak.lock()) self->spawnBubble(line, 4);
  });
}

// --- Host messages -----------------------------------------------------------------------------

void MascotController::handleHostMessage(const host::Message& message) {
  if (std::holds_alternative<host::Show>(message)) {
    showFromHost();
  } else if (std::holds_alternative<host::Hide>(message)) {
    hidePet();
  } else if (const auto* m = std::get_if<host::SetSkin>(&message)) {
    // A file that is not in the list is ignored, and the present skin stays.
    if (auto i = indexOfSkin(skins_, m->file)) (void)applySkin(*i, true);
  } else if (const auto* m = std::get_if<host::SetSize>(&message)) {
    (void)setMascotWidthFromMenu(m->width);
  } else if (std::holds_alternative<host::SkinsUpdated>(message)) {
    reloadSkins();
  } else if (const auto* m = std::get_if<host::Say>(&message)) {
    spawnBubble(m->text, m->ttl);
  } else if (const auto* m = std::get_if<host::Labels>(&message)) {
    strings_.apply(m->update);
  } else if (const auto* m = std::get_if<host::Catalog>(&message)) {
    // Kept even when no card is open, so that playSomething can fill the next one at once.
    pendingCatalog_ = *m;
    if (cardPanel_) cardPanel_->applyCatalog(m->entries, m->installed);
  } else if (std::holds_alternative<host::Quit>(message)) {
    // The waiting callbacks are answered while the pet still exists, before the program is told to
    // end.
    bridge_.failAllPending("mascot is shutting down");
    if (services_.terminate) services_.terminate();
  }
}

// --- MotionHost --------------------------------------------------------------------------------

base::Rect MascotController::visibleFrameFor(base::Point origin) const {
  // The centre decides for a pet that lies across two screens: at x 1400 and 160 wide its centre
  // is 1480, so it belongs to a second screen that starts at 1440.
  const base::Point centre{origin.x + panelSize_.width / 2, origin.y + panelSize_.height / 2};
  auto screen = screenHolding(centre);
  return screen ? screen->visibleFrame() : kNoScreenFrame;
}

base::Point MascotController::panelOrigin() const {
  return panel_->frame().origin;
}

void MascotController::movePanel(base::Point origin) {
  // Comparing first spares a call to the window when the pet has not moved.
  if (panel_->frame().origin != origin) panel_->setFrameOrigin(origin);
}

void MascotController::addFloatingLabel(const std::string& text, base::Rect frame,
                                        const ak::TextStyle& style, double riseBy,
                                        std::optional<double> driftBy, double duration,
                                        double removeAfter) {
  auto label = std::make_shared<TextLabel>(frame, text, style, spriteLayer_->contentsScale());
  view_->addSubview(label);
  ca::Layer& layer = label->layer();
  auto rise = ca::BasicAnimation::make("position.y");
  // Relative to where the label starts; the layer's own position does not change.
  rise->byValue = riseBy;
  rise->duration = duration;
  layer.addAnimation(*rise, "r");
  if (driftBy) {
    auto drift = ca::BasicAnimation::make("position.x");
    drift->byValue = *driftBy;
    drift->duration = duration;
    layer.addAnimation(*drift, "d");
  }
  auto fade = ca::BasicAnimation::make("opacity");
  fade->fromValue = 1.0;
  fade->toValue = 0.0;
  fade->duration = duration;
  layer.addAnimation(*fade, "f");
  std::weak_ptr<ak::View> weak = label;
  // The callers remove the label a little before its animations end, hearts at 1.05 of 1.1
  // seconds. A finished animation lets go of the layer, and the label would flash up at its start.
  ak::main_queue::asyncAfter(removeAfter, [weak] {
    if (auto l = weak.lock()) l->removeFromSuperview();
  });
}

namespace {

// A "z" rises 40 points and drifts 18 to the right while it fades out, in two seconds, and
// is gone after 1.95.
constexpr double kZRise = 40;
constexpr double kZDrift = 18;
constexpr double kZDuration = 2;
constexpr double kZLife = 1.95;

}  // namespace

void MascotController::emitZzz() {
  ak::TextStyle style;
  style.font = uiFont(20, ak::FontWeight::kBold);
  style.color = ak::Color::white(0.5, 0.9);
  const base::Rect frame{imgRect_.midX() + 18, imgRect_.midY() + 20, 26, 26};
  auto label = std::make_shared<TextLabel>(frame, "z", style, spriteLayer_->contentsScale());
  view_->addSubview(label);
  // The view keeps the label alive, and the list just watches it. The start position and time are
  // stored because each later step is worked out from them.
  risingZs_.push_back({label, label->layer().position(), clock_.nowSeconds(), 0});
}

// The "z" moves by the frames of the pet's own timer, and only in steps of one device pixel
// of its rise (its drift and fade step with it): an animation of its own would have the
// whole pet composed again at every frame, and in wake-ups of their own beside the timer's,
// for changes too small to see.
void MascotController::stepRisingZs() {
  if (risingZs_.empty()) return;
  const double now = clock_.nowSeconds();
  // One step per device pixel of the rise: 40 points at a scale of 2 make 80 steps.
  const int steps = static_cast<int>(std::ceil(kZRise * spriteLayer_->contentsScale()));
  ca::ScopedTransaction t(ca::ScopedTransaction::Actions::kDisabled);
  std::erase_if(risingZs_, [&](RisingZ& z) {
    auto label = z.label.lock();
    // The label has gone with its view, so its record is dropped.
    if (!label) return true;
    const double age = now - z.startedAt;
    if (age >= kZLife) {
      label->removeFromSuperview();
      return true;
    }
    // After 0.5 seconds, 0.5 / 2 * 80 gives step 20, a quarter of the way: 10 points up, 4.5 to
    // the right and an opacity of 0.75.
    const int step = std::clamp(static_cast<int>(age / kZDuration * steps), 0, steps);
    if (step == z.step) return false;
    z.step = step;
    const double f = static_cast<double>(step) / steps;
    label->layer().setPosition({z.start.x + kZDrift * f, z.start.y + kZRise * f});
    label->layer().setOpacity(1 - f);
    return false;
  });
}

void MascotController::spawnHearts() {
  const int count = random_.uniformInt(2, 3);
  ak::TextStyle style;
  style.font = ak::Font::systemFont(18);
  // The heart emoji is red; our fonts draw it as a glyph in the text colour.
  style.color = ak::Color::rgba(0.93, 0.23, 0.35, 1);
  for (int i = 0; i < count; ++i) {
    // In a panel 160 wide, the hearts start between 56 and 84. They rise 46, 52 and 58 points, so
    // they draw apart even when they start close together.
    const double x = panelSize_.width / 2 - 10 + random_.uniform(-14, 14);
    addFloatingLabel("\u2764\uFE0F", {x, panelSize_.height * 0.55, 24, 24}, style, 46 + 6 * i,
                     std::nullopt, 1.1, 1.05);
  }
}

// --- The control menu's session ----------------------------------------------------------

void MascotController::calmForMenu() {
  motion_.calm();
  if (bubble_) {
    bubble_->panel().orderOut();
    bubble_.reset();
  }
  // The pop would go on over the calm pose. Applying the transform right after it shows that pose
  // without waiting for a tick.
  spriteLayer_->removeAnimation("pop");
  applyTransform();
}

std::optional<MascotMenuPlacement> MascotController::controlMenuPlacement(
    base::Size rootSize, const std::vector<base::Size>& submenuSizes,
    base::Rect& screenVisibleFrame) const {
  const base::Rect pet = screenVisibleMascotFrame();
  const auto screens = ak::Screen::screens();
  std::vector<base::Rect> frames;
  // Built in the order of the screens, so the index found in one list also holds in the other.
  for (const auto& s : screens) frames.push_back(s.frame());
  screenVisibleFrame = kNoScreenFrame;
  if (auto i = MascotMenuGeometry::bestScreenIndex(pet, frames)) {
    screenVisibleFrame = screens[*i].visibleFrame();
  } else if (auto main = ak::Screen::mainScreen()) {
    screenVisibleFrame = main->visibleFrame();
  }
  // The slider can enlarge the pet while the menu is open, so room is kept for the widest one.
  // Just the opaque share counts, and at least 0.01 of it, so the width stays above 0.
  const double maximumPetWidth = kMaxMascotWidth * std::max(currentOpaqueXRange_.length(), 0.01);
  return MascotMenuGeometry::placement(pet, maximumPetWidth, rootSize, submenuSizes,
                                       screenVisibleFrame, 14, 8);
}

void MascotController::beginMenuSession(const MascotMenuPlacement& placement,
                                        base::Rect screenVisibleFrame) {
  // Measured before the move, because the new bottom is the old one brought inside the screen.
  const base::Rect pet = screenVisibleMascotFrame();
  activeMenuSide_ = placement.side;
  activeMenuFacingEdge_ = placement.facingEdge;
  activeMenuScreenFrame_ = screenVisibleFrame;
  const base::Rect v = localVisibleMascotFrame();
  const double anchorX = placement.side == MascotMenuSide::right ? v.maxX() : v.minX();
  const base::Rect c = screenVisibleFrame.insetBy(8, 8);
  const double bottom =
      v.height() <= c.height() ? std::clamp(pet.minY(), c.minY(), c.maxY() - v.height()) : c.minY();
  // Puts the pet's facing edge exactly where the placement planned it, which may shift the pet
  // sideways.
  const base::Point origin{placement.facingEdge - anchorX, bottom - v.minY()};
  motion_.state().pos = origin;
  movePanel(origin);
  motion_.state().baseY = origin.y;
  // Read after the move, so it holds the height actually reached; later changes of size keep this
  // bottom.
  activeMenuVisibleBottom_ = screenVisibleMascotFrame().minY();
  menuConfinementFrame_ = placement.confinementFrame;
}

void MascotController::menuDidClose() {
  if (menuSession_.phase == MascotMenuSessionGate::Phase::tracking) {
    // The phase is not idle yet, so no other menu can open until finishMenuSession has run.
    menuSession_.phase = MascotMenuSessionGate::Phase::closing;
  }
  persistPendingMascotWidth();
}

void MascotController::finishMenuSession(const ak::Menu* rootMenu) {
  // A menu that is not the active one must not end the session of the one that is.
  if (auto active = activeRootMenu_.lock(); active && active.get() != rootMenu) return;
  // Saved before the session's fields are cleared, while the pet is still held at its menu edge.
  persistPendingMascotWidth();
  activeRootMenu_.reset();
  activeMenuSide_.reset();
  activeMenuFacingEdge_.reset();
  activeMenuVisibleBottom_.reset();
  activeMenuScreenFrame_.reset();
  menuConfinementFrame_ = {};
  if (menuSession_.isActive()) menuSession_.phase = MascotMenuSessionGate::Phase::idle;
  applyTransform();
}

bool MascotController::scheduleControlMenuForAccessibility() {
  // A menu that is open or about to open already meets the request, so this answers true.
  if (menuSession_.phase != MascotMenuSessionGate::Phase::idle) return true;
  menuSession_.phase = MascotMenuSessionGate::Phase::pending;
  // The client's request is answered first; the menu, which blocks until it closes, opens
  // right after.
  std::weak_ptr<MascotController> weak = weak_from_this();
  ak::main_queue::async([weak] {
    auto self = weak.lock();
    // The phase may have changed before this block ran, and then there is no menu left to open.
    if (!self || self->menuSession_.phase != MascotMenuSessionGate::Phase::pending) return;
    self->menuSession_.phase = MascotMenuSessionGate::Phase::tracking;
    self->presentControlMenu();
  });
  return true;
}

void MascotController::presentControlMenu() {
  calmForMenu();
  std::weak_ptr<MascotController> weak = weak_from_this();
  // Turns a member function into a menu action that does nothing once the pet is gone.
  auto call = [weak](void (MascotController::*action)()) {
    return [weak, action](ak::MenuItem&) {
      if (auto self = weak.lock()) ((*self).*action)();
    };
  };
  auto item = [this](std::string_view key, std::string_view fallback, ak::MenuItem::Action a) {
    return ak::MenuItem::make(strings_.s(key, fallback), std::move(a));
  };

  auto root = ak::Menu::make();
  root->setDelegate(weak);
  root->addItem(item("menu.whatsNew", "Whats new", call(&MascotController::playSomething)));

  const std::string skinsTitle = strings_.s("menu.skins", "Skins");
  auto skinsMenu = ak::Menu::make(skinsTitle);
  skinsMenu->setDelegate(weak);
  for (std::size_t i = 0; i < skins_.size(); ++i) {
    auto skin = ak::MenuItem::make(skins_[i].name, [weak](ak::MenuItem& chosen) {
      if (auto self = weak.lock()) self->pickSkin(static_cast<std::size_t>(chosen.tag()));
    });
    // The tag carries the skin's index to the action, which reads it from the chosen item.
    skin->setTag(static_cast<std::int64_t>(i));
    if (i == currentSkinIndex_) skin->setState(ak::ControlStateValue::kOn);
    skinsMenu->addItem(skin);
  }
  auto skinsItem = ak::MenuItem::make(skinsTitle);
  skinsItem->setSubmenu(skinsMenu);
  root->addItem(skinsItem);

  const std::string sizeTitle = strings_.s("menu.size", "Size");
  auto sizeMenu = ak::Menu::make(sizeTitle);
  sizeMenu->setDelegate(weak);
  // The slider does the work; choosing the item itself does nothing.
  auto slider = item("size.a11y", "Pet size", [](ak::MenuItem&) {});
  slider->setView(MascotSizeMenuView::make(sizeMenuCallbacks(weak)));
  sizeMenu->addItem(slider);
  auto sizeItem = ak::MenuItem::make(sizeTitle);
  sizeItem->setSubmenu(sizeMenu);
  root->addItem(sizeItem);

  root->addItem(
      item("menu.createOwn", "Create your own\u2026", call(&MascotController::createOwn)));
  root->addItem(ak::MenuItem::separatorItem());
  root->addItem(item("menu.sayHi", "Say hi", call(&MascotController::sayHi)));
  root->addItem(item("menu.rest", "Take a break", call(&MascotController::rest)));
  root->addItem(ak::MenuItem::separatorItem());
  root->addItem(item("menu.quit", "Quit", call(&MascotController::quit)));
  // Brings the menus up to date before their sizes are taken for the placement.
  for (auto* m : {root.get(), skinsMenu.get(), sizeMenu.get()}) m->update();

  base::Rect screen;
  const auto placement =
      controlMenuPlacement(root->size(), {skinsMenu->size(), sizeMenu->size()}, screen);
  // Refused before any session field is set, so refuseMenu has just the phase to put back.
  if (!placement) {
    refuseMenu();
    return;
  }
  // Set before the menu pops up: menuDidClose compares the closing menu with it to tell the root
  // from a submenu.
  activeRootMenu_ = root;
  beginMenuSession(*placement, screen);
  // Submenus open away from the pet.
  const auto direction = placement->side == MascotMenuSide::right
                             ? ak::UserInterfaceLayoutDirection::kLeftToRight
                             : ak::UserInterfaceLayoutDirection::kRightToLeft;
  for (auto* m : {root.get(), skinsMenu.get(), sizeMenu.get()}) {
    m->setUserInterfaceLayoutDirection(direction);
  }
  // Returns once the menu has closed and the chosen action has run; the 60 Hz timer keeps
  // the pet alive meanwhile.
  (void)root->popUpMenuPositioningItem(nullptr,
                                       {placement->rootFrame.minX(), placement->rootFrame.maxY()});
  finishMenuSession(root.get());
}

void MascotController::menuDidClose(ak::Menu& menu) {
  // The submenus share this delegate, and closing one of them must not end the session.
  if (activeRootMenu_.lock().get() != &menu) return;
  menuDidClose();
}

void MascotController::playSomething() {
  if (cardPanel_) cardPanel_->onClose();
  cardPanel_ = SkillCardPanel::make(skillCardCallbacks(weak_from_this()));
  // The last catalog fills the card at once. The answer to the request below arrives later as a
  // catalog message and updates the same card.
  if (pendingCatalog_)
    cardPanel_->applyCatalog(pendingCatalog_->entries, pendingCatalog_->installed);
  bridge_.send(out::CatalogRequest{});
  cardPanel_->showRandom(panel_->frame());
}

void MascotController::createOwn() {
  // The old form goes first and hands the focus back, so that the new one remembers the user's
  // application as the one in front.
  if (createPanel_) createPanel_->dismiss();
  createPanel_ = CreatePetPanel::make(createPetCallbacks(weak_from_this()), *services_.application);
  createPanel_->show(panel_->frame());
}

void MascotController::refuseMenu() {
  // Without this the phase would stay at tracking, and each later right click would be ignored.
  if (menuSession_.isActive()) menuSession_.phase = MascotMenuSessionGate::Phase::idle;
  applyTransform();
  spawnBubble(strings_.s("bubble.noRoom", "Move me to a screen with more room"), 3);
}

// --- MascotViewDelegate ------------------------------------------------------------------------

void MascotController::onMouseDown(double timestamp, base::Point location) {
  motion_.onMouseDown(timestamp, location);
}
void MascotController::onMouseDragged(double timestamp, base::Point location) {
  motion_.onMouseDragged(timestamp, location);
}
void MascotController::onMouseUp(double timestamp) {
  motion_.onMouseUp(timestamp);
}

void MascotController::onRightMouseDown() {
  // One menu at a time, counting one that is about to open or still closing.
  if (menuSession_.phase != MascotMenuSessionGate::Phase::idle) return;
  // Set before the menu appears, since presentControlMenu blocks while events are still handled
  // and another click could come in.
  menuSession_.phase = MascotMenuSessionGate::Phase::tracking;
  presentControlMenu();
}

}  // namespace mascot
