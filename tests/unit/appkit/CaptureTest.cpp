// Window-list images from inside a window program: the platform draws them, and "below
// window" leaves the window itself (and everything in front of it) out, so a panel can
// sample what lies under it.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Window.h"
#include "platform/cg.h"
#include "platform/render/DesktopRenderer.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"

namespace platform::appkit {
namespace {

// Draws panels of known colours on a 400 x 300 desktop at scale 1 and reads back one pixel of a
// window-list image to tell which window was captured. SetUp installs the renderer on the world
// before a test body runs, then panel() puts up and draws each window, and sample() reduces a
// capture to 0xRRGGBB.
class CaptureTest : public support::MemoryDesktopTest {
 protected:
  CaptureTest() : MemoryDesktopTest(support::oneScreenWorld({0, 0, 400, 300}, 1)) {}
  Application& app = Application::shared();

  void SetUp() override { desktop_render::installDesktopRenderer(*world); }

  std::shared_ptr<NonActivatingPanel> panel(base::Rect frame, Color colour, std::int64_t level) {
    auto p = NonActivatingPanel::make(frame);
    p->setBackgroundColor(colour);
    p->setLevel(level);
    p->orderFrontRegardless();
    p->display();
    return p;
  }
  // The middle pixel of a 20 x 10 point capture at (190, 140) global.
  std::uint32_t sample(cg::CGWindowListOption options, cg::CGWindowID window) {
    auto image =
        cg::createWindowListImage({190, 140, 20, 10}, options, window,
                                  static_cast<std::uint32_t>(cg::ImageOption::kNominalResolution));
    EXPECT_TRUE(image);
    // The failed expectation above does not stop the test, so return before the null image is
    // read.
    if (!image) return 0;
    EXPECT_EQ(image->width, 20);
    // Row 5, column 10 of a 20-pixel-wide image at four bytes a pixel: byte 440, which is global
    // point (200, 145).
    const std::size_t i = (5u * 20u + 10u) * 4u;
    return (std::uint32_t{image->pixels[i]} << 16) | (std::uint32_t{image->pixels[i + 1]} << 8) |
           image->pixels[i + 2];
  }
};

TEST_F(CaptureTest, BelowWindowSeesWhatLiesUnderThePanelNotThePanel) {
  // Global rectangles count y downwards while panel frames count it upwards, hence the conversion.
  // Both panels cover the sampled point, so the colour read depends on stacking alone.
  auto green = panel(globalToCocoa(base::Rect{100, 100, 200, 100}), Color::rgba(0, 1, 0),
                     window_level::kNormal);
  auto chip = panel(globalToCocoa(base::Rect{150, 120, 100, 60}), Color::rgba(1, 0, 0),
                    window_level::kFloating);
  EXPECT_EQ(sample(cg::kCGWindowListOptionOnScreenOnly, 0), 0xFF0000u)
      << "everything on screen: the chip";
  EXPECT_EQ(sample(cg::kCGWindowListOptionOnScreenBelowWindow, chip->windowNumber()), 0x00FF00u)
      << "below the chip: the green window";
  EXPECT_NE(sample(cg::kCGWindowListOptionOnScreenBelowWindow, green->windowNumber()), 0x00FF00u)
      << "below the green window: the desktop";
}

TEST_F(CaptureTest, NoScreenRecordingPermissionGivesNoImage) {
  world->modify([](sim::WorldState& s) { s.trust.screenRecording = false; });
  EXPECT_FALSE(
      cg::createWindowListImage({0, 0, 10, 10}, cg::kCGWindowListOptionOnScreenOnly, 0, 16));
}

}  // namespace
}  // namespace platform::appkit
