#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "HtmlRenderSupport.h"
#include "VirtualScheduler.h"
#include "island/HtmlBounds.h"
#include "island/HtmlText.h"
#include "island/MarkdownWebView.h"

namespace island {
namespace {

using testing::Pixel;
using testing::Rendering;
using testing::VirtualScheduler;

class MarkdownWebViewTest : public ::testing::Test {
 protected:
  MarkdownWebViewTest() { view_.setFrameSize({400, 360}); }

  // Loads a fragment and lets both measurements arrive.
  void show(const std::string& html) {
    view_.update(html);
    scheduler_.advance(1);
  }

  base::VirtualClock clock_;
  VirtualScheduler scheduler_{clock_};
  std::vector<double> heights_;
  MarkdownWebView view_{scheduler_, [this](double h) { heights_.push_back(h); }};
};

// Whether the machine has a font that draws every character of `text`.
bool fontCovers(const char* text) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_text(layout, text, -1);
  const bool covered = pango_layout_get_unknown_glyphs_count(layout) == 0;
  g_object_unref(layout);
  g_object_unref(context);
  return covered;
}

TEST(MarkdownPage, TemplateAroundTheFragment) {
  const std::string page = MarkdownWebView::page("<p>x</p>");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<style>\n", 0), 0u);
  EXPECT_TRUE(
      page.ends_with("</style>\n</head><body><div id=\"content\"><p>x</p></div></body></html>"));
  // The rules in their order.
  std::size_t at = 0;
  for (const char* rule :
       {"* { margin: 0; padding: 0; box-sizing: border-box; }",
        "#content { padding: 6px 18px 8px; }", "#content > *:first-child { margin-top: 0; }",
        "#content > *:last-child { margin-bottom: 0; }", "h1 { font-size: 14px; }",
        "pre code { background: none;", "ul, ol { padding-left: 18px; margin: 2px 0; }",
        "a { color: rgba(130,248,255,0.8); text-decoration: none; }",
        "th { background: rgba(255,255,255,0.06); color: rgba(255,255,255,0.8); }"}) {
    const std::size_t found = page.find(rule, at);
    ASSERT_NE(found, std::string::npos) << rule;
    at = found;
  }
}

TEST_F(MarkdownWebViewTest, LoadsOnlyChangedFragmentsAndMeasuresEachLoadTwice) {
  // A new view with an empty first fragment loads and reports nothing.
  view_.update("");
  scheduler_.advance(1);
  EXPECT_EQ(view_.loadCount(), 0);
  EXPECT_TRUE(heights_.empty());

  view_.update("<p>one</p>");
  EXPECT_EQ(view_.loadCount(), 1);
  EXPECT_TRUE(heights_.empty());  // posted to the main queue, not assigned on the spot
  scheduler_.advance(0);
  ASSERT_EQ(heights_.size(), 1u);
  scheduler_.advance(0.29);
  EXPECT_EQ(heights_.size(), 1u);
  scheduler_.advance(0.01);
  ASSERT_EQ(heights_.size(), 2u);
  EXPECT_EQ(heights_[0], heights_[1]);
  EXPECT_GT(heights_[0], 0);

  view_.update("<p>one</p>");
  scheduler_.advance(1);
  EXPECT_EQ(view_.loadCount(), 1);
  EXPECT_EQ(heights_.size(), 2u);
  view_.update("<p>one</p> ");
  scheduler_.advance(1);
  EXPECT_EQ(view_.loadCount(), 2);
  EXPECT_EQ(heights_.size(), 4u);
}

TEST_F(MarkdownWebViewTest, ContentHeightIsTheContentsOwnAndShrinks) {
  std::string tall;
  for (int i = 0; i < 12; ++i) tall += "<p>line " + std::to_string(i) + "</p>";
  show(tall);
  const double tallHeight = heights_.back();
  show("<p>short</p>");
  const double shortHeight = heights_.back();
  EXPECT_LT(shortHeight, tallHeight);
  // Far below the 360-point viewport: one line of 11-point text and the page's padding.
  EXPECT_LT(shortHeight, 40);
  EXPECT_GT(shortHeight, 6 + 8 + 11);
  // More lines: more height, roughly a line each.
  EXPECT_NEAR((tallHeight - shortHeight) / 11, 17, 3);
}

TEST_F(MarkdownWebViewTest, AnswersOnlyTheTwoHeightScripts) {
  EXPECT_EQ(view_.evaluateJavaScript(MarkdownWebView::kRemeasureScript),
            std::nullopt);  // nothing loaded
  show("<p>x</p>");
  EXPECT_TRUE(view_.evaluateJavaScript(MarkdownWebView::kMeasureScript));
  EXPECT_TRUE(view_.evaluateJavaScript(
      "Math.max(document.documentElement.scrollHeight, document.body.scrollHeight)"));
  for (const char* other :
       {"document.body.scrollHeight", "1 + 1", "document.title",
        "Math.max(document.documentElement.scrollHeight, document.body.scrollHeight) ",
        "math.max(document.documentElement.scrollHeight, document.body.scrollHeight)", ""}) {
    EXPECT_EQ(view_.evaluateJavaScript(other), std::nullopt) << other;
  }
}

TEST_F(MarkdownWebViewTest, LoadsNothingFollowsNothingRunsNothing) {
  // Real files that would change the picture if anything loaded them.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("island-html-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string css = (dir / "red.css").string();
  std::ofstream(css) << "html, body, #content { background: rgb(255,0,0); color: rgb(255,0,0); }";
  const std::string png = (dir / "red.png").string();
  {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 50, 50);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(s, png.c_str());
    cairo_surface_destroy(s);
  }
  show("<link rel=\"stylesheet\" href=\"file://" + css +
       "\">"
       "<style>@import url(\"file://" +
       css +
       "\");</style>"
       "<p>text <img src=\"file://" +
       png +
       "\" width=\"50\" height=\"50\"></p>"
       "<img src=\"http://example.invalid/x.png\">"
       "<img src=\"data:image/png;base64,iVBORw0KGgo=\">"
       "<div style=\"background-image: url('file://" +
       png +
       "'); width: 60px; height: 60px\"></div>"
       "<script>document.body.innerHTML = 'replaced';</script>"
       "<p><a href=\"https://example.invalid/next\">a link</a></p>");
  Rendering r(view_);
  int red = 0;
  for (int y = 0; y < r.height(); ++y) {
    for (int x = 0; x < r.width(); ++x) {
      const Pixel p = r.at(x, y);
      if (p.r > 150 && p.g < 80 && p.b < 80) ++red;
    }
  }
  EXPECT_EQ(red, 0);
  const std::vector<std::string> refused = view_.refusedResources();
  for (const std::string& want : {"stylesheet file://" + css, "image file://" + png,
                                  std::string("image http://example.invalid/x.png"),
                                  std::string("image data:image/png;base64,iVBORw0KGgo=")}) {
    EXPECT_NE(std::find(refused.begin(), refused.end(), want), refused.end()) << want;
  }

  // Clicking the link navigates nowhere: the page stays as it was.
  const int loads = view_.loadCount();
  const double height = heights_.back();
  for (double y = 0; y < height; y += 2) view_.click({30, y});
  const std::vector<std::string> navigations = view_.refusedNavigations();
  EXPECT_NE(std::find(navigations.begin(), navigations.end(), "https://example.invalid/next"),
            navigations.end());
  scheduler_.advance(1);
  EXPECT_EQ(view_.loadCount(), loads);
  EXPECT_EQ(heights_.back(), height);
  std::filesystem::remove_all(dir);
}

TEST_F(MarkdownWebViewTest, HeadingIsBrighterAndLargerThanBodyText) {
  show("<h1>Heading</h1><p>Heading</p>");
  Rendering r(view_, 2);
  // The first line of ink lies below the 6-point top padding and right of the 18-point inset.
  const double headTop = r.firstLitRow(0, 400);
  EXPECT_GE(headTop, 6);
  EXPECT_EQ(r.lit(0, 0, 18, 60), 0);
  const double paraTop = r.firstLitRow(0, 400, headTop + 16);
  ASSERT_GT(paraTop, 0);
  auto brightest = [&](double y0, double y1) {
    int best = 0;
    for (double y = y0; y < y1; y += 0.5) {
      for (double x = 18; x < 150; x += 0.5) best = std::max(best, r.at(x, y).r);
    }
    return best;
  };
  // White at 0.9 for the heading, 0.75 for text.
  EXPECT_NEAR(brightest(headTop, paraTop), 230, 8);
  EXPECT_NEAR(brightest(paraTop, paraTop + 14), 191, 8);
  // The same word set larger: its ink is wider.
  auto inkWidth = [&](double y0, double y1) {
    double right = 0;
    for (double x = 18; x < 400; x += 0.5) {
      if (r.lit(x, y0, 0.5, y1 - y0) > 0) right = x;
    }
    return right - 18;
  };
  EXPECT_GT(inkWidth(headTop, paraTop - 1), inkWidth(paraTop, paraTop + 14) * 1.15);
}

TEST_F(MarkdownWebViewTest, ListsDrawTheirMarkersInTheIndent) {
  show("<ul><li>alpha</li><li>beta</li></ul><ol><li>gamma</li></ol>");
  Rendering r(view_, 2);
  // Text starts 18 points further in than the page's inset; the markers sit in between.
  EXPECT_GT(r.lit(18, 6, 17, 40), 0);
  const double firstItem = r.firstLitRow(36, 200);
  const double bulletTop = r.firstLitRow(18, 17);
  EXPECT_GT(r.lit(36, firstItem, 60, 12), 0);
  EXPECT_NEAR(bulletTop, firstItem + 3, 4);
  // Three items, three marker rows.
  int rows = 0;
  bool inRow = false;
  for (double y = 0; y < 80; y += 0.5) {
    const bool lit = r.lit(18, y, 17, 0.5) > 0;
    if (lit && !inRow) ++rows;
    inRow = lit;
  }
  EXPECT_EQ(rows, 3);
}

TEST_F(MarkdownWebViewTest, CodeBlockHasItsBackgroundAndMonospacedText) {
  show("<pre><code>iiii\nWWWW</code></pre>");
  Rendering r(view_, 2);
  // White at 0.06 over black inside the block's padding, black outside it.
  const Pixel inside = r.at(20, 8);
  EXPECT_NEAR(inside.r, 15, 3);
  EXPECT_EQ(inside.r, inside.g);
  const Pixel outside = r.at(10, 8);
  EXPECT_EQ(outside.r, 0);
  // Monospaced: four narrow letters take as much room as four wide ones.
  auto inkRight = [&](double y0, double y1) {
    double right = 0;
    for (double x = 26; x < 200; x += 0.5) {
      if (r.lit(x, y0, 0.5, y1 - y0, 60) > 0) right = x;
    }
    return right;
  };
  const double line1 = r.firstLitRow(26, 100, 12);
  ASSERT_GT(line1, 0);
  const double line2 = line1 + 10.5 * 1.55;
  EXPECT_NEAR(inkRight(line1, line1 + 9), inkRight(line2, line2 + 9), 6.5);
}

TEST_F(MarkdownWebViewTest, InlineCodeIsCyan) {
  show("<p><code>cyan</code></p>");
  Rendering r(view_, 2);
  int cyan = 0;
  for (double y = 0; y < 30; y += 0.5) {
    for (double x = 18; x < 80; x += 0.5) {
      const Pixel p = r.at(x, y);
      if (p.b > 120 && p.g > 120 && p.r < p.b - 40) ++cyan;
    }
  }
  EXPECT_GT(cyan, 10);
}

TEST_F(MarkdownWebViewTest, CjkTextDrawsAndWrapsBetweenIdeographs) {
  if (!fontCovers("\xE4\xB8\xAD\xE6\x96\x87"))
    GTEST_SKIP() << "no font for CJK text on this machine (fonts-noto-cjk)";
  show("<p>\xE4\xB8\xAD\xE6\x96\x87</p>");
  Rendering r(view_, 2);
  EXPECT_GT(r.lit(18, 6, 24, 14), 20);
  const double oneLine = heights_.back();

  // A run of ideographs without spaces still wraps at the view's width.
  std::string run;
  for (int i = 0; i < 80; ++i) run += "\xE4\xB8\xAD";
  show("<p>" + run + "</p>");
  EXPECT_GT(heights_.back(), oneLine + 2 * 11);
  Rendering wrapped(view_, 1);
  EXPECT_EQ(wrapped.lit(400 - 17, 0, 17, 100), 0);  // nothing runs into the right inset
}

TEST_F(MarkdownWebViewTest, EmojiDrawInColour) {
  if (!fontCovers("\xF0\x9F\x98\x80"))
    GTEST_SKIP() << "no font for emoji on this machine (fonts-noto-color-emoji)";
  show("<p>\xF0\x9F\x98\x80</p>");
  Rendering r(view_, 2);
  int coloured = 0;
  for (double y = 0; y < 30; y += 0.5) {
    for (double x = 18; x < 40; x += 0.5) {
      const Pixel p = r.at(x, y);
      if (p.r > 150 && p.g > 100 && p.b < 80) ++coloured;  // the face's yellow
    }
  }
  EXPECT_GT(coloured, 20);
}

std::string repeated(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

// Nesting that once overflowed the stack while the page's tree was built, or kept the view
// busy for minutes laying it out.
TEST_F(MarkdownWebViewTest, DeeplyNestedHostHtmlShowsItsText) {
  struct Case {
    const char* what;
    std::string html;
  } cases[] = {
      {"100,000 divs", repeated("<div>", 100000) + "<b>deep text</b>" + repeated("</div>", 100000)},
      {"20,000 nested list items", repeated("<ul><li>", 20000) + "deep text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    heights_.clear();
    show(c.html);
    ASSERT_FALSE(heights_.empty());
    EXPECT_GT(heights_.back(), 6 + 8 + 11);
    Rendering r(view_);
    EXPECT_GT(r.lit(0, 0, 400, heights_.back()), 20);
  }
}

TEST_F(MarkdownWebViewTest, LongPageIsLaidOutOnlyAsFarAsTheViewShows) {
  std::string html;
  for (int i = 0; i < 600; ++i)
    html += "<p>paragraph " + std::to_string(i) + " of a long answer, with <b>some</b> words</p>";
  MarkdownWebView whole(scheduler_, [](double) {});
  whole.setFrameSize({400, 360});
  whole.update(html);
  MarkdownWebView shown(
      scheduler_, [this](double h) { heights_.push_back(h); }, 360);
  shown.setFrameSize({400, 360});
  shown.update(html);
  scheduler_.advance(1);

  EXPECT_EQ(whole.laidOutBytes(), whole.fragmentBytes());
  EXPECT_LT(shown.laidOutBytes() * 4, shown.fragmentBytes());
  // Taller than the view, so the island frames it to the view's height all the same.
  ASSERT_FALSE(heights_.empty());
  EXPECT_GE(heights_.back(), 360);
  // What can be seen is drawn exactly as the whole page draws it.
  Rendering a(whole), b(shown);
  int differing = 0;
  for (int y = 0; y < 360; ++y) {
    for (int x = 0; x < 400; ++x) {
      const Pixel p = a.at(x, y), q = b.at(x, y);
      differing += p.r != q.r || p.g != q.g || p.b != q.b;
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(a.lit(0, 0, 400, 360), 1000);

  // All of it selected is all of the page's text, also what was not laid out.
  shown.selectAll();
  whole.selectAll();
  EXPECT_EQ(shown.selectedText(), whole.selectedText());
  EXPECT_EQ(whole.selectedText(), whole.text());
  EXPECT_NE(whole.text().find("paragraph 599 of a long answer, with some words"),
            std::string::npos);
  EXPECT_LT(shown.laidOutBytes() * 4, shown.fragmentBytes());
}

}  // namespace
}  // namespace island

namespace island {
namespace {

// The page's text as a person copies it: words with single spaces, a line break at each
// block's edge, cells apart, preformatted lines as they are; nothing of what is not shown.
TEST_F(MarkdownWebViewTest, TextIsWhatThePageShowsWithBlocksOnLinesOfTheirOwn) {
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>Hello <b>bold</b>\n   world</p><p>Next</p>", "Hello bold world\nNext"},
      {"<p>a</p>\n\n<p>b</p>\n", "a\nb"},
      {"<h2>Title</h2><ul><li>one</li><li>two <code>x()</code></li></ul>", "Title\none\ntwo x()"},
      {"<pre><code>int  a;\n  return a;\n</code></pre><p>after</p>", "int  a;\n  return a;\nafter"},
      {"<table><tr><th>k</th><th>v</th></tr><tr><td>a</td><td>1</td></tr></table>", "k\tv\na\t1"},
      // Written a cell a line, as converters write tables: the spaces between cells are no text.
      {"<table>\n<tr>\n<th>k</th>\n<th>v</th>\n</tr>\n<tr>\n<td>a</td>\n<td>1</td>\n</tr>\n</"
       "table>",
       "k\tv\na\t1"},
      {"line<br>break", "line\nbreak"},
      {"<p>end of line </p><pre>kept </pre>", "end of line\nkept "},
      {"<p>shown</p><script>hidden()</script><style>p{}</style><blockquote>quoted</blockquote>",
       "shown\nquoted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    show(c.html);
    EXPECT_EQ(view_.text(), c.text);
  }
}

// A code block wider than the page: clipped to its box, it scrolls sideways under a sideways
// wheel (or a vertical one with shift) between its start and its widest line's end; the rest of
// the page stays put.
TEST_F(MarkdownWebViewTest, WideCodeBlockScrollsSidewaysOnItsOwn) {
  const std::string wide = "<p>above the code</p><pre><code>" + repeated("wide_line ", 30) +
                           "<span style=\"color: #ff0000\">END</span>\nshort</code></pre>" +
                           "<pre><code>fits</code></pre>";
  show(wide);
  std::vector<MarkdownWebView::ScrollingArea> areas = view_.scrollingAreas();
  ASSERT_EQ(areas.size(), 2u);
  const base::Rect box = areas[0].frame;
  EXPECT_EQ(box.minX(), 18);
  EXPECT_EQ(box.maxX(), 400 - 18);
  EXPECT_GT(areas[0].maxOffset, 1000);
  EXPECT_EQ(areas[1].maxOffset, 0);
  auto red = [](const Rendering& r, base::Rect in) {
    int n = 0;
    for (double y = in.minY(); y < in.maxY(); y += 0.5) {
      for (double x = in.minX(); x < in.maxX(); x += 0.5) {
        const Pixel p = r.at(x, y);
        n += p.r > 100 && p.g < 60;
      }
    }
    return n;
  };
  const Rendering before(view_, 2);
  // The long line is cut at the block's box: nothing is drawn beside it, its end not at all.
  EXPECT_EQ(before.lit(box.maxX() + 0.5, box.minY(), 400 - box.maxX() - 0.5, box.height()), 0);
  EXPECT_EQ(red(before, {0, 0, 400, 360}), 0);
  const int paragraph = before.lit(0, 0, 400, box.minY() - 4);
  EXPECT_GT(paragraph, 20);

  const base::Point inBlock{box.midX(), box.midY()};
  // A vertical wheel, or one beside the block, moves nothing.
  EXPECT_FALSE(view_.scrollWheel(inBlock, 0, -40, false));
  EXPECT_FALSE(view_.scrollWheel({box.midX(), box.minY() - 10}, -40, 0, false));
  EXPECT_EQ(view_.scrollingAreas()[0].offset, 0);
  // Sideways, and with shift, the block moves; never past either end.
  EXPECT_TRUE(view_.scrollWheel(inBlock, -40, 0, false));
  EXPECT_EQ(view_.scrollingAreas()[0].offset, 40);
  EXPECT_TRUE(view_.scrollWheel(inBlock, 0, -60, true));
  EXPECT_EQ(view_.scrollingAreas()[0].offset, 100);
  view_.scrollWheel(inBlock, -100000, 0, false);
  EXPECT_EQ(view_.scrollingAreas()[0].offset, areas[0].maxOffset);
  const Rendering end(view_, 2);
  // At its end the line's last word shows inside the box, the rest of the page as it was.
  EXPECT_GT(red(end, box), 20);
  EXPECT_EQ(end.lit(box.maxX() + 0.5, box.minY(), 400 - box.maxX() - 0.5, box.height()), 0);
  EXPECT_EQ(end.lit(0, 0, 400, box.minY() - 4), paragraph);
  // A block that fits takes no wheel.
  const base::Rect fits = areas[1].frame;
  EXPECT_TRUE(view_.scrollWheel({fits.midX(), fits.midY()}, -40, 0, false));
  EXPECT_EQ(view_.scrollingAreas()[1].offset, 0);
  // Back at its start it looks as it did.
  view_.scrollWheel(inBlock, 100000, 0, false);
  EXPECT_EQ(view_.scrollingAreas()[0].offset, 0);
  const Rendering back(view_, 2);
  for (double y = 0; y < 360; y += 7) {
    for (double x = 0; x < 400; x += 0.5) {
      const Pixel p = before.at(x, y), q = back.at(x, y);
      ASSERT_TRUE(p.r == q.r && p.g == q.g && p.b == q.b) << x << "," << y;
    }
  }

  // The page streaming on keeps the block where it was scrolled; another page starts it over.
  view_.scrollWheel(inBlock, -70, 0, false);
  show(wide + "<p>more</p>");
  EXPECT_EQ(view_.scrollingAreas()[0].offset, 70);
  show("<pre><code>" + repeated("other ", 100) + "</code></pre>");
  EXPECT_EQ(view_.scrollingAreas()[0].offset, 0);
}

// The text selected as a person selects it: a press and drag, a double press for a word, a
// shifted press to extend, all of it; drawn behind the words it covers.
TEST_F(MarkdownWebViewTest, TextIsSelectedByPointAndDrawnBehindTheWords) {
  // The first line's text starts 18 points in and 6 down; the second paragraph's 17 lower.
  show("<p>alpha beta gamma</p><p>delta epsilon</p>");
  const double line1 = 12, line2 = 12 + 19;
  view_.pressAt({5, line1}, 1, false);
  view_.dragTo({395, line2});
  EXPECT_EQ(view_.selectedText(), "alpha beta gamma\ndelta epsilon");
  view_.dragTo({5, line2});
  EXPECT_EQ(view_.selectedText(), "alpha beta gamma\n");
  view_.dragTo({395, line1});
  EXPECT_EQ(view_.selectedText(), "alpha beta gamma");
  // Above the text is its start.
  view_.dragTo({200, -5});
  EXPECT_EQ(view_.selectedText(), "");

  view_.pressAt({22, line1}, 2, false);
  EXPECT_EQ(view_.selectedText(), "alpha");
  const Rendering word(view_, 2);
  auto blue = [](const Rendering& r, base::Rect in) {
    int n = 0;
    for (double y = in.minY(); y < in.maxY(); y += 0.5) {
      for (double x = in.minX(); x < in.maxX(); x += 0.5) {
        const Pixel p = r.at(x, y);
        n += p.b > p.r + 40;
      }
    }
    return n;
  };
  EXPECT_GT(blue(word, {18, 6, 20, 12}), 100);
  EXPECT_EQ(blue(word, {60, 0, 340, 60}), 0);
  EXPECT_EQ(blue(word, {0, line2 - 6, 400, 12}), 0);

  view_.pressAt({395, line2}, 1, true);
  EXPECT_EQ(view_.selectedText(), "alpha beta gamma\ndelta epsilon");
  view_.pressAt({100, line1}, 1, false);
  EXPECT_EQ(view_.selectedText(), "");
  view_.selectAll();
  EXPECT_EQ(view_.selectedText(), view_.text());

  // A page that streams on keeps the selection; one that changes what it covers drops it.
  view_.pressAt({22, line1}, 2, false);
  show("<p>alpha beta gamma</p><p>delta epsilon</p><p>and more</p>");
  EXPECT_EQ(view_.selectedText(), "alpha");
  show("<p>another answer</p>");
  EXPECT_EQ(view_.selection(), (std::pair<std::size_t, std::size_t>{0, 0}));
}

// In a block scrolled sideways a point falls on the text that shows there.
TEST_F(MarkdownWebViewTest, PointsInAScrolledBlockFallOnTheTextShownThere) {
  std::string words;
  for (int i = 0; i < 100; ++i) words += "w" + std::to_string(100 + i) + " ";
  show("<pre><code>" + words + "</code></pre>");
  const base::Rect box = view_.scrollingAreas().at(0).frame;
  const base::Point first{box.minX() + 8 + 3, box.midY()};
  view_.pressAt(first, 2, false);
  EXPECT_EQ(view_.selectedText(), "w100");
  ASSERT_TRUE(view_.scrollWheel(first, -300, 0, false));
  view_.pressAt(first, 2, false);
  const std::string shown = view_.selectedText();
  EXPECT_EQ(shown.size(), 4u);
  EXPECT_GT(shown, "w105");
  // A drag from there to the block's right edge selects what shows between.
  view_.pressAt({first.x - 3, first.y}, 1, false);
  view_.dragTo({box.maxX() - 8, first.y});
  const std::string across = view_.selectedText();
  EXPECT_EQ(across.rfind(shown, 0), 0u) << across;
  EXPECT_GT(across.size(), 40u);
  EXPECT_LT(across.size(), 80u);
}

}  // namespace
}  // namespace island

namespace island {
namespace {

// Part of a word written right to left is selected with a drag across it, and the part shows.
TEST_F(MarkdownWebViewTest, PartOfARightToLeftWordIsSelectedAndShows) {
  if (!fontCovers("\u05e9\u05dc\u05d5\u05dd")) GTEST_SKIP() << "no font for Hebrew text";
  show("<p>\u05e9\u05dc\u05d5\u05dd\u05e2\u05d5\u05dc\u05dd\u05d9\u05e7\u05e8</p>");
  const double line = 12;
  view_.pressAt({22, line}, 1, false);
  view_.dragTo({40, line});
  const auto [b, e] = view_.selection();
  ASSERT_LT(b, e);
  // Whole characters, as valid text.
  const std::string selected = view_.selectedText();
  EXPECT_EQ(static_cast<unsigned char>(selected.front()) & 0xC0, 0xC0);
  EXPECT_NE(static_cast<unsigned char>(selected.back()) & 0xC0, 0xC0);
  const Rendering r(view_, 2);
  int n = 0;
  for (double y = 6; y < 18; y += 0.5) {
    for (double x = 18; x < 50; x += 0.5) {
      const Pixel p = r.at(x, y);
      n += p.b > p.r + 40;
    }
  }
  EXPECT_GT(n, 50);
}

// A wheel or a point that is not a number changes nothing and breaks nothing.
TEST_F(MarkdownWebViewTest, InputThatIsNotANumberLeavesThePageAsItWas) {
  show("<p>words</p><pre><code>" + repeated("wide_line ", 30) + "</code></pre>");
  const base::Rect box = view_.scrollingAreas().at(0).frame;
  const base::Point inBlock{box.midX(), box.midY()};
  ASSERT_TRUE(view_.scrollWheel(inBlock, -40, 0, false));
  const double nan = std::nan("");
  EXPECT_FALSE(view_.scrollWheel(inBlock, nan, 0, false));
  EXPECT_FALSE(view_.scrollWheel(inBlock, 0, nan, true));
  EXPECT_EQ(view_.scrollingAreas()[0].offset, 40);
  view_.pressAt({nan, nan}, 1, false);
  view_.dragTo({nan, 12});
  EXPECT_EQ(view_.selectedText(), "");
  view_.pressAt({nan, 12}, 2, false);
  const Rendering r(view_, 1);
  EXPECT_GT(r.lit(0, 0, 400, 360), 0);
}

}  // namespace
}  // namespace island

namespace island {
namespace {

// The text read from the parsed tree alone is the text of the page laid out whole.
TEST_F(MarkdownWebViewTest, TheParsedTreeGivesTheTextOfThePageLaidOut) {
  const char* fragments[] = {
      "<p>Hello <b>bold</b>\n   world</p><p>Next</p>",
      "plain text\n\n  with   runs\tof space ",
      "<p>a</p>\n\n<p>b</p>\n",
      "<h2>Title</h2><ul><li>one</li><li>two <code>x()</code></li></ul>",
      "<ol>\n<li>first\n<ul>\n<li>inner <em>a</em></li>\n</ul>\n</li>\n<li>second</li>\n</ol>",
      "<pre><code>int  a;\n  return a;\n</code></pre><p>after</p>",
      "<pre>\n\ttabbed\n\n  two blank\n</pre>",
      "<pre>kept </pre><p>x</p><pre>end </pre>",
      "<table><tr><th>k</th><th>v</th></tr><tr><td>a</td><td>1</td></tr></table>",
      "<table>\n<thead>\n<tr>\n<th>k</th>\n<th>v</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>a "
      "b</td>\n<td><b>1</b></td>\n</tr>\n</tbody>\n</table>\n<p>after</p>",
      "<table><caption>cap</caption><tr><td>a</td><!-- c --><td>b</td></tr>"
      "<tr><td></td><td>only</td></tr></table>",
      "<table><tr><td>a<table><tr><td>in</td><td>ner</td></tr></table></td><td>b</td></tr></table>",
      "line<br>break<br><br>twice",
      "<p>end of line </p><pre>kept </pre>",
      "<p>shown</p><script>hidden()</script><blockquote>quoted <p>inner</p> tail</blockquote>",
      "<p>&lt;tag&gt; &amp; &quot;q&quot; caf&eacute; a&nbsp;b &#x1F600; &copy;</p>",
      "<p>\xE4\xB8\xAD\xE6\x96\x87 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D na\xC3\xAFve</p>",
      "<div><div>nested <span>inline</span></div>text after<div>block</div></div>",
      "<p>a<!-- comment -->b <img src=\"x.png\" alt=\"alt\"> c</p><hr><p>d</p>",
      "<dl><dt>term</dt><dd>definition</dd></dl><details><summary>s</summary>body</details>",
      "<p>one<p>two<li>loose item<p>three",
      "<p>spaces <b> around </b> bold</p>",
      "<title>t</title><noscript>n</noscript><textarea>typed  "
      "text</textarea><unknown>tag</unknown>",
      "<p><a href=\"#\">link</a>, <code>code</code>; <sub>2</sub><sup>3</sup></p>",
      "<p style=\"color: red\">coloured</p>",
      // What the parser reads in its own ways: text moved out of a table, the line break right
      // after a pre tag, references, markup that looks like text and text that looks like
      // markup, content that is not markup.
      "<table>stray words here<tr><td>cell words</td></tr>more stray</table>",
      "<pre>\nfirst line of code\nsecond line</pre><pre>\n\nblank first</pre>",
      "<p>&notit; &ampx &#65;&#x42;C and &unknown; words</p>",
      "<p>a < b > c, x<y, </ bogus end> after, </> gone, <!-- a > b --> c <?pi stuff> d</p>",
      "<p title=\"a > b words\" data-x='c > d'>attribute words</p>",
      "<textarea>&lt;typed&gt; words here</textarea><script>if (a < b) { words(); }</script>",
      "<svg><![CDATA[ character data > here ]]><text>svg words</text></svg><p>after svg</p>",
      "<b>bold <p>moved paragraph</b> words after</p><i>one <div>two</i> three</div>",
      "<p>words before</p></div></body></html>words after the end",
      "",
      "   ",
  };
  for (const char* fragment : fragments) {
    SCOPED_TRACE(fragment);
    show(fragment);
    const std::optional<std::string> read =
        HtmlText::readText(fragment, {}, MarkdownWebView::pageHead(), MarkdownWebView::pageTail());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, view_.text());
  }
}

// A long fragment read in parts gives the text it gives read whole, also where a block that
// keeps its spaces, a list or a quote runs on past where a part could end.
TEST(HtmlTreeText, PartsReadAsTheWhole) {
  std::string fragment;
  for (int i = 0; fragment.size() < 400 * 1024; ++i) {
    const std::string n = std::to_string(i);
    fragment += "<h3>Part " + n + "</h3><p>words   of " + n + " </p>";
    // Long enough that parts would start inside it if they could.
    fragment += "<pre>code  " + n + "\n" + repeated("  long   line\n", 300) +
                "<p>in   pre</p>  spaced   out\n<div>d</div></pre>";
    fragment += "<blockquote>quoted<p>inner  " + n + "</p>tail </blockquote>";
    fragment += "<ul><li>item<ol><li>inner " + n + "</li></ol> after</li><li>next</ul>";
    fragment += "<table><tr><td>a " + n + "</td><td><p>b</p></td></tr></table>";
    if (i == 2000) fragment += "<ul><li><pre>x  y<li>closed  by the item</pre>";
  }
  const BoundedHtml bounded = boundHtml(fragment);
  ASSERT_TRUE(bounded.html == fragment);  // nothing too deep
  // Parts there are, though none after a preformatted block closed by another's tag.
  ASSERT_GT(bounded.parts.size(), 20u);
  EXPECT_LT(bounded.parts.back(), fragment.find("<li><pre>x  y<li>"));
  const std::optional<std::string> whole =
      HtmlText::readText(fragment, {}, MarkdownWebView::pageHead(), MarkdownWebView::pageTail());
  const std::optional<std::string> inParts = HtmlText::readText(
      fragment, bounded.parts, MarkdownWebView::pageHead(), MarkdownWebView::pageTail());
  ASSERT_TRUE(whole && inParts);
  EXPECT_TRUE(*whole == *inParts);
  EXPECT_NE(whole->find("  long   line\nin   pre\n  spaced   out\nd\n"), std::string::npos);
}

// Styles of the page's own could hide text or keep its spaces: the tree does not tell, and the
// engine reads the part past the view for all of it to be copied as it shows.
TEST_F(MarkdownWebViewTest, OwnStylesLeaveTheTextToTheEngine) {
  struct Case {
    std::string tail;
    const char* shows;
    const char* hidden;
  } cases[] = {
      {"<p style=\"display:none\">hidden words</p><p>shown words</p>", "shown words",
       "hidden words"},
      {"<style>.x { display: none }</style><p class=\"x\">hidden words</p><p>shown words</p>",
       "shown words", "hidden words"},
      {"<p style=\"white-space: pre\">kept   spaces</p>", "kept   spaces", nullptr},
  };
  std::string head;
  for (int i = 0; i < 600; ++i) head += "<p>paragraph " + std::to_string(i) + " of many</p>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    const std::string fragment = head + c.tail;
    EXPECT_FALSE(
        HtmlText::readText(c.tail, {}, MarkdownWebView::pageHead(), MarkdownWebView::pageTail()));
    MarkdownWebView shown(
        scheduler_, [](double) {}, 360);
    shown.setFrameSize({400, 360});
    shown.update(fragment);
    shown.selectAll();
    ASSERT_LT(shown.laidOutBytes(), shown.fragmentBytes());
    const std::string all = shown.selectedText();
    EXPECT_NE(all.find(c.shows), std::string::npos);
    if (c.hidden) {
      EXPECT_EQ(all.find(c.hidden), std::string::npos);
    }
    EXPECT_NE(all.find("paragraph 599 of many"), std::string::npos);
  }
}

}  // namespace
}  // namespace island
