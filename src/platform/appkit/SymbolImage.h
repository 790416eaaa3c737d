// Named symbol images (the platform's system symbols by name), drawn from the SVG icons
// this project ships in share/icons. They are template images: only their alpha counts,
// and whoever shows them tints them.
#pragma once

#include <string_view>

#include "platform/appkit/Color.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/Text.h"

namespace platform::appkit {

struct SymbolConfiguration {
  double pointSize = 13;
  FontWeight weight = FontWeight::kRegular;
};

// The symbol at `configuration.pointSize` points square, rendered at `scale` pixels per
// point, black on transparent. An unknown name gives the empty image (null): callers draw
// nothing and go on.
ImageRef symbolImage(std::string_view name, SymbolConfiguration configuration = {},
                     double scale = 2);

// Whether a symbol of that name exists.
bool hasSymbol(std::string_view name);

// The template drawn in `tint`: every pixel takes the tint's colour, its alpha times the
// template's. Null for a null template.
ImageRef tinted(const ImageRef& templateImage, Color tint);

}  // namespace platform::appkit
