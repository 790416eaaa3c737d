#include "platform/appkit/GraphicsContext.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace platform::appkit {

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
  // The edge pixels are stretched to the rectangle's border and no further. When they are
  // all clear, the picture fades out by itself at its border: neither the stretch nor the
  // clip changes anything, and without them a turned picture is drawn over just its own
  // pixels instead of through a mask of the turned clip. An upright picture keeps them: its
  // clip is a plain rectangle, and cairo draws an unclipped picture less cheaply.
  cairo_matrix_t m;
  cairo_get_matrix(cr_, &m);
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
  // Image rows run top to bottom; in a y-up space the top row belongs at maxY.
  if (flipped_) {
    cairo_translate(cr_, r.x(), r.y());
    cairo_scale(cr_, r.width() / image.width(), r.height() / image.height());
  } else {
    cairo_translate(cr_, r.x(), r.maxY());
    cairo_scale(cr_, r.width() / image.width(), -r.height() / image.height());
  }
  // Only the pixels that hold anything, at their place: the same picture for less work.
  if (ink.trimmed) {
    cairo_set_source_surface(cr_, ink.trimmed->surface(), ink.bounds.x() - 1, ink.bounds.y() - 1);
  } else {
    cairo_set_source_surface(cr_, image.surface(), 0, 0);
  }
  cairo_pattern_set_extend(cairo_get_source(cr_),
                           clearEdges ? CAIRO_EXTEND_NONE : CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_GOOD);
  cairo_paint_with_alpha(cr_, alpha);
  cairo_restore(cr_);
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
