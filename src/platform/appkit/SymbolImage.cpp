/*
 * Renders embedded SVG icons to square bitmaps and recolours such bitmaps. symbolImage() looks the
 * icon up by name, overrides its stroke width to suit the font weight and has librsvg draw it with
 * cairo; tinted() then uses the alpha of a finished image as a mask for a colour. Failures on the
 * way come back as a null image, which tinted() accepts and passes on.
 */
#include "platform/appkit/SymbolImage.h"

#include <librsvg/rsvg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "base/graphics_handles.h"

namespace platform::appkit {

std::span<const std::pair<std::string_view, std::string_view>> embeddedIcons();

namespace {

std::string_view svgNamed(std::string_view name) {
  for (const auto& [n, svg] : embeddedIcons()) {
    if (n == name) return svg;
  }
  // An empty view stands for an unknown name, so an icon with empty data would count as missing
  // too.
  return {};
}

// Heavier weights draw the icons' strokes thicker, as the platform's symbol weights do.
double strokeWidthFor(FontWeight w) {
  switch (w) {
    case FontWeight::kUltraLight:
      return 1.0;
    case FontWeight::kThin:
      return 1.2;
    case FontWeight::kLight:
      return 1.5;
    case FontWeight::kRegular:
      return 1.8;
    case FontWeight::kMedium:
      return 2.0;
    case FontWeight::kSemibold:
      return 2.2;
    case FontWeight::kBold:
      return 2.5;
    case FontWeight::kHeavy:
      return 2.8;
    case FontWeight::kBlack:
      return 3.1;
  }
  // Reached only by a value outside the enumeration, which gets the regular width.
  return 1.8;
}

}  // namespace

bool hasSymbol(std::string_view name) {
  return !svgNamed(name).empty();
}

ImageRef symbolImage(std::string_view name, SymbolConfiguration config, double scale) {
  const std::string_view svg = svgNamed(name);
  if (svg.empty()) return nullptr;
  if (!std::isfinite(config.pointSize) || config.pointSize <= 0 || !std::isfinite(scale) ||
      scale <= 0)
    return nullptr;
  // Rounds up so that a part pixel is not lost: 12.5 points at scale 1.5 make 18.75, hence 19
  // pixels. A side of 6000 would be held to 4096.
  const int side = std::clamp(static_cast<int>(std::ceil(config.pointSize * scale)), 1, 4096);
  GError* error = nullptr;
  const base::gfx::GObject<RsvgHandle> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error));
  if (!handle) {
    if (error != nullptr) g_error_free(error);
    return nullptr;
  }
  const std::string css =
      ".s { stroke-width: " + std::to_string(strokeWidthFor(config.weight)) + "px; }";
  // Must come before rendering to take effect. It reaches only elements of class "s", and a
  // failure here is ignored, so the icon is still drawn.
  rsvg_handle_set_stylesheet(handle.get(), reinterpret_cast<const guint8*>(css.data()), css.size(),
                             nullptr);
  base::gfx::Surface surface = base::gfx::makeImageSurface(side, side);
  if (!surface) return nullptr;
  bool ok = false;
  {
    // The inner block ends the cairo context before the surface is moved into the image.
    const base::gfx::Context cr(cairo_create(surface.get()));
    const RsvgRectangle viewport{0, 0, static_cast<double>(side), static_cast<double>(side)};
    ok = rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error);
  }
  if (!ok) {
    if (error != nullptr) g_error_free(error);
    return nullptr;
  }
  return Image::adoptSurface(std::move(surface));
}

ImageRef tinted(const ImageRef& image, Color tint) {
  if (!image) return nullptr;
  base::gfx::Surface out = base::gfx::makeImageSurface(image->width(), image->height());
  if (!out) return nullptr;
  {
    const base::gfx::Context cr(cairo_create(out.get()));
    cairo_set_source_rgba(cr.get(), tint.red, tint.green, tint.blue, tint.alpha);
    // Coverage multiplies: a tint alpha of 0.5 through a mask alpha of 0.5 leaves 0.25.
    cairo_mask_surface(cr.get(), image->surface(), 0, 0);
  }
  return Image::adoptSurface(std::move(out));
}

}  // namespace platform::appkit
