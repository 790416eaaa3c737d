#include "platform/appkit/PixelBlit.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::appkit {

namespace {

// x * a / 255 for each of the four channels, rounded as pixman rounds.
inline std::uint32_t multiply(std::uint32_t x, std::uint32_t a) {
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t t = ((x >> shift) & 0xFF) * a + 0x80;
    out |= (((t >> 8) + t) >> 8) << shift;
  }
  return out;
}

// Four channels added, each stopping at 255.
inline std::uint32_t addSaturated(std::uint32_t x, std::uint32_t y) {
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t sum = ((x >> shift) & 0xFF) + ((y >> shift) & 0xFF);
    out |= std::min<std::uint32_t>(sum, 255) << shift;
  }
  return out;
}

// `s` faded by `m` (out of 255), over `d`.
inline std::uint32_t over(std::uint32_t s, std::uint32_t d, std::uint32_t m) {
  if (m != 255) s = multiply(s, m);
  const std::uint32_t a = s >> 24;
  if (a == 255) return s;
  if (s == 0) return d;
  return addSaturated(s, multiply(d, 255 - a));
}

#if defined(__SSE2__)
// The same for 16-bit lanes: x * a / 255, rounded as above.
inline __m128i multiply16(__m128i x, __m128i a) {
  return _mm_mulhi_epu16(_mm_adds_epu16(_mm_mullo_epi16(x, a), _mm_set1_epi16(0x80)),
                         _mm_set1_epi16(0x0101));
}

// Each pixel's alpha in all four of its lanes.
inline __m128i alphas16(__m128i x) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 3, 3, 3)),
                             _MM_SHUFFLE(3, 3, 3, 3));
}

// Four pixels of `src` faded by `m` over four of `dst`.
inline void overFour(const std::uint32_t* src, std::uint32_t* dst, __m128i m) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(s, zero)) == 0xFFFF) return;
  __m128i sLo = _mm_unpacklo_epi8(s, zero), sHi = _mm_unpackhi_epi8(s, zero);
  sLo = multiply16(sLo, m);
  sHi = multiply16(sHi, m);
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
  const __m128i full = _mm_set1_epi16(255);
  const __m128i dLo = multiply16(_mm_unpacklo_epi8(d, zero), _mm_sub_epi16(full, alphas16(sLo)));
  const __m128i dHi = multiply16(_mm_unpackhi_epi8(d, zero), _mm_sub_epi16(full, alphas16(sHi)));
  const __m128i out = _mm_adds_epu8(_mm_packus_epi16(sLo, sHi), _mm_packus_epi16(dLo, dHi));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
}
#endif

void overRow(const std::uint32_t* src, std::uint32_t* dst, int n, std::uint32_t m) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i m16 = _mm_set1_epi16(static_cast<short>(m));
  for (; i + 4 <= n; i += 4) overFour(src + i, dst + i, m16);
#endif
  for (; i < n; ++i) dst[i] = over(src[i], dst[i], m);
}

// The 8-bit fade cairo hands pixman for `alpha`: its 16-bit colour channel, top byte.
std::uint32_t fadeFor(double alpha) {
  const double a = std::clamp(alpha, 0.0, 1.0);
  const auto a16 = static_cast<std::uint32_t>(a * 65535.0 + 0.5);
  return a16 >> 8;
}

bool isWhole(double v) {
  return std::isfinite(v) && std::abs(v) < 1e9 && v == std::floor(v);
}

}  // namespace

bool paintOnWholePixels(cairo_t* cr, cairo_surface_t* picture, int x, int y, double alpha) {
  if (cr == nullptr || picture == nullptr || !(alpha > 0)) return false;
  cairo_surface_t* target = cairo_get_group_target(cr);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32 ||
      cairo_image_surface_get_format(picture) != CAIRO_FORMAT_ARGB32 ||
      cairo_get_operator(cr) != CAIRO_OPERATOR_OVER)
    return false;
  double scaleX = 1, scaleY = 1, offsetX = 0, offsetY = 0;
  cairo_surface_get_device_scale(target, &scaleX, &scaleY);
  cairo_surface_get_device_offset(target, &offsetX, &offsetY);
  if (scaleX != 1 || scaleY != 1 || !isWhole(offsetX) || !isWhole(offsetY)) return false;
  // The picture's own pixels, one to one.
  double pictureScaleX = 1, pictureScaleY = 1, pictureX = 0, pictureY = 0;
  cairo_surface_get_device_scale(picture, &pictureScaleX, &pictureScaleY);
  cairo_surface_get_device_offset(picture, &pictureX, &pictureY);
  if (pictureScaleX != 1 || pictureScaleY != 1 || pictureX != 0 || pictureY != 0) return false;

  // The clip in device space: user space with no transform.
  cairo_matrix_t user;
  cairo_get_matrix(cr, &user);
  cairo_identity_matrix(cr);
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
  cairo_set_matrix(cr, &user);
  bool whole = clip->status == CAIRO_STATUS_SUCCESS;
  for (int i = 0; whole && i < clip->num_rectangles; ++i) {
    const cairo_rectangle_t& r = clip->rectangles[i];
    whole = isWhole(r.x) && isWhole(r.y) && isWhole(r.width) && isWhole(r.height);
  }
  if (!whole) {
    cairo_rectangle_list_destroy(clip);
    return false;
  }

  cairo_surface_flush(picture);
  cairo_surface_flush(target);
  const auto* src = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(picture));
  auto* dst = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(target));
  if (src == nullptr || dst == nullptr) {
    cairo_rectangle_list_destroy(clip);
    return false;
  }
  const std::ptrdiff_t sstride = cairo_image_surface_get_stride(picture) / 4;
  const std::ptrdiff_t dstride = cairo_image_surface_get_stride(target) / 4;
  const int pw = cairo_image_surface_get_width(picture);
  const int ph = cairo_image_surface_get_height(picture);
  const int tw = cairo_image_surface_get_width(target);
  const int th = cairo_image_surface_get_height(target);
  const std::uint32_t m = fadeFor(alpha);
  // Picture, clip and target in the target's pixels.
  const long long px = static_cast<long long>(x) + static_cast<long long>(offsetX);
  const long long py = static_cast<long long>(y) + static_cast<long long>(offsetY);
  for (int i = 0; m != 0 && i < clip->num_rectangles; ++i) {
    const cairo_rectangle_t& r = clip->rectangles[i];
    const long long cx = static_cast<long long>(r.x + offsetX);
    const long long cy = static_cast<long long>(r.y + offsetY);
    const long long x0 = std::max({px, cx, 0LL});
    const long long y0 = std::max({py, cy, 0LL});
    const long long x1 =
        std::min({px + pw, cx + static_cast<long long>(r.width), static_cast<long long>(tw)});
    const long long y1 =
        std::min({py + ph, cy + static_cast<long long>(r.height), static_cast<long long>(th)});
    for (long long row = y0; row < y1; ++row) {
      overRow(src + (row - py) * sstride + (x0 - px), dst + row * dstride + x0,
              static_cast<int>(x1 - x0), m);
    }
  }
  cairo_rectangle_list_destroy(clip);
  cairo_surface_mark_dirty(target);
  return true;
}

}  // namespace platform::appkit
