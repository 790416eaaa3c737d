// The laid-out page's text as a person selects and copies it: one plain string (words and the
// spaces that show between them, a line break at every block's edge, a tab between table
// cells, the lines of preformatted text as they are), and where each of its pieces is drawn, so
// that a point maps to a place in the text and a range of the text to the rectangles it covers.
// It also finds the blocks that scroll sideways and how far each one can scroll.
//
// Built from a laid-out document on demand (a pointer press, a wheel turn over the page, a
// drawn selection), never by a plain update. Include only where the layout engine is used.
//
// Threading: main thread only.
#pragma once

#include <litehtml.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/geometry.h"
#include "island/HtmlContainer.h"

namespace island {

// How the pieces of a page join into its text; shared by the laid-out page and the parsed tree
// so that both give the same text.
class TextLines {
 public:
  static constexpr std::size_t kDropped = std::string::npos;
  // Adds a drawn piece (`drawn`: one with a place of its own) or a preformatted line's end.
  // Returns where it went in the text, or kDropped for a collapsible space that shows as
  // nothing; `dropsLastSpace` is set when the space that ended the last line left the text.
  std::size_t append(std::string& text, std::string_view piece, bool drawn, bool collapsible,
                     bool& dropsLastSpace);
  // At the page's end: a collapsible space that ended its last line does not show. Says
  // whether one left the text.
  bool finish(std::string& text);
  bool pendingBreak = false;
  bool pendingTab = false;

 private:
  // Where the last drawn piece ended when it was a single space, else kDropped.
  std::size_t spaceEnd_ = kDropped;
  // Whether the last piece in the text was a collapsible space.
  bool collapsibleSpaceEnds_ = false;
};

class HtmlText {
 public:
  // One drawn word or space.
  struct Run {
    litehtml::element* element = nullptr;  // owned by the document
    std::string text;                      // as it stands in the page's text
    std::size_t offset = 0;                // of `text` in the page's text
    litehtml::position box;                // where it is drawn when nothing scrolls
    int block = -1;                        // the scrolling block around it, or -1
  };
  // A block that scrolls sideways.
  struct Block {
    ScrollingBlock* element = nullptr;  // owned by the document
    litehtml::position box;             // its padding box in the page
    int maxScroll = 0;                  // how far its widest line can move left
    std::size_t textEnd = 0;            // where its text ends in the page's text
  };

  HtmlText() = default;
  HtmlText(litehtml::document& document, HtmlContainer& container);

  // The text the engine's document gives a page (the fragment between `head` and `tail`)
  // before it is laid out, read from the parsed tree alone: the engine's styling of a long page
  // costs seconds and a hundred times the page's size, the tree a fraction of both. `parts` are
  // offsets in the fragment where it may be parsed in parts (BoundedHtml::parts), ascending.
  // Nothing when styles of the fragment's own (a style element or attribute, a linked style
  // sheet) could change what shows: only the engine can tell then.
  static std::optional<std::string> readText(std::string_view fragment,
                                             const std::vector<std::size_t>& parts,
                                             std::string_view head, std::string_view tail);

  const std::string& text() const { return text_; }
  const std::vector<Run>& runs() const { return runs_; }
  const std::vector<Block>& blocks() const { return blocks_; }

  // The offset in the text nearest to a point of the page, as the blocks are scrolled now.
  std::size_t offsetAt(base::Point p) const;
  // The rectangles, in the page as the blocks are scrolled now, that cover [begin, end).
  std::vector<base::Rect> rectsFor(std::size_t begin, std::size_t end) const;
  // The word around an offset ([begin, end)); words never cross a line.
  std::pair<std::size_t, std::size_t> wordAt(std::size_t offset) const;
  // The scrolling block under a point of the page, or -1.
  int blockAt(base::Point p) const;

 private:
  void walk(const litehtml::element::ptr& element, int block);
  void append(litehtml::element* element, const std::string& text, int block, bool collapsible);
  base::Rect shown(const Run& run) const;

  HtmlContainer* container_ = nullptr;
  std::string text_;
  std::vector<Run> runs_;
  std::vector<Block> blocks_;
  // The top of the first line and the bottom of the last one.
  double top_ = std::numeric_limits<double>::infinity();
  double bottom_ = -std::numeric_limits<double>::infinity();
  TextLines lines_;
};

}  // namespace island
