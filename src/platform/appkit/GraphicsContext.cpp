#include "platform/appkit/GraphicsContext.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/appkit/Application.h"
#include "platform/appkit/Bilinear.h"
#include "platform/appkit/PixelBlit.h"

namespace platform::appkit {

namespace {

// The pixels to draw the picture from: only those that hold anything, where it has a trimmed
// copy (the same picture for less work), and where their top-left pixel sits in the picture.
struct PictureSource {
  cairo_surface_t* surface;
  double x, y;
};
PictureSource pictureSource(const Image& image, const Image::Ink& ink) {
  // The trimmed copy keeps one clear pixel around the ink's box.
  if (ink.trimmed) return {ink.trimmed->surface(), ink.bounds.x() - 1, ink.bounds.y() - 1};
  return {image.surface(), 0, 0};
}

// The picture as the source, in its own pixels.
void setPictureSource(cairo_t* cr, const Image& image, const Image::Ink& ink, bool clearEdges) {
  const PictureSource source = pictureSource(image, ink);
  cairo_set_source_surface(cr, source.surface, source.x, source.y);
  cairo_pattern_set_extend(cairo_get_source(cr), clearEdges ? CAIRO_EXTEND_NONE : CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
}

}  // namespace

void addRoundedRectPath(cairo_t* cr, base::Rect rect, double radius) {
  const base::Rect r = rect.standardized();
  const double rad = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
  if (!(rad > 0)) {
    cairo_rectangle(cr, r.x(), r.y(), r.width(), r.height());
    return;
  }
  const double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - rad, y0 + rad, rad, -M_PI / 2, 0);
  cairo_arc(cr, x1 - rad, y1 - rad, rad, 0, M_PI / 2);
  cairo_arc(cr, x0 + rad, y1 - rad, rad, M_PI / 2, M_PI);
  cairo_arc(cr, x0 + rad, y0 + rad, rad, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void GraphicsContext::fillRect(base::Rect rect, Color c) {
  fillRoundedRect(rect, 0, c);
}

void GraphicsContext::fillRoundedRect(base::Rect rect, double radius, Color c) {
  cairo_save(cr_);
  cairo_new_path(cr_);
  addRoundedRectPath(cr_, rect, radius);
  cairo_set_source_rgba(cr_, c.red, c.green, c.blue, c.alpha);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void GraphicsContext::strokeRoundedRect(base::Rect rect, double radius, double lineWidth, Color c) {
  cairo_save(cr_);
  cairo_new_path(cr_);
  addRoundedRectPath(cr_, rect, radius);
  cairo_set_line_width(cr_, lineWidth);
  cairo_set_source_rgba(cr_, c.red, c.green, c.blue, c.alpha);
  cairo_stroke(cr_);
  cairo_restore(cr_);
}

void GraphicsContext::drawImage(const Image& image, base::Rect rect, double alpha) {
  const base::Rect r = rect.standardized();
  if (r.isEmpty()) return;
  cairo_save(cr_);
  cairo_matrix_t m;
  cairo_get_matrix(cr_, &m);
  // Image rows run top to bottom; in a y-up space the top row belongs at maxY.
  cairo_matrix_t placed;
  if (flipped_) {
    cairo_matrix_init_translate(&placed, r.x(), r.y());
    cairo_matrix_scale(&placed, r.width() / image.width(), r.height() / image.height());
  } else {
    cairo_matrix_init_translate(&placed, r.x(), r.maxY());
    cairo_matrix_scale(&placed, r.width() / image.width(), -r.height() / image.height());
  }
  cairo_matrix_t onDevice;
  cairo_matrix_multiply(&onDevice, &placed, &m);
  if (drawOnWholePixels(image, onDevice, alpha)) {
    cairo_restore(cr_);
    return;
  }
  // The edge pixels are stretched to the rectangle's border and no further. When they are
  // all clear, the picture fades out by itself at its border: neither the stretch nor the
  // clip changes anything, and without them a turned picture is drawn over just its own
  // pixels instead of through a mask of the turned clip. An upright picture keeps them: its
  // clip is a plain rectangle, and cairo draws an unclipped picture less cheaply.
  const bool turned = m.xy != 0 || m.yx != 0;
  const Image::Ink ink = turned ? image.ink() : Image::Ink{};
  const bool clearEdges = ink.clearEdges;
  if (clearEdges && ink.bounds.isEmpty()) {
    cairo_restore(cr_);
    return;  // all clear
  }
  if (!clearEdges) {
    cairo_new_path(cr_);
    cairo_rectangle(cr_, r.x(), r.y(), r.width(), r.height());
    cairo_clip(cr_);
  }
  cairo_set_matrix(cr_, &onDevice);
  // What is kept of a drawing belongs to the main thread, which composes the windows.
  if (clearEdges && isMainThread() && drawKeptTurned(image, ink, alpha)) {
    cairo_restore(cr_);
    return;
  }
  setPictureSource(cr_, image, ink, clearEdges);
  cairo_paint_with_alpha(cr_, alpha);
  cairo_restore(cr_);
}

bool GraphicsContext::drawOnWholePixels(const Image& image, const cairo_matrix_t& onDevice,
                                        double alpha) {
  // A picture that falls one to one on the device's pixels is put on whole pixels. Between
  // them it would only be blurred, text most of all, and each of its pixels would be filtered
  // from four and drawn through the antialiased edge of its clip.
  constexpr double kOneToOne = 1e-6;
  const cairo_matrix_t& d = onDevice;
  if (d.xy != 0 || d.yx != 0 || !(std::abs(std::abs(d.xx) - 1) <= kOneToOne) ||
      !(std::abs(std::abs(d.yy) - 1) <= kOneToOne) || !(std::abs(d.x0) < 1e9) ||
      !(std::abs(d.y0) < 1e9))
    return false;
  const double xx = d.xx > 0 ? 1 : -1, yy = d.yy > 0 ? 1 : -1;
  const double x0 = std::round(d.x0), y0 = std::round(d.y0);
  if (xx > 0 && yy > 0 &&
      paintOnWholePixels(cr_, image.surface(), static_cast<int>(x0), static_cast<int>(y0), alpha))
    return true;
  const double x1 = x0 + xx * image.width(), y1 = y0 + yy * image.height();
  cairo_identity_matrix(cr_);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, std::min(x0, x1), std::min(y0, y1), image.width(), image.height());
  cairo_clip(cr_);
  const cairo_matrix_t snapped{xx, 0, 0, yy, x0, y0};
  cairo_set_matrix(cr_, &snapped);
  cairo_set_source_surface(cr_, image.surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_NEAREST);
  cairo_paint_with_alpha(cr_, alpha);
  return true;
}

bool GraphicsContext::drawKeptTurned(const Image& image, const Image::Ink& ink, double alpha) {
  // Where only cairo can filter the picture (it shrinks it, or fades it), keeping it costs a
  // drawing of the whole picture where a frame may need a part: it is kept where it stays put.
  // A place held this many drawings in a row: the picture stays put, and at its next place
  // its pixels are kept from the start (that frame draws it whole anyway, as it moved).
  constexpr int kSettled = 3;
  // Drawn this often at one place, a picture that came there from a short stay is kept too.
  constexpr int kStill = 8;
  cairo_matrix_t m;
  cairo_get_matrix(cr_, &m);
  const std::array<double, 6> place{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
  std::shared_ptr<Image::TurnedDrawing> last = image.turnedDrawing();
  if (last && last->matrix == place && last->alpha == alpha) {
    ++last->draws;
    if (!last->pixels && (last->draws < kStill || !keepTurned(image, ink, *last, false)))
      return false;
  } else {
    const bool settled = last && last->draws >= kSettled;
    auto noted = std::make_shared<Image::TurnedDrawing>();
    noted->matrix = place;
    noted->alpha = alpha;
    noted->draws = 1;
    image.setTurnedDrawing(noted);
    // Drawn bilinearly by our own filter, the whole picture costs less than cairo's drawing of
    // it: every new place is kept, also on the move (a walk). Otherwise a picture on the move is
    // drawn as it is: keeping it would cost a copy a frame.
    if (!keepTurned(image, ink, *noted, !settled)) return false;
    last = std::move(noted);
  }
  if (paintOnWholePixels(cr_, last->pixels.get(), last->x, last->y, 1)) return true;
  cairo_identity_matrix(cr_);
  cairo_set_source_surface(cr_, last->pixels.get(), last->x, last->y);
  cairo_paint(cr_);
  return true;
}

bool GraphicsContext::keepTurned(const Image& image, const Image::Ink& ink,
                                 Image::TurnedDrawing& drawing, bool onlyOurFilter) {
  // The picture's whole box on the device, drawn once; pixels beyond the box of its ink stay
  // clear.
  const auto& d = drawing.matrix;
  const cairo_matrix_t m{d[0], d[1], d[2], d[3], d[4], d[5]};
  if (onlyOurFilter && !(drawing.alpha == 1 && drawsBilinearly(m))) return false;
  const base::Rect box = pixelsAround(m, ink.bounds.insetBy(-1, -1));
  const double x0 = box.minX(), y0 = box.minY(), x1 = box.maxX(), y1 = box.maxY();
  constexpr double kMaxKeptPixels = 1 << 20;
  if (!(x1 > x0 && y1 > y0) || (x1 - x0) * (y1 - y0) > kMaxKeptPixels || std::abs(x0) > 1e6 ||
      std::abs(y0) > 1e6)
    return false;
  base::gfx::Surface pixels =
      base::gfx::makeImageSurface(static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
  if (!pixels) return false;
  const cairo_matrix_t shifted{m.xx, m.yx, m.xy, m.yy, m.x0 - x0, m.y0 - y0};
  const PictureSource source = pictureSource(image, ink);
  cairo_matrix_t fromSource;
  cairo_matrix_init_translate(&fromSource, source.x, source.y);
  cairo_matrix_multiply(&fromSource, &fromSource, &shifted);
  if (drawing.alpha != 1 || !drawBilinear(source.surface, fromSource, pixels.get())) {
    if (onlyOurFilter) return false;
    base::gfx::Context kept = base::gfx::makeContext(pixels.get());
    if (!kept) return false;
    cairo_set_matrix(kept.get(), &shifted);
    setPictureSource(kept.get(), image, ink, true);
    cairo_paint_with_alpha(kept.get(), drawing.alpha);
  }
  cairo_surface_flush(pixels.get());
  drawing.x = static_cast<int>(x0);
  drawing.y = static_cast<int>(y0);
  drawing.pixels = std::move(pixels);
  return true;
}

void GraphicsContext::drawText(std::string_view text, const TextStyle& style, base::Rect rect) {
  const base::Rect r = rect.standardized();
  cairo_save(cr_);
  if (!flipped_) {
    // Text is laid out downward from its top; turn this y-up space into a y-down one
    // whose origin is the rectangle's top-left corner on screen.
    cairo_translate(cr_, r.x(), r.maxY());
    cairo_scale(cr_, 1, -1);
    appkit::drawText(cr_, text, style, {0, 0, r.width(), r.height()});
  } else {
    appkit::drawText(cr_, text, style, r);
  }
  cairo_restore(cr_);
}

}  // namespace platform::appkit
