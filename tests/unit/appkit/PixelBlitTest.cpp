#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/graphics_handles.h"
#include "platform/appkit/PixelBlit.h"

namespace platform::appkit {
namespace {

constexpr int kTarget = 64;

// Pixels of every kind at random: clear, opaque and translucent (premultiplied) in ARGB32,
// no, full and partial coverage in A8.
base::gfx::Surface randomSurface(int w, int h, unsigned seed,
                                 cairo_format_t format = CAIRO_FORMAT_ARGB32) {
  base::gfx::Surface s = base::gfx::makeImageSurface(w, h, format);
  cairo_surface_flush(s.get());
  std::mt19937 rng(seed);
  auto* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::uint32_t kind = rng() % 4;
      const std::uint32_t a = kind == 0 ? 0 : kind == 1 ? 255 : rng() % 256;
      if (format == CAIRO_FORMAT_A8) {
        data[y * stride + x] = static_cast<unsigned char>(a);
        continue;
      }
      const std::uint32_t r = rng() % (a + 1), g = rng() % (a + 1), b = rng() % (a + 1);
      reinterpret_cast<std::uint32_t*>(data + y * stride)[x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

base::gfx::Surface copyOf(cairo_surface_t* s) {
  base::gfx::Surface out = base::gfx::makeImageSurface(cairo_image_surface_get_width(s),
                                                       cairo_image_surface_get_height(s));
  base::gfx::Context cr = base::gfx::makeContext(out.get());
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr.get(), s, 0, 0);
  cairo_paint(cr.get());
  return out;
}

int differingPixels(cairo_surface_t* a, cairo_surface_t* b) {
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  int differ = 0;
  for (int y = 0; y < kTarget; ++y) {
    const auto* ra = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(a) +
                                                            y * cairo_image_surface_get_stride(a));
    const auto* rb = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(b) +
                                                            y * cairo_image_surface_get_stride(b));
    for (int x = 0; x < kTarget; ++x) differ += ra[x] != rb[x];
  }
  return differ;
}

// Draws with `draw` (false: by cairo, true: straight into the pixels) on a copy of
// `background`, through the clip `clip` sets, inside a group placed at (gx, gy) when `grouped`.
base::gfx::Surface drawn(cairo_surface_t* background, const std::function<void(cairo_t*)>& clip,
                         bool grouped, const std::function<void(cairo_t*)>& draw) {
  base::gfx::Surface out = copyOf(background);
  base::gfx::Context cr = base::gfx::makeContext(out.get());
  if (grouped) {
    cairo_rectangle(cr.get(), 5, 7, 40, 41);
    cairo_clip(cr.get());
    cairo_push_group(cr.get());
    // What the group starts with shows that the drawing lands in it at the right place.
    cairo_set_source_rgba(cr.get(), 0.2, 0.4, 0.1, 0.5);
    cairo_paint(cr.get());
  }
  clip(cr.get());
  draw(cr.get());
  if (grouped) {
    cairo_pop_group_to_source(cr.get());
    cairo_reset_clip(cr.get());
    cairo_paint(cr.get());
  }
  cairo_surface_flush(out.get());
  return out;
}

// How a case sets up the context before the drawing: its clip, and anything else.
struct NamedClip {
  const char* name;
  std::function<void(cairo_t*)> set;
};

std::function<void(cairo_t*)> clipTo(double x, double y, double w, double h) {
  return [=](cairo_t* cr) {
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
  };
}

// Clips of whole pixels: none, one rectangle, two apart, two overlapping, one set through a
// transform.
std::vector<NamedClip> wholePixelClips() {
  return {
      {"no clip", [](cairo_t*) {}},
      {"one rectangle", clipTo(3, 4, 30, 20)},
      {"two rectangles",
       [](cairo_t* cr) {
         cairo_rectangle(cr, 0, 0, 12, 64);
         cairo_rectangle(cr, 20, 10, 30, 9);
         cairo_clip(cr);
       }},
      {"two overlapping rectangles",
       [](cairo_t* cr) {
         cairo_rectangle(cr, 3, 4, 30, 20);
         cairo_rectangle(cr, 10, 10, 30, 30);
         cairo_clip(cr);
       }},
      {"through a transform",
       [](cairo_t* cr) {
         cairo_translate(cr, 10, 2);
         cairo_scale(cr, 2, 2);
         cairo_rectangle(cr, 0, 0, 10, 8);
         cairo_clip(cr);
       }},
  };
}

// For each clip, inside a group and not, and at each place: draws `byCairo` and `direct` (which
// says whether it drew) on copies of `background` and expects the same pixels. `what` names a
// case of the caller's.
void expectSameAsCairo(cairo_surface_t* background, std::span<const NamedClip> clips,
                       std::span<const std::array<int, 2>> places, const std::string& what,
                       const std::function<void(cairo_t*, int, int)>& byCairo,
                       const std::function<bool(cairo_t*, int, int)>& direct) {
  for (const NamedClip& clip : clips) {
    for (bool grouped : {false, true}) {
      for (const auto& [x, y] : places) {
        const base::gfx::Surface byCairoDrawn =
            drawn(background, clip.set, grouped, [&](cairo_t* cr) { byCairo(cr, x, y); });
        bool drew = false;
        const base::gfx::Surface directDrawn =
            drawn(background, clip.set, grouped, [&](cairo_t* cr) { drew = direct(cr, x, y); });
        const std::string where = std::string(clip.name) + (grouped ? ", grouped, " : ", ") + what +
                                  " at " + std::to_string(x) + "," + std::to_string(y);
        ASSERT_TRUE(drew) << where;
        EXPECT_EQ(differingPixels(directDrawn.get(), byCairoDrawn.get()), 0) << where;
      }
    }
  }
}

// Placed on whole pixels and faded or not, over every kind of pixel, through clips of one or
// more rectangles and inside a group, the picture lands exactly as cairo draws it.
TEST(PixelBlitTest, DrawsExactlyWhatCairoDraws) {
  const base::gfx::Surface background = randomSurface(kTarget, kTarget, 1);
  const base::gfx::Surface picture = randomSurface(23, 17, 2);
  const std::vector<NamedClip> clips = wholePixelClips();
  const double alphas[] = {1, 0.999, 0.9, 0.5, 0.37, 0.01};
  const std::array<int, 2> places[] = {{8, 6}, {-5, -3}, {50, 55}};
  for (double alpha : alphas) {
    expectSameAsCairo(
        background.get(), clips, places, "alpha " + std::to_string(alpha),
        [&](cairo_t* cr, int x, int y) {
          cairo_identity_matrix(cr);
          cairo_set_source_surface(cr, picture.get(), x, y);
          cairo_paint_with_alpha(cr, alpha);
        },
        [&](cairo_t* cr, int x, int y) {
          return paintOnWholePixels(cr, picture.get(), x, y, alpha);
        });
  }
}

// A colour filled through coverage lands exactly as cairo fills it, for opaque, translucent,
// clear and out-of-range colours, through clips and inside a group.
TEST(PixelBlitTest, FillsThroughCoverageExactlyAsCairoDoes) {
  const base::gfx::Surface background = randomSurface(kTarget, kTarget, 5);
  // 37 wide: runs of four coverage values and a few left over.
  const base::gfx::Surface mask = randomSurface(37, 21, 6, CAIRO_FORMAT_A8);
  const std::vector<NamedClip> clips = wholePixelClips();
  const Color colors[] = {Color::rgba(0.1, 0.8, 0.75, 1),      Color::rgba(0.1, 0.8, 0.75, 0.11),
                          Color::rgba(0.1, 0.8, 0.75, 0.6),    Color::rgba(1, 1, 1, 0.999),
                          Color::rgba(0.3, 0.2, 0.9, 0),       Color::rgba(1.5, -0.2, 0.5, 1.2),
                          Color::rgba(0.02, 0.03, 0.01, 0.004)};
  const std::array<int, 2> places[] = {{8, 6}, {-5, -3}, {40, 55}};
  for (const Color& c : colors) {
    expectSameAsCairo(
        background.get(), clips, places,
        "colour " + std::to_string(c.red) + " " + std::to_string(c.green) + " " +
            std::to_string(c.blue) + " " + std::to_string(c.alpha),
        [&](cairo_t* cr, int x, int y) {
          cairo_identity_matrix(cr);
          cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
          cairo_mask_surface(cr, mask.get(), x, y);
        },
        [&](cairo_t* cr, int x, int y) {
          return fillThroughMaskOnWholePixels(cr, c, mask.get(), x, y);
        });
  }
}

// A drawing keyed on the pixel of its colour may be skipped while that pixel stays: colours
// with one pixel stroke and fill alike, and colours with another pixel do not.
TEST(PixelBlitTest, ColoursWithOnePixelDrawAlike) {
  auto drawing = [](const Color& c) {
    base::gfx::Surface s = base::gfx::makeImageSurface(kTarget, kTarget);
    base::gfx::Context cr = base::gfx::makeContext(s.get());
    cairo_set_source_rgba(cr.get(), c.red, c.green, c.blue, c.alpha);
    cairo_set_line_width(cr.get(), 3);
    cairo_arc(cr.get(), 30.3, 29.6, 20.2, 0, 5);
    cairo_stroke(cr.get());
    cairo_arc(cr.get(), 20.5, 40.25, 6.6, 0, 6.3);
    cairo_fill(cr.get());
    cairo_surface_flush(s.get());
    return s;
  };
  int compared = 0;
  for (double alpha = 0.05; alpha < 1; alpha += 0.0731) {
    const Color c = Color::rgba(21 / 255.0, 184 / 255.0, 166 / 255.0, alpha);
    const std::uint32_t pixel = premultipliedPixel(c);
    // The nearest larger alpha with the same pixel, and the first with another.
    double same = alpha, other = alpha;
    while (premultipliedPixel(c.withAlpha(other)) == pixel) other += 1e-5;
    for (double a = alpha + 1e-5; a < other; a += 1e-5) same = a;
    if (same > alpha) {
      EXPECT_EQ(differingPixels(drawing(c).get(), drawing(c.withAlpha(same)).get()), 0) << alpha;
      ++compared;
    }
    EXPECT_GT(differingPixels(drawing(c).get(), drawing(c.withAlpha(other)).get()), 0) << alpha;
  }
  EXPECT_GT(compared, 0);
}

// A rounded line kept as the band it lies in and coloured lands as its coverage kept whole
// lands through cairo: every pixel of the line is kept, in one strip only, under mappings that
// scale, flip, fall between pixels or turn, through clips and inside a group.
TEST(PixelBlitTest, ALineKeptAsItsBandIsColouredAsWhenKeptWhole) {
  const base::gfx::Surface background = randomSurface(kTarget, kTarget, 7);
  const std::vector<NamedClip> clips = wholePixelClips();
  struct Mapping {
    const char* name;
    cairo_matrix_t matrix;
    base::Rect path;
  };
  cairo_matrix_t turned;
  cairo_matrix_init_rotate(&turned, 0.2);
  turned.x0 = 14;
  const Mapping mappings[] = {
      {"one to one", {1, 0, 0, 1, 0, 0}, {6.5, 8, 50, 44}},
      {"two pixels a point, rows from the top", {2, 0, 0, -2, 0, 64}, {3, 4.25, 25, 23}},
      {"between pixels", {1.5, 0, 0, 1.5, 0.3, 0.7}, {4, 5, 33, 30.5}},
      {"turned", turned, {4, 4, 36, 30}},
  };
  constexpr double kRadius = 8, kWidth = 3;
  // As far inside the path as the line reaches: at the middle of a corner.
  const double inside = kRadius - (kRadius - kWidth / 2) / std::sqrt(2.0);
  const std::array<int, 2> places[] = {{0, 0}};
  const Color color = Color::rgba(0.1, 0.8, 0.75, 0.6);
  for (const Mapping& mapping : mappings) {
    const base::Rect& r = mapping.path;
    auto stroke = [&](cairo_t* cr) {
      cairo_new_path(cr);
      cairo_arc(cr, r.maxX() - kRadius, r.minY() + kRadius, kRadius, -M_PI / 2, 0);
      cairo_arc(cr, r.maxX() - kRadius, r.maxY() - kRadius, kRadius, 0, M_PI / 2);
      cairo_arc(cr, r.minX() + kRadius, r.maxY() - kRadius, kRadius, M_PI / 2, M_PI);
      cairo_arc(cr, r.minX() + kRadius, r.minY() + kRadius, kRadius, M_PI, 3 * M_PI / 2);
      cairo_close_path(cr);
      cairo_set_line_width(cr, kWidth);
      cairo_stroke(cr);
    };
    const base::Rect outer(r.x() - kWidth / 2, r.y() - kWidth / 2, r.width() + kWidth,
                           r.height() + kWidth);
    expectSameAsCairo(
        background.get(), clips, places, mapping.name,
        [&](cairo_t* cr, int, int) {
          cairo_set_matrix(cr, &mapping.matrix);
          const KeptPixels whole = keepPixels(cr, outer, CAIRO_FORMAT_A8, stroke);
          cairo_identity_matrix(cr);
          cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
          cairo_mask_surface(cr, whole.surface.get(), whole.x, whole.y);
        },
        [&](cairo_t* cr, int, int) {
          cairo_set_matrix(cr, &mapping.matrix);
          const KeptBand band = keepBand(
              cr, outer,
              {r.x() + inside, r.y() + inside, r.width() - 2 * inside, r.height() - 2 * inside},
              CAIRO_FORMAT_A8, stroke);
          if (!band.fits(cr)) return false;
          fillThroughKept(cr, color, band);
          return true;
        });
  }
}

// A rounded rectangle measured on whole pixels covers each pixel as cairo's rasterizer finds it,
// within the tenth of a pixel cairo allows itself when it turns arcs into lines: small and
// large, on pixels and between them, with corners of no radius, a small one, and one that makes
// a circle.
TEST(PixelBlitTest, MeasuresARoundedRectangleAsCairoFillsIt) {
  struct Case {
    base::Rect rect;
    double radius;
  };
  const Case cases[] = {
      {{10, 12, 9.66, 9.66}, 2},    {{10.37, 12.81, 5.8, 5.8}, 2}, {{3.5, 4.25, 40, 21.75}, 5},
      {{20.1, 20.1, 3.9, 3.9}, 2},  {{6, 6, 30, 30}, 0},           {{7.3, 9.9, 18.2, 18.2}, 9.1},
      {{30.6, 2.2, 1.5, 50}, 0.75}, {{0, 0, 64, 64}, 2.5},         {{-5.5, 50.5, 20, 20}, 4},
  };
  for (const Case& c : cases) {
    const base::gfx::Surface byCairo =
        base::gfx::makeImageSurface(kTarget, kTarget, CAIRO_FORMAT_A8);
    base::gfx::Context cr = base::gfx::makeContext(byCairo.get());
    const base::Rect& r = c.rect;
    cairo_new_path(cr.get());
    if (c.radius > 0) {
      cairo_arc(cr.get(), r.maxX() - c.radius, r.minY() + c.radius, c.radius, -M_PI / 2, 0);
      cairo_arc(cr.get(), r.maxX() - c.radius, r.maxY() - c.radius, c.radius, 0, M_PI / 2);
      cairo_arc(cr.get(), r.minX() + c.radius, r.maxY() - c.radius, c.radius, M_PI / 2, M_PI);
      cairo_arc(cr.get(), r.minX() + c.radius, r.minY() + c.radius, c.radius, M_PI, 3 * M_PI / 2);
      cairo_close_path(cr.get());
    } else {
      cairo_rectangle(cr.get(), r.x(), r.y(), r.width(), r.height());
    }
    cairo_fill(cr.get());
    cairo_surface_flush(byCairo.get());
    const Coverage measured = roundedRectCoverage(r, c.radius);
    const std::string what = std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
                             std::to_string(r.width()) + "x" + std::to_string(r.height()) + " r " +
                             std::to_string(c.radius);
    int worst = 0;
    long long cairoTotal = 0, measuredTotal = 0;
    for (int y = 0; y < kTarget; ++y) {
      for (int x = 0; x < kTarget; ++x) {
        const int expected = cairo_image_surface_get_data(
            byCairo.get())[y * cairo_image_surface_get_stride(byCairo.get()) + x];
        const int got = measured.at(x, y);
        worst = std::max(worst, std::abs(expected - got));
        cairoTotal += expected;
        measuredTotal += got;
      }
    }
    EXPECT_LE(worst, 26) << what;
    // No pixel left out or counted twice: the areas agree.
    EXPECT_NEAR(static_cast<double>(measuredTotal), static_cast<double>(cairoTotal),
                0.01 * static_cast<double>(cairoTotal) + 255)
        << what;
  }
  EXPECT_TRUE(roundedRectCoverage({1, 1, std::nan(""), 4}, 1).values.empty());
  EXPECT_TRUE(roundedRectCoverage({1, 1, 0, 4}, 1).values.empty());
}

// A colour filled through measured coverage, cut to another, lands as cairo fills it through
// the one masked by the other, over every kind of pixel of a picture placed anywhere.
TEST(PixelBlitTest, FillsThroughMeasuredCoverageAsCairoDoes) {
  const Coverage shape = roundedRectCoverage({6.3, 5.8, 40.4, 30.1}, 6);
  const Coverage clip = roundedRectCoverage({2, 3.5, 36, 36}, 9);
  auto asSurface = [](const Coverage& c) {
    base::gfx::Surface s = base::gfx::makeImageSurface(c.width, c.height, CAIRO_FORMAT_A8);
    cairo_surface_flush(s.get());
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        cairo_image_surface_get_data(s.get())[y * cairo_image_surface_get_stride(s.get()) + x] =
            c.at(c.x + x, c.y + y);
    cairo_surface_mark_dirty(s.get());
    return s;
  };
  const base::gfx::Surface shapeMask = asSurface(shape);
  const base::gfx::Surface clipMask = asSurface(clip);
  // The shape's coverage through the clip's, as pixman combines two masks.
  const base::gfx::Surface combined = asSurface(shape);
  {
    base::gfx::Context cr = base::gfx::makeContext(combined.get());
    cairo_set_operator(cr.get(), CAIRO_OPERATOR_IN);
    cairo_set_source_surface(cr.get(), clipMask.get(), clip.x - shape.x, clip.y - shape.y);
    cairo_paint(cr.get());
  }
  const base::gfx::Surface background = randomSurface(kTarget, kTarget, 9);
  const Color colors[] = {Color::rgba(0.1, 0.8, 0.75, 1), Color::rgba(0.9, 0.2, 0.5, 0.37),
                          Color::rgba(1, 1, 1, 0.999)};
  const std::array<int, 2> places[] = {{0, 0}, {-7, 4}, {20, 30}};
  for (const Color& c : colors) {
    for (const auto& [x, y] : places) {
      for (const bool cut : {false, true}) {
        const base::gfx::Surface byCairo = copyOf(background.get());
        {
          base::gfx::Context cr = base::gfx::makeContext(byCairo.get());
          cairo_set_source_rgba(cr.get(), c.red, c.green, c.blue, c.alpha);
          cairo_mask_surface(cr.get(), (cut ? combined : shapeMask).get(), shape.x - x,
                             shape.y - y);
        }
        const base::gfx::Surface direct = copyOf(background.get());
        fillThroughCoverage(direct.get(), x, y, c, shape, cut ? &clip : nullptr);
        EXPECT_EQ(differingPixels(direct.get(), byCairo.get()), 0)
            << c.alpha << " at " << x << "," << y << (cut ? ", cut" : "");
      }
    }
  }
}

// Whatever cairo would draw otherwise is left to cairo: nothing is drawn.
TEST(PixelBlitTest, LeavesToCairoWhatItCannotDrawExactly) {
  const base::gfx::Surface background = randomSurface(kTarget, kTarget, 3);
  const base::gfx::Surface picture = randomSurface(20, 20, 4);
  const NamedClip cases[] = {
      {"a clip between pixels", clipTo(2.5, 3, 20, 20)},
      {"a turned clip",
       [](cairo_t* cr) {
         cairo_rotate(cr, 0.3);
         cairo_rectangle(cr, 2, 3, 20, 20);
         cairo_clip(cr);
         cairo_identity_matrix(cr);
       }},
      {"another operator",
       [](cairo_t* cr) {
         cairo_rectangle(cr, 2, 3, 20, 20);
         cairo_clip(cr);
         cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
       }},
  };
  for (const NamedClip& c : cases) {
    bool drew = true;
    const base::gfx::Surface out = drawn(background.get(), c.set, false, [&](cairo_t* cr) {
      drew = paintOnWholePixels(cr, picture.get(), 4, 4, 1);
    });
    EXPECT_FALSE(drew) << c.name;
    EXPECT_EQ(differingPixels(out.get(), background.get()), 0) << c.name;
  }
  base::gfx::Surface mask{cairo_image_surface_create(CAIRO_FORMAT_A8, kTarget, kTarget)};
  base::gfx::Context cr = base::gfx::makeContext(mask.get());
  cairo_rectangle(cr.get(), 0, 0, 10, 10);
  cairo_clip(cr.get());
  EXPECT_FALSE(paintOnWholePixels(cr.get(), picture.get(), 0, 0, 1))
      << "a target of another format";
  EXPECT_FALSE(fillThroughMaskOnWholePixels(cr.get(), Color::white(), mask.get(), 0, 0))
      << "a target of another format";
  base::gfx::Surface target = copyOf(background.get());
  base::gfx::Context onTarget = base::gfx::makeContext(target.get());
  EXPECT_FALSE(fillThroughMaskOnWholePixels(onTarget.get(), Color::white(), picture.get(), 0, 0))
      << "coverage that is not A8";
  EXPECT_EQ(differingPixels(target.get(), background.get()), 0);
}

}  // namespace
}  // namespace platform::appkit
