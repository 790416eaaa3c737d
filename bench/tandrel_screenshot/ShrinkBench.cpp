// How long a snapshot waits for a Retina-sized screenshot to be shrunk under the byte limit.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "base/png.h"
#include "tandrel/snapshot/ScreenshotCapture.h"

namespace {

// A desktop-like picture (a gradient, window-sized panels, text-like stripes) with sensor-like
// noise in every channel, so the PNG is far above the limit and compresses like a real one.
const std::string& noisyScreenshot() {
  static const std::string png = [] {
    constexpr int kWidth = 3840;
    constexpr int kHeight = 2400;
    base::png::Image image{kWidth, kHeight, {}};
    image.pixels.resize(static_cast<std::size_t>(kWidth) * kHeight * 4);
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> noise(-3, 3);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        int r = 40 + x * 120 / kWidth;
        int g = 60 + y * 100 / kHeight;
        int b = 140;
        const bool inPanel = (x / 960 + y / 800) % 2 == 0;
        if (inPanel) r = g = b = 235;
        if (inPanel && (y % 40) < 14 && (x * 7 + y) % 97 < 60) r = g = b = 30;  // "text"
        std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4];
        p[0] = static_cast<std::uint8_t>(std::clamp(r + noise(random), 0, 255));
        p[1] = static_cast<std::uint8_t>(std::clamp(g + noise(random), 0, 255));
        p[2] = static_cast<std::uint8_t>(std::clamp(b + noise(random), 0, 255));
        p[3] = 255;
      }
    }
    return base::png::encode(image).value_or(std::string());
  }();
  return png;
}

void BM_ShrinkNoisyScreenshotBelowLimit(benchmark::State& state) {
  const std::string& png = noisyScreenshot();
  if (png.empty()) {
    state.SkipWithError("could not encode the source image");
    return;
  }
  std::size_t finalBytes = 0;
  int finalWidth = 0;
  for (auto _ : state) {
    auto shrunk = tandrel::resizedPNGData(png, tandrel::kScreenshotByteLimit);
    if (!shrunk) {
      state.SkipWithError("shrinking failed");
      return;
    }
    finalBytes = shrunk->size();
    if (auto size = tandrel::pngPixelSize(*shrunk)) finalWidth = size->width;
    benchmark::DoNotOptimize(shrunk);
  }
  state.counters["source_bytes"] = static_cast<double>(png.size());
  state.counters["final_bytes"] = static_cast<double>(finalBytes);
  state.counters["final_width"] = finalWidth;
  state.counters["below_limit"] = finalBytes <= tandrel::kScreenshotByteLimit ? 1 : 0;
}
BENCHMARK(BM_ShrinkNoisyScreenshotBelowLimit)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
