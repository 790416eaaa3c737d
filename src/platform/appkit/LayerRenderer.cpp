#include "platform/appkit/LayerRenderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/graphics_handles.h"
#include "platform/appkit/GraphicsContext.h"

namespace platform::ca {
namespace {

void setSource(cairo_t* cr, const appkit::Color& c, double alphaScale = 1) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * alphaScale);
}

void applyTransform(cairo_t* cr, const Transform& t) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  cairo_transform(cr, &m);
}

// Whether the layer's own drawing is its contents picture and nothing else (its sublayers
// apart): no background, border, path or drawing of its own.
bool drawsOnlyContents(Layer& layer, const LayerProperties& p) {
  const LayerDelegate* d = layer.delegate();
  return p.contents && p.contents->width() > 0 && p.contents->height() > 0 &&
         p.backgroundColor.isClear() && !(p.borderWidth > 0 && !p.borderColor.isClear()) &&
         !(p.path && !p.path->isEmpty()) && (d == nullptr || !d->drawsLayer(layer));
}

// Pictures up to this many pixels have their ink found (once, kept with them) to bound what
// their layer draws: labels and icons with clear margins around them. A larger one, which a
// program may patch every frame, counts whole.
constexpr double kInkedPicturePixels = 128 * 128;

}  // namespace

base::Rect contentsRect(const LayerProperties& p, const appkit::Image& img) {
  const base::Rect b = p.bounds;
  const double scale = p.contentsScale > 0 ? p.contentsScale : 1;
  const double iw = img.width() / scale, ih = img.height() / scale;
  // "Top" is the edge with the larger y, unless the geometry is flipped.
  const bool flipped = p.geometryFlipped;
  const double topY = flipped ? b.minY() : b.maxY() - ih;
  const double bottomY = flipped ? b.maxY() - ih : b.minY();
  const double midY = b.minY() + (b.height() - ih) / 2;
  const double leftX = b.minX(), rightX = b.maxX() - iw, midX = b.minX() + (b.width() - iw) / 2;
  switch (p.contentsGravity) {
    case ContentsGravity::kResize:
      return b;
    case ContentsGravity::kResizeAspect:
    case ContentsGravity::kResizeAspectFill: {
      if (iw <= 0 || ih <= 0) return b;
      const double sx = b.width() / iw, sy = b.height() / ih;
      const double s =
          p.contentsGravity == ContentsGravity::kResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
      const double w = iw * s, h = ih * s;
      return {b.minX() + (b.width() - w) / 2, b.minY() + (b.height() - h) / 2, w, h};
    }
    case ContentsGravity::kCenter:
      return {midX, midY, iw, ih};
    case ContentsGravity::kTop:
      return {midX, topY, iw, ih};
    case ContentsGravity::kBottom:
      return {midX, bottomY, iw, ih};
    case ContentsGravity::kLeft:
      return {leftX, midY, iw, ih};
    case ContentsGravity::kRight:
      return {rightX, midY, iw, ih};
    case ContentsGravity::kTopLeft:
      return {leftX, topY, iw, ih};
    case ContentsGravity::kTopRight:
      return {rightX, topY, iw, ih};
    case ContentsGravity::kBottomLeft:
      return {leftX, bottomY, iw, ih};
    case ContentsGravity::kBottomRight:
      return {rightX, bottomY, iw, ih};
  }
  return b;
}

base::Rect contentsPixelsInLayer(const LayerProperties& p, const base::Rect& pixels) {
  const appkit::Image& image = *p.contents;
  const base::Rect placed = contentsRect(p, image).standardized();
  const double sx = placed.width() / image.width(), sy = placed.height() / image.height();
  const double x = placed.x() + pixels.x() * sx, w = pixels.width() * sx, h = pixels.height() * sy;
  const double y =
      p.geometryFlipped ? placed.y() + pixels.y() * sy : placed.maxY() - pixels.maxY() * sy;
  return {x, y, w, h};
}

// The stroke's reach beyond its path: half the width, and at a sharp miter join up to the
// miter limit (10, as the renderer strokes) times that.
constexpr double kMiterLimit = 10;

base::Rect ownExtent(Layer& layer, const LayerProperties& p) {
  base::Rect r = p.bounds.standardized();
  if (p.masksToBounds) return r;
  if (drawsOnlyContents(layer, p) &&
      static_cast<double>(p.contents->width()) * p.contents->height() <= kInkedPicturePixels) {
    // One source pixel around the ink holds all that filtering spreads of it.
    const base::Rect ink = p.contents->ink().bounds;
    return ink.isEmpty() ? base::Rect{}
                         : contentsPixelsInLayer(p, ink.insetBy(-1, -1)).standardized();
  }
  if (p.contents && p.contents->width() > 0)
    r = r.unionWith(contentsRect(p, *p.contents).standardized());
  if (p.path && !p.path->isEmpty()) {
    const double m = (p.lineJoin == LineJoin::kMiter ? kMiterLimit : 1) * p.lineWidth / 2 + 1;
    r = r.unionWith(p.path->bounds().insetBy(-m, -m));
  }
  return r;
}

base::Rect withShadow(const LayerProperties& p, base::Rect caster) {
  if (!(p.shadowOpacity > 0) || p.shadowColor.isClear()) return caster;
  const double m = 3 * p.shadowRadius + 2;
  return caster.unionWith(
      caster.offsetBy(p.shadowOffset.width, p.shadowOffset.height).insetBy(-m, -m));
}

namespace {

// Three box blurs approximate a Gaussian; only the alpha channel matters for a shadow.
void blurAlpha(std::vector<float>& a, int w, int h, int radius) {
  if (radius <= 0 || w <= 0 || h <= 0) return;
  std::vector<float> tmp(a.size());
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) {
      double sum = 0;
      const float* row = &a[static_cast<std::size_t>(y) * w];
      for (int x = -radius; x <= radius; ++x)
        sum += row[std::clamp(x, 0, w - 1)] * (x >= 0 && x < w ? 1 : 0);
      for (int x = 0; x < w; ++x) {
        tmp[static_cast<std::size_t>(y) * w + x] = static_cast<float>(sum / (2 * radius + 1));
        const int out = x - radius, in = x + radius + 1;
        if (out >= 0) sum -= row[out];
        if (in < w) sum += row[in];
      }
    }
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      for (int y = 0; y <= radius && y < h; ++y) sum += tmp[static_cast<std::size_t>(y) * w + x];
      for (int y = 0; y < h; ++y) {
        a[static_cast<std::size_t>(y) * w + x] = static_cast<float>(sum / (2 * radius + 1));
        const int out = y - radius, in = y + radius + 1;
        if (out >= 0) sum -= tmp[static_cast<std::size_t>(out) * w + x];
        if (in < h) sum += tmp[static_cast<std::size_t>(in) * w + x];
      }
    }
  }
}

void paintShadowImpl(cairo_t* cr, cairo_pattern_t* content, appkit::Color color, double opacity,
                     double radius, base::Size offset) {
  cairo_surface_t* src = nullptr;
  if (cairo_pattern_get_surface(content, &src) != CAIRO_STATUS_SUCCESS || src == nullptr ||
      cairo_surface_get_type(src) != CAIRO_SURFACE_TYPE_IMAGE) {
    return;
  }
  cairo_surface_flush(src);
  const int w = cairo_image_surface_get_width(src), h = cairo_image_surface_get_height(src);
  if (w <= 0 || h <= 0) return;
  const int stride = cairo_image_surface_get_stride(src);
  const unsigned char* data = cairo_image_surface_get_data(src);
  std::vector<float> alpha(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint32_t px;
      std::memcpy(&px, data + static_cast<std::ptrdiff_t>(y) * stride + x * 4, 4);
      alpha[static_cast<std::size_t>(y) * w + x] = static_cast<float>(px >> 24) / 255.0f;
    }
  }
  // The blur radius is in points; the group's pixels are device pixels.
  double ux = 1, uy = 0;
  cairo_user_to_device_distance(cr, &ux, &uy);
  const double deviceScale = std::hypot(ux, uy);
  blurAlpha(alpha, w, h,
            std::clamp(static_cast<int>(std::lround(radius * deviceScale / 2)), 0, 64));
  const base::gfx::Surface maskSurface = base::gfx::makeImageSurface(w, h, CAIRO_FORMAT_A8);
  if (!maskSurface) return;
  cairo_surface_flush(maskSurface.get());
  unsigned char* m = cairo_image_surface_get_data(maskSurface.get());
  const int mstride = cairo_image_surface_get_stride(maskSurface.get());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      m[static_cast<std::ptrdiff_t>(y) * mstride + x] = static_cast<unsigned char>(
          std::lround(std::clamp(alpha[static_cast<std::size_t>(y) * w + x], 0.0f, 1.0f) * 255));
    }
  }
  cairo_surface_mark_dirty(maskSurface.get());
  double dx = 0, dy = 0;
  cairo_surface_get_device_offset(src, &dx, &dy);
  cairo_surface_set_device_offset(maskSurface.get(), dx, dy);
  const base::gfx::Pattern mask(cairo_pattern_create_for_surface(maskSurface.get()));
  cairo_matrix_t matrix;
  cairo_pattern_get_matrix(content, &matrix);
  cairo_pattern_set_matrix(mask.get(), &matrix);
  cairo_save(cr);
  cairo_translate(cr, offset.width, offset.height);
  setSource(cr, color, opacity);
  cairo_mask(cr, mask.get());
  cairo_restore(cr);
}

// Paints the blurred silhouette of `content` (a group pattern) as the layer's shadow.
void paintShadow(cairo_t* cr, cairo_pattern_t* content, const LayerProperties& p) {
  paintShadowImpl(cr, content, p.shadowColor, p.shadowOpacity, p.shadowRadius, p.shadowOffset);
}

void renderLayer(cairo_t* cr, Layer& layer, double now);

// Everything the layer shows except opacity, shadow and mask, in its own space.
void renderContent(cairo_t* cr, Layer& layer, const LayerProperties& p, double now) {
  const base::Rect b = p.bounds;
  if (!p.backgroundColor.isClear()) {
    cairo_new_path(cr);
    appkit::addRoundedRectPath(cr, b, p.cornerRadius);
    setSource(cr, p.backgroundColor);
    cairo_fill(cr);
  }
  cairo_save(cr);
  if (p.masksToBounds) {
    cairo_new_path(cr);
    appkit::addRoundedRectPath(cr, b, p.cornerRadius);
    cairo_clip(cr);
  }
  appkit::GraphicsContext gc(cr, b, p.geometryFlipped);
  if (p.contents && p.contents->width() > 0 && p.contents->height() > 0) {
    const auto& ink = layer.contentsInk();
    if (!ink) {
      gc.drawImage(*p.contents, contentsRect(p, *p.contents));
    } else if (!ink->empty()) {
      // Only the parts known to hold anything; two pixels of margin keep the filtered edge.
      cairo_save(cr);
      cairo_new_path(cr);
      for (const base::Rect& pixels : *ink) {
        const base::Rect r = contentsPixelsInLayer(p, pixels.insetBy(-2, -2));
        cairo_rectangle(cr, r.x(), r.y(), r.width(), r.height());
      }
      cairo_clip(cr);
      gc.drawImage(*p.contents, contentsRect(p, *p.contents));
      cairo_restore(cr);
    }
  }
  if (p.path && !p.path->isEmpty()) {
    cairo_save(cr);
    p.path->addTo(cr);
    if (!p.fillColor.isClear()) {
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
      setSource(cr, p.fillColor);
      cairo_fill_preserve(cr);
    }
    if (!p.strokeColor.isClear() && p.lineWidth > 0) {
      cairo_set_line_width(cr, p.lineWidth);
      cairo_set_line_cap(cr, p.lineCap == LineCap::kRound    ? CAIRO_LINE_CAP_ROUND
                             : p.lineCap == LineCap::kSquare ? CAIRO_LINE_CAP_SQUARE
                                                             : CAIRO_LINE_CAP_BUTT);
      cairo_set_line_join(cr, p.lineJoin == LineJoin::kRound   ? CAIRO_LINE_JOIN_ROUND
                              : p.lineJoin == LineJoin::kBevel ? CAIRO_LINE_JOIN_BEVEL
                                                               : CAIRO_LINE_JOIN_MITER);
      cairo_set_miter_limit(cr, 10);
      setSource(cr, p.strokeColor);
      cairo_stroke_preserve(cr);
    }
    cairo_new_path(cr);
    cairo_restore(cr);
  }
  if (LayerDelegate* d = layer.delegate(); d != nullptr && d->drawsLayer(layer)) {
    cairo_save(cr);
    // A layer's own drawing lands in a backing store of its bounds' size.
    cairo_new_path(cr);
    cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
    cairo_clip(cr);
    d->drawLayer(layer, gc);
    cairo_restore(cr);
  }
  // Copy: a delegate must not, but could, change the tree while we walk it.
  const auto subs = layer.sublayers();
  for (const auto& s : subs) renderLayer(cr, *s, now);
  cairo_restore(cr);
  if (p.borderWidth > 0 && !p.borderColor.isClear()) {
    cairo_new_path(cr);
    const double half = p.borderWidth / 2;
    appkit::addRoundedRectPath(cr, b.insetBy(half, half), std::max(0.0, p.cornerRadius - half));
    cairo_set_line_width(cr, p.borderWidth);
    setSource(cr, p.borderColor);
    cairo_stroke(cr);
  }
}

// A rectangle (in the layer's space) that holds everything the layer and its sublayers
// draw, so that an offscreen group can stay that small instead of the whole window.
base::Rect extentOf(Layer& layer, const LayerProperties& p, double now) {
  base::Rect r = ownExtent(layer, p);
  if (p.masksToBounds) return r;
  for (const auto& s : layer.sublayers()) {
    const LayerProperties sp = s->presentationAt(now);
    if (sp.hidden) continue;
    const base::Rect e = extentOf(*s, sp, now);
    const Transform t = sp.toSuperlayer();
    const base::Point corners[] = {t.apply({e.minX(), e.minY()}), t.apply({e.maxX(), e.minY()}),
                                   t.apply({e.minX(), e.maxY()}), t.apply({e.maxX(), e.maxY()})};
    double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
    for (const auto& c : corners) {
      x0 = std::min(x0, c.x), x1 = std::max(x1, c.x), y0 = std::min(y0, c.y),
      y1 = std::max(y1, c.y);
    }
    r = r.unionWith({x0, y0, x1 - x0, y1 - y0});
  }
  return r;
}

// Whether the layer shows its contents picture and nothing else: no background, border,
// path, drawing, ink limits or sublayers.
bool showsContentsAlone(Layer& layer, const LayerProperties& p) {
  return drawsOnlyContents(layer, p) && !layer.contentsInk() && layer.sublayers().empty();
}

void renderLayer(cairo_t* cr, Layer& layer, double now) {
  const LayerProperties p = layer.presentationAt(now);
  if (p.hidden || !(p.opacity > 0)) return;
  const Transform t = p.toSuperlayer();
  if (!t.invertible()) return;  // a zero scale shows nothing
  cairo_save(cr);
  applyTransform(cr, t);
  const bool shadow = p.shadowOpacity > 0 && !p.shadowColor.isClear();
  const auto mask = layer.mask();
  const bool grouped = shadow || mask || p.opacity < 1;
  if (!grouped) {
    renderContent(cr, layer, p, now);
    cairo_restore(cr);
    return;
  }
  if (!shadow && !mask && showsContentsAlone(layer, p)) {
    // One picture and nothing over it: faded as it is drawn, without a group to fade.
    appkit::GraphicsContext gc(cr, p.bounds, p.geometryFlipped);
    if (p.masksToBounds) {
      cairo_new_path(cr);
      appkit::addRoundedRectPath(cr, p.bounds, p.cornerRadius);
      cairo_clip(cr);
    }
    gc.drawImage(*p.contents, contentsRect(p, *p.contents), std::clamp(p.opacity, 0.0, 1.0));
    cairo_restore(cr);
    return;
  }
  // The group needs only the pixels the layer can reach: a box of whole device pixels around
  // its extent. A clip along the extent itself would cut, with anti-aliasing of its own,
  // through the edges of a turned layer's drawing, and make them depend on its sublayers.
  const base::Rect extent = withShadow(p, extentOf(layer, p, now));
  double x0 = extent.minX(), y0 = extent.minY(), x1 = extent.maxX(), y1 = extent.maxY();
  {
    double xs[] = {x0, x1, x0, x1}, ys[] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; ++i) cairo_user_to_device(cr, &xs[i], &ys[i]);
    x0 = std::floor(*std::min_element(xs, xs + 4)) - 1,
    x1 = std::ceil(*std::max_element(xs, xs + 4)) + 1;
    y0 = std::floor(*std::min_element(ys, ys + 4)) - 1,
    y1 = std::ceil(*std::max_element(ys, ys + 4)) + 1;
  }
  cairo_matrix_t user;
  cairo_get_matrix(cr, &user);
  cairo_identity_matrix(cr);
  cairo_new_path(cr);
  if (std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1)) {
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr);
  }
  cairo_set_matrix(cr, &user);
  cairo_push_group(cr);
  renderContent(cr, layer, p, now);
  base::gfx::Pattern content(cairo_pop_group(cr));
  if (mask) {
    cairo_push_group(cr);
    cairo_push_group(cr);
    renderLayer(cr, *mask, now);
    const base::gfx::Pattern maskPattern(cairo_pop_group(cr));
    cairo_set_source(cr, content.get());
    cairo_mask(cr, maskPattern.get());
    content.reset(cairo_pop_group(cr));
  }
  if (shadow) paintShadow(cr, content.get(), p);
  cairo_set_source(cr, content.get());
  cairo_paint_with_alpha(cr, std::clamp(p.opacity, 0.0, 1.0));
  cairo_restore(cr);
}

}  // namespace

void paintShadowOf(cairo_t* cr, cairo_pattern_t* content, appkit::Color color, double opacity,
                   double radius, base::Size offset) {
  if (cr == nullptr || content == nullptr) return;
  paintShadowImpl(cr, content, color, opacity, radius, offset);
}

void renderLayerTree(cairo_t* cr, Layer& root, double nowSeconds) {
  if (cr == nullptr) return;
  renderLayer(cr, root, nowSeconds);
}

}  // namespace platform::ca
