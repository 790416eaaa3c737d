// A window that redraws only what changed must end up with the same pixels as one that
// redraws everything. A seeded random walk of layer changes (moves, colours, hiding, order,
// opacity, transforms, contents patches, shadows, masks, clipping, paths, animations) checks
// every frame: each pixel that a whole composition shows differently from the frame before
// lies in the redrawn part, and the window's picture is the whole composition.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/appkit/LayerDamage.h"
#include "platform/appkit/LayerRenderer.h"
#include "platform/appkit/Window.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"
#include "support/Pixels.h"

namespace platform::appkit {
namespace {

// cairo samples the edges of a scaled picture a unit apart depending on how much of the
// picture an operation covers, which a layer's sublayers change; such edges are not changes.
constexpr int kEdgeNoise = 2;
// Anti-aliased edges under the clip of the redrawn part (with clips and groups of their own)
// round some units apart from the same edges drawn without it.
constexpr int kRounding = 16;

// One row of the parameter table: the screen scale and how the window is backed. The fixture
// applies the scale itself, while the background and opacity take effect just in a test that sets
// them on the window.
struct Setup {
  const char* name;
  double scale;
  Color background;
  bool opaque;
};
// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Setup& s, std::ostream* os) {
  *os << s.name;
}

// A diagonal gradient from an opaque corner to one at 0.6 alpha, so patches show both solid and
// blended pixels. The seed shifts the red of one end (seed % 7) and the green of the other (seed %
// 5): seed 1 gives 1/6 and 1/4, and the colours repeat after 35 seeds.
base::gfx::Surface patternSurface(int w, int h, std::uint32_t seed) {
  base::gfx::Surface s = base::gfx::makeImageSurface(w, h);
  cairo_t* cr = cairo_create(s.get());
  cairo_pattern_t* g = cairo_pattern_create_linear(0, 0, w, h);
  cairo_pattern_add_color_stop_rgba(g, 0, (seed % 7) / 6.0, 0.2, 0.9, 1);
  cairo_pattern_add_color_stop_rgba(g, 1, 0.1, (seed % 5) / 4.0, 0.3, 0.6);
  cairo_set_source(cr, g);
  cairo_paint(cr);
  cairo_pattern_destroy(g);
  cairo_destroy(cr);
  return s;
}

// Holds one 120 x 80 point window on a virtual clock and the two checks that a test runs after
// each display(). reference() composes the current layers whole, missedChanges() compares two such
// compositions against the reported damage, and mismatch() compares the latest one with the
// window's own picture. Members are built in the order declared: the clock, world and desktop must
// be in place before the window is made.
class LayerDamageWalk : public ::testing::TestWithParam<Setup> {
 protected:
  base::VirtualClock clock;
  base::ScopedClock scopedClock{clock};
  std::shared_ptr<sim::World> world = support::oneScreenWorld({0, 0, 1000, 800}, GetParam().scale);
  ScopedDesktop desk{world};
  // With implicit actions off, a property set by a test takes full effect in the next frame
  // instead of easing in.
  ca::ScopedTransaction noActions{ca::ScopedTransaction::Actions::kDisabled};
  std::shared_ptr<Window> window = [] {
    auto w = Window::make({0, 0, 120, 80}, style_mask::kBorderless);
    w->orderFront();
    return w;
  }();
  // The fixed seed makes a failing step repeatable. Every draw comes from this one engine, so
  // adding or removing a draw changes all the steps after it.
  std::mt19937 rng{20240611};

  double uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  }
  // An index from 0 to n - 1. n must not be 0, since n - 1 would wrap round to the largest size.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  }
  Color colour() {
    return Color::rgba(uniform(0, 1), uniform(0, 1), uniform(0, 1), uniform(0.3, 1));
  }

  // Everything composed from scratch, as the window composes a whole frame.
  base::gfx::Surface reference() const {
    // The size comes from the window's picture, so it follows the screen scale: 240 x 160 pixels
    // at scale 2, 180 x 120 at 1.5.
    const int pw = window->picture()->width(), ph = window->picture()->height();
    base::gfx::Surface s = base::gfx::makeImageSurface(pw, ph);
    cairo_t* cr = cairo_create(s.get());
    const Color bg = window->backgroundColor();
    // A clear background stays clear even in an opaque window; otherwise an opaque window forces
    // alpha to 1 and any other keeps the colour's own alpha.
    const Color c = bg.isClear() ? Color::clear() : window->isOpaque() ? bg.withAlpha(1) : bg;
    // SOURCE writes the background's alpha as it is rather than blending it with what the surface
    // holds. OVER must be back before the layers are drawn on top.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    const double sx = pw / 120.0, sy = ph / 80.0;
    // Layers count y upwards and the surface counts rows downwards. At scale 2 the point (0, 0)
    // lands at row 160, the bottom edge, and (0, 80) at row 0.
    cairo_matrix_t m{sx, 0, 0, -sy, 0, 80 * sy};
    cairo_set_matrix(cr, &m);
    // Takes the time from the same clock as the window, so running animations must be compared
    // before the clock moves again.
    ca::renderLayerTree(cr, window->contentView()->layer(), clock.nowSeconds());
    cairo_destroy(cr);
    cairo_surface_flush(s.get());
    return s;
  }

  // One pixel as a native 32-bit ARGB word. Rows lie a stride apart, which may be more than width
  // * 4, and x and y are not checked against the size.
  static std::uint32_t at(const base::gfx::Surface& s, int x, int y) {
    std::uint32_t v;
    std::memcpy(&v,
                cairo_image_surface_get_data(s.get()) +
                    static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(s.get()) +
                    x * 4,
                4);
    return v;
  }

  // Pixels that changed from `before` to `after` outside the last frame's redrawn part.
  std::string missedChanges(const base::gfx::Surface& before,
                            const base::gfx::Surface& after) const {
    // The damage rectangles are in device pixels, so a pixel counts as redrawn when its centre,
    // half a pixel in, lies inside one of them. Both surfaces are whole compositions of the same
    // size; the window's picture plays no part here, so damage that is too small is caught apart
    // from what was drawn.
    const auto& damage = window->lastFrameDamage();
    int count = 0;
    std::ostringstream first;
    const int w = cairo_image_surface_get_width(after.get()),
              h = cairo_image_surface_get_height(after.get());
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (!support::pixelsDiffer(at(before, x, y), at(after, x, y), kEdgeNoise)) continue;
        const bool redrawn = std::any_of(damage.begin(), damage.end(), [&](const base::Rect& d) {
          return d.contains(base::Point{x + 0.5, y + 0.5});
        });
        // The count goes up just for pixels outside the damage, because && stops before count++
        // for the others. The first such pixel alone is described.
        if (!redrawn && count++ == 0)
          first << "first at (" << x << ", " << y << "): " << std::hex << at(before, x, y)
                << " then " << at(after, x, y) << std::dec;
      }
    }
    // An empty string means success, so a test can compare with "" and have the details printed on
    // failure.
    if (count == 0) return {};
    return std::to_string(count) + " changed pixels not redrawn; " + first.str();
  }

  // Pixels that differ by more than rounding, and where the first one is; leftovers of an
  // earlier frame or a layer drawn wrong differ by far more.
  std::string mismatch(const base::gfx::Surface& ref) const {
    const ImageRef picture = window->picture();
    // The added reference belongs to the Surface wrapper, leaving the picture's own reference in
    // place when the wrapper goes.
    const base::gfx::Surface frame(cairo_surface_reference(picture->surface()));
    int count = 0;
    std::ostringstream first;
    for (int y = 0; y < picture->height(); ++y) {
      for (int x = 0; x < picture->width(); ++x) {
        const std::uint32_t want = at(ref, x, y);
        const std::uint32_t got = at(frame, x, y);
        if (support::pixelsDiffer(got, want, kRounding) && count++ == 0) {
          first << "first at (" << x << ", " << y << "): " << std::hex << got << " instead of "
                << want;
        }
      }
    }
    if (count == 0) return {};
    return std::to_string(count) + " pixels differ; " + first.str();
  }
};

TEST_P(LayerDamageWalk, EveryFrameMatchesAWholeComposition) {
  window->setBackgroundColor(GetParam().background);
  window->setOpaque(GetParam().opaque);
  ca::Layer& root = window->contentView()->layer();
  // Owns the layers for the whole walk, so one taken out of the tree stays alive and can be picked
  // and put back later.
  std::vector<std::shared_ptr<ca::Layer>> layers;
  // The layers at index 2, 5, 8 and so on become shape layers if wider than 30 points. The anchor
  // is set before the frame because the position is worked out from both.
  auto make = [&](base::Rect frame) {
    auto l = frame.width() > 30 && layers.size() % 3 == 2
                 ? std::shared_ptr<ca::Layer>(ca::ShapeLayer::make())
                 : ca::Layer::make();
    l->setAnchorPoint({0.5, 0.5});
    l->setFrame(frame);
    l->setBackgroundColor(colour());
    layers.push_back(l);
    return l;
  };
  for (int i = 0; i < 6; ++i) {
    auto l = make({uniform(-10, 100), uniform(-10, 60), uniform(8, 40), uniform(8, 30)});
    // The first three layers go under the root and the next three under one of those, so changes
    // to a parent must also account for its children.
    if (i >= 3) {
      layers[pick(3)]->addSublayer(l);
    } else {
      root.addSublayer(l);
    }
  }
  auto withContents = make({30, 20, 40, 30});
  root.addSublayer(withContents);
  withContents->setContents(Image::adoptSurface(patternSurface(40, 30, 1)));
  withContents->setContentsScale(GetParam().scale);
  // A small picture with clear margins and nothing else: its layer reaches only as far as
  // the picture's ink, which patches in its margins widen.
  auto sticker = make({60, 40, 30, 24});
  sticker->setBackgroundColor(Color::clear());
  root.addSublayer(sticker);
  {
    base::gfx::Surface s = base::gfx::makeImageSurface(30, 24);
    cairo_t* cr = cairo_create(s.get());
    // The disc covers x 9 to 21 and y 6 to 18 of the 30 x 24 picture, leaving clear margins of 9
    // and 6 pixels.
    cairo_arc(cr, 15, 12, 6, 0, 2 * 3.14159265);
    cairo_set_source_rgba(cr, 0.8, 0.1, 0.3, 0.9);
    cairo_fill(cr);
    cairo_destroy(cr);
    sticker->setContents(Image::adoptSurface(std::move(s)));
  }
  // The first frame must already match: the walk compares each step with the one before, so it
  // needs a correct start.
  window->display();
  base::gfx::Surface previous = reference();
  ASSERT_EQ(mismatch(previous), "");

  std::uint64_t steps = 0, redrawnPixels = 0, wholePixels = 0;
  for (int step = 0; step < 300; ++step) {
    auto& l = *layers[pick(layers.size())];
    // The layer with contents stays in the tree and in view, so that its patches show.
    const bool keep = &l == withContents.get();
    std::string what;
    // Shadows and masks are made rare: each widens what counts as changed around it, and a
    // tree full of them would hide a rule that damages too little.
    static const double kWeights[] = {4, 2, 3, 1, 1, 1, 1, 3, 2, 1, 0.5, 0.5, 1, 1, 1, 1};
    // The weights line up with the case numbers below and add up to 24. A move comes up in 4 of 24
    // steps, a shadow in 0.5 of 24, or about six times in 300.
    std::discrete_distribution<int> op(std::begin(kWeights), std::end(kWeights));
    switch (op(rng)) {
      case 0:
        what = "move";
        // Other layers may go up to 10 points past the window's size, which tries changes that are
        // cut off at its edges.
        l.setPosition(keep ? base::Point{uniform(20, 100), uniform(20, 60)}
                           : base::Point{uniform(-10, 130), uniform(-10, 90)});
        break;
      case 1:
        what = "colour";
        l.setBackgroundColor(colour());
        break;
      case 2:
        what = "hide";
        // A step that skips its change is still displayed and checked like the others.
        if (!keep) l.setHidden(!l.isHidden());
        break;
      case 3:
        what = "opacity";
        l.setOpacity(uniform(keep ? 0.6 : 0.2, 1));
        break;
      case 4: {
        what = "reparent";
        auto& other = *layers[pick(layers.size())];
        if (keep) {
          break;
        } else if (l.superlayer() != nullptr && pick(3) == 0) {
          // A detached layer can still be picked and changed while out of the tree, which should
          // alter no pixels, until a later reparent step puts it back.
          l.removeFromSuperlayer();
        } else if (&other != &l) {
          other.addSublayer(l.shared_from_this());
        } else {
          // A layer cannot be its own parent, so picking the same one twice sends it to the root.
          root.addSublayer(l.shared_from_this());
        }
        break;
      }
      case 5:
        what = "to back";
        // A detached layer has no parent and is left alone.
        if (auto* parent = l.superlayer()) parent->insertSublayer(l.shared_from_this(), 0);
        break;
      case 6:
        what = "transform";
        // Replaces the earlier transform instead of adding to it, so layers do not shrink or grow
        // without limit over the walk.
        l.setTransform(ca::Transform::makeRotation(uniform(-1, 1))
                           .scaled(uniform(0.5, 1.5), uniform(0.5, 1.5)));
        break;
      case 7: {
        what = "patch";
        ca::Layer& patched = pick(2) == 0 ? *withContents : *sticker;
        if (!patched.contents()) break;
        base::gfx::Surface p =
            patternSurface(static_cast<int>(uniform(1, 12)), static_cast<int>(uniform(1, 12)),
                           static_cast<std::uint32_t>(step));
        // The place may be partly or wholly outside the picture: x can reach 39 while the sticker
        // is 30 pixels wide, and negative values hang over the near edges.
        patched.updateContents(*Image::adoptSurface(std::move(p)),
                               static_cast<int>(uniform(-5, 40)),
                               static_cast<int>(uniform(-5, 30)));
        break;
      }
      case 8: {
        what = "new contents in part";
        const ImageRef old = withContents->contents();
        if (!old) break;
        // Draws into a copy, so the old picture keeps its pixels and the new one differs from it
        // in one known rectangle.
        base::gfx::Surface copy = base::gfx::makeImageSurface(old->width(), old->height());
        cairo_t* cr = cairo_create(copy.get());
        cairo_set_source_surface(cr, old->surface(), 0, 0);
        cairo_paint(cr);
        const base::Rect changed(uniform(0, 30), uniform(0, 20), uniform(1, 10), uniform(1, 10));
        // Whole pixels keep the fill from blending into neighbours that the list does not name. An
        // x of 12.4 and a width of 3.2 become 12 and 4, columns 12 to 15. The largest result, 29 +
        // 10 by 19 + 10, still fits the 40 x 30 picture.
        const base::Rect pixels(std::floor(changed.x()), std::floor(changed.y()),
                                std::ceil(changed.width()), std::ceil(changed.height()));
        cairo_rectangle(cr, pixels.x(), pixels.y(), pixels.width(), pixels.height());
        cairo_set_source_rgba(cr, uniform(0, 1), 0, 1, 1);
        cairo_fill(cr);
        cairo_destroy(cr);
        const base::Rect list[] = {pixels};
        // The list promises that nothing outside it changed, so it has to hold the very rectangle
        // filled above.
        withContents->setContents(Image::adoptSurface(std::move(copy)), list);
        break;
      }
      case 9:
        what = "clip";
        l.setCornerRadius(uniform(0, 8));
        l.setMasksToBounds(!l.masksToBounds());
        break;
      case 10:
        what = "shadow";
        // A shadow that is on goes off; one that is off comes on half the time. The radius changes
        // either way.
        l.setShadowOpacity(l.shadowOpacity() > 0 || pick(2) == 0 ? 0 : 0.8);
        l.setShadowRadius(uniform(1, 4));
        break;
      case 11: {
        what = "mask";
        // A mask already there is moved half the time and removed otherwise. A layer without one
        // gets a new mask half the time.
        if (l.mask() && pick(2) == 0) {
          l.mask()->setPosition({uniform(0, 20), uniform(0, 20)});
        } else {
          auto m = ca::Layer::make();
          m->setFrame({uniform(0, 10), uniform(0, 10), uniform(5, 20), uniform(5, 20)});
          m->setBackgroundColor(Color::black());
          l.setMask(l.mask() || pick(2) == 0 ? nullptr : m);
        }
        break;
      }
      case 12:
        what = "border";
        l.setBorderWidth(uniform(0, 3));
        l.setBorderColor(colour());
        break;
      case 13: {
        what = "path";
        // Other kinds of layer have no path, so for them this step changes nothing.
        if (auto* shape = dynamic_cast<ca::ShapeLayer*>(&l)) {
          BezierPath path;
          // The points range from -20 to 60, so the stroke can reach well outside the layer's
          // bounds, and the damage has to follow the path rather than the frame.
          path.moveTo({uniform(-20, 40), uniform(-20, 40)});
          path.lineTo({uniform(-20, 60), uniform(-20, 60)});
          path.lineTo({uniform(-20, 60), uniform(-20, 60)});
          shape->setPath(path);
          shape->setStrokeColor(colour());
          shape->setLineWidth(uniform(0, 6));
        }
        break;
      }
      case 14: {
        what = "animation";
        auto a = ca::BasicAnimation::make("position");
        a->fromValue = base::Point{uniform(0, 120), uniform(0, 80)};
        // At 16 ms a step the animation runs across about six further frames, moving the layer
        // while other steps change other things.
        a->duration = 0.1;
        l.addAnimation(*a);
        break;
      }
      default:
        // Nothing is set, but the clock still moves, so a running animation is the one thing that
        // can change the picture.
        what = "time";
        break;
    }
    // Time moves before the display and then stands still, so the window and reference() show the
    // same instant.
    clock.advance(std::chrono::milliseconds(16));
    window->display();
    ++steps;
    const ImageRef frame = window->picture();
    // Summed over all the steps for the check after the loop; where rectangles overlap, the shared
    // pixels count twice.
    for (const auto& d : window->lastFrameDamage())
      redrawnPixels += static_cast<std::uint64_t>(d.area());
    wholePixels +=
        static_cast<std::uint64_t>(frame->width()) * static_cast<std::uint64_t>(frame->height());
    std::string damageText;
    for (const auto& d : window->lastFrameDamage())
      damageText += " [" + std::to_string(d.x()) + "," + std::to_string(d.y()) + " " +
                    std::to_string(d.width()) + "x" + std::to_string(d.height()) + "]";
    base::gfx::Surface now = reference();
    // Checked first because it names the cause, a change left out of the damage; the next check
    // finds wrong pixels whatever the cause.
    ASSERT_EQ(missedChanges(previous, now), "")
        << "after step " << step << " (" << what << ") damage" << damageText;
    ASSERT_EQ(mismatch(now), "") << "after step " << step << " (" << what << ") damage"
                                 << damageText;
    previous = std::move(now);
  }
  // A window that redrew everything each time would pass all the checks above, so this one makes
  // sure that damage really saves work.
  EXPECT_LT(redrawnPixels, wholePixels / 2) << "most frames redraw a part of the window";
}

// The names become part of the test names, which allow no dots, hence 1_5. Scale 1.5 puts odd
// whole-point edges in the middle of a pixel, where anti-aliasing spreads a change into the
// neighbouring pixels.
INSTANTIATE_TEST_SUITE_P(
    Windows, LayerDamageWalk,
    ::testing::Values(Setup{"ClearAtScale2", 2, Color::clear(), false},
                      Setup{"OpaqueAtScale1", 1, Color::rgba(0.9, 0.9, 0.8), true},
                      Setup{"TranslucentAtScale1_5", 1.5, Color::rgba(0.2, 0.3, 0.9, 0.5), false}),
    [](const auto& info) { return std::string(info.param.name); });

// A shadow is the blur of what casts it: a layer passing over part of it must not leave that
// part blurred from only the pixels that were redrawn.
TEST_P(LayerDamageWalk, ALayerCrossingAShadowLeavesItWhole) {
  ca::Layer& root = window->contentView()->layer();
  auto caster = ca::Layer::make();
  caster->setFrame({30, 20, 50, 30});
  caster->setBackgroundColor(Color::rgba(0.2, 0.6, 0.3));
  caster->setShadowOpacity(0.9);
  caster->setShadowRadius(6);
  // The caster goes in before the dot, so the dot is drawn over both the caster and its shadow.
  root.addSublayer(caster);
  auto dot = ca::Layer::make();
  dot->setFrame({0, 0, 6, 6});
  dot->setBackgroundColor(Color::rgba(0.9, 0.1, 0.1));
  root.addSublayer(dot);
  window->display();
  base::gfx::Surface previous = reference();
  for (int i = 0; i < 12; ++i) {
    // Runs from (20, 18) to (86, 34.5) in twelve steps, entering over the shadow left of the
    // caster, which spans x 30 to 80, and leaving on the right.
    dot->setPosition({20 + i * 6.0, 18 + i * 1.5});
    window->display();
    base::gfx::Surface now = reference();
    ASSERT_EQ(missedChanges(previous, now), "") << "step " << i;
    ASSERT_EQ(mismatch(now), "") << "step " << i;
    previous = std::move(now);
  }
}

TEST(CoalesceDamage, NeighboursMergeButTheSidesOfAFrameStayApart) {
  // The first two boxes join as 12 x 11, and the last one, touching at x = 12, extends that to 15
  // x 11. The empty rectangle is dropped.
  const std::vector<base::Rect> in = {
      {0, 0, 10, 10}, {2, 1, 10, 10}, {40, 40, 5, 5}, {}, {12, 0, 3, 11}};
  const auto out = ca::coalesceDamage(in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], base::Rect(0, 0, 15, 11)) << "a moved box and its neighbour";
  EXPECT_EQ(out[1], base::Rect(40, 40, 5, 5));
  // The sides touch, yet joining the top and left ones would cover 100 x 90 = 9000 pixels in place
  // of 1800.
  const std::vector<base::Rect> frame = {
      {0, 0, 100, 10}, {0, 90, 100, 10}, {0, 10, 10, 80}, {90, 10, 10, 80}};
  EXPECT_EQ(ca::coalesceDamage(frame).size(), 4u) << "the inside of a frame is not drawn";
  std::vector<base::Rect> many;
  // Twenty separate boxes exceed the limit of 16, so they collapse into their bounding box, which
  // ends at 190 + 5 = 195.
  for (int i = 0; i < 20; ++i) many.push_back({i * 10.0, i * 10.0, 5, 5});
  const auto few = ca::coalesceDamage(many, 16);
  ASSERT_EQ(few.size(), 1u);
  EXPECT_EQ(few[0], base::Rect(0, 0, 195, 195));
}

}  // namespace
}  // namespace platform::appkit
