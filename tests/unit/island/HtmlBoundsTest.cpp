// The pass that keeps the host's HTML within a nesting depth the layout engine can take, and
// finds where the fragment may be cut.
#include <gtest/gtest.h>

#include <string>

#include "island/HtmlBounds.h"

namespace island {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

// The deepest nesting of the tags in `html`, counting only the tags named.
int depthOf(const std::string& html, std::string_view open, std::string_view close) {
  int depth = 0, deepest = 0;
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html.compare(i, open.size(), open) == 0) deepest = std::max(deepest, ++depth);
    if (html.compare(i, close.size(), close) == 0) --depth;
  }
  return deepest;
}

TEST(HtmlBounds, ShallowFragmentsPassUnchanged) {
  struct Case {
    const char* what;
    std::string html;
  } cases[] = {
      {"markdown", "<h1>T</h1><p>a <b>b</b> <a href=\"x\">c</a></p><ul><li>1</li><li>2</li></ul>"},
      // Paragraphs and list items without end tags are siblings, not a nest.
      {"open paragraphs", repeat("<p>para", 200)},
      {"open list items", "<ul>" + repeat("<li>item", 200) + "</ul>"},
      {"open cells", "<table>" + repeat("<tr><td>a<td>b", 100) + "</table>"},
      {"definitions", "<dl>" + repeat("<dt>t<dd>d", 100) + "</dl>"},
      {"a quoted '>' and '<' in attributes", "<p title=\"a > b\" data-x='<div>'>t</p>"},
      {"markup-like text in a script or a comment",
       "<script>" + repeat("<div>", 100) + "</script><!--" + repeat("<div>", 100) + "-->"},
      {"a '<' that starts no tag", "<p>1 < 2 and 3 <> 4</p>"},
      {"forty-eight deep", repeat("<div>", 48) + "x" + repeat("</div>", 48)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(boundHtml(c.html).html, c.html);
  }
}

TEST(HtmlBounds, DeepNestingIsFlattenedAndItsTextKept) {
  struct Case {
    const char* what;
    std::string html;
    std::string_view open, close;
  } cases[] = {
      {"divs", repeat("<div>d", 5000) + "end" + repeat("</div>", 5000), "<div", "</div"},
      {"unclosed divs", repeat("<div>d", 5000) + "end", "<div", "</div"},
      {"nested lists", repeat("<ul><li>i", 3000) + "end", "<ul", "</ul"},
      {"spans", repeat("<span>s", 5000) + "end" + repeat("</span>", 5000), "<span", "</span"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BoundedHtml b = boundHtml(c.html);
    EXPECT_LE(depthOf(b.html, c.open, c.close), kMaxHtmlDepth);
    // Every letter of text is still there, in order.
    std::string text, kept;
    for (std::size_t i = 0; i < c.html.size(); ++i) {
      if (c.html[i] == '<')
        i = c.html.find('>', i);
      else
        text.push_back(c.html[i]);
    }
    for (std::size_t i = 0; i < b.html.size(); ++i) {
      if (b.html[i] == '<')
        i = b.html.find('>', i);
      else if (b.html[i] != ' ')
        kept.push_back(b.html[i]);
    }
    EXPECT_EQ(kept, text);
  }
}

TEST(HtmlBounds, TextAfterADroppedNestGoesBackToItsOwnLevel) {
  const std::string deep = repeat("<div>", 60) + "deep" + repeat("</div>", 60);
  const BoundedHtml b = boundHtml("<blockquote>" + deep + "</blockquote><p>after</p>");
  // The end tags of the dropped divs are dropped with them, so the quote closes where it did.
  EXPECT_TRUE(b.html.ends_with("</blockquote><p>after</p>")) << b.html.substr(b.html.size() - 80);
  EXPECT_EQ(depthOf(b.html, "<div", "</div"), kMaxHtmlDepth - 1);
}

TEST(HtmlBounds, CutsLieBeforeBlocksOutsideTables) {
  const std::string html =
      "<p>a</p><div>b<p>c</p></div><table><tr><td><p>in a cell</p></td></tr></table><h2>d</h2>"
      "<span>e</span>";
  const BoundedHtml b = boundHtml(html);
  std::vector<std::string> before;
  for (std::size_t cut : b.cuts) before.push_back(b.html.substr(cut, 5));
  EXPECT_EQ(before, (std::vector<std::string>{"<p>a<", "<div>", "<p>c<", "<tabl", "<h2>d"}));
}

}  // namespace
}  // namespace island
