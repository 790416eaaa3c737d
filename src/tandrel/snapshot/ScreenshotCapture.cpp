/*
 * Turns a rectangle or a window number into a Base64 PNG by having a command-line tool write to a
 * temporary file. captureScreenshot checks the rectangle, builds the arguments, runs the tool,
 * reads the file and calls resizedPNGData only when the data exceeds the limit. The pixel size is
 * measured last, on the bytes that are returned, so it describes the shrunk copy when there is
 * one. The process launch and the image work both go through callables in the options.
 */
#include "tandrel/snapshot/ScreenshotCapture.h"

#include <unistd.h>

#include <cmath>

#include "base/number.h"
#include "platform/Desktop.h"

namespace tandrel {
namespace {

// Starting from the largest scale the rounds are 0.8, 0.65, 0.5 and 0.35; the next, 0.2, falls
// below the smallest, which bounds the work at four rounds. A smaller step means more decodes and
// encodes on the caller's thread.
constexpr double kLargestScale = 0.8;
constexpr double kSmallestScale = 0.25;
constexpr double kScaleStep = 0.15;

// Truncated toward zero; no value when the number cannot be written as a 64-bit integer.
std::optional<std::int64_t> truncatedCoordinate(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  return base::exactIntegerCast<std::int64_t>(std::trunc(value));
}

// With a window number the rectangle is left out of the arguments and the tool captures that
// window without its shadow. Otherwise the rectangle is written as integers: x 10.9, y -5.5, width
// 300, height 200 becomes "10,-5,300,200".
std::optional<std::vector<std::string>> toolArguments(const std::string& tool,
                                                      const RectJSON& bounds,
                                                      std::optional<std::uint32_t> windowId,
                                                      const std::string& path) {
  if (windowId)
    return std::vector<std::string>{tool, "-x", "-o", "-l", std::to_string(*windowId), path};
  auto x = truncatedCoordinate(bounds.x);
  auto y = truncatedCoordinate(bounds.y);
  auto w = truncatedCoordinate(bounds.width);
  auto h = truncatedCoordinate(bounds.height);
  if (!x || !y || !w || !h) return std::nullopt;
  std::string rect = std::to_string(*x) + "," + std::to_string(*y) + "," + std::to_string(*w) +
                     "," + std::to_string(*h);
  return std::vector<std::string>{tool, "-x", "-R", std::move(rect), path};
}

// Rounded half away from zero, at least 1.
int scaledExtent(int extent, double scale) {
  // A very thin image could otherwise round to nothing: an extent of 1 at scale 0.25 gives 0,
  // which is raised to 1.
  const int rounded = base::saturatingCast<int>(std::round(static_cast<double>(extent) * scale));
  return rounded < 1 ? 1 : rounded;
}

// Owns a path, not an open file: the tool creates the file and the destructor removes it on every
// return path. If the tool never wrote it, unlink fails and that is ignored. Copying is disabled
// because a copy's destructor would delete the file while the other object still needs it.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() { ::unlink(path_.c_str()); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

PngCodec PngCodec::standard() {
  PngCodec codec;
  codec.decode = [](std::string_view png) { return base::png::decode(png); };
  codec.scale = [](const base::png::Image& image, int width, int height) {
    return base::png::scale(image, width, height);
  };
  codec.encode = [](const base::png::Image& image) { return base::png::encode(image); };
  codec.pixelSize = [](std::string_view png) { return base::png::readPixelSize(png); };
  return codec;
}

std::optional<base::png::PixelSize> pngPixelSize(std::string_view png, const PngCodec& codec) {
  return codec.pixelSize(png);
}

std::optional<std::string> resizedPNGData(std::string_view png, std::size_t maxBytes,
                                          const PngCodec& codec) {
  if (png.empty()) return std::nullopt;
  std::optional<base::png::Image> image = codec.decode(png);
  if (!image || image->width <= 0 || image->height <= 0) return std::nullopt;

  // Start near the area ratio that would just fit, but never above 0.8 (a file only just too
  // big would otherwise need several barely smaller rounds) nor below 0.25.
  double scale = std::sqrt(static_cast<double>(maxBytes) / static_cast<double>(png.size()));
  // File size is taken to grow with area, hence the square root: 3,600,000 bytes against a limit
  // of 900,000 gives 0.5, and the rounds are then 0.5 and 0.35.
  if (!(scale >= kSmallestScale)) scale = kSmallestScale;
  if (scale > kLargestScale) scale = kLargestScale;

  std::optional<std::string> previous;
  for (;;) {
    std::optional<std::string> candidate;
    // Each round's scaled image is dropped before the next round starts.
    {
      // Every round scales the decoded original and not the previous result, so blurring does not
      // build up.
      std::optional<base::png::Image> scaled = codec.scale(
          *image, scaledExtent(image->width, scale), scaledExtent(image->height, scale));
      if (scaled) candidate = codec.encode(*scaled);
    }
    // A failed later round falls back to the larger attempt before it; in the first round there is
    // none, so the result has no value.
    if (!candidate) return previous;
    if (candidate->size() <= maxBytes) return candidate;
    scale -= kScaleStep;
    // No scale is left to try, so the smallest attempt is returned although it is over the limit.
    if (scale < kSmallestScale) return candidate;
    previous = std::move(candidate);
  }
}

std::optional<CapturedScreenshot> captureScreenshot(const std::optional<RectJSON>& bounds,
                                                    std::optional<std::uint32_t> windowId,
                                                    const ScreenshotCaptureOptions& options) {
  // The negated comparisons also turn away NaN sizes. This applies even when a window number is
  // given.
  if (!bounds || !(bounds->width > 0) || !(bounds->height > 0)) return std::nullopt;

  std::string directory = options.temporaryDirectory.empty() ? platform::temporaryDirectory()
                                                             : options.temporaryDirectory;
  if (!directory.empty() && directory.back() != '/') directory += '/';
  // The unique name keeps simultaneous captures apart. The object must outlive the read below,
  // since its destructor deletes the file.
  TemporaryFile file(directory + "tandrel-" + base::uuidUpper() + ".png");

  const std::string tool =
      options.toolPath.empty() ? platform::screenCaptureToolPath() : options.toolPath;
  std::optional<std::vector<std::string>> argv =
      toolArguments(tool, *bounds, windowId, file.path());
  if (!argv) return std::nullopt;

  base::SpawnResult result = options.run ? options.run(*argv, options.timeLimit)
                                         : base::runProgram(*argv, options.timeLimit);
  if (!result.started || result.timedOut || result.exitStatus != 0) return std::nullopt;

  std::optional<std::string> data = base::readFile(file.path());
  if (!data) return std::nullopt;
  if (data->size() > kScreenshotByteLimit) {
    // Even a still-too-large shrunk copy beats the original; an image that cannot be
    // re-encoded is kept as it came.
    if (std::optional<std::string> smaller =
            resizedPNGData(*data, kScreenshotByteLimit, options.codec)) {
      data = std::move(smaller);
    }
  }

  CapturedScreenshot screenshot;
  // An unreadable size does not fail the capture; the image is returned without dimensions.
  if (std::optional<base::png::PixelSize> size = pngPixelSize(*data, options.codec)) {
    screenshot.pixelWidth = size->width;
    screenshot.pixelHeight = size->height;
  }
  screenshot.pngBase64 = base::base64Encode(*data);
  return screenshot;
}

}  // namespace tandrel
