// Small drawing vocabulary shared by the desktop and window painters: the light theme's
// colours, rounded shapes, soft shadows and text set with pango.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/geometry.h"

namespace desktop_render {

struct Color {
  double r = 0, g = 0, b = 0, a = 1;
};

namespace theme {
inline constexpr Color kText{0.114, 0.114, 0.122};
inline constexpr Color kSecondaryText{0.45, 0.45, 0.47};
inline constexpr Color kDisabledText{0.68, 0.68, 0.70};
inline constexpr Color kAccent{0.0, 0.478, 1.0};
inline constexpr Color kLink{0.0, 0.40, 0.80};
inline constexpr Color kWindowBackground{0.965, 0.965, 0.968};
inline constexpr Color kTitleBar{0.925, 0.925, 0.93};
inline constexpr Color kHairline{0.0, 0.0, 0.0, 0.12};
inline constexpr Color kControlBorder{0.0, 0.0, 0.0, 0.20};
inline constexpr Color kContent{1, 1, 1};
inline constexpr Color kSelectionInactive{0.86, 0.86, 0.87};
inline constexpr Color kBadge{0.98, 0.23, 0.19};
inline constexpr Color kFocusRing{0.0, 0.478, 1.0, 0.45};
}  // namespace theme

enum class FontFace { kSans, kMono };
enum class FontWeight { kRegular, kBold };
enum class HAlign { kLeft, kCenter, kRight };
enum class Wrap { kSingleLine, kWrapped };

struct TextStyle {
  double size = 13;  // in points
  FontFace face = FontFace::kSans;
  FontWeight weight = FontWeight::kRegular;
  Color color = theme::kText;
  HAlign align = HAlign::kLeft;
  Wrap wrap = Wrap::kSingleLine;
  bool underline = false;
};

void setColor(cairo_t* cr, const Color& c);
void roundedRectPath(cairo_t* cr, const base::Rect& r, double radius);
void fillRoundedRect(cairo_t* cr, const base::Rect& r, double radius, const Color& c);
void strokeRoundedRect(cairo_t* cr, const base::Rect& r, double radius, const Color& c,
                       double lineWidth = 1);
// A soft shadow under a rounded rectangle, built from stacked translucent outlines.
void dropShadow(cairo_t* cr, const base::Rect& r, double radius, double spread, double opacity,
                double offsetY);
base::Rect inset(const base::Rect& r, double dx, double dy);

// Sets `text` inside `box`: single lines are centred vertically and end in an ellipsis
// when too long; wrapped text starts at the top and is clipped at the box's bottom.
void drawText(cairo_t* cr, std::string_view text, const base::Rect& box, const TextStyle& style);
// Width and height the text takes on one line.
base::Size measureText(cairo_t* cr, std::string_view text, const TextStyle& style);
// Where the caret after `utf16Offset` units of `text` lies, relative to the box's origin,
// for text laid out as drawText would (wrapped or not).
base::Rect caretRect(cairo_t* cr, std::string_view text, std::int64_t utf16Offset,
                     const base::Rect& box, const TextStyle& style);

// Loads what the first text this thread sets at `scale` pixels a point waits for (the font
// configuration, the faces of the usual styles), so that a caller with other work to do first
// can have another thread do that work meanwhile. Draws nothing anyone sees.
void prepareText(double scale);

}  // namespace desktop_render
