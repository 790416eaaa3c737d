/*
 * Draws a desktop picture with cairo and writes finished surfaces out as PNG. renderArea allocates
 * a surface, maps global points to pixels and hands the context to paintDesktop, which paints from
 * back to front: wallpaper, windows with the menu bars among them, then the pointer. The window
 * renderers share the allocation and the mapping but paint a single window. The helpers share
 * nothing but the cairo context, so clips and transforms are kept between save and restore. The
 * renderers report failure as an empty optional, writePng as an error text.
 */
#include "platform/render/DesktopPainter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/mapped_surface.h"
#include "base/number.h"
#include "base/png.h"
#include "base/write_all.h"
#include "platform/render/DrawingKit.h"
#include "platform/render/WindowPainter.h"

namespace desktop_render {
namespace {

constexpr double kMenuBarHeight = 24;
// placedMenu uses both item heights twice, to size the menu and to place its items, so the two
// loops must choose between them by the same test.
constexpr double kMenuItemHeight = 22;
constexpr double kMenuSeparatorHeight = 10;

void paintWallpaper(cairo_t* cr, const base::Rect& f) {
  // A calm dusk gradient with two soft light pools, drawn relative to each screen.
  cairo_save(cr);
  cairo_rectangle(cr, f.x(), f.y(), f.width(), f.height());
  // The paints below cover the whole clip region, so this is what keeps one screen's gradients off
  // its neighbours.
  cairo_clip(cr);
  const base::gfx::Pattern baseOwned(cairo_pattern_create_linear(f.x(), f.y(), f.maxX(), f.maxY()));
  cairo_pattern_t* base = baseOwned.get();
  cairo_pattern_add_color_stop_rgb(base, 0.0, 0.11, 0.22, 0.48);
  cairo_pattern_add_color_stop_rgb(base, 0.55, 0.33, 0.38, 0.74);
  cairo_pattern_add_color_stop_rgb(base, 1.0, 0.86, 0.58, 0.70);
  cairo_set_source(cr, base);
  cairo_paint(cr);
  // Centre and radius are fractions of the screen: on one of 1000 by 800 points the first pool is
  // centred at (780, 176) with radius 550, taken from the longer side.
  struct Pool {
    double fx, fy, radius, r, g, b, a;
  };
  const Pool pools[] = {{0.78, 0.22, 0.55, 0.99, 0.78, 0.62, 0.45},
                        {0.18, 0.85, 0.50, 0.30, 0.70, 0.95, 0.35}};
  for (const Pool& p : pools) {
    double cx = f.x() + p.fx * f.width(), cy = f.y() + p.fy * f.height();
    double radius = p.radius * std::max(f.width(), f.height());
    const base::gfx::Pattern glowOwned(cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius));
    cairo_pattern_t* glow = glowOwned.get();
    cairo_pattern_add_color_stop_rgba(glow, 0, p.r, p.g, p.b, p.a);
    // The outer stop keeps the colour and drops only the opacity. Cairo extends a gradient's last
    // stop outwards, so beyond the radius nothing is added.
    cairo_pattern_add_color_stop_rgba(glow, 1, p.r, p.g, p.b, 0);
    cairo_set_source(cr, glow);
    cairo_paint(cr);
  }
  cairo_restore(cr);
}

void paintAppleLikeLogo(cairo_t* cr, const base::Rect& box) {
  // The system menu's emblem: a small leaf-topped drop, not any maker's mark.
  double cx = box.midX(), cy = box.midY() + 1, r = std::min(6.0, box.height() * 0.3);
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  setColor(cr, theme::kText);
  cairo_fill(cr);
  cairo_save(cr);
  cairo_translate(cr, cx + 1.5, cy - r - 2.2);
  cairo_rotate(cr, -0.6);
  cairo_scale(cr, 1.0, 0.55);
  cairo_arc(cr, 0, 0, 2.6, 0, 2 * M_PI);
  // The path is not part of the state that save and restore cover, and its points were transformed
  // as they were added. The squashed, tilted leaf therefore survives this restore and is filled
  // below.
  cairo_restore(cr);
  cairo_fill(cr);
}

// Points into the picture's own menu tree, so it is valid only while that picture lives unchanged.
struct LaidOutItem {
  const DrawElement* element;
  base::Rect box;
};

// Walks the items from left to right, starting 10 points in. The first gets a fixed 34 points for
// the emblem, the others their title's width plus 18. With the bar at x 0 and a second title 60
// wide, the boxes span 10 to 44 and 44 to 122. Without a menu bar tree the result is empty, and
// paintMenuBar falls back to the application's name.
std::vector<LaidOutItem> layOutMenuBar(cairo_t* cr, const DesktopPicture& picture,
                                       const DrawScreen& screen, double height) {
  std::vector<LaidOutItem> items;
  if (!picture.menuBar.menuBar) return items;
  base::Rect bar{screen.frame.x(), screen.frame.y(), screen.frame.width(), height};
  double x = bar.x() + 10;
  int n = 0;
  for (const DrawElement& item : picture.menuBar.menuBar->children) {
    if (item.role != "AXMenuBarItem") continue;
    TextStyle style;
    // The second item is measured in bold because paintMenuBar draws it in bold; the two choices
    // must stay the same or the title may not fit its box.
    style.weight = n == 1 ? FontWeight::kBold : FontWeight::kRegular;
    double width = n == 0 ? 34 : measureText(cr, item.title, style).width + 18;
    base::Rect box{x, bar.y(), width, height};
    // The tree's own bounds win when they lie in this screen's bar: then the picture shows
    // each item where accessibility says it is.
    if (item.bounds && item.bounds->width() > 0 && bar.intersects(*item.bounds)) {
      box = *item.bounds;
    }
    items.push_back({&item, box});
    // Continues from the box actually used, so an item without usable bounds follows a neighbour
    // that has them.
    x = box.maxX();
    ++n;
  }
  return items;
}

// A copy of an open menu with bounds for every item, for menus whose tree gives none.
DrawElement placedMenu(cairo_t* cr, const DrawElement& menu, base::Point topLeft) {
  DrawElement placed = menu;
  // A menu that has its own bounds is returned as it is, items included.
  if (placed.bounds && placed.bounds->width() > 0) return placed;
  double width = 180;
  double height = 10;
  for (const DrawElement& item : menu.children) {
    TextStyle style;
    width = std::max(width, measureText(cr, item.title, style).width + 110);
    // An empty title marks a separator. Title, separator, title gives 10 + 22 + 10 + 22 = 64
    // points, with the items at offsets 5, 27 and 37 and 5 points left below the last.
    height += item.title.empty() ? kMenuSeparatorHeight : kMenuItemHeight;
  }
  placed.bounds = base::Rect{topLeft.x, topLeft.y, width, height};
  double y = topLeft.y + 5;
  for (DrawElement& item : placed.children) {
    double h = item.title.empty() ? kMenuSeparatorHeight : kMenuItemHeight;
    if (!item.bounds || item.bounds->width() <= 0) item.bounds = base::Rect{topLeft.x, y, width, h};
    // Advances for items that keep their own bounds too, so the rest stay in their computed rows.
    y += h;
  }
  return placed;
}

// Works leftwards from `right`: the battery starts 30 points before it, and the arcs are centred
// 20 points further left. Line width and cap are left changed; paintMenuBar's save and restore
// contain that.
void paintStatusItems(cairo_t* cr, const base::Rect& bar, double right) {
  setColor(cr, theme::kText);
  // Battery.
  double bx = right - 30, by = bar.midY() - 5.5;
  strokeRoundedRect(cr, {bx, by, 24, 11}, 3, {0.11, 0.11, 0.12, 0.55}, 1);
  fillRoundedRect(cr, {bx + 2, by + 2, 15, 7}, 1.5, theme::kText);
  fillRoundedRect(cr, {bx + 24.5, by + 3.5, 1.6, 4}, 0.8, {0.11, 0.11, 0.12, 0.55});
  // Wi-Fi: three arcs and a dot.
  double wx = bx - 20, wy = bar.midY() + 5;
  setColor(cr, theme::kText);
  cairo_set_line_width(cr, 1.6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (double r : {4.0, 7.5, 11.0}) {
    // Starts the arc apart from any earlier point; otherwise cairo would join the two with a line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, wx, wy, r, -M_PI * 0.75, -M_PI * 0.25);
    cairo_stroke(cr);
  }
  cairo_arc(cr, wx, wy, 1.3, 0, 2 * M_PI);
  cairo_fill(cr);
}

// Paints one screen's bar, then its notch, then any open menu, so that the notch covers the titles
// and the menu lies over the bar.
void paintMenuBar(cairo_t* cr, const DesktopPicture& picture, const DrawScreen& screen) {
  double height = menuBarHeight(screen);
  base::Rect bar{screen.frame.x(), screen.frame.y(), screen.frame.width(), height};
  cairo_save(cr);
  cairo_rectangle(cr, bar.x(), bar.y(), bar.width(), bar.height());
  setColor(cr, {0.965, 0.965, 0.97, 0.80});
  cairo_fill(cr);
  cairo_rectangle(cr, bar.x(), bar.maxY() - 0.5, bar.width(), 0.5);
  setColor(cr, {0, 0, 0, 0.10});
  cairo_fill(cr);

  std::vector<LaidOutItem> items = layOutMenuBar(cr, picture, screen, height);
  // Points into `items`, which must not grow after this. If several items are selected, the last
  // one's menu is opened.
  const LaidOutItem* open = nullptr;
  if (items.empty()) {
    // These boxes match where layOutMenuBar would put the first two items by itself.
    paintAppleLikeLogo(cr, {bar.x() + 10, bar.y(), 34, height});
    TextStyle style;
    style.weight = FontWeight::kBold;
    drawText(cr, picture.menuBar.appName, {bar.x() + 44, bar.y(), 240, height}, style);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const LaidOutItem& item = items[i];
    if (item.element->selected) {
      fillRoundedRect(cr, inset(item.box, 1, 3), 4, {0, 0, 0, 0.12});
      open = &item;
    }
    if (i == 0) {
      paintAppleLikeLogo(cr, item.box);
      continue;
    }
    TextStyle style;
    style.weight = i == 1 ? FontWeight::kBold : FontWeight::kRegular;
    style.align = HAlign::kCenter;
    style.color = item.element->enabled ? theme::kText : theme::kDisabledText;
    drawText(cr, item.element->title, item.box, style);
  }

  // The right end is laid out from the edge inwards. With the bar ending at 1440 and a clock 60
  // wide, `right` is 1428, the clock's box starts at 1366 and the status items end at 1354. The 2
  // spare points keep drawText from shortening the clock with an ellipsis.
  double right = bar.maxX() - 12;
  TextStyle clock;
  clock.align = HAlign::kRight;
  double clockWidth = measureText(cr, picture.clockText, clock).width;
  drawText(cr, picture.clockText, {right - clockWidth - 2, bar.y(), clockWidth + 2, height}, clock);
  paintStatusItems(cr, bar, right - clockWidth - 14);

  if (screen.notch) {
    base::Rect n = *screen.notch;
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, n.x(), n.y());
    cairo_line_to(cr, n.maxX(), n.y());
    cairo_line_to(cr, n.maxX(), n.maxY() - 8);
    // With y pointing down, growing angles turn clockwise, so the two arcs round the bottom right
    // and then the bottom left corner. The top corners stay square.
    cairo_arc(cr, n.maxX() - 8, n.maxY() - 8, 8, 0, M_PI / 2);
    cairo_arc(cr, n.x() + 8, n.maxY() - 8, 8, M_PI / 2, M_PI);
    cairo_close_path(cr);
    cairo_fill(cr);
  }

  if (open) {
    for (const DrawElement& child : open->element->children) {
      if (child.role != "AXMenu") continue;
      DrawElement menu = placedMenu(cr, child, {open->box.x(), bar.maxY() + 1});
      paintElementTree(cr, menu, true);
    }
  }
  cairo_restore(cr);
}

// Draws the cursor image if its buffer is large enough for its stated size, and the built-in arrow
// otherwise. An image of 16 by 16 with stride 64 needs 1024 bytes.
void paintPointer(cairo_t* cr, const DesktopPicture& picture) {
  base::Point p = picture.mouse;
  if (picture.cursorImage && picture.cursorImage->width > 0) {
    const RasterImage& image = *picture.cursorImage;
    if (image.stride >= image.width * 4 &&
        image.pixels.size() >= static_cast<std::size_t>(image.stride) * image.height) {
      // The surface borrows the pixels without copying them, so the image must outlive it. Cairo
      // only reads from a source, which makes the const_cast acceptable.
      const base::gfx::Surface s(cairo_image_surface_create_for_data(
          const_cast<unsigned char*>(image.pixels.data()), CAIRO_FORMAT_ARGB32, image.width,
          image.height, image.stride));
      cairo_save(cr);
      // Shifts the image so that its hot spot lands on the mouse: at x 100 with a hot spot of 4,
      // the left edge is at 96.
      cairo_set_source_surface(cr, s.get(), p.x - picture.cursorHotSpot.x,
                               p.y - picture.cursorHotSpot.y);
      cairo_paint(cr);
      cairo_restore(cr);
      return;
    }
  }
  // The standard arrow: black with a white outline, its tip at the mouse location.
  static const double kArrow[][2] = {{0, 0},      {0, 16.5},   {4.0, 12.7}, {6.6, 18.6},
                                     {9.2, 17.5}, {6.6, 11.8}, {11.8, 11.8}};
  cairo_save(cr);
  cairo_translate(cr, p.x, p.y);
  cairo_move_to(cr, kArrow[0][0], kArrow[0][1]);
  for (const auto& pt : kArrow) cairo_line_to(cr, pt[0], pt[1]);
  cairo_close_path(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 2.2);
  // The path is kept for the fill, which then covers the inner half of the 2.2 point stroke and
  // leaves about 1.1 points of white outside.
  cairo_stroke_preserve(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_fill(cr);
  cairo_restore(cr);
}

std::optional<SurfacePtr> newSurface(const base::Rect& area, double scale) {
  if (!std::isfinite(scale) || scale <= 0) return std::nullopt;
  double w = std::round(area.width() * scale), h = std::round(area.height() * scale);
  // Written as a negated condition so that NaN, for which every comparison is false, is rejected
  // as well. The limit also keeps the casts and the byte count below in range.
  if (!(w >= 1 && h >= 1 && w <= kMaxPixelsPerSide && h <= kMaxPixelsPerSide)) {
    return std::nullopt;
  }
  const int width = base::saturatingCast<int>(w), height = base::saturatingCast<int>(h);
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  if (stride <= 0) return std::nullopt;
  const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  // Every page of a picture is written, and the first touch of a fresh page costs more than
  // the drawing on some virtual machines: pictures go on huge pages where the system has them.
  // A small one would only waste most of a huge page.
  if (bytes < (std::size_t{1} << 20)) {
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return surface;
  }
  SurfacePtr surface = base::gfx::makeMappedSurface(width, height, base::gfx::PageSize::kHuge);
  if (!surface) return std::nullopt;
  return surface;
}

}  // namespace

double menuBarHeight(const DrawScreen& screen) {
  // An inset of 38 gives a bar of 38 points; without a notch the inset is 0 and the bar is 24.
  return std::max(kMenuBarHeight, screen.safeAreaTopInset);
}

void paintDesktop(cairo_t* cr, const DesktopPicture& picture, const base::Rect& area,
                  PointerMode pointer) {
  cairo_save(cr);
  cairo_rectangle(cr, area.x(), area.y(), area.width(), area.height());
  cairo_clip(cr);
  // Black shows wherever the area lies outside the screens.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  for (const DrawScreen& screen : picture.screens) paintWallpaper(cr, screen.frame);

  bool menuBarDrawn = false;
  auto drawMenuBars = [&] {
    if (picture.showsMenuBar) {
      for (const DrawScreen& screen : picture.screens) paintMenuBar(cr, picture, screen);
    }
    // Set even when the bars are left out, so that the decision is made once.
    menuBarDrawn = true;
  };
  for (const DrawWindow& window : picture.windows) {
    // The bars go in just before the first window at or above their layer. With layers 0, 0 and 25
    // and a bar layer of 24, that is before the third window. The list's order decides: a lower
    // window listed later is painted over the bars.
    if (!menuBarDrawn && window.layer >= picture.menuBarLayer) drawMenuBars();
    // Windows wholly outside the area cannot show; their shadows reach 30 points at most.
    base::Rect reach = inset(window.bounds, -30, -30);
    if (!reach.intersects(area)) continue;
    paintWindow(cr, window, ShadowMode::kWithShadow);
  }
  if (!menuBarDrawn) drawMenuBars();
  if (pointer == PointerMode::kDrawn) paintPointer(cr, picture);
  cairo_restore(cr);
}

std::optional<SurfacePtr> renderArea(const DesktopPicture& picture, const base::Rect& area,
                                     double scale, PointerMode pointer) {
  auto surface = newSurface(area, scale);
  if (!surface) return std::nullopt;
  const base::gfx::Context context(cairo_create(surface->get()));
  cairo_t* cr = context.get();
  cairo_scale(cr, scale, scale);
  // Cairo applies the later call to points first, so the origin is subtracted before scaling. With
  // the area at x 100 and scale 2, x 110 lands on pixel 20.
  cairo_translate(cr, -area.x(), -area.y());
  paintDesktop(cr, picture, area, pointer);
  cairo_surface_flush(surface->get());
  return surface;
}

std::optional<SurfacePtr> renderWindow(const DrawWindow& window, double scale) {
  return renderWindowInArea(window, window.bounds, scale);
}

std::optional<SurfacePtr> renderWindowInArea(const DrawWindow& window, const base::Rect& area,
                                             double scale) {
  auto surface = newSurface(area, scale);
  if (!surface) return std::nullopt;
  const base::gfx::Context context(cairo_create(surface->get()));
  cairo_t* cr = context.get();
  cairo_scale(cr, scale, scale);
  cairo_translate(cr, -area.x(), -area.y());
  paintWindow(cr, window, ShadowMode::kWithoutShadow);
  // Finishes pending drawing before the caller reads the pixels directly.
  cairo_surface_flush(surface->get());
  return surface;
}

namespace {
// Cairo's stream callback; `closure` is the address of the descriptor in writeSurface, which stays
// valid for the length of that call.
cairo_status_t writeToFd(void* closure, const unsigned char* data, unsigned int length) {
  const int fd = *static_cast<int*>(closure);
  const std::string_view bytes(reinterpret_cast<const char*>(data), length);
  return base::writeAll(fd, bytes) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// Screenshots are written once by a process that then exits: the fast writer costs a few
// times less than cairo's. Surfaces of other formats go through cairo.
cairo_status_t writeSurface(cairo_surface_t* surface, int fd) {
  const cairo_format_t format = cairo_image_surface_get_format(surface);
  if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
    return cairo_surface_write_to_png_stream(surface, writeToFd, &fd);
  cairo_surface_flush(surface);
  // Only describes the surface's memory, so the surface must stay alive and unchanged until
  // encoding ends.
  base::png::PixelWords pixels;
  pixels.data = cairo_image_surface_get_data(surface);
  pixels.width = cairo_image_surface_get_width(surface);
  pixels.height = cairo_image_surface_get_height(surface);
  pixels.stride = cairo_image_surface_get_stride(surface);
  pixels.layout =
      format == CAIRO_FORMAT_RGB24 ? base::png::WordLayout::kRgb24 : base::png::WordLayout::kArgb32;
  const std::optional<std::string> png = base::png::encodePixelWords(pixels);
  if (!png) return CAIRO_STATUS_INVALID_SIZE;
  return base::writeAll(fd, *png) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}
}  // namespace

std::optional<std::string> writePng(cairo_surface_t* surface, const std::string& path) {
  if (path.empty()) return std::string("no output path");
  std::string tmpl = path + ".XXXXXX";
  // mkstemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return "cannot create " + path + ": " + std::strerror(errno);
  ::fchmod(fd, 0644);
  cairo_status_t status = writeSurface(surface, fd);
  // Closed even after a failed write. A failing close counts as an error too, since some file
  // systems report write errors only then.
  bool closed = ::close(fd) == 0;
  if (status != CAIRO_STATUS_SUCCESS || !closed) {
    ::unlink(name.data());
    return "cannot write " + path + ": " +
           (status != CAIRO_STATUS_SUCCESS ? cairo_status_to_string(status) : "close failed");
  }
  // Both names are in the same directory, so the rename replaces an existing file in one step and
  // readers never see half a picture.
  if (::rename(name.data(), path.c_str()) != 0) {
    // Saved first because unlink may change errno.
    int err = errno;
    ::unlink(name.data());
    return "cannot write " + path + ": " + std::strerror(err);
  }
  return std::nullopt;
}

}  // namespace desktop_render
