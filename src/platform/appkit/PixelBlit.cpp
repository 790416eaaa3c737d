/*
 * Composites premultiplied ARGB32 pixels directly in cairo image surfaces, and makes the pictures
 * and coverage masks used for it. paintOnWholePixels and fillThroughMaskOnWholePixels check their
 * input surface and pass a row callback to forEachRunOnWholePixels, which checks the target, cuts
 * the area to the clip and calls back for one run of pixels at a time. The SSE2 loops and the
 * plain ones have to give the same bytes. keepPixels, keepDevicePixels and keepBand record a
 * drawing once; paintKept and fillThroughKept place it later and go through cairo where the direct
 * way returns false.
 */
#include "platform/appkit/PixelBlit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::appkit {

namespace {

// x * a / 255 for each of the four channels, rounded as pixman rounds.
inline std::uint32_t multiply(std::uint32_t x, std::uint32_t a) {
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    // Adding 0x80 and folding the high byte back in divides by 255 with rounding: 200 * 128 + 128
    // = 25728, 25728 >> 8 = 100, (100 + 25728) >> 8 = 100, and 25600 / 255 is 100.4. A factor of
    // 255 gives the channel back unchanged and 0 clears it, which the shortcuts in over rely on.
    const std::uint32_t t = ((x >> shift) & 0xFF) * a + 0x80;
    out |= (((t >> 8) + t) >> 8) << shift;
  }
  return out;
}

// Four channels added, each stopping at 255.
inline std::uint32_t addSaturated(std::uint32_t x, std::uint32_t y) {
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    // The sum is taken outside the packed pixel, so 200 + 100 stops at 255 instead of carrying
    // into the next channel.
    const std::uint32_t sum = ((x >> shift) & 0xFF) + ((y >> shift) & 0xFF);
    out |= std::min<std::uint32_t>(sum, 255) << shift;
  }
  return out;
}

// `s` faded by `m` (out of 255), over `d`.
inline std::uint32_t over(std::uint32_t s, std::uint32_t d, std::uint32_t m) {
  // The fade scales alpha together with the colours, so the source stays premultiplied.
  if (m != 255) s = multiply(s, m);
  const std::uint32_t a = s >> 24;
  if (a == 255) return s;
  // The whole pixel is tested and not its alpha alone: a pixel with alpha 0 but some colour left
  // still adds that colour.
  if (s == 0) return d;
  // Half red 0x80800000 over white leaves 127 of each white channel (255 * 127 / 255), so the
  // result is 0xFFFF7F7F.
  return addSaturated(s, multiply(d, 255 - a));
}

#if defined(__SSE2__)
// The same for 16-bit lanes: x * a / 255, rounded as above.
inline __m128i multiply16(__m128i x, __m128i a) {
  // The high half of t * 0x0101 equals (t + (t >> 8)) >> 8, the step in multiply: 25728 gives 100
  // both ways. 16 bits are enough, since 255 * 255 + 128 = 65153.
  return _mm_mulhi_epu16(_mm_adds_epu16(_mm_mullo_epi16(x, a), _mm_set1_epi16(0x80)),
                         _mm_set1_epi16(0x0101));
}

// Each pixel's alpha in all four of its lanes.
inline __m128i alphas16(__m128i x) {
  // Channels lie in memory as blue, green, red, alpha, so lane 3 of each half is an alpha. One
  // shuffle moves lanes within one half, hence the two.
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 3, 3, 3)),
                             _MM_SHUFFLE(3, 3, 3, 3));
}

// Four pixels of `src` faded by `m` over four of `dst`.
inline void overFour(const std::uint32_t* src, std::uint32_t* dst, __m128i m) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  // Four empty source pixels leave the target as it is, so it is neither read nor written.
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(s, zero)) == 0xFFFF) return;
  __m128i sLo = _mm_unpacklo_epi8(s, zero), sHi = _mm_unpackhi_epi8(s, zero);
  sLo = multiply16(sLo, m);
  sHi = multiply16(sHi, m);
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
  const __m128i full = _mm_set1_epi16(255);
  const __m128i dLo = multiply16(_mm_unpacklo_epi8(d, zero), _mm_sub_epi16(full, alphas16(sLo)));
  const __m128i dHi = multiply16(_mm_unpackhi_epi8(d, zero), _mm_sub_epi16(full, alphas16(sHi)));
  // The lanes are at most 255 here, so packing loses nothing, and the saturating add matches
  // addSaturated. An opaque source needs no case of its own: 255 - 255 = 0 clears the target's
  // share, as over does by returning the source.
  const __m128i out = _mm_adds_epu8(_mm_packus_epi16(sLo, sHi), _mm_packus_epi16(dLo, dHi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
}
#endif

// With SSE2 a row of n = 10 takes two calls of overFour and two of over. An n of zero or less does
// nothing; forEachRunOnWholePixels passes such values when a clip rectangle misses the picture
// sideways.
void overRow(const std::uint32_t* src, std::uint32_t* dst, int n, std::uint32_t m) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i m16 = _mm_set1_epi16(static_cast<short>(m));
  for (; i + 4 <= n; i += 4) overFour(src + i, dst + i, m16);
#endif
  for (; i < n; ++i) dst[i] = over(src[i], dst[i], m);
}

// `solid` (premultiplied) through each of `coverage`'s values over `dst`.
void solidOverRow(std::uint32_t solid, const unsigned char* coverage, std::uint32_t* dst, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i s16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(solid)), zero);
  // One register has to face two target pixels, so the widened colour is doubled; it stays the
  // same along the row and is built once.
  const __m128i solidTwice = _mm_unpacklo_epi64(s16, s16);
  const __m128i full = _mm_set1_epi16(255);
  for (; i + 4 <= n; i += 4) {
    // A line's coverage is mostly none: sixteen pixels of none are passed over at once.
    while (i + 16 <= n &&
           _mm_movemask_epi8(_mm_cmpeq_epi8(
               _mm_loadu_si128(reinterpret_cast<const __m128i*>(coverage + i)), zero)) == 0xFFFF)
      i += 16;
    // The skip above moves i past what the loop's own condition has checked: with n = 18 and
    // sixteen empty values i is 16, and a group of four would run past the end.
    if (i + 4 > n) break;
    std::uint32_t four;
    // memcpy reads the four bytes at any alignment.
    std::memcpy(&four, coverage + i, 4);
    if (four == 0) continue;
    // Each pixel's coverage in the four lanes of its channels.
    const __m128i m8 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero);
    // Coverages c0 c1 c2 c3 become c0 c0 c1 c1 c2 c2 c3 c3 here. The next step doubles them again,
    // so mLo holds c0 four times and then c1 four times, one for each channel of two pixels.
    const __m128i m16 = _mm_unpacklo_epi16(m8, m8);
    const __m128i mLo = _mm_unpacklo_epi32(m16, m16), mHi = _mm_unpackhi_epi32(m16, m16);
    const __m128i sLo = multiply16(solidTwice, mLo), sHi = multiply16(solidTwice, mHi);
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i dLo = multiply16(_mm_unpacklo_epi8(d, zero), _mm_sub_epi16(full, alphas16(sLo)));
    const __m128i dHi = multiply16(_mm_unpackhi_epi8(d, zero), _mm_sub_epi16(full, alphas16(sHi)));
    const __m128i out = _mm_adds_epu8(_mm_packus_epi16(sLo, sHi), _mm_packus_epi16(dLo, dHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), out);
  }
#endif
  // These are the pixels that fill no group of four, or the whole row without SSE2. The test for 0
  // saves work only: over would give the target's pixel back.
  for (; i < n; ++i) {
    if (coverage[i] != 0) dst[i] = over(solid, dst[i], coverage[i]);
  }
}

// The 8-bit fade cairo hands pixman for `alpha`: its 16-bit colour channel, top byte.
std::uint32_t fadeFor(double alpha) {
  const double a = std::clamp(alpha, 0.0, 1.0);
  // An alpha of 0.5 gives 32768 and so a fade of 128; 1 gives 65535 and so 255. Below about 0.0039
  // the top byte is 0, and the callers then draw nothing.
  const auto a16 = static_cast<std::uint32_t>(a * 65535.0 + 0.5);
  return a16 >> 8;
}

// The bound keeps the later casts to integers in range, so whatever passes here can be converted
// without overflow.
bool isWhole(double v) {
  return std::isfinite(v) && std::abs(v) < 1e9 && v == std::floor(v);
}

// Calls `row(dst, sx, sy, n)` for each run of the target's pixels that lies inside the clip and
// inside a w x h picture whose top-left pixel is at (x, y) of `cr`'s device space: `dst` is the
// run's first pixel, (sx, sy) the picture's pixel under it and `n` its length. Returns false and
// calls nothing unless `cr` draws with OVER into an ARGB32 image surface at one pixel per unit
// and its clip is a list of whole-pixel rectangles.
template <class Row>
bool forEachRunOnWholePixels(cairo_t* cr, int x, int y, int w, int h, Row&& row) {
  // Inside a pushed group this is the group's own surface, the one that drawing reaches now, and
  // not the surface the context was made for.
  cairo_surface_t* target = cairo_get_group_target(cr);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32 ||
      cairo_get_operator(cr) != CAIRO_OPERATOR_OVER)
    return false;
  double scaleX = 1, scaleY = 1, offsetX = 0, offsetY = 0;
  cairo_surface_get_device_scale(target, &scaleX, &scaleY);
  cairo_surface_get_device_offset(target, &offsetX, &offsetY);
  // A whole device offset is allowed, since it only moves the pixels; a fraction would need
  // resampling.
  if (scaleX != 1 || scaleY != 1 || !isWhole(offsetX) || !isWhole(offsetY)) return false;

  // The clip in device space: user space with no transform.
  cairo_matrix_t user;
  cairo_get_matrix(cr, &user);
  cairo_identity_matrix(cr);
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
  // The caller's transform has to be back before any return, because a caller that gets false goes
  // on drawing with this context.
  cairo_set_matrix(cr, &user);
  // cairo reports a clip that is no list of rectangles, such as a rounded path, through the
  // status. The loop then does not start.
  bool whole = clip->status == CAIRO_STATUS_SUCCESS;
  for (int i = 0; whole && i < clip->num_rectangles; ++i) {
    const cairo_rectangle_t& r = clip->rectangles[i];
    whole = isWhole(r.x) && isWhole(r.y) && isWhole(r.width) && isWhole(r.height);
  }
  // cairo may hold drawing back, so it is flushed before the pixels are read.
  // cairo_surface_mark_dirty below tells it that they were changed behind its back.
  cairo_surface_flush(target);
  auto* dst = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(target));
  if (!whole || dst == nullptr) {
    cairo_rectangle_list_destroy(clip);
    return false;
  }
  // cairo counts the stride in bytes and the row arithmetic below counts pixels of four bytes.
  const std::ptrdiff_t dstride = cairo_image_surface_get_stride(target) / 4;
  const int tw = cairo_image_surface_get_width(target);
  const int th = cairo_image_surface_get_height(target);
  // Picture, clip and target in the target's pixels.
  const long long px = static_cast<long long>(x) + static_cast<long long>(offsetX);
  const long long py = static_cast<long long>(y) + static_cast<long long>(offsetY);
  for (int i = 0; i < clip->num_rectangles; ++i) {
    const cairo_rectangle_t& r = clip->rectangles[i];
    const long long cx = static_cast<long long>(r.x + offsetX);
    const long long cy = static_cast<long long>(r.y + offsetY);
    // The run starts at the rightmost of the three left edges and ends at the leftmost of the
    // right ones. A picture 10 wide at px = -3 in a wide clip gives x0 = 0 and x1 = 7: seven
    // pixels, starting at the picture's column 3.
    const long long x0 = std::max({px, cx, 0LL});
    const long long y0 = std::max({py, cy, 0LL});
    const long long x1 =
        std::min({px + w, cx + static_cast<long long>(r.width), static_cast<long long>(tw)});
    const long long y1 =
        std::min({py + h, cy + static_cast<long long>(r.height), static_cast<long long>(th)});
    for (long long rowAt = y0; rowAt < y1; ++rowAt) {
      row(dst + rowAt * dstride + x0, static_cast<std::ptrdiff_t>(x0 - px),
          static_cast<std::ptrdiff_t>(rowAt - py), static_cast<int>(x1 - x0));
    }
  }
  cairo_rectangle_list_destroy(clip);
  cairo_surface_mark_dirty(target);
  // True also when no pixel lay inside the clip: the drawing is complete and must not be repeated
  // through cairo.
  return true;
}

// An image surface's own pixels, one to one.
bool isOneToOne(cairo_surface_t* s, cairo_format_t format) {
  if (cairo_surface_get_type(s) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(s) != format)
    return false;
  double scaleX = 1, scaleY = 1, offsetX = 0, offsetY = 0;
  cairo_surface_get_device_scale(s, &scaleX, &scaleY);
  cairo_surface_get_device_offset(s, &offsetX, &offsetY);
  return scaleX == 1 && scaleY == 1 && offsetX == 0 && offsetY == 0;
}

}  // namespace

// All four corners are mapped, because under a rotation any of them can be the outermost. With no
// transform, 10.2 to 20.7 becomes 9 to 22: rounded outward to 10 and 21, then one pixel more on
// each side.
base::Rect pixelsAround(const cairo_matrix_t& m, const base::Rect& r) {
  double xs[] = {r.minX(), r.maxX(), r.minX(), r.maxX()};
  double ys[] = {r.minY(), r.minY(), r.maxY(), r.maxY()};
  for (int i = 0; i < 4; ++i) cairo_matrix_transform_point(&m, &xs[i], &ys[i]);
  const double x0 = std::floor(*std::min_element(xs, xs + 4)) - 1;
  const double y0 = std::floor(*std::min_element(ys, ys + 4)) - 1;
  const double x1 = std::ceil(*std::max_element(xs, xs + 4)) + 1;
  const double y1 = std::ceil(*std::max_element(ys, ys + 4)) + 1;
  return {x0, y0, x1 - x0, y1 - y0};
}

std::uint32_t premultipliedPixel(const Color& c) {
  const double a = std::clamp(c.alpha, 0.0, 1.0);
  // Each channel as cairo keeps it (16 bits, premultiplied), and the top byte of that.
  auto channel = [a](double v) {
    // Colour and alpha are multiplied before the rounding to 16 bits. Full red at alpha 0.5 gives
    // 32768, top byte 128, so the pixel is 0x80800000. No channel exceeds the alpha byte, so a
    // pixel with alpha 0 is 0 as a whole.
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, 1.0) * a * 65535.0 + 0.5) >> 8;
  };
  return fadeFor(a) << 24 | channel(c.red) << 16 | channel(c.green) << 8 | channel(c.blue);
}

bool paintOnWholePixels(cairo_t* cr, cairo_surface_t* picture, int x, int y, double alpha) {
  // Written as a negation so that an alpha that is not a number is refused too.
  if (cr == nullptr || picture == nullptr || !(alpha > 0)) return false;
  if (!isOneToOne(picture, CAIRO_FORMAT_ARGB32)) return false;
  cairo_surface_flush(picture);
  const auto* src = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(picture));
  if (src == nullptr) return false;
  const std::ptrdiff_t sstride = cairo_image_surface_get_stride(picture) / 4;
  const std::uint32_t m = fadeFor(alpha);
  return forEachRunOnWholePixels(
      cr, x, y, cairo_image_surface_get_width(picture), cairo_image_surface_get_height(picture),
      [&](std::uint32_t* dst, std::ptrdiff_t sx, std::ptrdiff_t sy, int n) {
        // A fade that rounds to 0 skips the rows, yet the result stays true, as there is nothing
        // for cairo to add.
        if (m != 0) overRow(src + sy * sstride + sx, dst, n, m);
      });
}

bool fillThroughMaskOnWholePixels(cairo_t* cr, const Color& color, cairo_surface_t* mask, int x,
                                  int y) {
  if (cr == nullptr || mask == nullptr || !isOneToOne(mask, CAIRO_FORMAT_A8)) return false;
  cairo_surface_flush(mask);
  const unsigned char* coverage = cairo_image_surface_get_data(mask);
  if (coverage == nullptr) return false;
  // A8 has one byte per pixel, so this stride is used undivided, unlike the one for ARGB32
  // pictures.
  const std::ptrdiff_t mstride = cairo_image_surface_get_stride(mask);
  const std::uint32_t solid = premultipliedPixel(color);
  return forEachRunOnWholePixels(
      cr, x, y, cairo_image_surface_get_width(mask), cairo_image_surface_get_height(mask),
      [&](std::uint32_t* dst, std::ptrdiff_t sx, std::ptrdiff_t sy, int n) {
        if (solid != 0) solidOverRow(solid, coverage + sy * mstride + sx, dst, n);
      });
}

std::uint8_t Coverage::at(int px, int py) const {
  // The right and bottom edges are exclusive: with x = 10 and width = 4, column 13 is held and 14
  // is not. An empty Coverage has width 0 and gives 0 everywhere, so as a clip it hides
  // everything.
  if (px < x || py < y || px >= x + width || py >= y + height) return 0;
  return values[static_cast<std::size_t>(py - y) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(px - x)];
}

Coverage roundedRectCoverage(const base::Rect& rect, double radius) {
  Coverage out;
  const base::Rect r = rect.standardized();
  const double x0 = r.minX(), x1 = r.maxX(), y0 = r.minY(), y1 = r.maxY();
  constexpr double kLimit = 1 << 20, kMaxPixels = 1 << 20;
  if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1)) ||
      std::abs(x0) > kLimit || std::abs(x1) > kLimit || std::abs(y0) > kLimit ||
      std::abs(y1) > kLimit || !(r.width() > 0) || !(r.height() > 0))
    return out;
  // A radius above half the shorter side would make opposite corners overlap, so it stops there; a
  // radius that is not finite counts as square corners.
  const double rad =
      std::isfinite(radius) ? std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2) : 0.0;
  out.x = static_cast<int>(std::floor(x0));
  out.y = static_cast<int>(std::floor(y0));
  out.width = static_cast<int>(std::ceil(x1)) - out.x;
  out.height = static_cast<int>(std::ceil(y1)) - out.y;
  // The product is taken in double because two sides of up to about two million pixels would
  // overflow an int.
  if (static_cast<double>(out.width) * out.height > kMaxPixels) return Coverage{};
  out.values.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 0);
  // Each row of pixels is the sum of lines across it, each covering [left, right) with some
  // weight: the pixels at its two ends a share, those between it whole (kept as the steps of
  // a running sum).
  const auto w = static_cast<std::size_t>(out.width);
  std::vector<double> ends(w), steps(w + 1);
  // Adds one line in pixel units from the left edge. From 0.25 to 3.5 at weight 1, pixel 0 gets
  // 0.75 and pixel 3 gets 0.5 in ends, while steps rises at 1 and falls at 3, so pixels 1 and 2
  // get 1 from the running sum. The cost does not grow with the length of the line.
  auto addLine = [&](double left, double right, double weight) {
    left = std::max(left, 0.0);
    right = std::min(right, static_cast<double>(out.width));
    if (!(right > left)) return;
    const auto first = static_cast<std::size_t>(left);
    const auto last = static_cast<std::size_t>(std::ceil(right)) - 1;
    // A line within a single pixel has one share, its width; the two end shares below would count
    // it wrongly.
    if (first == last) {
      ends[first] += (right - left) * weight;
      return;
    }
    ends[first] += (static_cast<double>(first + 1) - left) * weight;
    ends[last] += (right - static_cast<double>(last)) * weight;
    steps[first + 1] += weight;
    steps[last] -= weight;
  };
  constexpr int kLines = 16;
  for (int py = 0; py < out.height; ++py) {
    std::fill(ends.begin(), ends.end(), 0.0);
    std::fill(steps.begin(), steps.end(), 0.0);
    const double top = std::max<double>(out.y + py, y0);
    const double bottom = std::min<double>(out.y + py + 1, y1);
    // With radius 0 this holds for every row. At a top edge of 3.4 the first row gets the weight
    // 0.6.
    if (top >= y0 + rad && bottom <= y1 - rad) {
      // Between the corners every line is the same: the share is exact.
      addLine(x0 - out.x, x1 - out.x, bottom - top);
    } else {
      for (int line = 0; line < kLines; ++line) {
        // Each line is sampled at its middle, and those above or below the rectangle add nothing,
        // which gives rows at its edges their partial share.
        const double y = out.y + py + (line + 0.5) / kLines;
        if (y < y0 || y >= y1) continue;
        // How far the rounded corners pull the edges in on this line.
        const double fromCorner = y < y0 + rad ? y0 + rad - y : y > y1 - rad ? y - (y1 - rad) : 0;
        const double in = fromCorner > 0
                              ? rad - std::sqrt(std::max(0.0, rad * rad - fromCorner * fromCorner))
                              : 0;
        addLine(x0 + in - out.x, x1 - in - out.x, 1.0 / kLines);
      }
    }
    std::uint8_t* values = out.values.data() + static_cast<std::size_t>(py) * w;
    double whole = 0;
    for (std::size_t px = 0; px < w; ++px) {
      whole += steps[px];
      // The clamp takes up rounding errors of the running sum, which could otherwise leave the
      // range of a byte.
      const double share = std::clamp(ends[px] + whole, 0.0, 1.0);
      values[px] = static_cast<std::uint8_t>(share * 255 + 0.5);
    }
  }
  return out;
}

void fillThroughCoverage(cairo_surface_t* picture, int x, int y, const Color& color,
                         const Coverage& shape, const Coverage* clip) {
  if (picture == nullptr || !isOneToOne(picture, CAIRO_FORMAT_ARGB32) || shape.values.empty())
    return;
  cairo_surface_flush(picture);
  auto* data = cairo_image_surface_get_data(picture);
  if (data == nullptr) return;
  const std::uint32_t solid = premultipliedPixel(color);
  if (solid == 0) return;
  const int stride = cairo_image_surface_get_stride(picture);
  const int w = cairo_image_surface_get_width(picture), h = cairo_image_surface_get_height(picture);
  // The loops run where shape and picture overlap, in device space; x and y are subtracted only to
  // index the picture.
  const int fromY = std::max(shape.y, y), toY = std::min(shape.y + shape.height, y + h);
  const int fromX = std::max(shape.x, x), toX = std::min(shape.x + shape.width, x + w);
  for (int py = fromY; py < toY; ++py) {
    auto* dst =
        reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(py - y) * stride);
    const std::uint8_t* row =
        shape.values.data() + static_cast<std::size_t>(py - shape.y) * shape.width;
    for (int px = fromX; px < toX; ++px) {
      std::uint32_t m = row[px - shape.x];
      if (m == 0) continue;
      // The clip's coverage is a mask of the mask, as pixman combines them.
      if (clip != nullptr) m = multiply(m, clip->at(px, py)) & 0xFF;
      if (m != 0) dst[px - x] = over(solid, dst[px - x], m);
    }
  }
  cairo_surface_mark_dirty(picture);
}

// The comparison is exact, so even a move by a fraction of a pixel asks for a new drawing. The
// kept edges were smoothed for one position.
bool KeptPixels::fits(cairo_t* target) const {
  if (!surface) return false;
  cairo_matrix_t now;
  cairo_get_matrix(target, &now);
  return now.xx == matrix.xx && now.yx == matrix.yx && now.xy == matrix.xy && now.yy == matrix.yy &&
         now.x0 == matrix.x0 && now.y0 == matrix.y0;
}

KeptPixels keepPixels(cairo_t* target, const base::Rect& box, cairo_format_t format,
                      const std::function<void(cairo_t*)>& draw) {
  cairo_matrix_t m;
  cairo_get_matrix(target, &m);
  return keepDevicePixels(target, pixelsAround(m, box), format, draw);
}

KeptPixels keepDevicePixels(cairo_t* target, const base::Rect& pixels, cairo_format_t format,
                            const std::function<void(cairo_t*)>& draw) {
  KeptPixels k;
  cairo_get_matrix(target, &k.matrix);
  constexpr double kMaxSide = 16384, kMaxPixels = 1 << 24;
  // isWhole also refuses what pixelsAround returns under a mapping that is not finite. 4096 x 4096
  // is just allowed. On refusal the surface stays empty, which is how callers see it.
  if (!isWhole(pixels.x()) || !isWhole(pixels.y()) || !isWhole(pixels.width()) ||
      !isWhole(pixels.height()) || std::abs(pixels.x()) > 1e6 || std::abs(pixels.y()) > 1e6 ||
      pixels.width() < 1 || pixels.height() < 1 || pixels.width() > kMaxSide ||
      pixels.height() > kMaxSide || pixels.width() * pixels.height() > kMaxPixels) {
    return k;
  }
  k.x = static_cast<int>(pixels.x());
  k.y = static_cast<int>(pixels.y());
  k.surface = base::gfx::makeImageSurface(static_cast<int>(pixels.width()),
                                          static_cast<int>(pixels.height()), format);
  if (!k.surface) return k;
  base::gfx::Context cr = base::gfx::makeContext(k.surface.get());
  if (!cr) {
    k.surface.reset();
    return k;
  }
  // The target's own mapping, moved so that the box's corner pixel is the picture's first.
  cairo_matrix_t m = k.matrix;
  // A point that falls on device pixel 120 lands on pixel 20 of a picture with k.x = 100. Only the
  // copy is moved: k.matrix has to stay the target's own, since fits compares it with the target.
  m.x0 -= k.x;
  m.y0 -= k.y;
  cairo_set_matrix(cr.get(), &m);
  draw(cr.get());
  cairo_surface_flush(k.surface.get());
  return k;
}

// Empty strips are passed over, but at least one has to hold pixels, so a band that was never
// filled does not fit.
bool KeptBand::fits(cairo_t* target) const {
  if (!whole) return false;
  bool any = false;
  for (const KeptPixels& strip : strips) {
    if (!strip.surface) continue;
    if (!strip.fits(target)) return false;
    any = true;
  }
  return any;
}

KeptBand keepBand(cairo_t* target, const base::Rect& outer, const base::Rect& inner,
                  cairo_format_t format, const std::function<void(cairo_t*)>& draw) {
  KeptBand band;
  cairo_matrix_t m;
  cairo_get_matrix(target, &m);
  const base::Rect o = pixelsAround(m, outer);
  std::array<base::Rect, 4> strips{o};
  // The pixels wholly inside the inner rectangle, when the mapping keeps rectangles upright.
  double xs[] = {inner.minX(), inner.maxX()}, ys[] = {inner.minY(), inner.maxY()};
  cairo_matrix_transform_point(&m, &xs[0], &ys[0]);
  cairo_matrix_transform_point(&m, &xs[1], &ys[1]);
  // The inner rectangle is rounded inward, opposite to the outer one, so a pixel that is partly
  // inside it stays in a strip. Outer 0 to 100 becomes -1 to 101 and inner 2.5 to 97.5 becomes 3
  // to 97, which makes strips 4 pixels thick.
  const double ix0 = std::max(std::ceil(std::min(xs[0], xs[1])), o.minX());
  const double iy0 = std::max(std::ceil(std::min(ys[0], ys[1])), o.minY());
  const double ix1 = std::min(std::floor(std::max(xs[0], xs[1])), o.maxX());
  const double iy1 = std::min(std::floor(std::max(ys[0], ys[1])), o.maxY());
  // Two mapped corners describe the inner rectangle only without rotation or skew. Otherwise the
  // single strip set above remains.
  if (m.xy == 0 && m.yx == 0 && !inner.isEmpty() && ix0 < ix1 && iy0 < iy1) {
    strips = {base::Rect(o.minX(), o.minY(), o.width(), iy0 - o.minY()),
              base::Rect(o.minX(), iy1, o.width(), o.maxY() - iy1),
              base::Rect(o.minX(), iy0, ix0 - o.minX(), iy1 - iy0),
              base::Rect(ix1, iy0, o.maxX() - ix1, iy1 - iy0)};
  }
  band.whole = true;
  for (std::size_t i = 0; i < strips.size(); ++i) {
    if (strips[i].width() < 1 || strips[i].height() < 1) continue;
    band.strips[i] = keepDevicePixels(target, strips[i], format, draw);
    // One strip that could not be kept spoils the band, since drawing the others alone would leave
    // a gap.
    band.whole = band.whole && band.strips[i].surface;
  }
  return band;
}

// The mapping is not checked here: the picture goes to its stored device position, so callers ask
// fits first.
void paintKept(cairo_t* cr, const KeptPixels& picture) {
  if (!picture.surface) return;
  // Straight into the pixels where it can: cairo's way costs a frame more than the pixels.
  if (paintOnWholePixels(cr, picture.surface.get(), picture.x, picture.y, 1)) return;
  cairo_save(cr);
  // The stored position is in device space already; the user's transform would move it a second
  // time.
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, picture.surface.get(), picture.x, picture.y);
  cairo_paint(cr);
  cairo_restore(cr);
}

void fillThroughKept(cairo_t* cr, const Color& color, const KeptPixels& coverage) {
  if (!coverage.surface) return;
  if (fillThroughMaskOnWholePixels(cr, color, coverage.surface.get(), coverage.x, coverage.y))
    return;
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
  cairo_mask_surface(cr, coverage.surface.get(), coverage.x, coverage.y);
  cairo_restore(cr);
}

// Strips without pixels are skipped by the call. Since the strips do not overlap, a translucent
// colour is not laid twice on a pixel.
void fillThroughKept(cairo_t* cr, const Color& color, const KeptBand& coverage) {
  for (const KeptPixels& strip : coverage.strips) fillThroughKept(cr, color, strip);
}

}  // namespace platform::appkit
