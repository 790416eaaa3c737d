#include "tools/screencapture/ScreenCapture.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <system_error>
#include <thread>

#include "base/heap_pages.h"
#include "base/number.h"
#include "platform/Desktop.h"
#include "platform/render/DesktopPainter.h"
#include "platform/render/DrawingKit.h"
#include "platform/render/WorldPicture.h"
#include "platform/sim/World.h"

namespace screencapture {
namespace {

constexpr const char* kUsage =
    "usage: screencapture [-x] [-o] [-l windowid | -R x,y,w,h] file\n"
    "  -x  do not play sounds\n"
    "  -o  in window capture mode, do not capture the shadow of the window\n"
    "  -l  capture this window\n"
    "  -R  capture this screen rectangle (global points)\n";

struct Options {
  std::optional<std::string> window;
  std::optional<std::string> rect;
  std::vector<std::string> files;
};

// getopt-style: grouped flags, values attached or in the next argument, "--" ends options.
bool parse(const std::vector<std::string>& args, Options& options, std::ostream& err) {
  bool optionsDone = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsDone || a.size() < 2 || a[0] != '-') {
      options.files.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsDone = true;
      continue;
    }
    for (std::size_t k = 1; k < a.size(); ++k) {
      char c = a[k];
      if (c == 'x' || c == 'o') continue;  // no sound; no shadow (captures never draw one)
      if (c == 'l' || c == 'R') {
        std::string value;
        if (k + 1 < a.size()) {
          value = a.substr(k + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          err << "screencapture: option requires an argument -- " << c << "\n" << kUsage;
          return false;
        }
        (c == 'l' ? options.window : options.rect) = value;
        break;
      }
      err << "screencapture: illegal option -- " << c << "\n" << kUsage;
      return false;
    }
  }
  return true;
}

std::optional<base::Rect> parseRect(const std::string& text) {
  std::vector<double> v;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    auto n = base::parseDoubleWhole(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!n || !std::isfinite(*n)) return std::nullopt;
    v.push_back(*n);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (v.size() != 4 || v[2] <= 0 || v[3] <= 0) return std::nullopt;
  return base::Rect{v[0], v[1], v[2], v[3]};
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& err,
        const platform::Settings& settings) {
  Options options;
  if (!parse(args, options, err)) return 1;
  if (options.files.size() != 1) {
    err << kUsage;
    return 1;
  }
  if (options.window && options.rect) {
    err << "screencapture: -l and -R cannot be used together\n";
    return 1;
  }
  std::optional<std::uint32_t> windowNumber;
  if (options.window) {
    auto n = base::parseUInt64(*options.window);
    if (!n || *n == 0 || *n > UINT32_MAX) {
      err << "screencapture: invalid window id " << *options.window << "\n";
      return 1;
    }
    windowNumber = static_cast<std::uint32_t>(*n);
  }
  std::optional<base::Rect> rect;
  if (options.rect) {
    rect = parseRect(*options.rect);
    if (!rect) {
      err << "screencapture: invalid rectangle " << *options.rect << "\n";
      return 1;
    }
  }

  std::string error;
  std::shared_ptr<platform::sim::World> world;
  {
    // Reading the world and loading the fonts each take a good part of a capture and need
    // nothing of each other: the world is read on another thread meanwhile. Fonts stay with
    // this thread, which draws.
    std::optional<std::thread> reader;
    try {
      reader.emplace([&] {
        base::heap::preferHugePagesForThisThread();
        world = platform::openDefaultDesktop(settings, &error);
      });
    } catch (const std::system_error&) {
      world = platform::openDefaultDesktop(settings, &error);
    }
    // Most screens have a backing scale of 2; fonts for another scale load when drawn.
    desktop_render::prepareText(2);
    if (reader) reader->join();
  }
  if (!world) {
    err << "screencapture: " << error << "\n";
    return 1;
  }
  // Drawn from the world as read, without a copy of it: the tool reads one window of it.
  std::optional<desktop_render::SurfacePtr> surface;
  const bool drawn = world->read([&](const platform::sim::WorldState& state) {
    if (!state.trust.screenRecording) {
      // Without the Screen Recording permission the system gives no picture of other windows.
      err << "screencapture: could not create image (screen recording is not permitted)\n";
      return false;
    }
    if (windowNumber) {
      // The window alone: no other window's picture is read or drawn.
      auto window = desktop_render::windowOfWorld(state, world.get(), *windowNumber);
      if (!window) {
        err << "screencapture: could not create image from window\n";
        return false;
      }
      surface = desktop_render::renderWindow(
          *window, desktop_render::backingScaleFor(state, window->bounds));
    } else {
      base::Rect area;
      if (rect) {
        auto screens = desktop_render::desktopBounds(state);
        bool onScreen = false;
        for (const auto& s : state.screens) onScreen = onScreen || s.frame.intersects(*rect);
        if (!screens || !onScreen) {
          err << "screencapture: could not create image from rect\n";
          return false;
        }
        area = *rect;
      } else {
        if (state.screens.empty()) {
          err << "screencapture: could not create image from display\n";
          return false;
        }
        area = state.screens.front().frame;
      }
      const desktop_render::DesktopPicture picture =
          desktop_render::pictureOfWorld(state, world.get());
      // The system tool leaves the pointer out unless asked to include it.
      surface =
          desktop_render::renderArea(picture, area, desktop_render::backingScaleFor(state, area),
                                     desktop_render::PointerMode::kHidden);
    }
    return true;
  });
  if (!drawn) return 1;
  if (!surface) {
    err << "screencapture: could not create image\n";
    return 1;
  }
  if (auto failure = desktop_render::writePng(surface->get(), options.files.front())) {
    err << "screencapture: " << *failure << "\n";
    return 1;
  }
  return 0;
}

}  // namespace screencapture
