// What of the host's HTML reaches the layout engine. The engine (and the parser under it)
// walks the element tree recursively and spends time that grows with the square of the
// nesting depth, so a fragment nested thousands deep would hang the island or overflow its
// stack. One cheap pass over the fragment's tags keeps the nesting within a fixed depth:
// elements deeper than that lose their tags and keep their text. The same pass notes where
// the fragment may be cut without changing how the part before the cut is laid out, so that
// the view can lay out only as much as it can show.
//
// The pass follows the parser's rules only as far as depth goes: the tags that close an open
// paragraph, list item, definition, option or table cell implicitly do so here too, so flat
// content written without end tags keeps its structure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace island {

// Deep enough for any real answer (lists in quotes in lists...), shallow enough that the
// engine's recursion and its per-depth cost stay small.
inline constexpr int kMaxHtmlDepth = 48;

struct BoundedHtml {
  // The fragment with its nesting flattened below `maxDepth`.
  std::string html;
  // Offsets into `html`, ascending, where a prefix may end: each lies before the start tag of
  // a block that is not inside a table, so what comes before it lays out the same whether or
  // not the rest follows.
  std::vector<std::size_t> cuts;
  // Those of the cuts where the fragment may also be parsed in parts: every element open there
  // leaves the text inside it as it is (no preformatted block, form, button, select, foreign
  // content...), and none such was ever closed by another's tag, so each part reads as it does
  // in the whole.
  std::vector<std::size_t> parts;
};

BoundedHtml boundHtml(std::string_view fragment, int maxDepth = kMaxHtmlDepth);

}  // namespace island
