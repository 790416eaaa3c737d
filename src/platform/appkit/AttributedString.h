// Styled text: runs of text with their own font, colour, background and shadow, laid out
// in paragraphs with indents, spacing and a line limit, as text fields and labels with
// attributed strings show it. Laid out with pango; sizes are points.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Text.h"

typedef struct _cairo cairo_t;

namespace platform::appkit {

struct TextShadow {
  Color color = Color::black().withAlpha(1.0 / 3);
  double blurRadius = 0;
  base::Size offset{0, 0};  // points, in the drawing space (y down for text)
  friend bool operator==(const TextShadow&, const TextShadow&) = default;
};

enum class LineBreakMode { kWordWrapping, kCharWrapping, kClipping, kTruncatingTail };

// How a paragraph sits; a paragraph takes the style of its first character.
struct ParagraphStyle {
  double firstLineHeadIndent = 0;
  double headIndent = 0;
  // Space above the paragraph; none above the first paragraph of the text.
  double paragraphSpacingBefore = 0;
  // Extra space between lines.
  double lineSpacing = 0;
  TextAlignment alignment = TextAlignment::kLeft;
  LineBreakMode lineBreakMode = LineBreakMode::kWordWrapping;
  friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

struct TextAttributes {
  Font font = Font::systemFont(13);
  Color foreground = Color::black();
  std::optional<Color> background;
  std::optional<TextShadow> shadow;
  ParagraphStyle paragraph;
};

class AttributedString {
 public:
  struct Run {
    std::string text;  // valid UTF-8
    TextAttributes attributes;
  };

  AttributedString() = default;
  AttributedString(std::string_view text, TextAttributes attributes) {
    append(text, std::move(attributes));
  }

  // Appends a run; invalid UTF-8 is repaired. Empty text adds nothing.
  void append(std::string_view text, TextAttributes attributes);
  void append(const AttributedString& other);
  // Inserts a run before everything else.
  void prepend(std::string_view text, TextAttributes attributes);

  const std::vector<Run>& runs() const { return runs_; }
  std::string string() const;
  bool isEmpty() const { return runs_.empty(); }

 private:
  std::vector<Run> runs_;
};

struct TextLayoutOptions {
  // Lines wrap at this width; 0 or less: no wrapping, one line per paragraph.
  double width = 0;
  // At most this many lines in all (0: no limit); the last visible line is truncated with an
  // ellipsis when text is left over.
  int lineLimit = 0;
};

// The size the text needs, as the bounding rectangle of its laid-out lines from the first
// line's top (line fragments with the fonts' leading).
base::Size boundingSize(const AttributedString& text, const TextLayoutOptions& options);

// Where a point (relative to the text's top-left corner) falls in the laid-out text: the byte
// offset into string() of the character boundary nearest to it, as a click would place a caret.
std::size_t characterIndexAt(const AttributedString& text, const TextLayoutOptions& options,
                             base::Point point);
// The rectangles (relative to the text's top-left corner) covering the glyphs of the bytes
// [begin, end) of string(), one or more per line: where a selection is highlighted.
std::vector<base::Rect> selectionRects(const AttributedString& text,
                                       const TextLayoutOptions& options, std::size_t begin,
                                       std::size_t end);

// Draws the text with its top-left corner at `origin`, in a context whose y grows downward.
void drawAttributedString(cairo_t* cr, const AttributedString& text, base::Point origin,
                          const TextLayoutOptions& options);

}  // namespace platform::appkit
