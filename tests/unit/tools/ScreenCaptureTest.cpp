/*
 * Runs the screencapture tool inside the test process against a desktop directory made anew for
 * each test, and judges it by exit status, error text and the PNG it leaves. The fixture's
 * settings name that directory, so a test can change the desktop through a second world opened on
 * it before the tool runs. Successful captures are checked by pixel size or by counting coloured
 * pixels, and the scene's screen has 2 pixels per point, so expected sizes are double the sizes in
 * points. Bad arguments share one parameterised test, which also looks for leftover files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "ToolTestDesktop.h"
#include "tools/screencapture/ScreenCapture.h"

namespace {

using tooltest::DesktopFixture;

class ScreenCapture : public DesktopFixture {
 protected:
  // Returns the tool's exit status. The error text is emptied first, so err_ holds the messages of
  // the latest run alone.
  int capture(std::vector<std::string> args) {
    err_.str("");
    return screencapture::run(args, err_, settings_);
  }
  std::ostringstream err_;
};

TEST_F(ScreenCapture, WindowIsWrittenAtBackingScale) {
  std::string out = path("w.png");
  ASSERT_EQ(capture({"-x", "-o", "-l", "12", out}), 0) << err_.str();
  auto size = tooltest::pngSize(out);
  // Window 12 is 300x200 points, which gives 600x400 pixels at scale 2.
  EXPECT_EQ(size.width, 600);
  EXPECT_EQ(size.height, 400);
}

TEST_F(ScreenCapture, WindowCaptureShowsTheWindowAloneEvenWhereCovered) {
  // Window 12's checked box lies under window 11 on screen; alone it is visible.
  std::string alone = path("alone.png");
  ASSERT_EQ(capture({"-x", "-o", "-l", "12", alone}), 0) << err_.str();
  // Box at global (321..335, 200..218) -> window-local (221.., 100..) at scale 2.
  EXPECT_GT(tooltest::countPngPixels(alone, 444, 204, 26, 28, tooltest::accentBlue), 50);

  std::string area = path("area.png");
  ASSERT_EQ(capture({"-x", "-R", "100,100,300,200", area}), 0) << err_.str();
  // The area starts at window 12's own corner, so the same pixel rectangle hits the same spot.
  // Window 11 covers it here, hence not one blue pixel.
  EXPECT_EQ(tooltest::countPngPixels(area, 444, 204, 26, 28, tooltest::accentBlue), 0);
}

TEST_F(ScreenCapture, RectangleIsWrittenAtBackingScale) {
  std::string out = path("r.png");
  ASSERT_EQ(capture({"-x", "-R", "10,20,300,150", out}), 0) << err_.str();
  auto size = tooltest::pngSize(out);
  EXPECT_EQ(size.width, 600);
  EXPECT_EQ(size.height, 300);
}

TEST_F(ScreenCapture, GroupedFlagsAndAttachedValuesAreAccepted) {
  std::string out = path("g.png");
  // "-xo" has to act as -x and -o, and "-l11" as -l with the value 11. A width of 600 matches
  // window 11's 300 points.
  ASSERT_EQ(capture({"-xo", "-l11", out}), 0) << err_.str();
  EXPECT_EQ(tooltest::pngSize(out).width, 600);
}

TEST_F(ScreenCapture, WithoutAreaTheMainScreenIsCaptured) {
  std::string out = path("s.png");
  ASSERT_EQ(capture({"-x", out}), 0) << err_.str();
  // The scene's main screen is 800x600 points.
  EXPECT_EQ(tooltest::pngSize(out).width, 1600);
  EXPECT_EQ(tooltest::pngSize(out).height, 1200);
}

TEST_F(ScreenCapture, WithoutScreenRecordingPermissionNothingIsWritten) {
  std::string error;
  auto world = platform::sim::World::openDirectory(desktop_, "", &error);
  ASSERT_TRUE(world) << error;
  // The permission is part of the desktop's state. It is changed through a separate world on the
  // same directory, and the tool has to pick it up from there.
  world->modify([](platform::sim::WorldState& s) { s.trust.screenRecording = false; });
  std::string out = path("denied.png");
  EXPECT_EQ(capture({"-x", "-o", "-l", "12", out}), 1);
  EXPECT_FALSE(std::filesystem::exists(out));
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct BadCase {
  const char* name;
  std::vector<std::string> args;  // "OUT" stands for the output path
};

// GoogleTest finds this by argument type, so it must stay in BadCase's namespace. With it a
// failure prints the case name and not the raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test base next to the one from the fixture.
class ScreenCaptureFailure : public ScreenCapture, public ::testing::WithParamInterface<BadCase> {};

TEST_P(ScreenCaptureFailure, ExitsNonZeroAndWritesNoFile) {
  std::string out = path("bad.png");
  // A copy, because the parameter is const and the output path is known just once the test's own
  // directory exists.
  std::vector<std::string> args = GetParam().args;
  for (auto& a : args) {
    if (a == "OUT") a = out;
  }
  EXPECT_NE(capture(args), 0);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(err_.str().empty());
  // Nothing else was left in the directory either (no temporary file).
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    // The fixture's SetUp makes "desktop", so that is the one entry allowed here.
    EXPECT_EQ(entry.path().filename(), "desktop");
  }
}

// The rectangles at 5000,5000 and 100000 wide are well-formed numbers, so they test the limits and
// not the parsing. In NoPath the "12" is used up as the value of -l, which leaves nothing to serve
// as the output path.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ScreenCaptureFailure,
    ::testing::Values(BadCase{"MissingWindow", {"-x", "-o", "-l", "999", "OUT"}},
                      BadCase{"OffScreenWindow", {"-x", "-o", "-l", "13", "OUT"}},
                      BadCase{"WindowNotANumber", {"-x", "-o", "-l", "abc", "OUT"}},
                      BadCase{"WindowZero", {"-x", "-o", "-l", "0", "OUT"}},
                      BadCase{"RectTooFewNumbers", {"-x", "-R", "1,2,3", "OUT"}},
                      BadCase{"RectNotNumbers", {"-x", "-R", "a,b,c,d", "OUT"}},
                      BadCase{"RectWithSpaces", {"-x", "-R", "0, 0, 10, 10", "OUT"}},
                      BadCase{"RectZeroWidth", {"-x", "-R", "0,0,0,10", "OUT"}},
                      BadCase{"RectNegativeHeight", {"-x", "-R", "0,0,10,-5", "OUT"}},
                      BadCase{"RectNotFinite", {"-x", "-R", "0,0,inf,10", "OUT"}},
                      BadCase{"RectOffEveryScreen", {"-x", "-R", "5000,5000,10,10", "OUT"}},
                      BadCase{"RectTooLarge", {"-x", "-R", "0,0,100000,10", "OUT"}},
                      BadCase{"WindowAndRect", {"-x", "-l", "12", "-R", "0,0,10,10", "OUT"}},
                      BadCase{"UnknownOption", {"-x", "-q", "OUT"}},
                      BadCase{"MissingValue", {"-x", "-o", "-l"}},
                      BadCase{"NoPath", {"-x", "-o", "-l", "12"}},
                      BadCase{"UnwritablePath", {"-x", "-l", "12", "/nonexistent-dir/x.png"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
