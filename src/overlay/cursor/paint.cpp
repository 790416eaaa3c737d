#include "overlay/cursor/paint.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "base/graphics_handles.h"
#include "base/number.h"
#include "overlay/cursor/shape.h"

namespace overlay::cursor {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kKappa = 0.5522848;  // control distance of a quarter circle as a cubic
constexpr double kMinAlpha = 0.004;
constexpr std::uint32_t kMaxShapeWidth = 0x1FFFFFFF;

// An alpha expression as the byte it is stored in, back as a fraction.
double alphaByte(double value) {
  return base::saturatingCast<std::uint8_t>(std::clamp(value, 0.0, 255.0)) / 255.0;
}

void setColour(cairo_t* cr, std::uint8_t r, std::uint8_t g, std::uint8_t b, double alpha) {
  cairo_set_source_rgba(cr, r / 255.0, g / 255.0, b / 255.0, alpha);
}
void setColour(cairo_t* cr, Colour c, double alpha) {
  setColour(cr, red(c), green(c), blue(c), alpha);
}
void addStop(cairo_pattern_t* p, double offset, std::uint8_t r, std::uint8_t g, std::uint8_t b,
             double alpha) {
  cairo_pattern_add_color_stop_rgba(p, offset, r / 255.0, g / 255.0, b / 255.0, alpha);
}
void addStop(cairo_pattern_t* p, double offset, Colour c, double alpha) {
  addStop(p, offset, red(c), green(c), blue(c), alpha);
}

void strokeStyle(cairo_t* cr, double width, cairo_line_cap_t cap) {
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, cap);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, 4);
}

bool usable(cairo_surface_t* surface) {
  return surface != nullptr && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
         cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE;
}

// True when a disc of radius `reach` about (px, py) can touch the surface. Skipping far-off
// drawing changes no pixel and keeps cairo's fixed-point coordinates in range.
bool reaches(cairo_surface_t* surface, double px, double py, double reach) {
  const double w = cairo_image_surface_get_width(surface);
  const double h = cairo_image_surface_get_height(surface);
  return std::isfinite(px) && std::isfinite(py) && px > -reach && px < w + reach && py > -reach &&
         py < h + reach;
}

void circle(cairo_t* cr, double cx, double cy, double r) {
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
  cairo_close_path(cr);
}

// Draws an image of w x h pixels 24 points wide, centred on (px, py), its up direction turned
// to point along heading + pi.
void drawShape(cairo_t* cr, cairo_surface_t* image, double w, double h, double px, double py,
               double heading, double s, double a) {
  const double k = 24 * s / w;
  const double rho = (heading * 180 / kPi + 180 + 90) * kPi / 180;
  cairo_save(cr);
  cairo_translate(cr, px, py);
  cairo_rotate(cr, rho);
  cairo_scale(cr, k, k);
  cairo_translate(cr, -w / 2, -h / 2);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_paint_with_alpha(cr, a);
  cairo_restore(cr);
}

// How far a custom shape of w x h pixels, drawn 24 points wide, reaches from its centre in any
// rotation: its half-diagonal, and the fringe where bilinear filtering blends its edge pixels
// with nothing (half a scaled pixel).
double customShapeReach(double w, double h, double s) {
  return std::hypot(24 * s, 24 * s * h / w) / 2 + 12 * s / w + 2;
}

// A custom shape's premultiplied RGBA bytes as a cairo surface; nothing when the image is
// degenerate, too short for its size, or beyond what cairo can hold.
base::gfx::Surface customShapeSurface(const Pixmap& shape) {
  const std::uint64_t w = shape.width, h = shape.height;
  if (w < 1 || w > kMaxShapeWidth || h < 1) return nullptr;
  if (shape.data.size() < w * h * 4) return nullptr;
  base::gfx::Surface surface =
      base::gfx::makeImageSurface(base::saturatingCast<int>(static_cast<double>(w)),
                                  base::saturatingCast<int>(static_cast<double>(h)));
  if (!surface) return nullptr;
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (std::uint64_t row = 0; row < h; ++row) {
    auto* out = reinterpret_cast<std::uint32_t*>(data + row * stride);
    const std::uint8_t* in = &shape.data[row * w * 4];
    for (std::uint64_t col = 0; col < w; ++col, in += 4) {
      // Premultiplied bytes stay as they are; only the channel order changes.
      out[col] = (std::uint32_t{in[3]} << 24) | (std::uint32_t{in[0]} << 16) |
                 (std::uint32_t{in[1]} << 8) | in[2];
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

void drawArrow(cairo_t* cr, double px, double py, double heading, double alpha,
               const Palette& palette, const std::vector<Colour>& colours) {
  static constexpr std::array<std::array<double, 2>, 4> kOutline{
      {{14, 0}, {-8, -9}, {-3, 0}, {-8, 9}}};
  const double theta = heading + kPi;
  const double c = std::cos(theta), s = std::sin(theta);
  std::array<base::Point, 4> pts;
  for (std::size_t i = 0; i < kOutline.size(); ++i) {
    const double x = kOutline[i][0], y = kOutline[i][1];
    pts[i] = {px + x * c - y * s, py + x * s + y * c};
  }
  Colour c0 = palette.colors[0], c1 = palette.colors[1], c2 = palette.colors[2];
  if (!colours.empty()) {
    c0 = colours[0];
    c1 = colours.size() > 1 ? colours[1] : colours[0];
    c2 = colours.back();
  }
  const double a = alphaByte(alpha * 255);

  cairo_new_path(cr);
  cairo_move_to(cr, pts[0].x, pts[0].y);
  for (std::size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x, pts[i].y);
  cairo_close_path(cr);

  const double mx = (pts[1].x + pts[3].x) / 2, my = (pts[1].y + pts[3].y) / 2;
  const base::gfx::Pattern gradient(cairo_pattern_create_linear(pts[0].x, pts[0].y, mx, my));
  cairo_pattern_set_extend(gradient.get(), CAIRO_EXTEND_PAD);
  addStop(gradient.get(), 0, c0, a);
  addStop(gradient.get(), 0.53, c1, a);
  addStop(gradient.get(), 1, c2, a);
  cairo_set_source(cr, gradient.get());
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_fill_preserve(cr);

  setColour(cr, 255, 255, 255, a);
  strokeStyle(cr, 1.5, CAIRO_LINE_CAP_BUTT);
  cairo_stroke(cr);
}

}  // namespace

void Path::apply(cairo_t* cr) const {
  cairo_new_path(cr);
  for (const Element& e : elements) {
    switch (e.op) {
      case Op::kMove:
        cairo_move_to(cr, e.points[0].x, e.points[0].y);
        break;
      case Op::kLine:
        cairo_line_to(cr, e.points[0].x, e.points[0].y);
        break;
      case Op::kCubic:
        cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y,
                       e.points[2].x, e.points[2].y);
        break;
      case Op::kClose:
        cairo_close_path(cr);
        break;
    }
  }
}

std::optional<Path> rounded_rect_path(double x, double y, double w, double h, double r) {
  if (!(w > 0) || !(h > 0)) return std::nullopt;
  // fmin/fmax ignore an undefined operand, keeping the defined one.
  const double rr = std::fmax(0.0, std::fmin(std::fmin(r, w / 2), h / 2));
  const double k = kKappa * rr;
  Path p;
  p.move_to(x, y + rr);
  p.cubic_to(x, y + rr - k, x + rr - k, y, x + rr, y);
  p.line_to(x + w - rr, y);
  p.cubic_to(x + w - rr + k, y, x + w, y + rr - k, x + w, y + rr);
  p.line_to(x + w, y + h - rr);
  p.cubic_to(x + w, y + h - rr + k, x + w - rr + k, y + h, x + w - rr, y + h);
  p.line_to(x + rr, y + h);
  p.cubic_to(x + rr - k, y + h, x, y + h - rr + k, x, y + h - rr);
  p.close();
  return p;
}

namespace {

// The highlight in device pixels, after the checks that decide whether anything is drawn.
struct FocusGeometry {
  double X = 0, Y = 0, W = 0, H = 0;
  double s = 1, r = 0, half = 0, vis = 0, spread = 0, intensity = 0;
  Colour colour = 0;
};

std::optional<FocusGeometry> focusGeometry(cairo_surface_t* pixmap, const FocusHighlight& hl,
                                           double s) {
  if (!usable(pixmap) || !(s > 0) || !std::isfinite(s)) return std::nullopt;
  if (!(hl.width > 0) || !(hl.height > 0)) return std::nullopt;
  FocusGeometry g;
  g.vis = 1 - std::clamp(hl.fade, 0.0, 1.0);
  if (!(g.vis > kMinAlpha)) return std::nullopt;
  g.s = s;
  g.X = hl.x * s;
  g.Y = hl.y * s;
  g.W = hl.width * s;
  g.H = hl.height * s;
  g.r = 12 * s;
  g.half = 0.5 * s;
  g.colour = hl.colour;

  // Edges far beyond the surface are pulled in to a margin deeper than anything drawn along an
  // edge (glow rings, border, brackets), so the visible pixels stay the same while the
  // coordinates stay within cairo's fixed-point range.
  const double margin = 256 * s + 64;
  const double pw = cairo_image_surface_get_width(pixmap);
  const double ph = cairo_image_surface_get_height(pixmap);
  const double left = std::max(g.X, -margin), right = std::min(g.X + g.W, pw + margin);
  const double top = std::max(g.Y, -margin), bottom = std::min(g.Y + g.H, ph + margin);
  if (!(right > left) || !(bottom > top)) return std::nullopt;
  g.X = left;
  g.Y = top;
  g.W = right - left;
  g.H = bottom - top;

  // Breathing over a 1.5 s period, boosted while the highlight appears.
  const double phase = hl.clock / 1.5;
  const double u = 2 * (phase - std::floor(phase)) - 1;
  const double boost = std::clamp(hl.appear, 0.0, 1.0) * 0.6;
  const double pulse = std::fmin(1.3, (3 - 2 * std::abs(u)) * u * u * 0.4 + 0.6 + boost);
  g.spread = (boost + 1) * 34 * s;
  g.intensity = pulse * 85;
  return g;
}

// One stroke of the highlight: its path, style and alpha (0: not drawn).
struct FocusStroke {
  Path path;
  double width = 1;
  cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT;
  double alpha = 0;
};

std::vector<FocusStroke> focusStrokes(const FocusGeometry& g) {
  std::vector<FocusStroke> strokes;
  const double X = g.X, Y = g.Y, W = g.W, H = g.H, s = g.s, r = g.r, half = g.half;
  // Inner glow: rings stepping inward from the edge, fading with depth.
  for (int i = 0; i <= 8; ++i) {
    const double depth = 1 - i / 9.0;
    const double d = (i / 9.0) * g.spread + half;
    auto ring = rounded_rect_path(X + d, Y + d, std::fmax(0.0, W - 2 * d),
                                  std::fmax(0.0, H - 2 * d), std::fmax(1.0, r - d));
    if (!ring) continue;
    strokes.push_back({std::move(*ring), g.spread / 9 + s, CAIRO_LINE_CAP_BUTT,
                       alphaByte(g.intensity * depth * depth * g.vis)});
  }

  // Border.
  const double Xb = X + half, Yb = Y + half, Wb = W - s, Hb = H - s;
  if (auto border = rounded_rect_path(Xb, Yb, Wb, Hb, r)) {
    strokes.push_back({std::move(*border), 1.5 * s, CAIRO_LINE_CAP_BUTT, alphaByte(g.vis * 242)});
  }

  // Corner brackets.
  const double rc = std::fmax(0.0, std::fmin(std::fmin(r, Wb / 2), Hb / 2));
  const double leg = std::fmin(std::fmax(0.0, std::fmin(Wb, Hb) / 2 - rc), 26 * s);
  if (leg > 2) {
    const double k = kKappa * rc;
    const std::array<std::array<double, 4>, 4> corners{
        {{Xb, Yb, 1, 1}, {Xb + Wb, Yb, -1, 1}, {Xb + Wb, Yb + Hb, -1, -1}, {Xb, Yb + Hb, 1, -1}}};
    Path brackets;
    for (const auto& [cx, cy, ex, ey] : corners) {
      brackets.move_to(cx, cy + ey * (leg + rc));
      brackets.line_to(cx, cy + ey * rc);
      brackets.cubic_to(cx, cy + ey * (rc - k), cx + ex * (rc - k), cy, cx + ex * rc, cy);
      brackets.line_to(cx + ex * (leg + rc), cy);
    }
    strokes.push_back({std::move(brackets), 2.5 * s, CAIRO_LINE_CAP_ROUND, alphaByte(g.vis * 255)});
  }
  return strokes;
}

void strokeFocus(cairo_t* cr, const FocusGeometry& g) {
  for (const FocusStroke& stroke : focusStrokes(g)) {
    if (stroke.alpha == 0) continue;
    stroke.path.apply(cr);
    setColour(cr, g.colour, stroke.alpha);
    strokeStyle(cr, stroke.width, stroke.cap);
    cairo_stroke(cr);
  }
}

// Premultiplied `src` over `dst`, rounded as pixman rounds.
inline std::uint32_t over(std::uint32_t src, std::uint32_t dst) {
  const std::uint32_t inverse = 255 - (src >> 24);
  if (inverse == 0 || dst == 0) return src;
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t t = ((dst >> shift) & 0xFF) * inverse + 0x80;
    const std::uint32_t scaled = ((t >> 8) + t) >> 8;
    out |= std::min<std::uint32_t>(255, ((src >> shift) & 0xFF) + scaled) << shift;
  }
  return out;
}

// One axis of the nine-slice copy: template pixels [t0, t1) go to target pixels [d0, d1); a
// repeated slice is one template pixel wide and fills its whole target range.
struct Slice {
  int t0, t1, d0, d1;
  bool repeat;
};

// Splits an axis whose highlight covers pixels [p0, p1) into the part near the start, one
// middle pixel stretched over the straight run, and the part near the end. `keep` is how many
// pixels from either end hold corner detail; `pad` the paint that lies outside the rectangle.
// Nothing when the run is too short to be worth it; `removed` gets the pixels cut out.
std::vector<Slice> sliceAxis(int p0, int p1, int keep, int pad, int& removed) {
  const int span = p1 - p0;
  const int templateSpan = 2 * keep + 1;
  if (span - templateSpan < 16) {
    removed = 0;
    return {Slice{0, span + 2 * pad, p0 - pad, p1 + pad, false}};
  }
  removed = span - templateSpan;
  const int mid = pad + keep;  // the template's middle pixel
  return {Slice{0, mid, p0 - pad, p0 + keep, false},
          Slice{mid, mid + 1, p0 + keep, p1 - keep, true},
          Slice{mid + 1, templateSpan + 2 * pad, p1 - keep, p1 + pad, false}};
}

int toPixel(double v) {
  return base::saturatingCast<int>(v);
}

}  // namespace

namespace detail {
void paint_focus_rect_direct(cairo_surface_t* pixmap, const FocusHighlight& hl, double s) {
  const auto g = focusGeometry(pixmap, hl, s);
  if (!g) return;
  const base::gfx::Context cr(cairo_create(pixmap));
  strokeFocus(cr.get(), *g);
}
}  // namespace detail

// Everything along the straight part of an edge repeats pixel for pixel, so a large highlight
// is painted once at a small size that keeps every corner intact (same fractional position,
// whole pixels taken out of the middle) and then copied out: the corners as they are, the
// middle row and column stretched. Cairo composites each stroke over its whole bounding box,
// which made large highlights cost several milliseconds.
// The identity of a template's strokes: its size and the strokes' geometry.
struct TemplateKey {
  int w = 0, h = 0;
  double X = 0, Y = 0, W = 0, H = 0, s = 0, r = 0, half = 0, spread = 0;
  bool operator==(const TemplateKey&) const = default;
};

struct FocusTemplates::Impl {
  // Each stroke's coverage, as cairo rasterises it.
  struct Entry {
    TemplateKey key;
    std::vector<base::gfx::Surface> coverage;
    std::uint64_t used = 0;
  };
  std::vector<Entry> entries;
  std::uint64_t clock = 0;
};

FocusTemplates::FocusTemplates() : impl(std::make_unique<Impl>()) {}
FocusTemplates::~FocusTemplates() = default;
FocusTemplates::FocusTemplates(FocusTemplates&&) noexcept = default;
FocusTemplates& FocusTemplates::operator=(FocusTemplates&&) noexcept = default;
std::size_t FocusTemplates::size() const {
  return impl ? impl->entries.size() : 0;
}

namespace {

// The coverage of each of `strokes` in a w x h template, kept in `cache`; null when cairo
// cannot make it, or when the geometry is new: a geometry seen once (a highlight appearing
// changes its geometry every frame) is stroked directly, one seen again gets its coverage.
const std::vector<base::gfx::Surface>* strokeCoverage(FocusTemplates::Impl& cache,
                                                      const TemplateKey& key,
                                                      const std::vector<FocusStroke>& strokes) {
  auto found = std::find_if(cache.entries.begin(), cache.entries.end(),
                            [&](const auto& e) { return e.key == key; });
  if (found == cache.entries.end()) {
    if (cache.entries.size() >= FocusTemplates::kCapacity) {
      cache.entries.erase(
          std::min_element(cache.entries.begin(), cache.entries.end(),
                           [](const auto& a, const auto& b) { return a.used < b.used; }));
    }
    cache.entries.push_back({key, {}, ++cache.clock});
    return nullptr;
  }
  found->used = ++cache.clock;
  if (found->coverage.size() != strokes.size()) {
    std::vector<base::gfx::Surface> coverage;
    for (const FocusStroke& stroke : strokes) {
      base::gfx::Surface mask = base::gfx::makeImageSurface(key.w, key.h, CAIRO_FORMAT_A8);
      if (!mask) return nullptr;
      const base::gfx::Context cr(cairo_create(mask.get()));
      stroke.path.apply(cr.get());
      cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
      strokeStyle(cr.get(), stroke.width, stroke.cap);
      cairo_stroke(cr.get());
      coverage.push_back(std::move(mask));
    }
    found->coverage = std::move(coverage);
  }
  return &found->coverage;
}

// A template of w x h pixels with `small` stroked into it; null when cairo cannot make one.
// With `templates`, each stroke's coverage is rasterised once per geometry and only coloured
// at its alpha afterwards.
base::gfx::Surface strokedTemplate(int w, int h, const FocusGeometry& small,
                                   FocusTemplates* templates) {
  base::gfx::Surface made = base::gfx::makeImageSurface(w, h);
  if (!made) return nullptr;
  const base::gfx::Context cr(cairo_create(made.get()));
  const std::vector<FocusStroke> strokes = focusStrokes(small);
  const std::vector<base::gfx::Surface>* coverage = nullptr;
  if (templates != nullptr && templates->impl) {
    const TemplateKey key{w,       h,       small.X, small.Y,    small.W,
                          small.H, small.s, small.r, small.half, small.spread};
    coverage = strokeCoverage(*templates->impl, key, strokes);
  }
  if (coverage == nullptr || coverage->size() != strokes.size()) {
    strokeFocus(cr.get(), small);
  } else {
    for (std::size_t i = 0; i < strokes.size(); ++i) {
      if (strokes[i].alpha == 0) continue;
      setColour(cr.get(), small.colour, strokes[i].alpha);
      cairo_mask_surface(cr.get(), (*coverage)[i].get(), 0, 0);
    }
  }
  cairo_surface_flush(made.get());
  return made;
}

}  // namespace

void paint_focus_rect(cairo_surface_t* pixmap, const FocusHighlight& hl, double s,
                      FocusTemplates* templates, FocusTarget target) {
  const auto found = focusGeometry(pixmap, hl, s);
  if (!found) return;
  const FocusGeometry& g = *found;

  // Glow depth, corner radius and bracket length, with room for the strokes' widths.
  const int keep = toPixel(std::ceil(std::max(g.spread + 2 * g.s, 30 * g.s + g.r) + 4));
  const int pad = toPixel(std::ceil(4 * g.s + 2));
  const int x0 = toPixel(std::floor(g.X)), x1 = toPixel(std::ceil(g.X + g.W));
  const int y0 = toPixel(std::floor(g.Y)), y1 = toPixel(std::ceil(g.Y + g.H));
  int cutX = 0, cutY = 0;
  const std::vector<Slice> xs = sliceAxis(x0, x1, keep, pad, cutX);
  const std::vector<Slice> ys = sliceAxis(y0, y1, keep, pad, cutY);

  if (cutX == 0 && cutY == 0) {
    strokeFocus(base::gfx::Context(cairo_create(pixmap)).get(), g);
    return;
  }

  const int tw = xs.back().t1, th = ys.back().t1;
  FocusGeometry small = g;
  small.X = g.X - (x0 - pad);
  small.Y = g.Y - (y0 - pad);
  small.W = g.W - cutX;
  small.H = g.H - cutY;
  const base::gfx::Surface stroked = strokedTemplate(tw, th, small, templates);
  cairo_surface_t* tmpl = stroked.get();
  if (tmpl == nullptr) {
    strokeFocus(base::gfx::Context(cairo_create(pixmap)).get(), g);
    return;
  }

  // The copies are plain pixel work, composed over what the target holds as cairo composes
  // (premultiplied, source over); most of the target is clear, where a copy is all it takes.
  cairo_surface_flush(pixmap);
  const int pw = cairo_image_surface_get_width(pixmap);
  const int ph = cairo_image_surface_get_height(pixmap);
  unsigned char* pdata = cairo_image_surface_get_data(pixmap);
  const int pstride = cairo_image_surface_get_stride(pixmap);
  const unsigned char* tdata = cairo_image_surface_get_data(tmpl);
  const int tstride = cairo_image_surface_get_stride(tmpl);
  for (const Slice& sy : ys) {
    for (const Slice& sx : xs) {
      const int left = std::max(sx.d0, 0), right = std::min(sx.d1, pw);
      const int top = std::max(sy.d0, 0), bottom = std::min(sy.d1, ph);
      if (left >= right || top >= bottom) continue;
      for (int y = top; y < bottom; ++y) {
        const int ty = sy.repeat ? sy.t0 : sy.t0 + (y - sy.d0);
        const auto* from = reinterpret_cast<const std::uint32_t*>(
            tdata + static_cast<std::ptrdiff_t>(ty) * tstride);
        auto* to =
            reinterpret_cast<std::uint32_t*>(pdata + static_cast<std::ptrdiff_t>(y) * pstride);
        if (sx.repeat) {
          // One template pixel along the whole run; the middle of the rectangle is clear.
          const std::uint32_t src = from[sx.t0];
          if (src == 0) continue;
          if (target == FocusTarget::kClear) {
            std::fill(to + left, to + right, src);
          } else {
            for (int x = left; x < right; ++x) to[x] = over(src, to[x]);
          }
          continue;
        }
        const std::uint32_t* row = from + sx.t0 - sx.d0;
        if (target == FocusTarget::kClear) {
          std::memcpy(to + left, row + left, static_cast<std::size_t>(right - left) * 4);
          continue;
        }
        for (int x = left; x < right; ++x) {
          if (row[x] != 0) to[x] = over(row[x], to[x]);
        }
      }
    }
  }
  cairo_surface_mark_dirty(pixmap);
}

void draw_default_arrow(double px, double py, double heading, double alpha, cairo_surface_t* pixmap,
                        const Palette& palette, const std::vector<Colour>& colours) {
  if (!usable(pixmap) || !reaches(pixmap, px, py, 32) || !std::isfinite(heading)) return;
  drawArrow(base::gfx::Context(cairo_create(pixmap)).get(), px, py, heading, alpha, palette,
            colours);
}

void paint_cursor(cairo_surface_t* pixmap, const RenderStateCore& inst,
                  const std::optional<FocusHighlight>& highlight, double sx, double sy, double s) {
  if (!usable(pixmap)) return;
  s = std::fmax(s, 1.0);
  if (highlight) paint_focus_rect(pixmap, *highlight, s);
  if (!inst.visible || !inst.placed() || !(inst.alpha >= kMinAlpha)) return;
  const double a = inst.alpha;

  const double px = (inst.x - sx) * s, py = (inst.y - sy) * s;
  const double z = (inst.emphasis ? 40 : 26) * s;
  const Colour c1 = inst.palette.colors[1];

  const base::gfx::Context context(cairo_create(pixmap));
  cairo_t* cr = context.get();

  // Glow and emphasis marks stay within z of the centre.
  if (reaches(pixmap, px, py, z + 2 * s)) {
    std::uint8_t g4[3] = {red(inst.palette.colors[4]), green(inst.palette.colors[4]),
                          blue(inst.palette.colors[4])};
    std::uint8_t g3[3] = {red(inst.palette.colors[3]), green(inst.palette.colors[3]),
                          blue(inst.palette.colors[3])};
    if (inst.glow_override) {
      std::copy(inst.glow_rgb.begin(), inst.glow_rgb.end(), g4);
      std::copy(inst.glow_rgb.begin(), inst.glow_rgb.end(), g3);
    }
    const base::gfx::Pattern glow(cairo_pattern_create_radial(px, py, 0, px, py, z));
    cairo_pattern_set_extend(glow.get(), CAIRO_EXTEND_PAD);
    addStop(glow.get(), 0, g4[0], g4[1], g4[2], alphaByte(a * 150));
    addStop(glow.get(), 0.5, g3[0], g3[1], g3[2], alphaByte(a * 26));
    addStop(glow.get(), 1, g3[0], g3[1], g3[2], 0);
    cairo_new_path(cr);
    cairo_rectangle(cr, px - z, py - z, 2 * z, 2 * z);
    cairo_set_source(cr, glow.get());
    cairo_fill(cr);

    if (inst.emphasis) {
      circle(cr, px, py, 6.5 * s);
      setColour(cr, c1, alphaByte(a * 110));
      cairo_fill(cr);
      circle(cr, px, py, 13 * s);
      setColour(cr, c1, alphaByte(a * 210));
      strokeStyle(cr, 3 * s, CAIRO_LINE_CAP_BUTT);
      cairo_stroke(cr);
    }
  }

  if (inst.pulse_active) {
    const double qx = inst.click_point ? (inst.click_point->x - sx) * s : px;
    const double qy = inst.click_point ? (inst.click_point->y - sy) * s : py;
    const double t = inst.pulse_t;
    // The ring first widens a little and then shrinks while it fades.
    const double radius = (1 - t / 2) * (z + 20 * s * t);
    if (radius > 0 && reaches(pixmap, qx, qy, radius + 2 * s)) {
      circle(cr, qx, qy, radius);
      setColour(cr, c1, alphaByte(a * (1 - t) * 220));
      strokeStyle(cr, 2 * s, CAIRO_LINE_CAP_BUTT);
      cairo_stroke(cr);
    }
  }

  if (inst.custom_shape) {
    if (const base::gfx::Surface image = customShapeSurface(*inst.custom_shape)) {
      const double w = inst.custom_shape->width, h = inst.custom_shape->height;
      if (reaches(pixmap, px, py, customShapeReach(w, h, s)))
        drawShape(cr, image.get(), w, h, px, py, inst.heading, s, a);
    }
  } else if (inst.config.teardrop) {
    if (reaches(pixmap, px, py, 24 * s)) {
      const CursorShape& shape = CursorShape::teardrop();
      drawShape(cr, CursorShape::teardrop_surface(), shape.width, shape.height, px, py,
                inst.heading, s, a);
    }
  } else if (reaches(pixmap, px, py, 32)) {
    drawArrow(cr, px, py, inst.heading, a, inst.palette, inst.gradient);
  }
}

std::optional<base::Rect> cursor_pixel_bounds(const RenderStateCore& inst, double sx, double sy,
                                              double s) {
  s = std::fmax(s, 1.0);
  if (!inst.visible || !inst.placed() || !(inst.alpha >= kMinAlpha)) return std::nullopt;
  const double px = (inst.x - sx) * s, py = (inst.y - sy) * s;
  const double z = (inst.emphasis ? 40 : 26) * s;
  // The same reaches paint_cursor draws within: glow and marks, then the glyph.
  double reach = z + 2 * s;
  if (inst.custom_shape) {
    const double w = inst.custom_shape->width, h = inst.custom_shape->height;
    if (w >= 1) reach = std::fmax(reach, customShapeReach(w, h, s));
  } else if (inst.config.teardrop) {
    reach = std::fmax(reach, 24 * s);
  } else {
    reach = std::fmax(reach, 32);
  }
  auto box = [](double cx, double cy, double r) {
    // One more pixel for anti-aliasing and filtering at the edge.
    const double x0 = std::floor(cx - r) - 1, y0 = std::floor(cy - r) - 1;
    return base::Rect(x0, y0, std::ceil(cx + r) + 1 - x0, std::ceil(cy + r) + 1 - y0);
  };
  if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(reach)) return std::nullopt;
  base::Rect bounds = box(px, py, reach);
  if (inst.pulse_active) {
    const double qx = inst.click_point ? (inst.click_point->x - sx) * s : px;
    const double qy = inst.click_point ? (inst.click_point->y - sy) * s : py;
    const double t = inst.pulse_t;
    const double radius = (1 - t / 2) * (z + 20 * s * t);
    if (radius > 0 && std::isfinite(qx) && std::isfinite(qy))
      bounds = bounds.unionWith(box(qx, qy, radius + 2 * s));
  }
  return bounds;
}

base::Rect focus_rect_clear_inside(const FocusHighlight& hl, double s) {
  s = std::fmax(s, 1.0);
  // The deepest glow ring reaches (17/18) of the spread plus a point inward; rounded corners
  // add less than a quarter of the corner radius.
  const double appear = std::isfinite(hl.appear) ? std::clamp(hl.appear, 0.0, 1.0) : 1.0;
  const double spread = (1 + 0.6 * appear) * 34 * s;
  const double depth = spread + 4 * s + 2;
  const double x0 = std::ceil(hl.x * s + depth), y0 = std::ceil(hl.y * s + depth);
  const double x1 = std::floor((hl.x + hl.width) * s - depth),
               y1 = std::floor((hl.y + hl.height) * s - depth);
  if (!(x1 > x0) || !(y1 > y0)) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

std::optional<FocusLayerPlacement> place_focus_layer(const base::Rect& rect,
                                                     const base::Rect& screen, double scale,
                                                     double fade, double clock, double appear,
                                                     Colour colour) {
  const double rx = rect.origin.x, ry = rect.origin.y, rw = rect.size.width, rh = rect.size.height;
  const double x = screen.origin.x, y = screen.origin.y;
  const double w = screen.size.width, h = screen.size.height;
  const double dx = rx - x - 8, dy = ry - y - 8;
  // The same test as for a layer that covers the whole grown rectangle.
  if (!(0 < rw + 16 + dx && dx < w && 0 < rh + 16 + dy && dy < h)) return std::nullopt;

  const double left = std::max(rx - 8, x), right = std::min(rx + rw + 8, x + w);
  const double top = std::max(ry - 8, y), bottom = std::min(ry + rh + 8, y + h);
  if (!(right > left) || !(bottom > top)) return std::nullopt;
  const double s = scale > 0 && std::isfinite(scale) ? scale : 1.0;

  FocusLayerPlacement placement;
  placement.frame = base::Rect(left, top, right - left, bottom - top);
  placement.pixel_width = std::max<std::uint32_t>(
      1, base::saturatingCast<std::uint32_t>(std::ceil((right - left) * s)));
  placement.pixel_height = std::max<std::uint32_t>(
      1, base::saturatingCast<std::uint32_t>(std::ceil((bottom - top) * s)));
  placement.highlight = FocusHighlight{rx - left, ry - top, rw, rh, fade, clock, appear, colour};
  return placement;
}

}  // namespace overlay::cursor
