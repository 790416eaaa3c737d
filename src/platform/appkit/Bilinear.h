// Drawing a picture through a turn, scale or shear with bilinear filtering, without cairo.
//
// cairo filters a turned picture through pixman's generic fetcher, one pixel at a time; a pet
// that breathes in its sleep has its whole picture filtered again several times a second. This
// does the same arithmetic as pixman's bilinear filter (sample positions at pixel centres, 7-bit
// weights, the sum truncated), four channels at once where the processor allows.
#pragma once

#include <cairo.h>

namespace platform::appkit {

// Draws `picture` (an ARGB32 image surface, premultiplied) into `target` (an ARGB32 image
// surface, all clear) through `toTarget`, which maps the picture's pixel space to the target's.
// Target pixels the picture does not reach stay clear, as with cairo's EXTEND_NONE; the result
// is what cairo draws there with a BILINEAR pattern (and a GOOD one, which cairo filters
// bilinearly at these scales), up to two levels in 255 from how each rounds sample positions.
// Returns false and leaves the target untouched where cairo would filter otherwise (a picture
// drawn smaller than three quarters of its size along either axis), for a transform that cannot
// be inverted, and for surfaces of another format.
bool drawBilinear(cairo_surface_t* picture, const cairo_matrix_t& toTarget,
                  cairo_surface_t* target);
// Whether drawBilinear draws through `toTarget` (for surfaces of the right format).
bool drawsBilinearly(const cairo_matrix_t& toTarget);

namespace detail {

// The two ways through the target's rows; both draw the same pixels. The wide one takes eight
// pixels a step and needs AVX2; drawBilinear takes it wherever the processor has it.
enum class BilinearPath { kNarrow, kWide };

// Whether this processor can take the wide path.
bool hasWideBilinear();

// drawBilinear along `path`, so that benchmarks and tests can set the two side by side. The wide
// path on a processor that lacks it goes the narrow way.
bool drawBilinear(cairo_surface_t* picture, const cairo_matrix_t& toTarget, cairo_surface_t* target,
                  BilinearPath path);

}  // namespace detail

}  // namespace platform::appkit
