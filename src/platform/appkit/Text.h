// Text measurement and drawing with pango. Sizes are points; a font of size 12 is 12
// points tall whatever the backing scale of the surface it lands on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/geometry.h"
#include "platform/appkit/Color.h"

typedef struct _cairo cairo_t;
typedef struct _PangoFontDescription PangoFontDescription;

namespace platform::appkit {

// The platform's weights, lightest to heaviest.
enum class FontWeight {
  kUltraLight,
  kThin,
  kLight,
  kRegular,
  kMedium,
  kSemibold,
  kBold,
  kHeavy,
  kBlack
};

class Font {
 public:
  // The user-interface font and its monospaced companion.
  static Font systemFont(double size, FontWeight weight = FontWeight::kRegular);
  static Font monospacedSystemFont(double size, FontWeight weight = FontWeight::kRegular);
  // The user-interface font with digits of one width, so counters do not jitter.
  static Font monospacedDigitSystemFont(double size, FontWeight weight = FontWeight::kRegular);
  // A font by family name; no font when fontconfig has no family of that name (it
  // would otherwise silently substitute another).
  static std::optional<Font> named(std::string_view family, double size,
                                   FontWeight weight = FontWeight::kRegular);

  const std::string& family() const { return family_; }
  double pointSize() const { return size_; }
  FontWeight weight() const { return weight_; }
  bool isMonospaced() const { return monospaced_; }
  bool hasMonospacedDigits() const { return monospacedDigits_; }

  friend bool operator==(const Font&, const Font&) = default;

  // Typographic line metrics in points.
  double ascender() const;
  double descender() const;  // positive, below the baseline
  double lineHeight() const;

 private:
  Font(std::string family, double size, FontWeight weight, bool monospaced);
  std::string family_;
  double size_;
  FontWeight weight_;
  bool monospaced_;
  bool monospacedDigits_ = false;
};

enum class TextAlignment { kLeft, kCenter, kRight };

// A pango description of the font (for code that builds its own layouts); the caller owns it.
PangoFontDescription* newFontDescription(const Font& font);
// Where an ellipsis replaces text that does not fit the line limit and width.
enum class Truncation { kNone, kHead, kMiddle, kTail };

struct TextStyle {
  Font font = Font::systemFont(13);
  Color color = Color::black();
  TextAlignment alignment = TextAlignment::kLeft;
  // 0: as many lines as the text needs.
  int lineLimit = 0;
  Truncation truncation = Truncation::kTail;
};

// The size the text needs when laid out at most `maxWidth` wide (<= 0: unbounded, one
// line per paragraph), honouring the line limit. Invalid UTF-8 is repaired first.
base::Size measureText(std::string_view text, const TextStyle& style, double maxWidth = 0);
// The same, laid out anew: measureText keeps its last few answers.
base::Size measureTextUncached(std::string_view text, const TextStyle& style, double maxWidth = 0);

// Lays the text out in `rect` (top-left origin, y down in the context's user space),
// wrapping at its width and clipping nothing; the first line's top is at rect.minY.
void drawText(cairo_t* cr, std::string_view text, const TextStyle& style, base::Rect rect);

}  // namespace platform::appkit
