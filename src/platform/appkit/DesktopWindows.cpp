/*
 * Keeps this process's windows in the shared desktop's window list and moves their pictures to and
 * from surfaces. A window is registered first, and the number returned then identifies it for
 * updating, ordering, publishing and removal. List changes run inside the world's modify call and
 * look the entry up by number, so an unknown number leaves the list as it was. The list runs front
 * to back by descending layer, and insertions go through levelBand to keep it so. Screenshots take
 * the other direction, from a list entry to its picture to a cairo drawing.
 */
#include "platform/appkit/DesktopWindows.h"

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/appkit/SharedSurface.h"

namespace platform::appkit::desktop {
namespace {

void setIgnoresMouse(sim::Window& w, bool ignores) {
  w.ignoresMouseEvents = ignores;
}

// [first, last) of the windows whose layer equals `level`, in a list sorted front to back
// by descending layer; both are the insertion point when the level has no window.
std::pair<std::size_t, std::size_t> levelBand(const std::vector<sim::Window>& ws,
                                              std::int64_t level) {
  // With layers 3, 0, 0, -1, level 0 gives {1, 3}, and level 2, which has no window, gives {1, 1}.
  std::size_t first = 0;
  while (first < ws.size() && ws[first].layer > level) ++first;
  std::size_t last = first;
  while (last < ws.size() && ws[last].layer == level) ++last;
  return {first, last};
}

}  // namespace

std::string processName() {
  // The executable's own name, as the window server reports a window's owner.
  char buf[4096];
  // readlink writes no terminating zero, so the string below is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n > 0) {
    std::string path(buf, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  return program_invocation_short_name;
}

bool ignoresMouse(const sim::Window& w) {
  return w.ignoresMouseEvents;
}

bool isProgramWindow(const sim::Window& w) {
  return !w.surface.empty();
}

WindowNumber registerWindow(const WindowRecord& r) {
  auto world = installedDesktop();
  if (!world) return 0;
  const sim::Pid pid = ::getpid();
  const std::string owner = processName();
  return world->modify([&](sim::WorldState& s) {
    // One above the highest number in the list, or 1 when it is empty: numbers 2 and 7 give 8.
    WindowNumber number = 1;
    for (const auto& w : s.windows) number = std::max<WindowNumber>(number, w.number + 1);
    sim::Window w;
    w.number = number;
    w.ownerPid = pid;
    w.ownerName = owner;
    w.layer = r.level;
    w.bounds = r.bounds;
    w.alpha = r.alpha;
    // The record's onScreen is not consulted; orderWindow is what shows the window.
    w.onScreen = false;
    w.surface = surfaceName(number);
    setIgnoresMouse(w, r.ignoresMouseEvents);
    const auto band = levelBand(s.windows, r.level);
    // The start of the band is the front of the window's level.
    s.windows.insert(s.windows.begin() + static_cast<std::ptrdiff_t>(band.first), std::move(w));
    return number;
  });
}

void updateWindow(WindowNumber number, const WindowRecord& r) {
  auto world = installedDesktop();
  if (!world || number == 0) return;
  world->modify([&](sim::WorldState& s) {
    auto it = std::find_if(s.windows.begin(), s.windows.end(),
                           [&](const sim::Window& w) { return w.number == number; });
    if (it == s.windows.end()) return;
    it->bounds = r.bounds;
    it->alpha = r.alpha;
    setIgnoresMouse(*it, r.ignoresMouseEvents);
    if (it->layer != r.level) {
      // The entry is moved out before erase, which invalidates the iterator, and the band is
      // computed afterwards because erasing shifts the indexes.
      sim::Window w = std::move(*it);
      s.windows.erase(it);
      w.layer = r.level;
      const auto band = levelBand(s.windows, r.level);
      s.windows.insert(s.windows.begin() + static_cast<std::ptrdiff_t>(band.first), std::move(w));
    }
  });
}

void orderWindow(WindowNumber number, Ordering ordering, WindowNumber relativeTo) {
  auto world = installedDesktop();
  if (!world || number == 0) return;
  world->modify([&](sim::WorldState& s) {
    auto it = std::find_if(s.windows.begin(), s.windows.end(),
                           [&](const sim::Window& w) { return w.number == number; });
    if (it == s.windows.end()) return;
    if (ordering == Ordering::kOut) {
      // An ordered-out window keeps its place in the list.
      it->onScreen = false;
      return;
    }
    sim::Window w = std::move(*it);
    s.windows.erase(it);
    w.onScreen = true;
    const auto [first, last] = levelBand(s.windows, w.layer);
    // Default place: the front of the window's own level for above, its back for below. It stands
    // when relativeTo is 0, is not in the list, or names the window itself, which has just been
    // taken out.
    std::size_t at = ordering == Ordering::kAbove ? first : last;
    if (relativeTo != 0) {
      auto rel = std::find_if(s.windows.begin(), s.windows.end(),
                              [&](const sim::Window& x) { return x.number == relativeTo; });
      if (rel != s.windows.end()) {
        std::size_t j = static_cast<std::size_t>(rel - s.windows.begin());
        if (ordering == Ordering::kBelow) ++j;
        // With layers 3, 0, 0 left and a layer 0 window to place, the band is {1, 3}. Above the
        // layer 3 window gives j = 0, which is raised to 1, so the order by layer holds.
        at = std::clamp(j, first, last);
      }
    }
    s.windows.insert(s.windows.begin() + static_cast<std::ptrdiff_t>(at), std::move(w));
  });
}

void removeWindow(WindowNumber number) {
  auto world = installedDesktop();
  if (!world || number == 0) return;
  std::string path;
  world->modify([&](sim::WorldState& s) {
    auto it = std::find_if(s.windows.begin(), s.windows.end(),
                           [&](const sim::Window& w) { return w.number == number; });
    if (it == s.windows.end()) return;
    s.windows.erase(it);
  });
  // Runs even when the list had no such entry.
  removeSurface(*world, number);
}

void publishSurface(WindowNumber number, const ImageRef& image) {
  if (!image) return;
  auto surface = SharedSurface::create(number, image->width(), image->height());
  if (!surface) return;
  surface->beginFrame();
  cairo_t* cr = cairo_create(surface->surface());
  // SOURCE replaces the surface's pixels, alpha included, where the default operator would blend
  // the picture over them.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, image->surface(), 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  surface->endFrame();
}

ImageRef publishedSurface(const sim::World& world, const sim::Window& window) {
  if (!isProgramWindow(window)) return nullptr;
  // A world that is not shared keeps its surfaces in memory; a shared one goes through files.
  if (!world.isShared()) {
    auto surface = memorySurface(world, window.number);
    return surface ? surface->picture() : nullptr;
  }
  const std::string path = world.surfacePath(window);
  if (path.empty()) return nullptr;
  if (ImageRef image = readSurfaceFile(path)) return image;
  // Scenes may give a program window a PNG of their own.
  auto bytes = base::readFile(path);
  return bytes ? Image::fromPNGData(*bytes) : nullptr;
}

void drawSurface(cairo_t* cr, const Image& image, const base::Rect& bounds, double alpha) {
  const base::Rect b = bounds.standardized();
  // Written as a negation so that a NaN alpha is turned away too.
  if (cr == nullptr || b.isEmpty() || !(alpha > 0)) return;
  cairo_save(cr);
  cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
  cairo_clip(cr);
  cairo_translate(cr, b.x(), b.y());
  // Fits the whole picture to the bounds: 200 pixels across 100 points scale by 0.5.
  cairo_scale(cr, b.width() / image.width(), b.height() / image.height());
  cairo_set_source_surface(cr, image.surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // Scaled pictures would otherwise fade into transparency along their edges; the clip
  // keeps the padding inside the window.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint_with_alpha(cr, std::min(1.0, alpha));
  cairo_restore(cr);
}

void drawProgramWindow(cairo_t* cr, const sim::World& world, const sim::Window& window) {
  // Checked before the picture is fetched, so hidden windows cost no file read.
  if (cr == nullptr || !window.onScreen || !(window.alpha > 0)) return;
  const base::Rect b = window.bounds.standardized();
  if (b.isEmpty()) return;
  auto image = publishedSurface(world, window);
  if (image) drawSurface(cr, *image, b, window.alpha);
}

}  // namespace platform::appkit::desktop
