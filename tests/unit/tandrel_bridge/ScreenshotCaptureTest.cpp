/*
 * Checks two functions: resizedPNGData, which shrinks a PNG in rounds until it fits a byte limit,
 * and captureScreenshot, which runs a screenshot tool, reads the file it wrote and returns it as
 * base64 with its pixel size. ControlledCodec replaces the PNG codec with short text records, so a
 * test picks the byte size of each round. CaptureTest replaces the process launch with a lambda
 * that notes the arguments and writes the file itself. Both read their state only when called, so
 * a test sets that state before the capture. Two tests use real parts instead: one shrinks a real
 * encoded image, the other starts shell scripts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <random>

#include "TestSupport.h"
#include "base/text.h"
#include "base/util.h"
#include "tandrel/snapshot/ScreenshotCapture.h"

namespace tandrel {
namespace {

using testing::TempDir;

// Fake PNG data: "FAKE <width> <height>;" padded to any byte count, so each test decides
// how large every shrinking round comes out.
std::string fakePng(int width, int height, std::size_t bytes) {
  std::string data = "FAKE " + std::to_string(width) + " " + std::to_string(height) + ";";
  // Only ever grows the data: a byte count below the header length leaves the header whole, so the
  // size can still be parsed from it.
  if (data.size() < bytes) data.resize(bytes, 'x');
  return data;
}

std::optional<base::png::PixelSize> parseFake(std::string_view data) {
  if (data.substr(0, 5) != "FAKE ") return std::nullopt;
  int width = 0;
  int height = 0;
  // sscanf needs a terminated string, which a string_view does not promise, hence the copy. Its
  // first 40 bytes hold the whole header and spare copying up to 900,000 bytes of padding.
  if (std::sscanf(std::string(data.substr(0, 40)).c_str(), "FAKE %d %d;", &width, &height) != 2) {
    return std::nullopt;
  }
  return base::png::PixelSize{width, height};
}

// A PngCodec whose results are set through fields. The lambdas from codec() capture this object's
// address, so it must outlive the codec and stay where it is; in return, a field changed after
// codec() still takes effect.
struct ControlledCodec {
  // Size of the encoded candidate for a scaled width and height.
  std::function<std::size_t(int, int)> encodedBytes = [](int w, int h) {
    return static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  };
  // Compared with the length of scaledTo after the round has been added, which is at least 1, so 0
  // can't match.
  int failScaleInRound = 0;  // 1-based; 0: never
  bool decodeFails = false;
  bool sizeUnreadable = false;
  // The sizes asked for, in order. It is not cleared between calls, so two shrinks with one codec
  // add up here.
  std::vector<std::pair<int, int>> scaledTo;

  PngCodec codec() {
    PngCodec c;
    c.decode = [this](std::string_view png) -> std::optional<base::png::Image> {
      if (decodeFails) return std::nullopt;
      auto size = parseFake(png);
      if (!size) return std::nullopt;
      return base::png::Image{size->width, size->height, {}};
    };
    c.scale = [this](const base::png::Image&, int w, int h) -> std::optional<base::png::Image> {
      // Noted before the failure check, so a round that fails is listed too.
      scaledTo.emplace_back(w, h);
      if (static_cast<int>(scaledTo.size()) == failScaleInRound) return std::nullopt;
      return base::png::Image{w, h, {}};
    };
    c.encode = [this](const base::png::Image& image) -> std::optional<std::string> {
      return fakePng(image.width, image.height, encodedBytes(image.width, image.height));
    };
    c.pixelSize = [this](std::string_view png) -> std::optional<base::png::PixelSize> {
      if (sizeUnreadable) return std::nullopt;
      return parseFake(png);
    };
    return c;
  }
};

// The first scale is sqrt(maxBytes / bytes), held between 0.25 and 0.8, and each further round
// takes off 0.15. For 3,600,000 bytes and a limit of 900,000 that is sqrt(0.25) = 0.5, then 0.35;
// the next step, 0.20, would be under the floor, so the rounds end there. A hundredfold excess
// gives 0.1, raised to 0.25.
TEST(ResizedPNGData, ScaleStepsFollowTheByteRatio) {
  struct Case {
    const char* name;
    std::size_t bytes;
    std::size_t maxBytes;
    std::vector<std::pair<int, int>> expectedScales;  // of a 1000 x 600 image
  };
  const std::vector<Case> cases = {
      // Just over the limit: the cap 0.8, not a start near 1.
      {"just over", 900001, 900000, {{800, 480}, {650, 390}, {500, 300}, {350, 210}}},
      // A quarter of the area would fit: start at 0.5.
      {"four times", 3600000, 900000, {{500, 300}, {350, 210}}},
      // A hundred times too large: the floor 0.25 and a single attempt.
      {"hundred times", 90000, 900, {{250, 150}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlledCodec controlled;
    // One byte over the limit in each round, so the loop can end only by running out of scales and
    // the whole sequence shows.
    controlled.encodedBytes = [&](int, int) { return c.maxBytes + 1; };  // never small enough
    PngCodec codec = controlled.codec();
    auto result = resizedPNGData(fakePng(1000, 600, c.bytes), c.maxBytes, codec);
    EXPECT_EQ(controlled.scaledTo, c.expectedScales);
    // No round got under the limit: the smallest attempt is kept.
    ASSERT_TRUE(result);
    // The fake data carries its own dimensions, which tells which round's candidate came back.
    auto size = parseFake(*result);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, c.expectedScales.back().first);
    EXPECT_EQ(size->height, c.expectedScales.back().second);
  }
}

TEST(ResizedPNGData, StopsAtTheFirstCandidateThatFits) {
  ControlledCodec controlled;
  // 800x480 -> 384,000 bytes (too big), 650x390 -> 253,500 (fits 300,000).
  controlled.encodedBytes = [](int w, int h) { return static_cast<std::size_t>(w) * h; };
  PngCodec codec = controlled.codec();
  auto result = resizedPNGData(fakePng(1000, 600, 300001), 300000, codec);
  ASSERT_TRUE(result);
  // Exactly 650 * 390: fakePng pads to the requested count, so the length identifies the second
  // round. The 500 x 300 round must not be tried once a candidate fits.
  EXPECT_EQ(result->size(), 253500u);
  EXPECT_EQ(controlled.scaledTo.size(), 2u);
}

TEST(ResizedPNGData, FailedRoundGivesThePreviousCandidate) {
  {
    ControlledCodec controlled;
    // Above the 900,000 limit, so in both blocks the failed scale is what ends the rounds, not a
    // candidate that fits.
    controlled.encodedBytes = [](int, int) { return std::size_t{2000000}; };
    controlled.failScaleInRound = 1;
    PngCodec codec = controlled.codec();
    // With the first round failing there is no earlier candidate to fall back on, and the result
    // is empty.
    EXPECT_FALSE(resizedPNGData(fakePng(1000, 600, 900001), 900000, codec));
  }
  {
    ControlledCodec controlled;
    controlled.encodedBytes = [](int, int) { return std::size_t{2000000}; };
    controlled.failScaleInRound = 2;
    PngCodec codec = controlled.codec();
    auto result = resizedPNGData(fakePng(1000, 600, 900001), 900000, codec);
    ASSERT_TRUE(result);
    // The 0.8 round's image is returned although its 2,000,000 bytes are over the limit: a
    // candidate that is too big is preferred to none.
    EXPECT_EQ(parseFake(*result)->width, 800);
  }
}

TEST(ResizedPNGData, UndecodableDataGivesNothing) {
  ControlledCodec controlled;
  controlled.decodeFails = true;
  PngCodec codec = controlled.codec();
  EXPECT_FALSE(resizedPNGData(fakePng(1000, 600, 900001), 900000, codec));
  // Decoding comes before the first round, so a failure there leaves no scaling attempt behind.
  EXPECT_TRUE(controlled.scaledTo.empty());
}

TEST(ResizedPNGData, NewSizeRoundsHalvesAwayFromZeroAndKeepsOnePixel) {
  ControlledCodec controlled;
  // The candidate is then just the bare header, 11 bytes for "FAKE 501 2;". That is under both
  // limits used here, so each call stops after one round and adds one entry to scaledTo.
  controlled.encodedBytes = [](int, int) { return std::size_t{1}; };
  PngCodec codec = controlled.codec();
  // Scale 0.5: 1001 x 3 -> 500.5 x 1.5 -> 501 x 2.
  resizedPNGData(fakePng(1001, 3, 3600000), 900000, codec);
  // Scale 0.25: 1 x 1 -> 0.25 -> at least 1.
  resizedPNGData(fakePng(1, 1, 90000000 / 1000), 900, codec);
  EXPECT_EQ(controlled.scaledTo, (std::vector<std::pair<int, int>>{{501, 2}, {1, 1}}));
}

// The shrinking on real PNG data: the result is a PNG no larger than asked, at one of the
// tried scales.
TEST(ResizedPNGData, ShrinksARealNoisyImage) {
  base::png::Image image{400, 300, {}};
  // Four bytes per pixel: red, green, blue, alpha.
  image.pixels.resize(400u * 300u * 4u);
  // A fixed seed gives the same pixels on each run. Random colours hardly compress, so the encoded
  // size follows the pixel count and the round sizes can be foreseen.
  std::mt19937 random(7);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = static_cast<std::uint8_t>(random());
    image.pixels[i + 1] = static_cast<std::uint8_t>(random());
    image.pixels[i + 2] = static_cast<std::uint8_t>(random());
    image.pixels[i + 3] = 255;
  }
  auto png = base::png::encode(image);
  ASSERT_TRUE(png);
  const std::size_t limit = png->size() / 3;
  // No codec is passed, so the default one does the decoding, scaling and encoding.
  auto shrunk = resizedPNGData(*png, limit);
  ASSERT_TRUE(shrunk);
  EXPECT_LE(shrunk->size(), limit);
  auto size = pngPixelSize(*shrunk);
  ASSERT_TRUE(size);
  // sqrt(1/3) is 0.577: the first round is 231 x 173; noise shrinks about with the area.
  EXPECT_LE(size->width, 231);
  EXPECT_TRUE(base::png::decode(*shrunk));
  // Nine bytes against a limit of 1, so the data has to be decoded, and that fails.
  EXPECT_FALSE(resizedPNGData("not a png", 1));
}

// Fixture for captures without a real process. The run lambda reads fileContents_ and result_ when
// the capture calls it, and the codec points into codec_, so a test sets these members first and
// then calls captureScreenshot with options().
class CaptureTest : public ::testing::Test {
 protected:
  // Runs no process: records the argument vector and writes `fileContents` where the tool
  // would write its PNG.
  ScreenshotCaptureOptions options() {
    ScreenshotCaptureOptions o;
    o.toolPath = "/usr/bin/screenshot-tool";
    o.temporaryDirectory = dir_.path();
    o.run = [this](const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
      calls_.push_back(argv);
      timeLimit_ = limit;
      // The output path is the last argument in both the window and the rectangle form. An empty
      // fileContents_ plays a tool that reports success but writes nothing.
      if (fileContents_) testing::spit(argv.back(), *fileContents_);
      return result_;
    };
    o.codec = codec_.codec();
    return o;
  }
  // The directory belongs to this fixture alone, so whatever is listed here was left by a capture.
  std::vector<std::string> leftoverFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TempDir dir_;
  std::vector<std::vector<std::string>> calls_;
  std::chrono::milliseconds timeLimit_{0};
  // 1000 bytes is far below the 900,000 limit, so by default the file goes through without
  // shrinking.
  std::optional<std::string> fileContents_ = fakePng(640, 400, 1000);
  // Started, not timed out, exit status 0, no signal: the one combination the tests here treat as
  // success.
  base::SpawnResult result_{true, false, 0, std::nullopt};
  ControlledCodec codec_;
};

// A window number selects the -l form; the rectangle must still be usable, as
// NothingStartsWithoutAUsableRectangle shows, but it doesn't appear among the arguments.
TEST_F(CaptureTest, WindowNumberGivesTheWindowArgumentVector) {
  auto shot = captureScreenshot(RectJSON{10, 20, 640, 400}, 4242u, options());
  ASSERT_TRUE(shot);
  ASSERT_EQ(calls_.size(), 1u);
  const auto& argv = calls_[0];
  // Has to stop the test on a mismatch, since the lines below index argv[5] and take an iterator
  // five places in.
  ASSERT_EQ(argv.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 5),
            (std::vector<std::string>{"/usr/bin/screenshot-tool", "-x", "-o", "-l", "4242"}));
  // A fresh name per capture in the temporary directory.
  auto pattern = base::text::Regex::compile(
      "tandrel-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png");
  ASSERT_TRUE(pattern);
  EXPECT_EQ(argv[5].substr(0, dir_.path().size() + 1), dir_.path() + "/");
  EXPECT_TRUE(pattern->fullMatch(argv[5].substr(dir_.path().size() + 1))) << argv[5];
  EXPECT_GE(timeLimit_, std::chrono::seconds(5));  // bounded, but never tight
  // The file is read and then removed, on success as well as on failure.
  EXPECT_TRUE(leftoverFiles().empty());

  EXPECT_EQ(shot->pngBase64, base::base64Encode(*fileContents_));
  EXPECT_EQ(shot->pixelWidth, 640);
  EXPECT_EQ(shot->pixelHeight, 400);
}

// Without a window number the bounds are passed with -R. The values tell truncation from its
// neighbours: -1440.6 becomes -1440 where rounding down gives -1441, and 1280.9 becomes 1280 where
// rounding to nearest gives 1281.
TEST_F(CaptureTest, RectangleIsTruncatedTowardZero) {
  ASSERT_TRUE(captureScreenshot(RectJSON{-1440.6, 22.2, 1280.9, 800}, std::nullopt, options()));
  ASSERT_EQ(calls_.size(), 1u);
  const auto& argv = calls_[0];
  ASSERT_EQ(argv.size(), 5u);
  EXPECT_EQ(
      std::vector<std::string>(argv.begin(), argv.begin() + 4),
      (std::vector<std::string>{"/usr/bin/screenshot-tool", "-x", "-R", "-1440,22,1280,800"}));
}

// The first four rows carry window number 7 and are refused all the same: a window number does not
// make up for missing, empty, negative or NaN extents. The last row is finite, but 1e19 is above
// the largest signed 64-bit integer, about 9.2e18.
TEST_F(CaptureTest, NothingStartsWithoutAUsableRectangle) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<RectJSON> bounds;
    std::optional<std::uint32_t> windowId;
  };
  const Case cases[] = {
      {std::nullopt, 7u},
      {RectJSON{0, 0, 0, 100}, 7u},
      {RectJSON{0, 0, 100, -1}, 7u},
      {RectJSON{0, 0, nan, 100}, 7u},
      // Without a window number the rectangle itself must be writable as integers.
      {RectJSON{nan, 0, 100, 100}, std::nullopt},
      {RectJSON{0, -inf, 100, 100}, std::nullopt},
      {RectJSON{0, 0, inf, 100}, std::nullopt},
      {RectJSON{0, 0, 1e19, 100}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(captureScreenshot(c.bounds, c.windowId, options()));
  }
  // calls_ gathers over the whole loop, so one check at the end covers all the rows.
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(leftoverFiles().empty());
}

// The fake run writes a good PNG in each of these rows, even the one that could not start. So the
// result must be refused on the process outcome alone, and the empty directory shows that the file
// was removed.
TEST_F(CaptureTest, ToolFailuresGiveNoScreenshotAndLeaveNoFile) {
  const base::SpawnResult failures[] = {
      {false, false, std::nullopt, std::nullopt},  // could not start
      {true, true, std::nullopt, SIGKILL},         // hung, killed after the time limit
      {true, false, 1, std::nullopt},              // failed
      {true, false, std::nullopt, SIGSEGV},        // crashed
  };
  for (const auto& failure : failures) {
    result_ = failure;
    EXPECT_FALSE(captureScreenshot(RectJSON{0, 0, 10, 10}, 3u, options()));
    EXPECT_TRUE(leftoverFiles().empty());
  }
}

TEST_F(CaptureTest, MissingFileGivesNoScreenshot) {
  // result_ still says success, so the missing file is the only reason for refusal.
  fileContents_.reset();
  EXPECT_FALSE(captureScreenshot(RectJSON{0, 0, 10, 10}, 3u, options()));
}

// The limit is inclusive: exactly 900,000 bytes passes without a single scaling round.
TEST_F(CaptureTest, FileAtTheLimitIsKeptAsItIs) {
  fileContents_ = fakePng(2000, 1000, 900000);
  auto shot = captureScreenshot(RectJSON{0, 0, 10, 10}, 3u, options());
  ASSERT_TRUE(shot);
  EXPECT_TRUE(codec_.scaledTo.empty());
  EXPECT_EQ(shot->pngBase64, base::base64Encode(*fileContents_));
  EXPECT_EQ(shot->pixelWidth, 2000);
}

// The ratio is nearly 1, so the first scale is the 0.8 cap: 2000 x 1000 becomes 1600 x 800. At
// 1000 bytes that candidate fits at once.
TEST_F(CaptureTest, OneByteOverIsShrunkAndReportsTheShrunkSize) {
  fileContents_ = fakePng(2000, 1000, 900001);
  codec_.encodedBytes = [](int, int) { return std::size_t{1000}; };
  auto shot = captureScreenshot(RectJSON{0, 0, 10, 10}, 3u, options());
  ASSERT_TRUE(shot);
  EXPECT_EQ(codec_.scaledTo, (std::vector<std::pair<int, int>>{{1600, 800}}));
  EXPECT_EQ(shot->pixelWidth, 1600);
  EXPECT_EQ(shot->pixelHeight, 800);
  // fakePng is deterministic, so the same arguments rebuild the shrunk candidate byte for byte.
  EXPECT_EQ(shot->pngBase64, base::base64Encode(fakePng(1600, 800, 1000)));
}

TEST_F(CaptureTest, WhenNothingFitsTheSmallestAttemptIsKept) {
  fileContents_ = fakePng(2000, 1000, 900001);
  // Over the limit at any scale, so the rounds run 0.8, 0.65, 0.5, 0.35 and the last is kept: 2000
  // * 0.35 = 700.
  codec_.encodedBytes = [](int, int) { return std::size_t{950000}; };
  auto shot = captureScreenshot(RectJSON{0, 0, 10, 10}, 3u, options());
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->pixelWidth, 700);  // the 0.35 round, not the window's 2000
  EXPECT_EQ(shot->pixelHeight, 350);
}

// resizedPNGData gives nothing here, and the capture falls back to the original bytes although
// they are over the limit.
TEST_F(CaptureTest, UndecodableLargeFileIsKeptUnshrunk) {
  fileContents_ = fakePng(2000, 1000, 900001);
  codec_.decodeFails = true;
  auto shot = captureScreenshot(RectJSON{0, 0, 10, 10}, 3u, options());
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->pngBase64, base::base64Encode(*fileContents_));
}

// The pixel size is extra information: when it can't be read, both fields stay empty and the image
// is still delivered.
TEST_F(CaptureTest, UnreadableSizeStillGivesTheImage) {
  codec_.sizeUnreadable = true;
  auto shot = captureScreenshot(RectJSON{0, 0, 10, 10}, 3u, options());
  ASSERT_TRUE(shot);
  EXPECT_FALSE(shot->pngBase64.empty());
  EXPECT_FALSE(shot->pixelWidth);
  EXPECT_FALSE(shot->pixelHeight);
}

// The real process path: a tool that writes its PNG, and one that hangs.
TEST(CaptureWithATool, RunsTheToolAndStopsAHungOne) {
  TempDir dir;
  base::png::Image image{3, 2, std::vector<std::uint8_t>(3 * 2 * 4, 255)};
  auto png = base::png::encode(image);
  ASSERT_TRUE(png);
  testing::spit(dir.file("source.png"), *png);
  // The empty loop leaves the script's last argument, the output path, in $last. The source image
  // is found through the script's own directory, so the working directory doesn't matter.
  testing::spit(dir.file("tool"),
                "#!/bin/sh\nfor last; do :; done\ncp \"$(dirname \"$0\")/source.png\" \"$last\"\n",
                0755);
  // exec replaces the shell with sleep, so killing the started process ends the sleep as well and
  // leaves no child behind.
  testing::spit(dir.file("hung-tool"), "#!/bin/sh\nexec sleep 30\n", 0755);

  // run and codec keep their defaults, so real processes and real PNG code are used.
  ScreenshotCaptureOptions options;
  options.toolPath = dir.file("tool");
  options.temporaryDirectory = dir.path();
  auto shot = captureScreenshot(RectJSON{0, 0, 3, 2}, std::nullopt, options);
  ASSERT_TRUE(shot);
  EXPECT_EQ(base::base64Decode(shot->pngBase64), *png);
  EXPECT_EQ(shot->pixelWidth, 3);
  EXPECT_EQ(shot->pixelHeight, 2);

  options.toolPath = dir.file("hung-tool");
  options.timeLimit = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(captureScreenshot(RectJSON{0, 0, 3, 2}, 9u, options));
  // Well above the 300 ms limit to allow for a slow machine, yet far below the 30 s sleep, so
  // waiting for the tool to finish would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    // The scripts and source.png live in the same directory, so only names that start with the
    // capture prefix count as leftovers.
    EXPECT_EQ(entry.path().filename().string().rfind("tandrel-", 0), std::string::npos);
  }
}

}  // namespace
}  // namespace tandrel
