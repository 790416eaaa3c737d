// Window screenshots for snapshots: taken by the system screenshot tool as a child process,
// read back, shrunk below a byte limit when too large, measured and Base64-encoded.
// Runs on the caller's thread and blocks it while the tool runs and while images re-encode.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/png.h"
#include "base/util.h"
#include "tandrel/snapshot/Models.h"

namespace tandrel {

struct CapturedScreenshot {
  std::string pngBase64;
  // The size the PNG itself declares; both absent when it cannot be read.
  std::optional<std::int64_t> pixelWidth;
  std::optional<std::int64_t> pixelHeight;
};

// Snapshots stay below about 1.2 MB of Base64 text unless shrinking cannot get there.
inline constexpr std::size_t kScreenshotByteLimit = 900000;

// The image work, replaceable so that tests control what each shrinking round produces.
struct PngCodec {
  std::function<std::optional<base::png::Image>(std::string_view png)> decode;
  std::function<std::optional<base::png::Image>(const base::png::Image&, int width, int height)>
      scale;
  std::function<std::optional<std::string>(const base::png::Image&)> encode;
  std::function<std::optional<base::png::PixelSize>(std::string_view png)> pixelSize;

  static PngCodec standard();
};

struct ScreenshotCaptureOptions {
  std::string toolPath;            // empty: the platform's screenshot tool
  std::string temporaryDirectory;  // empty: the platform's temporary directory for this user
  // The tool normally takes well under a second; a hung one must not hang the daemon.
  std::chrono::milliseconds timeLimit{30000};
  // Runs the tool (argv[0] is its path) and waits at most the time limit. Empty: base::runProgram.
  std::function<base::SpawnResult(const std::vector<std::string>&, std::chrono::milliseconds)> run;
  PngCodec codec = PngCodec::standard();
};

// No value on any failure: no usable rectangle (a window number alone is never captured),
// a rectangle that cannot be written as integers, a tool that cannot start, fails or hangs,
// or a file that cannot be read. The temporary file is gone afterwards in every case.
std::optional<CapturedScreenshot> captureScreenshot(const std::optional<RectJSON>& bounds,
                                                    std::optional<std::uint32_t> windowId,
                                                    const ScreenshotCaptureOptions& options = {});

// A shrunk copy of `png` (at most four scales tried, each a bit smaller); the smallest
// attempt when none gets under `maxBytes`; no value when the image cannot be decoded or the
// first attempt fails.
std::optional<std::string> resizedPNGData(std::string_view png, std::size_t maxBytes,
                                          const PngCodec& codec = PngCodec::standard());

std::optional<base::png::PixelSize> pngPixelSize(std::string_view png,
                                                 const PngCodec& codec = PngCodec::standard());

}  // namespace tandrel
