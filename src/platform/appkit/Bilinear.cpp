#include "platform/appkit/Bilinear.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The wide path is compiled for AVX2 on its own and taken only where the processor has it, so
// that the build as a whole still runs on any x86-64.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define NEROLET_WIDE_BILINEAR 1
#include <immintrin.h>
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

// The picture's pixels.
struct Source {
  const std::uint32_t* pixels;
  int width, height;
  std::ptrdiff_t stride;  // in pixels

  std::uint32_t at(int x, int y) const {
    return x < 0 || y < 0 || x >= width || y >= height ? 0 : pixels[y * stride + x];
  }
};

// Where a target row's first pixel samples the picture (the top-left one of the four pixels it
// lies between, in fixed point), and how far each next pixel steps.
struct Walk {
  std::int64_t u, v, du, dv;
};

// One target pixel, which samples the picture at (u, v).
inline void drawPixel(const Source& s, std::int64_t u, std::int64_t v, std::uint32_t* out) {
  const int px = static_cast<int>(u >> kFractionBits);
  const int py = static_cast<int>(v >> kFractionBits);
  const auto wx = static_cast<std::uint32_t>(u >> (kFractionBits - kWeightBits)) & 127;
  const auto wy = static_cast<std::uint32_t>(v >> (kFractionBits - kWeightBits)) & 127;
  if (static_cast<unsigned>(px) < static_cast<unsigned>(s.width - 1) &&
      static_cast<unsigned>(py) < static_cast<unsigned>(s.height - 1)) {
    const std::uint32_t* top = s.pixels + py * s.stride + px;
    const std::uint32_t* bottom = top + s.stride;
    // Clear all round (much of a picture with margins) stays clear.
    if ((top[0] | top[1] | bottom[0] | bottom[1]) != 0) *out = blendPair(top, bottom, wx, wy);
  } else if (px >= -1 && py >= -1 && px < s.width && py < s.height) {
    // Along the picture's border: what lies beyond it is clear.
    *out = blend(s.at(px, py), s.at(px + 1, py), s.at(px, py + 1), s.at(px + 1, py + 1), wx, wy);
  }
}

// `s` by value: the picture's sizes are ints, which the stores through `out` might alias, and
// reloading them for every pixel costs the narrow path a few percent.
void drawRow(Source s, Walk w, std::uint32_t* out, int width) {
  for (int x = 0; x < width; ++x, w.u += w.du, w.v += w.dv) drawPixel(s, w.u, w.v, out + x);
}

#ifdef NEROLET_WIDE_BILINEAR

// Whether all four neighbours of the sample at (u, v) lie inside the picture.
inline bool inside(const Source& s, std::int64_t u, std::int64_t v) {
  return static_cast<unsigned>(static_cast<int>(u >> kFractionBits)) <
             static_cast<unsigned>(s.width - 1) &&
         static_cast<unsigned>(static_cast<int>(v >> kFractionBits)) <
             static_cast<unsigned>(s.height - 1);
}

// The high (whole pixels) or low (fractions) 32-bit halves of the four 64-bit lanes of `a` and
// of `b`, in the order a0 a1 b0 b1 | a2 a3 b2 b3.
template <bool kHigh>
__attribute__((target("avx2"))) inline __m256i halves(__m256i a, __m256i b) {
  constexpr int kPick = kHigh ? _MM_SHUFFLE(3, 1, 3, 1) : _MM_SHUFFLE(2, 0, 2, 0);
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), kPick));
}

// The two pixels from `p` at each of the offsets, the pairs at `a` and `b` in the low 128 bits.
__attribute__((target("avx2"))) inline __m256i pairs(const std::uint32_t* p, int a, int b, int c,
                                                     int d) {
  const auto at = [p](int offset) { return reinterpret_cast<const __m128i*>(p + offset); };
  return _mm256_setr_m128i(_mm_unpacklo_epi64(_mm_loadl_epi64(at(a)), _mm_loadl_epi64(at(b))),
                           _mm_unpacklo_epi64(_mm_loadl_epi64(at(c)), _mm_loadl_epi64(at(d))));
}

// The channels of one pixel in each 128-bit lane, four 32-bit lanes each: the pixel whose pairs
// of neighbours (left, right) are the first (`kPair` 0) or second (1) 64 bits of the lane in
// `top` and `bottom`, and whose weights are the 32-bit lane `kPixel` of the lane in `topWeights`
// and `bottomWeights`.
template <int kPair, int kPixel>
__attribute__((target("avx2"))) inline __m256i channels(__m256i top, __m256i bottom,
                                                        __m256i topWeights, __m256i bottomWeights) {
  // Each channel's left and right value side by side in 16-bit lanes, for madd to weigh and sum.
  constexpr char k = 8 * kPair;
  const __m256i spread = _mm256_setr_epi8(k, -1, k + 4, -1, k + 1, -1, k + 5, -1, k + 2, -1, k + 6,
                                          -1, k + 3, -1, k + 7, -1, k, -1, k + 4, -1, k + 1, -1,
                                          k + 5, -1, k + 2, -1, k + 6, -1, k + 3, -1, k + 7, -1);
  constexpr int kBroadcast = kPixel * 0x55;
  const __m256i sum =
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(top, spread),
                                         _mm256_shuffle_epi32(topWeights, kBroadcast)),
                       _mm256_madd_epi16(_mm256_shuffle_epi8(bottom, spread),
                                         _mm256_shuffle_epi32(bottomWeights, kBroadcast)));
  return _mm256_srli_epi32(sum, 2 * kWeightBits);
}

// Eight pixels a step wherever all their neighbours lie inside the picture, with the positions,
// weights and blending in vectors; the picture's border, what lies beyond it and a row's last few
// pixels go the narrow way. Each pixel comes out as the narrow path draws it, to the bit: the
// four weights are exact products and the weighted channels are summed exactly before the
// truncation, in whatever order. The neighbours are loaded a pair at a time: measured on an AMD
// EPYC, AVX2's gathers took a fifth longer than that.
__attribute__((target("avx2"))) void drawRowWide(Source s, Walk w, std::uint32_t* out, int width) {
  constexpr int kStep = 8;
  // From a step's first pixel to pixels 0 1 4 5 and to 2 3 6 7: their halves then come out in
  // the pixels' order.
  const __m256i toFirstU = _mm256_setr_epi64x(0, w.du, 4 * w.du, 5 * w.du);
  const __m256i toSecondU = _mm256_add_epi64(toFirstU, _mm256_set1_epi64x(2 * w.du));
  const __m256i toFirstV = _mm256_setr_epi64x(0, w.dv, 4 * w.dv, 5 * w.dv);
  const __m256i toSecondV = _mm256_add_epi64(toFirstV, _mm256_set1_epi64x(2 * w.dv));
  const __m256i stride = _mm256_set1_epi32(static_cast<int>(s.stride));
  const __m256i fraction = _mm256_set1_epi32(127);
  const std::uint32_t* below = s.pixels + s.stride;

  int x = 0;
  while (x < width) {
    // Positions move monotonically along a row: where the first and the last of eight pixels
    // have their neighbours inside the picture, so have the others.
    if (x + kStep > width || !inside(s, w.u, w.v) ||
        !inside(s, w.u + (kStep - 1) * w.du, w.v + (kStep - 1) * w.dv)) {
      drawPixel(s, w.u, w.v, out + x);
      ++x;
      w.u += w.du;
      w.v += w.dv;
      continue;
    }
    const __m256i u = _mm256_set1_epi64x(w.u), v = _mm256_set1_epi64x(w.v);
    const __m256i u0 = _mm256_add_epi64(u, toFirstU), u1 = _mm256_add_epi64(u, toSecondU);
    const __m256i v0 = _mm256_add_epi64(v, toFirstV), v1 = _mm256_add_epi64(v, toSecondV);
    // Where each pixel's top-left neighbour lies (drawBilinear sees to it that 32 bits hold it).
    alignas(32) std::int32_t at[kStep];
    _mm256_store_si256(
        reinterpret_cast<__m256i*>(at),
        _mm256_add_epi32(_mm256_mullo_epi32(halves<true>(v0, v1), stride), halves<true>(u0, u1)));
    // The neighbour pairs of pixels 0 1 | 4 5 and of 2 3 | 6 7, above and below.
    const __m256i t0 = pairs(s.pixels, at[0], at[1], at[4], at[5]);
    const __m256i b0 = pairs(below, at[0], at[1], at[4], at[5]);
    const __m256i t1 = pairs(s.pixels, at[2], at[3], at[6], at[7]);
    const __m256i b1 = pairs(below, at[2], at[3], at[6], at[7]);

    // As in the narrow path, a pixel whose neighbours are all clear is left as it is.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i clear = halves<false>(_mm256_cmpeq_epi64(_mm256_or_si256(t0, b0), zero),
                                        _mm256_cmpeq_epi64(_mm256_or_si256(t1, b1), zero));
    if (_mm256_movemask_ps(_mm256_castsi256_ps(clear)) != 0xFF) {
      const __m256i wx = _mm256_and_si256(
          _mm256_srli_epi32(halves<false>(u0, u1), kFractionBits - kWeightBits), fraction);
      const __m256i wy = _mm256_and_si256(
          _mm256_srli_epi32(halves<false>(v0, v1), kFractionBits - kWeightBits), fraction);
      // Each pixel's 16-bit weights of its left and right neighbour, above and below.
      const __m256i across =
          _mm256_or_si256(_mm256_slli_epi32(wx, 16), _mm256_sub_epi32(_mm256_set1_epi32(128), wx));
      const __m256i down = _mm256_or_si256(_mm256_slli_epi32(wy, 16), wy);
      const __m256i topWeights =
          _mm256_mullo_epi16(across, _mm256_sub_epi16(_mm256_set1_epi16(128), down));
      const __m256i bottomWeights = _mm256_mullo_epi16(across, down);
      // Pixels 0 | 4, 1 | 5, 2 | 6 and 3 | 7, packed back in order.
      const __m256i p04 = channels<0, 0>(t0, b0, topWeights, bottomWeights);
      const __m256i p15 = channels<1, 1>(t0, b0, topWeights, bottomWeights);
      const __m256i p26 = channels<0, 2>(t1, b1, topWeights, bottomWeights);
      const __m256i p37 = channels<1, 3>(t1, b1, topWeights, bottomWeights);
      const __m256i drawn =
          _mm256_packus_epi16(_mm256_packs_epi32(p04, p15), _mm256_packs_epi32(p26, p37));
      auto* to = reinterpret_cast<__m256i*>(out + x);
      _mm256_storeu_si256(to, _mm256_blendv_epi8(drawn, _mm256_loadu_si256(to), clear));
    }
    x += kStep;
    w.u += kStep * w.du;
    w.v += kStep * w.dv;
  }
}

// Whether the processor has AVX2 and the system saves its registers; asked once.
bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

#endif

}  // namespace

bool drawsBilinearly(const cairo_matrix_t& toTarget) {
  return toPictureFor(toTarget).has_value();
}

bool drawBilinear(cairo_surface_t* picture, const cairo_matrix_t& toTarget,
                  cairo_surface_t* target) {
  return detail::drawBilinear(
      picture, toTarget, target,
      detail::hasWideBilinear() ? detail::BilinearPath::kWide : detail::BilinearPath::kNarrow);
}

namespace detail {

bool hasWideBilinear() {
#ifdef NEROLET_WIDE_BILINEAR
  return hasAvx2();
#else
  return false;
#endif
}

bool drawBilinear(cairo_surface_t* picture, const cairo_matrix_t& toTarget, cairo_surface_t* target,
                  BilinearPath path) {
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
  const Source source{reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(picture)),
                      cairo_image_surface_get_width(picture),
                      cairo_image_surface_get_height(picture),
                      cairo_image_surface_get_stride(picture) / 4};
  const int tw = cairo_image_surface_get_width(target);
  const int th = cairo_image_surface_get_height(target);
  const std::ptrdiff_t tstride = cairo_image_surface_get_stride(target) / 4;
  auto* dst = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(target));
  if (source.pixels == nullptr || dst == nullptr) return false;

  auto* row = drawRow;
#ifdef NEROLET_WIDE_BILINEAR
  // The wide path's offsets into the picture are 32-bit.
  if (path == BilinearPath::kWide && hasAvx2() &&
      source.stride * source.height <= std::numeric_limits<std::int32_t>::max())
    row = drawRowWide;
#else
  (void)path;
#endif
  const auto fixed = [](double v) { return static_cast<std::int64_t>(std::llround(v * kOne)); };
  const std::int64_t du = fixed(toPicture.xx), dv = fixed(toPicture.yx);
  for (int y = 0; y < th; ++y) {
    // The picture's point under the first pixel's centre, less half a pixel: the top-left one
    // of the four pixels it lies between, and how far it lies past it.
    double u0 = 0.5, v0 = y + 0.5;
    cairo_matrix_transform_point(&toPicture, &u0, &v0);
    row(source, {fixed(u0 - 0.5), fixed(v0 - 0.5), du, dv}, dst + y * tstride, tw);
  }
  cairo_surface_mark_dirty(target);
  return true;
}

}  // namespace detail

}  // namespace platform::appkit
