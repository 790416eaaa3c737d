/*
 * Checks that a window composes a new picture when something it shows has changed, and leaves its
 * picture alone otherwise. The tests change a layer tree or the window, let the window display,
 * and then read pixels, frame counts and damage from the result. Layers pass a change up to the
 * window whose tree holds them, and the table of cases follows that request through moves,
 * removals, masks, animations and closed windows. The fixture keeps a virtual clock, a simulated
 * desktop and disabled layer actions in force throughout, so time moves only when a test advances
 * it and a property takes its new value at once.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/appkit/Layer.h"
#include "platform/appkit/Window.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"

namespace platform::appkit {
namespace {

// Pixels are premultiplied ARGB with alpha in the top byte, so opaque red is FF in both alpha and
// red.
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kNothing = 0;

// The anchor is moved to the corner before the frame is set, because the position is worked out
// from the frame and the anchor. Afterwards setPosition places the lower left corner, not the
// middle.
std::shared_ptr<ca::Layer> box(base::Rect frame, Color bg) {
  auto l = ca::Layer::make();
  l->setAnchorPoint({0, 0});
  l->setFrame(frame);
  l->setBackgroundColor(bg);
  return l;
}

// A 100 x 50 point window at backing scale 2, composed the way the overlay's is.
class WindowDisplayTest : public ::testing::Test {
 protected:
  base::VirtualClock clock;
  base::ScopedClock scopedClock{clock};
  std::shared_ptr<sim::World> world = support::oneScreenWorld({0, 0, 1000, 800}, 2);
  // The desktop must be installed before the window below is made, and the order of the members
  // ensures that. They are destroyed in reverse, so the window goes before its desktop.
  ScopedDesktop desk{world};
  // Held for the life of the fixture, so that setting a property does not start an animation that
  // would blur the pixel checks.
  ca::ScopedTransaction noActions{ca::ScopedTransaction::Actions::kDisabled};
  std::shared_ptr<Window> window = [] {
    auto w = Window::make({0, 0, 100, 50}, style_mask::kBorderless);
    // Neither opaque nor coloured, so a pixel without layers reads as zero.
    w->setOpaque(false);
    w->setBackgroundColor(Color::clear());
    w->orderFront();
    return w;
  }();
  std::shared_ptr<ca::Layer> root = window->contentView()->layerRef();

  // The pixel of `image` under a window point (y up).
  static std::uint32_t at(const ImageRef& image, base::Point p) {
    // Image rows run down while window points run up, and each point is two pixels. The point (15,
    // 15) is therefore pixel (30, 70), from (50 - 15) * 2.
    return image->pixel(static_cast<int>(p.x * 2), static_cast<int>((50 - p.y) * 2));
  }
  ImageRef published() const {
    // Goes through the world's record of the window, as another reader of the desktop would,
    // instead of asking the window itself. The window must still be registered, since the lookup
    // is dereferenced.
    return desktop::publishedSurface(*world, *world->snapshot().window(window->windowNumber()));
  }
};

struct Backdrop {
  const char* name;
  bool opaque;
  Color color;
  std::uint32_t empty;  // what a pixel without layers shows
};
// Gives GoogleTest a readable name for a failing case instead of the bytes of the struct.
void PrintTo(const Backdrop& b, std::ostream* os) {
  *os << b.name;
}

class WindowRedisplayTest : public WindowDisplayTest,
                            public ::testing::WithParamInterface<Backdrop> {};

// Runs once for each backdrop, because wiping the old place differs: it must return to nothing, to
// an opaque colour or to a translucent one that must not build up.
TEST_P(WindowRedisplayTest, MovedLayerShowsAtItsNewPlaceAndLeavesNothingBehind) {
  window->setOpaque(GetParam().opaque);
  window->setBackgroundColor(GetParam().color);
  const std::uint32_t empty = GetParam().empty;
  // Each pair of places is at least 15 points apart along one axis. A dot of 10 points centred on
  // one never covers another, so each place is either fully red or fully empty.
  const base::Point places[] = {{15, 15}, {55, 35}, {85, 10}, {15, 40}, {40, 20}, {70, 30}};
  auto dot = box({0, 0, 10, 10}, Color::rgba(1, 0, 0));
  root->addSublayer(dot);
  std::vector<ImageRef> held;
  for (std::size_t i = 0; i < std::size(places); ++i) {
    // Half the dot's size is taken off because its anchor is the corner, which puts its middle on
    // the place to be read.
    dot->setPosition({places[i].x - 5, places[i].y - 5});
    window->display();
    ImageRef frame = window->picture();
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width(), 200);
    ASSERT_EQ(frame->height(), 100);
    EXPECT_EQ(at(frame, places[i]), kRed) << "frame " << i;
    // All earlier places are looked at again, not just the last one, so a later partial redraw
    // cannot bring an old dot back.
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_EQ(at(frame, places[j]), empty) << "frame " << i << " at place " << j;
    ImageRef shown = published();
    ASSERT_TRUE(shown);
    for (const auto& p : places)
      EXPECT_EQ(at(shown, p), at(frame, p)) << "the desktop shows the frame";
    if (i > 0) {
      // Only where the dot was and where it is now, not the window.
      double area = 0;
      // The dot is 20 pixels wide, and 24 allows two pixels of margin on each side. Two such
      // squares are 1152 pixels against 20000 for the window. The first frame is left out because
      // there is no earlier picture to build on.
      for (const auto& d : window->lastFrameDamage()) area += d.area();
      EXPECT_LE(area, 2 * 24 * 24) << "frame " << i;
    }
    held.push_back(frame);
  }
  // Pictures taken earlier are copies: later frames leave them as they were.
  for (std::size_t k = 0; k < held.size(); ++k) {
    for (std::size_t i = 0; i < std::size(places); ++i) {
      EXPECT_EQ(at(held[k], places[i]), i == k ? kRed : empty)
          << "held frame " << k << " at place " << i;
    }
  }
}

// Both blues have alpha 0.5. The opaque window shows it as full blue, while the other keeps half
// alpha with blue premultiplied to match: 0.5 * 255 rounds to 0x80 in both bytes.
INSTANTIATE_TEST_SUITE_P(
    Backdrops, WindowRedisplayTest,
    ::testing::Values(Backdrop{"Clear", false, Color::clear(), kNothing},
                      Backdrop{"OpaqueBlue", true, Color::rgba(0, 0, 1, 0.5), 0xFF0000FF},
                      Backdrop{"TranslucentBlue", false, Color::rgba(0, 0, 1, 0.5), 0x80000080}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowDisplayTest, UnchangedWindowMakesNoFrame) {
  root->addSublayer(box({10, 10, 10, 10}, Color::rgba(1, 0, 0)));
  window->display();
  const std::uint64_t frames = window->frameCount();
  // Nothing changed since the last pass, so even an explicit display must not compose again.
  window->display();
  EXPECT_EQ(window->frameCount(), frames);
  clock.advance(std::chrono::seconds(1));
  window->display();
  EXPECT_EQ(window->frameCount(), frames) << "time alone changes nothing without animations";
  window->setFrameOrigin({300, 200});
  window->setLevel(window_level::kFloating);
  window->setAlphaValue(0.5);
  window->display();
  EXPECT_EQ(window->frameCount(), frames) << "place, level and alpha are not pixels of the window";
}

// Each change deep in the tree, to a mask, or to the window itself must show.
TEST_F(WindowDisplayTest, EveryKindOfChangeIsComposed) {
  // The group is clear and itself never changes, so a change of the inner layer is seen only if it
  // is reported up through a parent.
  auto group = box({0, 0, 100, 50}, Color::clear());
  auto inner = box({10, 10, 10, 10}, Color::rgba(1, 0, 0));
  auto masked = box({50, 10, 10, 10}, Color::rgba(1, 0, 0));
  auto mask = box({0, 0, 10, 10}, Color::black());
  masked->setMask(mask);
  group->addSublayer(inner);
  root->addSublayer(group);
  root->addSublayer(masked);
  // Displays before taking the picture, so each check below covers exactly the changes made since
  // the previous call.
  auto frame = [&] {
    window->display();
    return window->picture();
  };
  ASSERT_EQ(at(frame(), {15, 15}), kRed);
  ASSERT_EQ(at(frame(), {55, 15}), kRed);

  inner->setBackgroundColor(Color::rgba(0, 1, 0));
  EXPECT_EQ(at(frame(), {15, 15}), 0xFF00FF00u) << "a grandchild's colour";

  // A hidden mask has no alpha to offer, so the layer it masks disappears instead of being shown
  // unmasked.
  mask->setHidden(true);
  EXPECT_EQ(at(frame(), {55, 15}), kNothing) << "the mask hides everything";

  inner->removeFromSuperlayer();
  EXPECT_EQ(at(frame(), {15, 15}), kNothing) << "a removed layer";

  // Three moves between two frames: only the final parent counts. The group sits at the origin, so
  // the layer covers the same window points under either parent.
  group->addSublayer(inner);
  inner->removeFromSuperlayer();
  root->addSublayer(inner);
  EXPECT_EQ(at(frame(), {15, 15}), 0xFF00FF00u) << "moved to another parent";

  auto cover = box({12, 12, 10, 10}, Color::rgba(0, 0, 1));
  root->addSublayer(cover);
  EXPECT_EQ(at(frame(), {15, 15}), 0xFF0000FFu) << "a layer added on top";
  // The cover is already a sublayer, so this moves it to the back rather than adding it twice, and
  // the inner layer is on top again at (15, 15).
  root->insertSublayer(cover, 0);
  EXPECT_EQ(at(frame(), {15, 15}), 0xFF00FF00u) << "the same layer sent to the back";
  cover->removeFromSuperlayer();

  window->setBackgroundColor(Color::rgba(0, 0, 1));
  // The point (80, 40) lies outside the coloured layers, so only the background can show there.
  EXPECT_EQ(at(frame(), {80, 40}), 0xFF0000FFu) << "the window's own background";

  window->setFrame({0, 0, 50, 50}, false);
  // Fifty points at scale 2 make 100 pixels, so the picture was made anew at the new size.
  EXPECT_EQ(frame()->width(), 100) << "a resized window";
}

TEST_F(WindowDisplayTest, AnimatingTreeIsComposedAtEachTime) {
  auto fill = box({0, 0, 100, 50}, Color::rgba(0, 0, 1));
  root->addSublayer(fill);
  auto a = ca::BasicAnimation::make("opacity");
  a->fromValue = 0.0;
  a->toValue = 1.0;
  a->duration = 1;
  fill->addAnimation(*a);
  // A quarter of the way through, alpha is 0.25 * 255, about 64. After the next 500 ms it is 0.75
  // * 255, about 191.
  clock.advance(std::chrono::milliseconds(250));
  window->display();
  const int early = static_cast<int>(at(window->picture(), {50, 25}) >> 24);
  clock.advance(std::chrono::milliseconds(500));
  window->display();
  const int later = static_cast<int>(at(window->picture(), {50, 25}) >> 24);
  EXPECT_NEAR(early, 64, 2);
  EXPECT_NEAR(later, 191, 2);
}

TEST_F(WindowDisplayTest, AChangeInAnotherWindowLeavesThisPictureAlone) {
  auto other = Window::make({200, 0, 100, 50}, style_mask::kBorderless);
  other->orderFront();
  auto elsewhere = box({0, 0, 10, 10}, Color::rgba(1, 0, 0));
  other->contentView()->layer().addSublayer(elsewhere);
  window->display();
  other->display();
  const std::uint64_t mine = window->frameCount();
  elsewhere->setPosition({20, 20});
  // The pass goes over every window, as a shared display pass would, so the untouched one has its
  // chance to compose by mistake.
  for (const auto& w : Window::windows()) w->displayIfNeeded();
  EXPECT_EQ(window->frameCount(), mine);
  // The helper fits this window too, since it has the same size and scale. The moved layer now
  // covers 20 to 30 on both axes.
  EXPECT_EQ(at(other->picture(), {25, 25}), kRed);
}

// Who is asked to compose after a change: window A (the fixture's, borderless) and a titled
// window B, whose content hangs under its title bar. A change asks the window whose tree holds
// the layer, and no other; a layer of no window asks nobody.
struct Scene {
  // The windows and the clock are only borrowed and must outlive the scene, while the layers below
  // are made afresh for each case.
  Window& a;
  Window& b;
  base::VirtualClock& clock;
  std::shared_ptr<ca::Layer> inA = box({10, 10, 10, 10}, Color::rgba(1, 0, 0));
  std::shared_ptr<ca::Layer> deepInA = box({2, 2, 4, 4}, Color::rgba(0, 1, 0));
  std::shared_ptr<ca::Layer> maskInA = box({0, 0, 5, 5}, Color::black());
  std::shared_ptr<ca::Layer> inB = box({10, 10, 10, 10}, Color::rgba(0, 0, 1));
  // Belongs to no window until a case attaches it, which is how the cases tell a detached tree
  // from a held one.
  std::shared_ptr<ca::Layer> loose = box({0, 0, 10, 10}, Color::rgba(1, 0, 0));
  std::shared_ptr<ca::Layer> looseChild = box({0, 0, 5, 5}, Color::rgba(0, 1, 0));

  // Both windows compose what they were asked to, and so are asked nothing.
  void settle() {
    // Also called in the middle of a case, to use up the requests of a preparing step so that only
    // the later step is measured.
    a.display();
    b.display();
    ASSERT_FALSE(a.viewsNeedDisplay());
    ASSERT_FALSE(b.viewsNeedDisplay());
  }
  static void fade(ca::Layer& layer) {
    auto f = ca::BasicAnimation::make("opacity");
    f->fromValue = 0.0;
    f->toValue = 1.0;
    f->duration = 1;
    layer.addAnimation(*f);
  }
};

struct AskCase {
  const char* name;
  // Receives the settled scene. The two flags after it say which window must be waiting to display
  // once it returns.
  std::function<void(Scene&)> change;
  bool asksA;
  bool asksB;
};
void PrintTo(const AskCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowAskedTest : public WindowDisplayTest, public ::testing::WithParamInterface<AskCase> {};

TEST_P(WindowAskedTest, OnlyTheWindowHoldingTheLayerIsAsked) {
  auto titled = Window::make({200, 0, 100, 50}, style_mask::kTitled);
  titled->orderFront();
  Scene s{*window, *titled, clock};
  // Both trees are complete before settling, because building them asks the windows as well.
  s.inA->addSublayer(s.deepInA);
  s.inA->setMask(s.maskInA);
  root->addSublayer(s.inA);
  titled->contentView()->layer().addSublayer(s.inB);
  s.loose->addSublayer(s.looseChild);
  s.settle();

  GetParam().change(s);
  EXPECT_EQ(window->viewsNeedDisplay(), GetParam().asksA) << "window A";
  EXPECT_EQ(titled->viewsNeedDisplay(), GetParam().asksB) << "window B";
  // A window that was not asked makes no frame at the next pass.
  const std::uint64_t framesA = window->frameCount(), framesB = titled->frameCount();
  // Requests have been compared by now. This pass checks that they are what decides composing: a
  // window not asked must keep its frame count.
  window->displayIfNeeded();
  titled->displayIfNeeded();
  if (!GetParam().asksA) {
    EXPECT_EQ(window->frameCount(), framesA);
  }
  if (!GetParam().asksB) {
    EXPECT_EQ(titled->frameCount(), framesB);
  }
  // One pass uses up any request, including one made to a window that has since closed or lost its
  // content.
  EXPECT_FALSE(window->viewsNeedDisplay());
  EXPECT_FALSE(titled->viewsNeedDisplay());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WindowAskedTest,
    ::testing::Values(
        AskCase{"PropertyOfALayerOfA", [](Scene& s) { s.inA->setOpacity(0.5); }, true, false},
        AskCase{"LayerDeepInA",
                [](Scene& s) { s.deepInA->setBackgroundColor(Color::rgba(0, 0, 1)); }, true, false},
        AskCase{"MaskOfALayerOfA", [](Scene& s) { s.maskInA->setHidden(true); }, true, false},
        AskCase{"LayerUnderTheTitleBarOfB",
                [](Scene& s) {
                  s.inB->setPosition({30, 20});
                },
                false, true},
        AskCase{"PartOfADrawingInB",
                [](Scene& s) {
                  // Marks only a part of the layer as stale, and that is enough to ask the window.
                  s.inB->setNeedsDisplayInRect({0, 0, 2, 2});
                },
                false, true},
        AskCase{"AnimationAddedInB", [](Scene& s) { Scene::fade(*s.inB); }, false, true},
        AskCase{"AnimationEndedInA",
                [](Scene& s) {
                  Scene::fade(*s.deepInA);
                  // Adding the animation asked A already. Settling clears that, so the request
                  // measured is the one made when the animation ends.
                  s.settle();
                  s.clock.advance(std::chrono::seconds(2));
                  // Moving the clock does not end the animation by itself. It lasts 1 s, and this
                  // sweep at 2 s takes it off, which counts as a change to its layer.
                  EXPECT_FALSE(ca::display::pruneAll(s.clock.nowSeconds()));
                },
                true, false},
        AskCase{"LayerRemovedFromA", [](Scene& s) { s.inA->removeFromSuperlayer(); }, true, false},
        AskCase{"LayerRemovedFromAThenChanged",
                [](Scene& s) {
                  s.inA->removeFromSuperlayer();
                  // The removal itself asks A. Once that is used up, neither a child nor the mask
                  // of the removed layer may reach its old window.
                  s.settle();
                  s.deepInA->setOpacity(0.5);
                  s.maskInA->setOpacity(0.5);
                },
                false, false},
        AskCase{"LayerAddedToB", [](Scene& s) { s.b.contentView()->layer().addSublayer(s.loose); },
                false, true},
        AskCase{"LayerMovedFromAToBAsksBoth", [](Scene& s) { s.inB->addSublayer(s.inA); }, true,
                true},
        AskCase{"LayerMovedFromAToBThenChanged",
                [](Scene& s) {
                  // Adding a layer that has a parent takes it out of that parent first, so one
                  // call changes both windows. After settling, its child must report to B alone.
                  s.inB->addSublayer(s.inA);
                  s.settle();
                  s.deepInA->setOpacity(0.5);
                },
                false, true},
        AskCase{"DetachedLayer",
                [](Scene& s) {
                  s.loose->setPosition({40, 40});
                },
                false, false},
        AskCase{"SublayerAndMaskOfADetachedLayer",
                [](Scene& s) {
                  s.looseChild->setOpacity(0.5);
                  // The mask is attached while its owner is detached, so it has no window to find
                  // through the owner.
                  s.loose->setMask(box({0, 0, 4, 4}, Color::black()));
                  s.loose->mask()->setOpacity(0.5);
                },
                false, false},
        AskCase{"NewContentViewOfA",
                [](Scene& s) {
                  auto view = std::make_shared<View>();
                  s.a.setContentView(view);
                  // Replacing the view is a change to A and is settled first. The layer added next
                  // proves that the new view's tree is connected to A.
                  s.settle();
                  view->layer().addSublayer(s.loose);
                },
                true, false},
        AskCase{"FormerContentViewOfA",
                [](Scene& s) {
                  auto former = s.a.contentView();
                  s.a.setContentView(std::make_shared<View>());
                  // Once the replacement is settled, both the old view and a layer still inside it
                  // must have lost their way to A.
                  s.settle();
                  former->setNeedsDisplay();
                  s.inA->setOpacity(0.5);
                },
                false, false},
        AskCase{"ContentViewOfAMadeBs",
                [](Scene& s) {
                  auto view = s.a.contentView();
                  // The view is handed over with its layers. A later change deep inside must go to
                  // B, its new holder, and no longer to A.
                  s.b.setContentView(view);
                  s.settle();
                  s.inA->setOpacity(0.5);
                },
                false, true},
        AskCase{"BackgroundOfB", [](Scene& s) { s.b.setBackgroundColor(Color::rgba(0, 1, 0)); },
                false, true},
        AskCase{"ClosedA",
                [](Scene& s) {
                  s.a.close();
                  // After closing, neither a layer in its tree nor the window's own background may
                  // ask for another frame.
                  s.inA->setOpacity(0.5);
                  s.a.setBackgroundColor(Color::rgba(0, 1, 0));
                },
                false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Layers that outlive their window (a controller holds its views, an animation runs on them)
// ask nobody once the window has closed or gone: the window is never called again, which
// AddressSanitizer would report for a window that was freed.
TEST_F(WindowDisplayTest, LayersOutlivingTheirWindowAskNobody) {
  // Both styles are run because a titled window hangs its content under a title bar, so the layers
  // reach the window by a longer path.
  for (const std::uint64_t style : {style_mask::kBorderless, style_mask::kTitled}) {
    SCOPED_TRACE(style);
    auto doomed = Window::make({300, 0, 100, 50}, style);
    doomed->orderFront();
    const std::shared_ptr<View> content = doomed->contentView();
    auto dot = box({10, 10, 10, 10}, Color::rgba(1, 0, 0));
    content->layer().addSublayer(dot);
    auto spin = ca::BasicAnimation::make("transform.rotation");
    spin->toValue = 3.0;
    spin->duration = 1;
    dot->addAnimation(*spin);
    // Clears the fixture's window, so that a request seen on it later can only have come from the
    // orphaned layers.
    window->display();
    ASSERT_FALSE(window->viewsNeedDisplay());

    // The view, its layers and the running animation are still held here, so the steps below act
    // on a tree whose window is gone.
    doomed.reset();
    dot->setPosition({30, 30});
    content->setNeedsDisplay();
    content->setFrame({0, 0, 60, 40});
    clock.advance(std::chrono::seconds(2));
    EXPECT_FALSE(ca::display::pruneAll(clock.nowSeconds())) << "the animation ends: a change";
    // Detaching and attaching again inside the orphaned tree must not revive the link to the old
    // window either.
    dot->removeFromSuperlayer();
    content->layer().addSublayer(dot);
    EXPECT_FALSE(window->viewsNeedDisplay()) << "nor is another window asked";

    // Into a living window, the same layers ask it.
    root->addSublayer(content->layerRef());
    dot->setOpacity(0.5);
    EXPECT_TRUE(window->viewsNeedDisplay());
    // Takes the orphans out and composes once more, so the second style starts from the same
    // window as the first.
    content->layer().removeFromSuperlayer();
    window->display();
  }
}

// Contents patched in place redraw only the patched pixels, and show them.
TEST_F(WindowDisplayTest, PatchedContentsRedrawOnlyThePatch) {
  auto canvas = ca::Layer::make();
  canvas->setAnchorPoint({0, 0});
  canvas->setFrame({0, 0, 100, 50});
  // With scale 2 and the picture pinned to the top left, one picture pixel is one window pixel, so
  // patch positions can be compared directly.
  canvas->setContentsScale(2);
  canvas->setContentsGravity(ca::ContentsGravity::kTopLeft);
  canvas->setContents(Image::adoptSurface(base::gfx::makeImageSurface(200, 100)));
  root->addSublayer(canvas);
  window->display();
  const std::uint64_t frames = window->frameCount();
  base::gfx::Surface patch = base::gfx::makeImageSurface(8, 6);
  {
    cairo_t* cr = cairo_create(patch.get());
    cairo_set_source_rgba(cr, 1, 0, 0, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  // Pixel (40, 20) from the top is the window point (20, 40).
  canvas->updateContents(*Image::adoptSurface(std::move(patch)), 40, 20);
  window->display();
  EXPECT_EQ(window->frameCount(), frames + 1);
  double area = 0;
  for (const auto& d : window->lastFrameDamage()) area += d.area();
  // The patch is 8 by 6 pixels. Two more on each side make 12 by 10, the largest area allowed.
  EXPECT_LE(area, 12.0 * 10.0) << "the patch and a pixel of margin around it";
  ImageRef frame = window->picture();
  EXPECT_EQ(frame->pixel(40, 20), kRed);
  // The last patched pixel is 40 + 7 across and 20 + 5 down. The neighbours at 48 and 39 must stay
  // clear, which catches a patch shifted or widened by one.
  EXPECT_EQ(frame->pixel(47, 25), kRed);
  EXPECT_EQ(frame->pixel(48, 25), kNothing);
  EXPECT_EQ(frame->pixel(39, 20), kNothing);
}

// A mostly clear picture whose drawn parts are tracked shows exactly its pixels, through
// patches that draw, clear and overlap, while its clear parts are not composed.
TEST_F(WindowDisplayTest, ContentsWithKnownInkShowEveryPatch) {
  auto canvas = ca::Layer::make();
  canvas->setAnchorPoint({0, 0});
  canvas->setFrame({0, 0, 100, 50});
  canvas->setContentsScale(2);
  canvas->setContentsGravity(ca::ContentsGravity::kTopLeft);
  canvas->setContents(Image::adoptSurface(base::gfx::makeImageSurface(200, 100)));
  // An empty ink says that nothing is drawn yet, which is true of the fresh, blank picture. It is
  // a known empty region, not an unknown one, as the check after the first frame shows.
  canvas->setContentsInk({});
  root->addSublayer(canvas);
  window->display();
  ASSERT_TRUE(canvas->contentsInk());
  EXPECT_TRUE(canvas->contentsInk()->empty());
  // Applies one patch and compares all 200 by 100 pixels with the layer's own contents. A region
  // wrongly taken for clear would then show as missing or stale pixels.
  auto patch = [&](int x, int y, int w, int h, double r, double g, double b, double a) {
    base::gfx::Surface s = base::gfx::makeImageSurface(w, h);
    cairo_t* cr = cairo_create(s.get());
    // A dot in the middle of an otherwise clear patch, or nothing at all.
    if (a > 0) {
      cairo_set_source_rgba(cr, r, g, b, a);
      // The angle runs just past 2π, so the circle closes. Its radius is a third of the shorter
      // side, which leaves a clear border of known blank pixels inside the patch.
      cairo_arc(cr, w / 2.0, h / 2.0, std::min(w, h) / 3.0, 0, 6.3);
      cairo_fill(cr);
    }
    cairo_destroy(cr);
    // A patch replaces what lies under it, clear pixels included, so a blank patch works as an
    // eraser.
    canvas->updateContents(*Image::adoptSurface(std::move(s)), x, y);
    window->display();
    const ImageRef shown = window->picture();
    const ImageRef truth = canvas->contents();
    for (int py = 0; py < 100; ++py) {
      for (int px = 0; px < 200; ++px)
        ASSERT_EQ(shown->pixel(px, py), truth->pixel(px, py)) << px << "," << py;
    }
  };
  patch(20, 10, 30, 30, 1, 0, 0, 1);
  patch(35, 20, 40, 40, 0, 1, 0, 0.5);  // overlaps the first
  // Covers the same square as the first patch, columns 20 to 49. The second dot is about 13 pixels
  // in radius around (55, 40), so it loses its near edge and keeps the rest.
  patch(20, 10, 30, 30, 0, 0, 0, 0);    // clears part of the second
  // It would end at column 210 and row 110, ten past each edge of the picture, so the patch has to
  // be clipped.
  patch(150, 60, 60, 50, 0, 0, 1, 1);   // runs off the picture
  patch(0, 0, 200, 100, 0, 0, 0, 0);    // clears everything
  // Erasing shrinks the tracked ink as well. If it only ever grew, the picture would be blank but
  // still count as drawn.
  EXPECT_TRUE(canvas->contentsInk()->empty());
}

}  // namespace
}  // namespace platform::appkit
