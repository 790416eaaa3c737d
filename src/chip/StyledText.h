// Text with styled runs (font, colour, background, shadow, paragraph indents and spacing),
// measured and drawn with pango. The chip's label is one such text: its suggestion, the marker
// of ghost text, numbered option rows with their badges, or a keycap.
//
// Paragraphs end at line feeds. A paragraph takes its indents and spacing from its first run
// that has text; its first line starts at firstLineHeadIndent and every further line at
// headIndent; spacingBefore is not applied to the first paragraph.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/Text.h"

namespace chip {

struct ParagraphStyle {
  double firstLineHeadIndent = 0;
  double headIndent = 0;
  double spacingBefore = 0;
};

struct TextRun {
  std::string text;
  platform::appkit::Font font;
  platform::appkit::Color color = platform::appkit::Color::black();
  std::optional<platform::appkit::Color> background;
  // Digits of one width (the badge numbers).
  bool monospacedDigits = false;
  // Casts the text's shadow (when the text has one).
  bool shadowed = false;
  ParagraphStyle paragraph;
};

// A soft shadow right under the glyphs (no offset).
struct TextShadow {
  platform::appkit::Color color;
  double blurRadius = 0;
};

class StyledText {
 public:
  void append(TextRun run) { runs_.push_back(std::move(run)); }
  const std::vector<TextRun>& runs() const { return runs_; }
  bool empty() const { return runs_.empty(); }
  // The characters of all runs, in order.
  std::string string() const;

  // The text laid out `width` points wide (words wrap, a word longer than a line breaks): the
  // widest line and the height of all lines. Only the lines that start within `maxHeight` (and a
  // few more) are laid out: a text taller than that measures taller, not its whole height, and
  // its widest line is among those lines.
  base::Size boundingSize(double width,
                          double maxHeight = std::numeric_limits<double>::infinity()) const;

  // A picture of `size` points at `scale` pixels per point: the text laid out `size.width` wide
  // from the top, showing at most `maxLines` lines and only lines that fit in the height. When
  // text is left out, the last shown line ends with an ellipsis. Null for an empty size.
  platform::appkit::ImageRef render(base::Size size, double scale,
                                    const std::optional<TextShadow>& shadow, int maxLines) const;

  // Bytes of text laid out by the measures and pictures of this text so far: what cannot be
  // shown is not laid out.
  std::size_t laidOutBytes() const { return laidOut_; }

 private:
  std::vector<TextRun> runs_;
  mutable std::size_t laidOut_ = 0;
};

}  // namespace chip
