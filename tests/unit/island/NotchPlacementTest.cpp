/*
 * Checks the pure geometry that sizes and places the island's panel, using literal screens in
 * place of a real desktop. A screen description yields a notch size and offset, the notch and the
 * main screen's width yield the panel size, and screen, size and offset yield the panel's origin.
 * Further tests cover choosing a screen, snapping a dragged panel, the start-up lines and pointer
 * conversion. Screen rectangles have y growing upward, so a screen's top is its maxY. The tests
 * share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "island/NotchPlacement.h"

namespace island {
namespace {

// Builds a description from the frame alone when nothing else is given: no inset, no reported side
// areas and no display number. The side areas are the widths left and right of the notch.
ScreenDescription screen(base::Rect frame, double inset = 0, std::optional<double> left = {},
                         std::optional<double> right = {},
                         std::optional<std::uint32_t> number = {}) {
  return {frame, inset, left, right, number};
}

// The notch width is the screen width less both side areas, plus 4: 1512 - 655 - 655 + 4 = 206.
// The last field is half the difference of the areas, (650 - 660) / 2 = -5, negative when the
// notch sits left of centre. Missing areas count as zero, giving 1512 + 4 = 1516. An inset that is
// not above zero, NaN included, gives the default 224 x 38.
TEST(NotchGeometry, Table) {
  struct Case {
    const char* what;
    ScreenDescription screen;
    NotchInfo expected;
  } cases[] = {
      {"no inset", screen({0, 0, 1920, 1080}), {false, 224, 38, 0}},
      {"no inset, areas reported anyway",
       screen({0, 0, 1920, 1080}, 0, 600, 600),
       {false, 224, 38, 0}},
      {"negative inset", screen({0, 0, 1920, 1080}, -5), {false, 224, 38, 0}},
      {"NaN inset",
       screen({0, 0, 1920, 1080}, std::numeric_limits<double>::quiet_NaN()),
       {false, 224, 38, 0}},
      {"centred notch", screen({0, 0, 1512, 982}, 32, 655, 655), {true, 206, 32, 0}},
      {"off-centre notch", screen({0, 0, 1512, 982}, 32, 650, 660), {true, 206, 32, -5}},
      {"second screen, notched",
       screen({1512, -200, 1728, 1117}, 38, 760, 760),
       {true, 212, 38, 0}},
      {"inset without areas", screen({0, 0, 1512, 982}, 32), {true, 1516, 32, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(detectNotchInfo(c.screen), c.expected) << c.what;
}

TEST(PanelSize, FromTheNotchAndTheMainScreen) {
  // The expected values fit a compact width of 224 + 140 = 364, a panel 80 wider than the expanded
  // island, 700 + 80 = 780, and a height of 38 + 420 = 458.
  const PanelSize def = panelSizeFor(224, 38, 1920);
  EXPECT_EQ(def.estCompactW, 364);
  EXPECT_EQ(def.estExpandedW, 700);
  EXPECT_EQ(def.panelWidth, 780);
  EXPECT_EQ(def.height, 458);
  // A main screen of 980 is the narrowest that leaves the full 780, keeping 200 free; at 900 the
  // panel shrinks to 700.
  EXPECT_EQ(panelSizeFor(224, 38, 980).panelWidth, 780);
  EXPECT_EQ(panelSizeFor(224, 38, 900).panelWidth, 700);
  for (double nw : {0.0, 100.0, 185.0, 206.0, 260.0})
    EXPECT_EQ(panelSizeFor(nw, 32, 3000).panelWidth, 780) << nw;
  // A wide enough notch pushes the panel past 780, so that width is a floor for notches up to at
  // least 260, not a fixed size.
  EXPECT_GT(panelSizeFor(300, 32, 3000).panelWidth, 780);
  // Without a main screen nothing narrows the panel.
  EXPECT_EQ(panelSizeFor(224, 38, std::nullopt).panelWidth, 780);
}

TEST(PanelPlacement, TopCentreRoundedHalvesAwayFromZero) {
  // Centring gives x = (1920 - 780) / 2 = 570, and y = 1080 - 458 = 622 puts the panel's top edge
  // on the screen's top.
  EXPECT_EQ(positionAtScreenTop({0, 0, 1920, 1080}, {780, 458}, 0), (base::Point{570, 622}));
  // Computed x of 100.5 and -100.5.
  EXPECT_EQ(positionAtScreenTop({0, 0, 201, 500}, {0, 100}, 0).x, 101);
  EXPECT_EQ(positionAtScreenTop({-201, 0, 201, 500}, {0, 100}, 0).x, -101);
  // The notch offset is added after centring: (1512 - 780) / 2 - 5 = 361.
  EXPECT_EQ(positionAtScreenTop({0, 0, 1512, 982}, {780, 458}, -5), (base::Point{361, 524}));
  // A screen narrower than the panel shows it centred, wider than the screen.
  EXPECT_EQ(positionAtScreenTop({1920, 0, 600, 800}, {780, 458}, 0), (base::Point{1830, 342}));
}

TEST(ScreenLookup, ByDisplayIdElseMainElseFirst) {
  const std::vector<ScreenDescription> screens = {screen({0, 0, 100, 100}, 0, {}, {}, 1),
                                                  screen({100, 0, 100, 100}),
                                                  screen({200, 0, 100, 100}, 0, {}, {}, 7)};
  // Results are indexes into the list, not display numbers. A matching number wins even when
  // another screen is main, an unknown or absent number falls back to the main index, then to the
  // first screen, and an empty list gives none.
  EXPECT_EQ(findScreen(7, screens, 0), 2u);
  EXPECT_EQ(findScreen(1, screens, 2), 0u);
  EXPECT_EQ(findScreen(99, screens, 2), 2u);
  EXPECT_EQ(findScreen(std::nullopt, screens, 1), 1u);
  EXPECT_EQ(findScreen(99, screens, std::nullopt), 0u);
  EXPECT_EQ(findScreen(7, {}, std::nullopt), std::nullopt);
}

TEST(SnapZone, DistancesAreStrict) {
  const ScreenDescription main = screen({0, 0, 1920, 1080}, 0, {}, {}, 1);
  const ScreenDescription other = screen({1920, 0, 1440, 900}, 32, 600, 600, 2);
  const std::vector<ScreenDescription> screens = {main, other};
  const base::Size panel{780, 458};
  // Places a panel by its horizontal centre and by how far its top lies below the top of s; a
  // negative distance puts it above. For example, (960, 56, main) gives x = 570 and y = 1080 - 56
  // - 458 = 566.
  auto frameAt = [&](double centreX, double topBelow, const ScreenDescription& s) {
    return base::Rect(centreX - panel.width / 2, s.frame.maxY() - topBelow - panel.height,
                      panel.width, panel.height);
  };
  // The limits are 130 sideways and 56 down, both exclusive: 129 with 55.9 snaps, while exactly 56
  // or exactly 130 does not.
  EXPECT_EQ(snapZoneScreen(frameAt(960 + 129, 55.9, main), screens, main), main);
  EXPECT_EQ(snapZoneScreen(frameAt(960 - 129, 55.9, main), screens, main), main);
  EXPECT_EQ(snapZoneScreen(frameAt(960, 56, main), screens, main), std::nullopt);
  EXPECT_EQ(snapZoneScreen(frameAt(960 + 130, 0, main), screens, main), std::nullopt);
  // The screen under the test point decides, not the current one.
  EXPECT_EQ(snapZoneScreen(frameAt(2640, 10, other), screens, main), other);
  // Above every screen: measured against the current screen.
  EXPECT_EQ(snapZoneScreen(frameAt(960, -40, main), screens, main), main);
  // The same frame gives two answers because no screen contains its top: it is 1680 sideways from
  // the centre of main but exactly centred on the other screen.
  EXPECT_EQ(snapZoneScreen(frameAt(2640, -40, other), screens, main), std::nullopt);
  EXPECT_EQ(snapZoneScreen(frameAt(2640, -40, other), screens, other), other);
}

TEST(StartupLines, ByteForByte) {
  EXPECT_EQ(panelLine({570, 622, 780, 458}, 27),
            "[nerolet-island] panel: (570.0, 622.0, 780.0, 458.0), level: 27");
  EXPECT_EQ(panelLine({-101, 0.5, 780.25, 458}, 27),
            "[nerolet-island] panel: (-101.0, 0.5, 780.25, 458.0), level: 27");
  EXPECT_EQ(notchLine(true, 185, 32), "[nerolet-island] notch: true, 185.0x32.0");
  EXPECT_EQ(notchLine(false, 224, 38), "[nerolet-island] notch: false, 224.0x38.0");
  // Numbers use the shortest digits that read back as the same double, with at least one decimal,
  // the sign of negative zero kept and no exponent even at 1e16.
  EXPECT_EQ(formatPoints(0.1), "0.1");
  EXPECT_EQ(formatPoints(1.0 / 3), "0.3333333333333333");
  EXPECT_EQ(formatPoints(-0.0), "-0.0");
  EXPECT_EQ(formatPoints(1e16), "10000000000000000.0");
}

TEST(PointerInWindow, EdgesIncludedTopLeftCoordinates) {
  const std::vector<base::Rect> windows = {{570, 622, 780, 458}, {0, 0, 100, 100}};
  // The result is relative to the window's top-left corner with y growing downward, so the
  // bottom-left corner maps to (0, 458) and the top-right to (780, 0). A point one unit past the
  // right edge is in no window.
  EXPECT_EQ(pointInWindowTopLeft(windows, {570, 622}), (base::Point{0, 458}));
  EXPECT_EQ(pointInWindowTopLeft(windows, {1350, 1080}), (base::Point{780, 0}));
  EXPECT_EQ(pointInWindowTopLeft(windows, {50, 90}), (base::Point{50, 10}));
  EXPECT_EQ(pointInWindowTopLeft(windows, {1351, 1080}), std::nullopt);
}

}  // namespace
}  // namespace island
