// Drawing a picture that sits on whole pixels straight into the target's pixels.
//
// Frames of an animation redraw small areas: the old and new place of a rising label, and what
// lies under it. Through cairo each such drawing walks its whole pipeline (state, pattern,
// clip, compositor) for a few thousand pixels, and that walk, not the pixels, is most of what
// it costs. This does the same compositing (pixman's OVER, with its rounding) for the one case
// that is most of an animation's drawing: a picture placed on whole pixels, drawn over what is
// there through a clip of whole-pixel rectangles, faded by a constant or not; and a colour
// filled through kept coverage (a line that only changes its colour as it pulses).
#pragma once

#include <cairo.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/geometry.h"
#include "base/graphics_handles.h"
#include "platform/appkit/Color.h"

namespace platform::appkit {

// The whole pixels of device space that the rectangle `r` of user space covers under `m`, with
// one more on each side: all a drawing inside it can touch, its smoothing included. Not finite
// where the mapping is not.
base::Rect pixelsAround(const cairo_matrix_t& m, const base::Rect& r);

// The premultiplied ARGB32 pixel cairo composites for `c` as a solid colour: two colours with
// the same pixel draw the same pixels.
std::uint32_t premultipliedPixel(const Color& c);

// Draws `picture` (an ARGB32 image surface, premultiplied) with its top-left pixel at (x, y)
// of `cr`'s device space, over what is there, faded by `alpha`, as cairo_paint_with_alpha
// would with the picture as source at that offset and the context's current clip. Returns
// false and draws nothing unless the context draws with OVER into an ARGB32 image surface at
// one pixel per unit and its clip is a list of whole-pixel rectangles; the caller then draws
// through cairo.
bool paintOnWholePixels(cairo_t* cr, cairo_surface_t* picture, int x, int y, double alpha);

// Fills `color` through `mask` (an A8 image surface of coverage) with the mask's top-left pixel
// at (x, y) of `cr`'s device space, over what is there, as cairo_mask_surface would with the
// colour as source and the context's current clip. Returns false and draws nothing where
// paintOnWholePixels would.
bool fillThroughMaskOnWholePixels(cairo_t* cr, const Color& color, cairo_surface_t* mask, int x,
                                  int y);

// How much of each whole pixel of device space (rows from the top) a shape covers, 0 to 255,
// for the width x height pixels from (x, y) on.
struct Coverage {
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<std::uint8_t> values;  // row after row

  // None outside the pixels held.
  std::uint8_t at(int px, int py) const;
};

// A rectangle of device space with its corners rounded by `radius` (device units): each pixel's
// share, measured exactly across and on sixteen lines down the pixel. For the small shapes an
// animation redraws at every frame, at a fraction of what cairo's path, rasterizer and
// compositor cost for each. None where the numbers are not finite or the shape is too large.
Coverage roundedRectCoverage(const base::Rect& rect, double radius);

// Fills `color` through `shape`, cut to `clip` where one is given, over the pixels of `picture`
// (an ARGB32 image surface, premultiplied) whose top-left pixel is (x, y) of device space, with
// pixman's rounding. Does nothing to a surface of another kind.
void fillThroughCoverage(cairo_surface_t* picture, int x, int y, const Color& color,
                         const Coverage& shape, const Coverage* clip);

// A drawing kept in pixels of its own that fall one to one on a target's pixels from (x, y) of
// its device space on, made under the target's mapping `matrix`: while the mapping stays, a
// frame only places it (a picture) or colours it (coverage) instead of drawing it again.
struct KeptPixels {
  base::gfx::Surface surface;
  int x = 0, y = 0;
  cairo_matrix_t matrix{};

  // Whether there are pixels, kept under the mapping `target` draws with now.
  bool fits(cairo_t* target) const;
};

// Draws `draw` into pixels of `format` of their own covering `box` (user space of `target`),
// under the target's mapping; none when the box has no pixels or is too large to keep.
KeptPixels keepPixels(cairo_t* target, const base::Rect& box, cairo_format_t format,
                      const std::function<void(cairo_t*)>& draw);

// The same for the whole pixels `pixels` of the target's device space, no more.
KeptPixels keepDevicePixels(cairo_t* target, const base::Rect& pixels, cairo_format_t format,
                            const std::function<void(cairo_t*)>& draw);

// A drawing that lies in the band between two rectangles, such as a line along a large
// window's frame, kept as the strips of whole pixels that lie inside the outer one and not
// wholly inside the inner one: the band's pixels and not the whole rectangle's. The strips do
// not overlap, so each pixel is drawn once.
struct KeptBand {
  std::array<KeptPixels, 4> strips;
  bool whole = false;  // every strip could be kept

  bool fits(cairo_t* target) const;
};

// Draws `draw`, which touches nothing wholly inside `inner`, into the strips of `outer` around
// it (user space of `target`). Under a mapping that turns the rectangles, one strip: all of
// `outer`.
KeptBand keepBand(cairo_t* target, const base::Rect& outer, const base::Rect& inner,
                  cairo_format_t format, const std::function<void(cairo_t*)>& draw);

// Places a kept ARGB32 picture over what `cr` draws on, through its clip.
void paintKept(cairo_t* cr, const KeptPixels& picture);

// Fills `color` through kept A8 coverage, over what `cr` draws on, through its clip.
void fillThroughKept(cairo_t* cr, const Color& color, const KeptPixels& coverage);
void fillThroughKept(cairo_t* cr, const Color& color, const KeptBand& coverage);

}  // namespace platform::appkit
