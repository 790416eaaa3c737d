// What a view or layer draws with: a cairo context whose user space is the layer's own
// coordinate space (points, y up unless flipped), plus helpers that keep images and
// text upright in either orientation. cairo() is there for anything else (paths,
// gradients); draw in the given space and restore what you save.
#pragma once

#include <string_view>

#include "base/geometry.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/Text.h"

namespace platform::appkit {

class GraphicsContext {
 public:
  GraphicsContext(cairo_t* cr, base::Rect bounds, bool flipped)
      : cr_(cr), bounds_(bounds), flipped_(flipped) {}

  cairo_t* cairo() const { return cr_; }
  base::Rect bounds() const { return bounds_; }
  // True when y grows downward in this space.
  bool isFlipped() const { return flipped_; }

  void fillRect(base::Rect rect, Color color);
  void fillRoundedRect(base::Rect rect, double radius, Color color);
  void strokeRoundedRect(base::Rect rect, double radius, double lineWidth, Color color);
  // Scales the image into `rect`, upright on screen.
  void drawImage(const Image& image, base::Rect rect, double alpha = 1);
  // The first line's top at the rectangle's top edge as seen on screen.
  void drawText(std::string_view text, const TextStyle& style, base::Rect rect);

 private:
  // Draws a picture that falls one to one on the device's pixels (`onDevice` maps its pixels
  // to the device's), at the nearest whole pixels; false for any other picture.
  bool drawOnWholePixels(const Image& image, const cairo_matrix_t& onDevice, double alpha);
  // Draws a turned picture with clear edges from pixels kept of it at this very place; false
  // when it must be drawn as usual.
  bool drawKeptTurned(const Image& image, const Image::Ink& ink, double alpha);
  // Draws the picture whole at the drawing's place into pixels the drawing keeps; with
  // `onlyOurFilter`, only where drawBilinear can (else false, nothing kept).
  bool keepTurned(const Image& image, const Image::Ink& ink, Image::TurnedDrawing& drawing,
                  bool onlyOurFilter);

  cairo_t* cr_;
  base::Rect bounds_;
  bool flipped_;
};

// Adds a rounded-rectangle path (radius clamped to half the shorter side).
void addRoundedRectPath(cairo_t* cr, base::Rect rect, double radius);

}  // namespace platform::appkit
