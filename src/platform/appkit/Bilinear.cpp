#include "platform/appkit/Bilinear.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform::appkit {

namespace {

// Sample positions in fixed point with 32 fractional bits: a row of a few thousand pixels adds
// up no error that reaches the 7-bit weights.
constexpr int kFractionBits = 32;
constexpr int kWeightBits = 7;
constexpr std::int64_t kOne = std::int64_t{1} << kFractionBits;

// The weights out of 128 along x and y; the four products sum to 128 * 128, and the sum of the
// weighted channels is truncated.
inline std::uint32_t blend(std::uint32_t tl, std::uint32_t tr, std::uint32_t bl, std::uint32_t br,
                           std::uint32_t wx, std::uint32_t wy) {
  const std::uint32_t wbr = wx * wy, wbl = (128 - wx) * wy;
  const std::uint32_t wtr = wx * (128 - wy), wtl = (128 - wx) * (128 - wy);
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t sum = ((tl >> shift) & 0xFF) * wtl + ((tr >> shift) & 0xFF) * wtr +
                              ((bl >> shift) & 0xFF) * wbl + ((br >> shift) & 0xFF) * wbr;
    out |= (sum >> (2 * kWeightBits)) << shift;
  }
  return out;
}

// The same for two neighbours in a row (`top`, `top + 1`) and the two below them.
inline std::uint32_t blendPair(const std::uint32_t* top, const std::uint32_t* bottom,
                               std::uint32_t wx, std::uint32_t wy) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  // Eight 16-bit lanes: the left pixel's four channels, then the right one's.
  const __m128i t = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)), zero);
  const __m128i b =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom)), zero);
  // Down first: at most 255 * 128 in a lane.
  const __m128i column =
      _mm_add_epi16(_mm_mullo_epi16(t, _mm_set1_epi16(static_cast<short>(128 - wy))),
                    _mm_mullo_epi16(b, _mm_set1_epi16(static_cast<short>(wy))));
  // Then across: each channel's left and right value side by side, weighed and summed in 32 bits.
  const __m128i pairs = _mm_unpacklo_epi16(column, _mm_srli_si128(column, 8));
  const __m128i across =
      _mm_madd_epi16(pairs, _mm_set1_epi32(static_cast<int>((wx << 16) | (128 - wx))));
  const __m128i channels = _mm_srli_epi32(across, 2 * kWeightBits);
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(channels, zero), zero);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
#else
  return blend(top[0], top[1], bottom[0], bottom[1], wx, wy);
#endif
}

// Whether cairo filters this pattern matrix (target to picture) bilinearly: neither axis of the
// target shrinks to less than three quarters in the picture.
bool filtersBilinearly(const cairo_matrix_t& toPicture) {
  constexpr double kLimit = 1 / (0.75 * 0.75) * 0.999;
  return toPicture.xx * toPicture.xx + toPicture.yx * toPicture.yx < kLimit &&
         toPicture.xy * toPicture.xy + toPicture.yy * toPicture.yy < kLimit;
}

// The matrix from the target to the picture, where drawBilinear draws through `toTarget`.
std::optional<cairo_matrix_t> toPictureFor(const cairo_matrix_t& toTarget) {
  cairo_matrix_t toPicture = toTarget;
  if (cairo_matrix_invert(&toPicture) != CAIRO_STATUS_SUCCESS || !filtersBilinearly(toPicture))
    return std::nullopt;
  // Far-off places would overflow the fixed point; nothing of the picture shows there anyway.
  constexpr double kFar = 1 << 24;
  if (!(std::abs(toPicture.x0) < kFar && std::abs(toPicture.y0) < kFar)) return std::nullopt;
  return toPicture;
}

}  // namespace

bool drawsBilinearly(const cairo_matrix_t& toTarget) {
  return toPictureFor(toTarget).has_value();
}

bool drawBilinear(cairo_surface_t* picture, const cairo_matrix_t& toTarget,
                  cairo_surface_t* target) {
  if (cairo_surface_get_type(picture) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(picture) != CAIRO_FORMAT_ARGB32 ||
      cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32)
    return false;
  const std::optional<cairo_matrix_t> inverse = toPictureFor(toTarget);
  if (!inverse) return false;
  const cairo_matrix_t& toPicture = *inverse;

  cairo_surface_flush(picture);
  cairo_surface_flush(target);
  const int pw = cairo_image_surface_get_width(picture);
  const int ph = cairo_image_surface_get_height(picture);
  const std::ptrdiff_t pstride = cairo_image_surface_get_stride(picture) / 4;
  const auto* src = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(picture));
  const int tw = cairo_image_surface_get_width(target);
  const int th = cairo_image_surface_get_height(target);
  const std::ptrdiff_t tstride = cairo_image_surface_get_stride(target) / 4;
  auto* dst = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(target));
  if (src == nullptr || dst == nullptr) return false;

  auto at = [&](int x, int y) -> std::uint32_t {
    return x < 0 || y < 0 || x >= pw || y >= ph ? 0 : src[y * pstride + x];
  };
  const auto fixed = [](double v) { return static_cast<std::int64_t>(std::llround(v * kOne)); };
  const std::int64_t du = fixed(toPicture.xx), dv = fixed(toPicture.yx);
  for (int y = 0; y < th; ++y) {
    // The picture's point under the first pixel's centre, less half a pixel: the top-left one
    // of the four pixels it lies between, and how far it lies past it.
    double u0 = 0.5, v0 = y + 0.5;
    cairo_matrix_transform_point(&toPicture, &u0, &v0);
    std::int64_t u = fixed(u0 - 0.5), v = fixed(v0 - 0.5);
    std::uint32_t* out = dst + y * tstride;
    for (int x = 0; x < tw; ++x, u += du, v += dv) {
      const int px = static_cast<int>(u >> kFractionBits);
      const int py = static_cast<int>(v >> kFractionBits);
      const auto wx = static_cast<std::uint32_t>(u >> (kFractionBits - kWeightBits)) & 127;
      const auto wy = static_cast<std::uint32_t>(v >> (kFractionBits - kWeightBits)) & 127;
      if (static_cast<unsigned>(px) < static_cast<unsigned>(pw - 1) &&
          static_cast<unsigned>(py) < static_cast<unsigned>(ph - 1)) {
        const std::uint32_t* top = src + py * pstride + px;
        const std::uint32_t* bottom = top + pstride;
        // Clear all round (much of a picture with margins) stays clear.
        if ((top[0] | top[1] | bottom[0] | bottom[1]) != 0) out[x] = blendPair(top, bottom, wx, wy);
      } else if (px >= -1 && py >= -1 && px < pw && py < ph) {
        // Along the picture's border: what lies beyond it is clear.
        out[x] = blend(at(px, py), at(px + 1, py), at(px, py + 1), at(px + 1, py + 1), wx, wy);
      }
    }
  }
  cairo_surface_mark_dirty(target);
  return true;
}

}  // namespace platform::appkit
