#include "island/HtmlText.h"

#include <gumbo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/text.h"
#include "el_text.h"

namespace island {
namespace {

// Displays that start and end a line of their own.
bool breaksLines(litehtml::style_display d) {
  switch (d) {
    case litehtml::display_block:
    case litehtml::display_list_item:
    case litehtml::display_table:
    case litehtml::display_table_caption:
    case litehtml::display_table_row:
    case litehtml::display_table_row_group:
    case litehtml::display_table_header_group:
    case litehtml::display_table_footer_group:
      return true;
    default:
      return false;
  }
}

bool keepsSpaces(litehtml::white_space w) {
  return w == litehtml::white_space_pre || w == litehtml::white_space_pre_wrap;
}

base::Rect rectOf(const litehtml::position& p) {
  return {static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.width),
          static_cast<double>(p.height)};
}

// The display the engine's master style sheet (HtmlContainer::kMasterStylesheet) and the page's
// template give an element by its tag; every other tag is inline.
litehtml::style_display displayOf(std::string_view tag) {
  static constexpr std::pair<std::string_view, litehtml::style_display> kDisplays[] = {
      {"html", litehtml::display_block},
      {"body", litehtml::display_block},
      {"div", litehtml::display_block},
      {"p", litehtml::display_block},
      {"blockquote", litehtml::display_block},
      {"pre", litehtml::display_block},
      {"h1", litehtml::display_block},
      {"h2", litehtml::display_block},
      {"h3", litehtml::display_block},
      {"h4", litehtml::display_block},
      {"h5", litehtml::display_block},
      {"h6", litehtml::display_block},
      {"ul", litehtml::display_block},
      {"ol", litehtml::display_block},
      {"dl", litehtml::display_block},
      {"dt", litehtml::display_block},
      {"dd", litehtml::display_block},
      {"hr", litehtml::display_block},
      {"address", litehtml::display_block},
      {"center", litehtml::display_block},
      {"header", litehtml::display_block},
      {"footer", litehtml::display_block},
      {"section", litehtml::display_block},
      {"article", litehtml::display_block},
      {"aside", litehtml::display_block},
      {"nav", litehtml::display_block},
      {"main", litehtml::display_block},
      {"figure", litehtml::display_block},
      {"figcaption", litehtml::display_block},
      {"details", litehtml::display_block},
      {"summary", litehtml::display_block},
      {"form", litehtml::display_block},
      {"fieldset", litehtml::display_block},
      {"menu", litehtml::display_block},
      {"dir", litehtml::display_block},
      {"br", litehtml::display_block},
      {"head", litehtml::display_none},
      {"script", litehtml::display_none},
      {"style", litehtml::display_none},
      {"title", litehtml::display_none},
      {"link", litehtml::display_none},
      {"meta", litehtml::display_none},
      {"base", litehtml::display_none},
      {"template", litehtml::display_none},
      {"noscript", litehtml::display_none},
      {"iframe", litehtml::display_none},
      {"object", litehtml::display_none},
      {"embed", litehtml::display_none},
      {"li", litehtml::display_list_item},
      {"table", litehtml::display_table},
      {"thead", litehtml::display_table_header_group},
      {"tbody", litehtml::display_table_row_group},
      {"tfoot", litehtml::display_table_footer_group},
      {"tr", litehtml::display_table_row},
      {"td", litehtml::display_table_cell},
      {"th", litehtml::display_table_cell},
      {"caption", litehtml::display_table_caption},
      {"col", litehtml::display_table_column},
      {"colgroup", litehtml::display_table_column_group},
  };
  for (const auto& [name, d] : kDisplays) {
    if (name == tag) return d;
  }
  return litehtml::display_inline;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// What the parser would read character by character to no end: the plain runs of text. Each
// is handed to it as three private-use characters (a marker and its number) and put back when
// the tree is read, so that it parses a fraction of the page. Only what the parser passes
// through as it stands is taken (printable ASCII without the characters that start a reference
// or a tag or end one, a comment or a section), only between tags and never in an element
// whose content is not markup; a run keeps the whitespace at its ends, which the parser may
// treat apart (the line break after a `pre` tag).
constexpr std::string_view kMarker = "\xEE\x80\x80";  // U+E000
constexpr unsigned kDigitBase = 0xE001;               // the digits: U+E001...U+F8FF
constexpr unsigned kDigits = 0xF8FF - kDigitBase + 1;
constexpr std::size_t kMaxRuns = std::size_t{kDigits} * kDigits;

bool passesThrough(char c) {
  return (c >= 0x20 && c <= 0x7E && c != '&' && c != '<' && c != '>' && c != '-' && c != ']') ||
         c == '\t' || c == '\n' || c == '\f';
}

void appendDigit(std::string& out, unsigned d) {
  const unsigned cp = kDigitBase + d;
  out += static_cast<char>(0xE0 | (cp >> 12));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

unsigned digitAt(const char* p) {
  const auto b = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(p[i])); };
  return (((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)) - kDigitBase;
}

bool isTagNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Past the '>' that ends a tag whose name ends at `i` (quoted attribute values skipped), or the
// end of the text.
std::size_t tagEnd(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    const char c = s[i];
    if (c == '>') return i + 1;
    if (c == '=') {
      ++i;
      while (i < s.size() && isSpace(s[i])) ++i;
      if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        const std::size_t close = s.find(s[i], i + 1);
        if (close == std::string_view::npos) return s.size();
        i = close + 1;
      }
      continue;
    }
    ++i;
  }
  return s.size();
}

// Where the content of an element that holds no markup ends: at its end tag, or the text's end.
std::size_t rawEnd(std::string_view s, std::size_t from, std::string_view name) {
  for (std::size_t i = s.find("</", from); i != std::string_view::npos; i = s.find("</", i + 2)) {
    if (i + 2 + name.size() > s.size()) break;
    bool match = true;
    for (std::size_t k = 0; k < name.size() && match; ++k)
      match = lowerAscii(s[i + 2 + k]) == name[k];
    if (match) return i;
  }
  return s.size();
}

std::string shrunk(std::string_view page, std::size_t from, std::vector<std::string_view>& runs) {
  static constexpr std::string_view kRaw[] = {"script",   "style",    "textarea", "title",
                                              "xmp",      "iframe",   "noembed",  "noframes",
                                              "noscript", "plaintext"};
  std::string out(page.substr(0, from));
  out.reserve(page.size() / 2);
  std::size_t i = from;
  while (i < page.size()) {
    if (page[i] == '<') {
      // Markup, and what it holds when that is not markup, goes to the parser as it is.
      const std::string_view rest = page.substr(i);
      std::size_t end = i + 1;
      if (rest.starts_with("<!--")) {
        const std::size_t close = page.find("-->", i + 4);
        end = close == std::string_view::npos ? page.size() : close + 3;
      } else if (rest.starts_with("<!") || rest.starts_with("<?")) {
        const std::size_t close = page.find('>', i + 2);
        end = close == std::string_view::npos ? page.size() : close + 1;
      } else if (rest.starts_with("</") && rest.size() > 2 && isTagNameStart(rest[2])) {
        end = tagEnd(page, i + 2);
      } else if (rest.size() > 1 && isTagNameStart(rest[1])) {
        std::size_t j = i + 1;
        std::string name;
        while (j < page.size() && !isSpace(page[j]) && page[j] != '>' && page[j] != '/')
          name += lowerAscii(page[j++]);
        end = tagEnd(page, j);
        if (std::find(std::begin(kRaw), std::end(kRaw), name) != std::end(kRaw))
          end = rawEnd(page, end, name);
      }
      out.append(page.substr(i, end - i));
      i = end;
      continue;
    }
    std::size_t j = i;
    while (j < page.size() && passesThrough(page[j])) ++j;
    if (j == i) {
      // A character reference goes as it is, its name and number with it.
      const bool reference = page[i] == '&';
      out += page[i++];
      if (reference) {
        while (i < page.size() && (std::isalnum(static_cast<unsigned char>(page[i])) ||
                                   page[i] == '#' || page[i] == ';')) {
          out += page[i];
          if (page[i++] == ';') break;
        }
      }
      continue;
    }
    std::size_t b = i, e = j;
    while (b < e && isSpace(page[b])) ++b;
    while (e > b && isSpace(page[e - 1])) --e;
    if (e - b > 3 && runs.size() < kMaxRuns) {
      const std::size_t n = runs.size();
      runs.push_back(page.substr(b, e - b));
      out.append(page.substr(i, b - i));
      out += kMarker;
      appendDigit(out, static_cast<unsigned>(n / kDigits));
      appendDigit(out, static_cast<unsigned>(n % kDigits));
      out.append(page.substr(e, j - e));
    } else {
      out.append(page.substr(i, j - i));
    }
    i = j;
  }
  return out;
}

// Reads the text from the parsed tree as the engine builds its document from it: an element
// per tag, a word or a single space per piece of text (HtmlContainer::split_text), the
// displays of the master style sheet, and the anonymous boxes it puts around what stands in a
// table where a row or cell should.
class TreeText {
 public:
  explicit TreeText(std::size_t fragmentAt) : fragmentAt_(fragmentAt) {}
  // The plain runs of the page read next.
  void setRuns(const std::vector<std::string_view>& runs) { runs_ = &runs; }

  // False when the page's own styles take part.
  bool walk(const GumboNode* node, bool pre) {
    switch (node->type) {
      case GUMBO_NODE_DOCUMENT:
        return children(node->v.document.children, litehtml::display_block, pre);
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
        words(expanded(node->v.text.text), pre);
        return true;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        return element(node, pre);
      default:
        // Comments and character data draw nothing.
        return true;
    }
  }

  std::string text;

 private:
  bool element(const GumboNode* node, bool pre) {
    const GumboElement& e = node->v.element;
    std::string_view tag = gumbo_normalized_tagname(e.tag);
    litehtml::style_display d = displayOfTag(e.tag);
    std::string unknown;
    if (tag.empty() && e.original_tag.data && e.original_tag.length) {
      GumboStringPiece name = e.original_tag;
      gumbo_tag_from_original_text(&name);
      unknown = lowered(std::string_view(name.data, name.length));
      tag = unknown;
      d = displayOf(tag);
    }
    // The engine makes no element of a tag without a name, nor of what is inside it.
    if (tag.empty()) return true;
    const bool own = e.start_pos.offset >= fragmentAt_;
    if (own && (tag == "style" || tag == "link")) return false;
    for (unsigned i = 0; own && i < e.attributes.length; ++i) {
      const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
      if (lowered(a->name) == "style") {
        const std::string v = lowered(a->value);
        for (const char* p : {"display", "white-space", "visibility", "content"}) {
          if (v.find(p) != std::string::npos) return false;
        }
      }
    }
    if (d == litehtml::display_none) return true;
    const bool lines = breaksLines(d) || tag == "br";
    if (lines) lines_.pendingBreak = true;
    if (d == litehtml::display_table_cell) lines_.pendingTab = true;
    if (tag == "pre") pre = true;
    if (!children(e.children, d, pre)) return false;
    if (lines) lines_.pendingBreak = true;
    return true;
  }

  bool children(const GumboVector& kids, litehtml::style_display d, bool pre) {
    // What a table, a group of rows or a row holds that is not of the kind it should hold
    // goes into an anonymous box of that kind, from the first such piece that is not a
    // collapsible space to the next piece of the right kind.
    litehtml::style_display want = litehtml::display_none;
    if (d == litehtml::display_table) want = litehtml::display_table_row_group;
    if (d == litehtml::display_table_row_group || d == litehtml::display_table_header_group ||
        d == litehtml::display_table_footer_group)
      want = litehtml::display_table_row;
    if (d == litehtml::display_table_row) want = litehtml::display_table_cell;
    bool open = false;
    auto close = [&] {
      if (open && want != litehtml::display_table_cell) lines_.pendingBreak = true;
      open = false;
    };
    for (unsigned i = 0; i < kids.length; ++i) {
      const auto* kid = static_cast<const GumboNode*>(kids.data[i]);
      if (want == litehtml::display_none) {
        if (!walk(kid, pre)) return false;
        continue;
      }
      // The engine's pieces of a child: one per space and word of text, else one element.
      if (kid->type == GUMBO_NODE_TEXT || kid->type == GUMBO_NODE_WHITESPACE) {
        const std::string_view t = expanded(kid->v.text.text);
        for (auto c = t.begin(); c != t.end(); ++c) {
          const bool collapsible = isSpace(*c) && !pre;
          if (!collapsible && !open) {
            open = true;
            opened(want);
          }
          // A collapsible space before the box stays where it is.
          if (isSpace(*c))
            piece(std::string_view(&*c, 1), pre);
          else
            add(std::string_view(&*c, 1), false);
        }
        continue;
      }
      const bool matches = kid->type == GUMBO_NODE_ELEMENT && displayOfNode(kid) == want;
      if (matches) {
        close();
      } else if (!open) {
        open = true;
        opened(want);
      }
      if (!walk(kid, pre)) return false;
    }
    close();
    return true;
  }

  litehtml::style_display displayOfNode(const GumboNode* node) {
    if (node->v.element.tag != GUMBO_TAG_UNKNOWN) return displayOfTag(node->v.element.tag);
    GumboStringPiece name = node->v.element.original_tag;
    if (!name.data) return litehtml::display_inline;
    gumbo_tag_from_original_text(&name);
    return displayOf(lowered(std::string_view(name.data, name.length)));
  }

  // The displays of the tags the parser knows, looked up once.
  static litehtml::style_display displayOfTag(GumboTag tag) {
    static const std::vector<litehtml::style_display> known = [] {
      std::vector<litehtml::style_display> out;
      for (int t = 0; t < GUMBO_TAG_LAST; ++t)
        out.push_back(displayOf(gumbo_normalized_tagname(static_cast<GumboTag>(t))));
      return out;
    }();
    return tag >= 0 && tag < GUMBO_TAG_LAST ? known[static_cast<std::size_t>(tag)]
                                            : litehtml::display_inline;
  }

  void opened(litehtml::style_display want) {
    if (want == litehtml::display_table_cell)
      lines_.pendingTab = true;
    else
      lines_.pendingBreak = true;
  }

  // A text node with its plain runs put back.
  std::string_view expanded(const char* t) {
    const char* at = std::strstr(t, kMarker.data());
    if (!at) return t;
    expansion_.clear();
    while (at) {
      expansion_.append(t, at);
      const std::size_t n = std::size_t{digitAt(at + 3)} * kDigits + digitAt(at + 6);
      if (runs_ && n < runs_->size()) expansion_.append((*runs_)[n]);
      t = at + 9;
      at = std::strstr(t, kMarker.data());
    }
    expansion_.append(t);
    return expansion_;
  }

  void words(std::string_view t, bool pre) {
    std::size_t word = std::string_view::npos;
    for (std::size_t c = 0;; ++c) {
      if (c < t.size() && !isSpace(t[c])) {
        if (word == std::string_view::npos) word = c;
        continue;
      }
      if (word != std::string_view::npos) {
        add(t.substr(word, c - word), false);
        word = std::string_view::npos;
      }
      if (c == t.size()) break;
      piece(t.substr(c, 1), pre);
    }
  }

  // One space of the text: a line's end in preformatted text, else a space.
  void piece(std::string_view space, bool pre) {
    if (!pre) {
      add(" ", true);
    } else if (space == "\n") {
      bool unused = false;
      lines_.append(text, "\n", false, false, unused);
    } else {
      add(space, false);
    }
  }

  void add(std::string_view t, bool collapsible) {
    bool unused = false;
    lines_.append(text, t, true, collapsible, unused);
  }

 public:
  // The page's last line ends: a collapsible space at its end does not show.
  void finish() { lines_.finish(text); }

 private:
  std::size_t fragmentAt_;
  const std::vector<std::string_view>* runs_ = nullptr;
  std::string expansion_;
  TextLines lines_;
};

}  // namespace

std::optional<std::string> HtmlText::readText(std::string_view fragment,
                                              const std::vector<std::size_t>& parts,
                                              std::string_view head, std::string_view tail) {
  // Parts of about this size: each one's tree is small and is read while it is fresh.
  constexpr std::size_t kPartBytes = 64 * 1024;
  // A fragment that writes the marker itself is parsed as it is.
  const bool shrinks = fragment.find(kMarker) == std::string_view::npos;
  TreeText reader(head.size());
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // errors change nothing read here
  std::size_t start = 0;
  auto part = parts.begin();
  for (;;) {
    while (part != parts.end() && *part < start + kPartBytes) ++part;
    const std::size_t end = part == parts.end() ? fragment.size() : *part;
    std::string page;
    page.reserve(head.size() + (end - start) + tail.size());
    page.append(head).append(fragment.substr(start, end - start)).append(tail);
    std::vector<std::string_view> runs;  // in `page`
    const std::string small = shrinks ? shrunk(page, head.size(), runs) : std::string();
    const std::string& parsed = shrinks ? small : page;
    GumboOutput* out = gumbo_parse_with_options(&options, parsed.data(), parsed.size());
    if (!out) return std::nullopt;
    reader.setRuns(runs);
    const bool read = reader.walk(out->document, false);
    gumbo_destroy_output(&options, out);
    if (!read) return std::nullopt;
    if (end == fragment.size()) break;
    start = end;
  }
  reader.finish();
  return std::move(reader.text);
}

HtmlText::HtmlText(litehtml::document& document, HtmlContainer& container)
    : container_(&container) {
  if (document.root()) walk(document.root(), -1);
  if (lines_.finish(text_)) runs_.pop_back();
  for (const Run& r : runs_) {
    top_ = std::min(top_, static_cast<double>(r.box.top()));
    bottom_ = std::max(bottom_, static_cast<double>(r.box.bottom()));
  }
  std::vector<int> right(blocks_.size());
  for (std::size_t i = 0; i < blocks_.size(); ++i)
    right[i] = blocks_[i].box.right() - blocks_[i].element->padding_right();
  for (const Run& r : runs_) {
    if (r.block >= 0)
      right[static_cast<std::size_t>(r.block)] =
          std::max(right[static_cast<std::size_t>(r.block)], r.box.right());
  }
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    Block& b = blocks_[i];
    // The widest line with the block's own padding after it.
    b.maxScroll = std::max(0, right[i] + b.element->padding_right() - b.box.right());
    b.element->scrollX = std::clamp(b.element->scrollX, 0, b.maxScroll);
  }
}

void HtmlText::walk(const litehtml::element::ptr& el, int block) {
  if (!el) return;
  auto* text = dynamic_cast<litehtml::el_text*>(el.get());
  if (text && el->is_break()) {
    // A preformatted line's end: drawn as nothing, so it has no place of its own.
    append(nullptr, "\n", block, false);
    return;
  }
  if (!el->is_visible()) return;
  if (text) {
    std::string t;
    text->get_text(t);
    if (!el->is_white_space()) {
      append(text, t, block, false);
    } else {
      const bool keep = keepsSpaces(el->get_white_space());
      append(text, keep ? t : " ", block, !keep);
    }
    return;
  }
  const litehtml::style_display d = el->get_display();
  const bool lines = breaksLines(d) || el->is_break();
  if (lines) lines_.pendingBreak = true;
  if (d == litehtml::display_table_cell) lines_.pendingTab = true;
  if (auto* scrolling = dynamic_cast<ScrollingBlock*>(el.get());
      scrolling && scrolling->scrolls()) {
    litehtml::position box = el->get_placement();
    box += el->get_paddings();
    blocks_.push_back({scrolling, box, 0, 0});
    block = static_cast<int>(blocks_.size()) - 1;
  }
  for (std::size_t i = 0; i < el->get_children_count(); ++i)
    walk(el->get_child(static_cast<int>(i)), block);
  if (auto* scrolling = dynamic_cast<ScrollingBlock*>(el.get());
      scrolling && block >= 0 && blocks_[static_cast<std::size_t>(block)].element == scrolling) {
    blocks_[static_cast<std::size_t>(block)].textEnd = text_.size();
  }
  if (lines) lines_.pendingBreak = true;
}

void HtmlText::append(litehtml::element* element, const std::string& t, int block,
                      bool collapsible) {
  bool dropsLastSpace = false;
  const std::size_t at = lines_.append(text_, t, element != nullptr, collapsible, dropsLastSpace);
  if (dropsLastSpace) runs_.pop_back();
  if (at != TextLines::kDropped && element)
    runs_.push_back({element, t, at, element->get_placement(), block});
}

std::size_t TextLines::append(std::string& text, std::string_view t, bool drawn, bool collapsible,
                              bool& dropsLastSpace) {
  dropsLastSpace = false;
  const bool atLineStart = text.empty() || text.back() == '\n' || pendingBreak;
  if (collapsible && (atLineStart || text.back() == ' ' || text.back() == '\t')) return kDropped;
  if (pendingBreak && !text.empty()) {
    // A space that ended the last line is not part of the text.
    if (spaceEnd_ == text.size() && text.back() == ' ') {
      dropsLastSpace = true;
      text.pop_back();
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
  } else if (pendingTab && !atLineStart) {
    // Nor is a collapsible space before a cell: the tab alone stands between cells' texts.
    if (collapsibleSpaceEnds_ && text.back() == ' ') {
      dropsLastSpace = true;
      text.pop_back();
    }
    text += '\t';
  }
  pendingBreak = pendingTab = false;
  const std::size_t at = text.size();
  text += t;
  spaceEnd_ = drawn && t == " " ? text.size() : kDropped;
  collapsibleSpaceEnds_ = collapsible;
  return at;
}

bool TextLines::finish(std::string& text) {
  if (!collapsibleSpaceEnds_ || text.empty() || text.back() != ' ') return false;
  text.pop_back();
  collapsibleSpaceEnds_ = false;
  spaceEnd_ = kDropped;
  return true;
}

base::Rect HtmlText::shown(const Run& r) const {
  base::Rect box = rectOf(r.box);
  if (r.block >= 0)
    box = box.offsetBy(-blocks_[static_cast<std::size_t>(r.block)].element->scrollX, 0);
  return box;
}

std::size_t HtmlText::offsetAt(base::Point p) const {
  // A point that is nowhere is at the start.
  if (runs_.empty() || std::isnan(p.x) || std::isnan(p.y)) return 0;
  // Above the text is its start, below it its end.
  if (p.y < top_) return 0;
  if (p.y >= bottom_) return text_.size();
  // The run nearest to the point, nearness across lines first.
  const Run* best = nullptr;
  double bestDy = std::numeric_limits<double>::infinity(), bestDx = bestDy;
  for (const Run& r : runs_) {
    const base::Rect b = shown(r);
    const double dy = p.y < b.minY() ? b.minY() - p.y : (p.y > b.maxY() ? p.y - b.maxY() : 0);
    if (dy > bestDy) continue;
    const double dx = p.x < b.minX() ? b.minX() - p.x : (p.x > b.maxX() ? p.x - b.maxX() : 0);
    if (dy < bestDy || dx < bestDx) {
      best = &r;
      bestDy = dy;
      bestDx = dx;
    }
  }
  const base::Rect b = shown(*best);
  if (p.x <= b.minX()) return best->offset;
  if (p.x >= b.maxX()) return best->offset + best->text.size();
  const std::size_t local =
      container_->byteOffsetAt(best->element->get_font(), best->text, p.x - b.minX());
  return best->offset + std::min(local, best->text.size());
}

std::vector<base::Rect> HtmlText::rectsFor(std::size_t begin, std::size_t end) const {
  std::vector<base::Rect> out;
  if (begin >= end) return out;
  // The first run that ends after `begin`.
  auto it = std::upper_bound(runs_.begin(), runs_.end(), begin, [](std::size_t at, const Run& r) {
    return at < r.offset + r.text.size();
  });
  for (; it != runs_.end() && it->offset < end; ++it) {
    const std::size_t b = begin > it->offset ? begin - it->offset : 0;
    const std::size_t e = std::min(end - it->offset, it->text.size());
    const base::Rect box = shown(*it);
    const litehtml::uint_ptr font = it->element->get_font();
    double x0 = 0, x1 = box.width();
    if (b > 0 || e < it->text.size()) {
      // Part of a word: its ends measured, the start right of the end when it is written right
      // to left.
      const double xb = container_->xOfByteOffset(font, it->text, b);
      const double xe = container_->xOfByteOffset(font, it->text, e);
      x0 = std::min(xb, xe);
      x1 = std::max(xb, xe);
    }
    base::Rect r{box.minX() + x0, box.minY(), std::max(0.0, x1 - x0), box.height()};
    if (it->block >= 0) {
      r = r.intersection(rectOf(blocks_[static_cast<std::size_t>(it->block)].box));
      if (r.isEmpty()) continue;
    }
    out.push_back(r);
  }
  return out;
}

std::pair<std::size_t, std::size_t> HtmlText::wordAt(std::size_t at) const {
  return base::text::wordRangeInLineAt(text_, at);
}

int HtmlText::blockAt(base::Point p) const {
  // The innermost block: blocks come before the blocks inside them.
  for (std::size_t i = blocks_.size(); i-- > 0;) {
    if (rectOf(blocks_[i].box).contains(p)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace island
