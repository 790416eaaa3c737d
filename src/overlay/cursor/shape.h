// The cursor glyph as an image: the built-in teardrop, rendered once from an SVG document that
// the program carries, or any SVG document given as bytes.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace overlay::cursor {

// The SVG document of the teardrop pointer: an arrowhead pointing up (towards -y), symmetric
// about x = 12 of a 24 x 24 view box, filled with a pale-to-cyan gradient and outlined in white.
extern const std::string_view kTeardropSvg;

struct ShapeLoadResult;

struct CursorShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Straight (not premultiplied) RGBA, four bytes per pixel, rows top to bottom.
  std::vector<std::uint8_t> pixels;

  // Renders the document into 48 x 48 pixels, scaling its width and height to fill them.
  static ShapeLoadResult load_svg_bytes(std::string_view bytes);

  // The teardrop, built on first use and kept for the life of the process. Thread-safe.
  static const CursorShape& teardrop();

  // The teardrop as a premultiplied cairo surface, ready to paint; built once with teardrop().
  // Owned by the cache: do not destroy it.
  static cairo_surface_t* teardrop_surface();
};

struct ShapeLoadResult {
  std::optional<CursorShape> shape;
  std::string error;  // set when shape is absent
};

}  // namespace overlay::cursor
