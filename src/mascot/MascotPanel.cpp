/*
 * Puts the pet's view, its text labels and its speech bubble on screen. A press is first
 * hit-tested against the alpha mask at the place where the sprite is drawn; if it lands, the view
 * turns the event into screen points and passes it to the controller. The view holds the
 * controller and the sprite layer weakly, so once either is gone its events or hits simply come to
 * nothing. A bubble is measured and built in its constructor, but it has no useful position until
 * attach places and shows it; follow then moves it along with the pet.
 */
#include "mascot/MascotPanel.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/appkit/Animation.h"
#include "platform/appkit/GraphicsContext.h"
#include "platform/appkit/Screen.h"

namespace mascot {

namespace ak = platform::appkit;
namespace ca = platform::ca;

// Semibold and heavy share the bold list, and a weight that is neither of these, bold nor medium
// starts from the regular list. The requested weight is still passed on with the name and to the
// system font.
ak::Font uiFont(double size, ak::FontWeight weight) {
  static const std::vector<const char*> kRegular{"NeueMontreal-Regular", "Neue Montreal",
                                                 "HelveticaNeue"};
  static const std::vector<const char*> kMedium{"NeueMontreal-Medium", "Neue Montreal Medium",
                                                "HelveticaNeue-Medium"};
  static const std::vector<const char*> kBold{"NeueMontreal-Bold", "Neue Montreal Bold",
                                              "NeueMontreal-Medium", "HelveticaNeue-Bold"};
  const std::vector<const char*>* names = &kRegular;
  if (weight == ak::FontWeight::kBold || weight == ak::FontWeight::kHeavy ||
      weight == ak::FontWeight::kSemibold) {
    names = &kBold;
  } else if (weight == ak::FontWeight::kMedium) {
    names = &kMedium;
  }
  for (const char* name : *names) {
    if (auto font = ak::Font::named(name, size, weight)) return *font;
  }
  return ak::Font::systemFont(size, weight);
}

std::shared_ptr<ak::TextField> plainLabel(std::string text, base::Rect frame, ak::Font font,
                                          ak::Color color) {
  auto l = ak::TextField::labelWithString(std::move(text), frame);
  l->setFont(std::move(font));
  l->setTextColor(color);
  l->setBezeled(false);
  l->setDrawsBackground(false);
  return l;
}

MascotView::MascotView(base::Rect frame) : View(frame) {
  setAccessibilityElement(true);
  setAccessibilityRole(ak::ax_role::kButton);
  setAccessibilityLabel(kAccessibilityLabel);
  setAccessibilityHelp(kAccessibilityHelp);
  // The view owns the action, so the handler never outlives it.
  setAccessibilityCustomActions(
      {{kShowControlsAction, [this] { return showControlsForAccessibility(); }}});
}

bool MascotView::showControlsForAccessibility() {
  auto c = controller_.lock();
  return c ? c->scheduleControlMenuForAccessibility() : false;
}

// Without a mask or a live sprite layer no point counts as opaque, so hitTest lets the whole
// panel's clicks through.
bool MascotView::isOpaqueMascotPoint(base::Point point) const {
  auto sprite = spriteLayer_.lock();
  if (!alphaMask_ || !sprite) return false;
  // The sprite as drawn now: a pop-in or a walk's tilt moves what is under the pointer.
  const base::Point p =
      sprite->convertPointFromLayer(point, &layer(), ca::Layer::Geometry::kPresentation);
  const base::Rect bounds = sprite->presentation().bounds;
  // Written as a negated test so that a NaN size is refused too; the divisions below need a
  // positive width and height.
  if (!(bounds.width() > 0 && bounds.height() > 0) || !bounds.contains(p)) return false;
  const int wide = alphaMask_->width();
  const int high = alphaMask_->height();
  // View y grows upwards while mask rows count from the top, hence the flip. With a 200 by 200
  // mask on 100 by 100 bounds at the origin, the point (25, 25) gives fx = 50 and fy = 200 * 0.75
  // = 150.
  const double fx = wide * (p.x - bounds.minX()) / bounds.width();
  const double fy = high * (1 - (p.y - bounds.minY()) / bounds.height());
  if (!std::isfinite(fx) || !std::isfinite(fy)) return false;
  // A point on the bottom edge gives fy equal to the mask's height, one past the last row; the
  // clamp brings such edge points back to the last column or row.
  const int column = std::min(static_cast<int>(fx), wide - 1);
  const int row = std::min(static_cast<int>(fy), high - 1);
  if (column < 0 || row < 0) return false;
  // Alpha is the top byte of the pixel. A value of 38 gives 0.149 and is missed, 39 gives 0.153
  // and is hit, so faint edges and soft shadows do not catch clicks.
  const double alpha = (alphaMask_->pixel(column, row) >> 24) / 255.0;
  return alpha > 0.15;
}

ak::View* MascotView::hitTest(base::Point point) {
  // `point` is in the superview's (the window's) coordinates; the content view sits at the
  // origin, so they are this view's own.
  const base::Point local{point.x - frame().x(), point.y - frame().y()};
  return isOpaqueMascotPoint(local) ? this : nullptr;
}

// The event carries window coordinates, so adding the window's origin gives screen points. Without
// a window the origin counts as (0, 0).
base::Point MascotView::screenLocation(const ak::Event& event) const {
  const ak::Window* w = window();
  const base::Point o = w ? w->frame().origin : base::Point{};
  return {o.x + event.locationInWindow.x, o.y + event.locationInWindow.y};
}

void MascotView::mouseDown(const ak::Event& event) {
  if (auto c = controller_.lock()) c->onMouseDown(event.timestamp, screenLocation(event));
}
void MascotView::mouseDragged(const ak::Event& event) {
  if (auto c = controller_.lock()) c->onMouseDragged(event.timestamp, screenLocation(event));
}
void MascotView::mouseUp(const ak::Event& event) {
  if (auto c = controller_.lock()) c->onMouseUp(event.timestamp);
}
void MascotView::rightMouseDown(const ak::Event&) {
  if (auto c = controller_.lock()) c->onRightMouseDown();
}

TextLabel::TextLabel(base::Rect frame, std::string text, ak::TextStyle style, double scale)
    : View(frame), text_(std::move(text)), style_(std::move(style)) {
  // Laid out once into a picture: a label that rises and fades for two seconds is then a
  // cheap image on each frame instead of a fresh text layout.
  const double s = std::isfinite(scale) && scale > 0 ? std::min(scale, 4.0) : 2;
  // Rounded up so that a fraction of a pixel is not cut off: 20.3 points at scale 2 need 41
  // pixels. The minimum of one point keeps an empty frame from asking for a surface of zero size.
  const int w = static_cast<int>(std::ceil(std::max(frame.width(), 1.0) * s));
  const int h = static_cast<int>(std::ceil(std::max(frame.height(), 1.0) * s));
  base::gfx::Surface surface = base::gfx::makeImageSurface(w, h);
  // On failure the label stays a view without a picture; text() still returns the string.
  if (!surface) return;
  if (base::gfx::Context cr = base::gfx::makeContext(surface.get())) {
    cairo_scale(cr.get(), s, s);
    ak::drawText(cr.get(), text_, style_, {0, 0, frame.width(), frame.height()});
  }
  // Cairo may hold back drawing, so it must be flushed before the surface's pixels are used as an
  // image.
  cairo_surface_flush(surface.get());
  if (auto image = ak::Image::adoptSurface(std::move(surface))) {
    layer().setContents(image);
    // Tells the layer how many pixels make a point; otherwise the picture would not match the
    // frame's size in points.
    layer().setContentsScale(s);
  }
}

namespace {

ak::TextStyle bubbleTextStyle() {
  ak::TextStyle style;
  style.font = uiFont(13, ak::FontWeight::kMedium);
  style.color = ak::Color::rgba(0.15, 0.22, 0.28, 1);
  style.lineLimit = 2;
  return style;
}

}  // namespace

SpeechBubble::SpeechBubble(const std::string& text) : text_(text) {
  const ak::TextStyle style = bubbleTextStyle();
  // The natural one-line size: a long text neither widens the bubble past 244 points nor
  // makes it taller.
  const base::Size natural = ak::measureText(text, style);
  // A text 100 points wide gives a panel of 124; one of 300 is capped at 220 and gives 244.
  const double width = std::min(natural.width, kMaxTextWidth) + 2 * kPadX;
  const double height = natural.height + 2 * kPadY;
  panel_ = NonActivatingPanel::make({0, 0, width, height});
  panel_->setFloatingPanel(true);
  panel_->setLevel(ak::window_level::kFloating);
  panel_->setCollectionBehavior(kPetCollectionBehavior);
  panel_->setBackgroundColor(ak::Color::clear());
  panel_->setOpaque(false);
  panel_->setHasShadow(false);
  // The bubble floats near the pet and must not take clicks meant for whatever is below it.
  panel_->setIgnoresMouseEvents(true);
  // The shared pointer owns the panel, so closing it must not release it as well.
  panel_->setReleasedWhenClosed(false);

  auto content = std::make_shared<ak::View>(base::Rect{0, 0, width, height});
  ca::Layer& layer = content->layer();
  layer.setBackgroundColor(ak::Color::white(1, 0.96));
  layer.setCornerRadius(12);
  layer.setShadowColor(ak::Color::black());
  layer.setShadowOpacity(0.18);
  layer.setShadowRadius(8);
  layer.setShadowOffset({0, -2});
  auto main = ak::Screen::mainScreen();
  const double scale = main && main->backingScaleFactor() > 0 ? main->backingScaleFactor() : 2;
  content->addSubview(std::make_shared<TextLabel>(
      base::Rect{kPadX, kPadY, width - 2 * kPadX, height - 2 * kPadY}, text, style, scale));
  panel_->setContentView(content);
}

// The order matters: the panel is placed and made transparent before it is ordered front, so it
// does not flash at full opacity or at its old position. The fade itself runs on the content
// layer, which is why the panel's own alpha can return to 1 as soon as that animation is added.
void SpeechBubble::attach(base::Rect mascotFrame) {
  follow(mascotFrame);
  panel_->setAlphaValue(0);
  panel_->orderFrontRegardless();
  ca::Layer& layer = panel_->contentView()->layer();
  auto in = ca::BasicAnimation::make("opacity");
  in->fromValue = 0.0;
  in->toValue = 1.0;
  in->duration = 0.25;
  layer.addAnimation(*in, "in");
  panel_->setAlphaValue(1);
  auto pop = ca::KeyframeAnimation::make("transform.scale");
  // Grows from 0.6 to slightly over full size at 0.21 s (0.7 of 0.3 s), then settles at 1.
  pop->values = {0.6, 1.08, 1.0};
  pop->keyTimes = {0, 0.7, 1};
  pop->duration = 0.3;
  layer.addAnimation(*pop, "pop");
}

void SpeechBubble::follow(base::Rect mascotFrame) {
  const base::Rect f = panel_->frame();
  const base::Point origin{mascotFrame.midX() - f.width() / 2, mascotFrame.maxY() + 6};
  // Skips the window move when the pet has not moved, which makes repeated calls cheap.
  if (origin != f.origin) panel_->setFrameOrigin(origin);
}

}  // namespace mascot
