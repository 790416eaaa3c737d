#include "island/HtmlBounds.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>
#include <map>
#include <unordered_map>

namespace island {
namespace {

using Names = std::initializer_list<std::string_view>;

bool in(std::string_view name, Names names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

const Names kVoid = {"area",  "base",  "br",       "col",     "embed", "hr",
                     "img",   "input", "link",     "meta",    "param", "source",
                     "track", "wbr",   "basefont", "bgsound", "frame", "keygen"};
// Elements whose content is not markup: it runs to their own end tag.
const Names kRawText = {"script", "style",   "textarea", "title",    "xmp",
                        "iframe", "noembed", "noframes", "noscript", "plaintext"};
// Start tags that close an open paragraph.
const Names kClosesParagraph = {
    "address", "article", "aside",    "blockquote", "center", "details", "dialog", "dir",
    "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "form",   "h1",
    "h2",      "h3",      "h4",       "h5",         "h6",     "header",  "hgroup", "hr",
    "li",      "dd",      "dt",       "listing",    "main",   "menu",    "nav",    "ol",
    "p",       "pre",     "section",  "summary",    "table",  "ul",      "xmp",    "plaintext"};
// Where the search for a paragraph to close stops.
const Names kButtonScope = {"applet",  "caption", "html",     "table",  "td",  "th",
                            "marquee", "object",  "template", "button", "svg", "math"};
// Where the search for a list item (or definition) to close stops: the structural elements
// other than address, div and p.
const Names kListItemScope = {"ul",       "ol",         "menu",    "dir",     "dl",      "table",
                              "td",       "th",         "tr",      "tbody",   "thead",   "tfoot",
                              "caption",  "blockquote", "section", "article", "aside",   "nav",
                              "header",   "footer",     "main",    "figure",  "details", "fieldset",
                              "form",     "center",     "button",  "object",  "applet",  "marquee",
                              "template", "select",     "svg",     "math"};
const Names kTable = {"table", "caption", "colgroup", "tbody", "thead", "tfoot", "tr", "td", "th"};
// Blocks before whose start tag a prefix may end.
const Names kCutBefore = {"p",          "div",     "li",      "ul",     "ol",   "h1",
                          "h2",         "h3",      "h4",      "h5",     "h6",   "pre",
                          "blockquote", "table",   "hr",      "dl",     "dt",   "dd",
                          "section",    "article", "header",  "footer", "nav",  "aside",
                          "figure",     "details", "address", "main",   "form", "fieldset"};
// Tags that, dropped, would join the words on either side: they leave a space behind.
const Names kInline = {"a",    "abbr",  "b",    "bdi",    "bdo",    "cite",  "code", "data",
                       "dfn",  "em",    "font", "i",      "kbd",    "mark",  "q",    "s",
                       "samp", "small", "span", "strike", "strong", "sub",   "sup",  "time",
                       "tt",   "u",     "var",  "del",    "ins",    "label", "nobr"};

// What the pass needs to know of a tag, looked up once per tag.
enum Flag : unsigned {
  kIsVoid = 1u << 0,
  kIsRawText = 1u << 1,
  kIsClosesParagraph = 1u << 2,
  kIsButtonScope = 1u << 3,
  kIsListItemScope = 1u << 4,
  kIsTable = 1u << 5,
  kIsCutBefore = 1u << 6,
  kIsInline = 1u << 7,
  kIsForeign = 1u << 8,
  kIsHeading = 1u << 9,
  kIsTableBoundary = 1u << 10,
  kIsBarrier = 1u << 11,
};

unsigned flagsOf(std::string_view name) {
  static const std::unordered_map<std::string_view, unsigned> table = [] {
    std::unordered_map<std::string_view, unsigned> t;
    auto add = [&](Names names, unsigned f) {
      for (std::string_view n : names) t[n] |= f;
    };
    add(kVoid, kIsVoid);
    add(kRawText, kIsRawText);
    add(kClosesParagraph, kIsClosesParagraph);
    add(kButtonScope, kIsButtonScope);
    add(kListItemScope, kIsListItemScope);
    add(kTable, kIsTable);
    add(kCutBefore, kIsCutBefore);
    add(kInline, kIsInline);
    add({"svg", "math"}, kIsForeign);
    add({"h1", "h2", "h3", "h4", "h5", "h6"}, kIsHeading);
    add({"table", "html", "template"}, kIsTableBoundary);
    // Elements that change how what they hold is parsed or shown.
    add({"pre", "listing", "form", "button", "select", "template", "object", "applet", "marquee",
         "noscript", "frameset", "svg", "math", "head", "iframe"},
        kIsBarrier);
    return t;
  }();
  const auto it = table.find(name);
  return it == table.end() ? 0u : it->second;
}

bool isAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The position just past the '>' that ends the tag whose name ends at `i`, skipping quoted
// attribute values; npos when the fragment ends inside the tag. `selfClosing` tells whether
// the tag ends with "/>".
std::size_t tagEnd(std::string_view s, std::size_t i, bool& selfClosing) {
  selfClosing = false;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '>') return i + 1;
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '>') {
      selfClosing = true;
      return i + 2;
    }
    if (c == '=') {
      ++i;
      while (i < s.size() && isSpace(s[i])) ++i;
      if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        const std::size_t close = s.find(s[i], i + 1);
        if (close == std::string_view::npos) return std::string_view::npos;
        i = close + 1;
      }
      continue;
    }
    ++i;
  }
  return std::string_view::npos;
}

// The end of a raw-text element's content: the start of its end tag, or the fragment's end.
std::size_t rawTextEnd(std::string_view s, std::size_t from, std::string_view name) {
  for (std::size_t i = s.find("</", from); i != std::string_view::npos; i = s.find("</", i + 2)) {
    if (i + 2 + name.size() > s.size()) break;
    bool match = true;
    for (std::size_t k = 0; k < name.size() && match; ++k) match = lower(s[i + 2 + k]) == name[k];
    if (!match) continue;
    const std::size_t after = i + 2 + name.size();
    if (after == s.size() || isSpace(s[after]) || s[after] == '>' || s[after] == '/') return i;
  }
  return s.size();
}

class Bounder {
 public:
  Bounder(std::string_view s, int maxDepth) : s_(s), maxDepth_(static_cast<std::size_t>(maxDepth)) {
    out_.html.reserve(s.size());
  }

  BoundedHtml run() {
    std::size_t i = 0;
    while (i < s_.size()) {
      const std::size_t lt = s_.find('<', i);
      if (lt == std::string_view::npos) {
        out_.html.append(s_.substr(i));
        break;
      }
      out_.html.append(s_.substr(i, lt - i));
      i = markup(lt);
    }
    return std::move(out_);
  }

 private:
  // Handles what starts with the '<' at `lt`; returns where the text goes on.
  std::size_t markup(std::size_t lt) {
    const std::string_view rest = s_.substr(lt);
    if (rest.starts_with("<!--")) {
      const std::size_t end = s_.find("-->", lt + 4);
      return copy(lt, end == std::string_view::npos ? s_.size() : end + 3);
    }
    if (rest.starts_with("<!") || rest.starts_with("<?")) {
      const std::size_t end = s_.find('>', lt + 2);
      return copy(lt, end == std::string_view::npos ? s_.size() : end + 1);
    }
    const bool isEnd = rest.starts_with("</");
    const std::size_t nameAt = lt + (isEnd ? 2 : 1);
    if (nameAt >= s_.size() || !isAsciiAlpha(s_[nameAt])) {
      // A '<' that starts no tag is text.
      out_.html.push_back('<');
      return lt + 1;
    }
    std::size_t j = nameAt;
    std::string name;
    while (j < s_.size() && !isSpace(s_[j]) && s_[j] != '>' && s_[j] != '/') {
      name.push_back(lower(s_[j]));
      ++j;
    }
    bool selfClosing = false;
    const std::size_t end = tagEnd(s_, j, selfClosing);
    // A tag the fragment ends inside is dropped by the parser too.
    if (end == std::string_view::npos) return s_.size();
    return isEnd ? endTag(lt, end, name) : startTag(lt, end, name, selfClosing);
  }

  // Keeps the words on either side of a dropped block apart; one space is enough.
  void space() {
    if (out_.html.empty() || out_.html.back() != ' ') out_.html.push_back(' ');
  }

  std::size_t copy(std::size_t from, std::size_t to) {
    out_.html.append(s_.substr(from, to - from));
    return to;
  }

  struct Open {
    std::string name;
    unsigned flags;
  };

  // How many elements of each name are open, for the names that close implicitly, so that a
  // tag that could close one looks only when there is one.
  int& openCount(std::string_view name) {
    static const std::string_view kCounted[] = {"p",  "li", "dd",    "dt",    "option", "td",
                                                "th", "tr", "tbody", "thead", "tfoot",  "a"};
    for (std::size_t i = 0; i < std::size(kCounted); ++i) {
      if (kCounted[i] == name) return counts_[i];
    }
    return counts_.back();
  }

  void push(std::string name, unsigned flags) {
    if (flags & kIsBarrier) ++barriers_;
    if (flags & kIsTable) ++tables_;
    if (flags & kIsForeign) ++foreign_;
    ++openCount(name);
    stack_.push_back({std::move(name), flags});
  }
  // `closing`: the name whose end tag closes the element at `size`, if any.
  void popTo(std::size_t size, std::string_view closing = {}) {
    while (stack_.size() > size) {
      if (stack_.back().flags & kIsBarrier) {
        --barriers_;
        // Closed by another's tag, it may still be open in the parser's tree.
        if (stack_.size() - 1 != size || stack_.back().name != closing) partsSafe_ = false;
      }
      if (stack_.back().flags & kIsTable) --tables_;
      if (stack_.back().flags & kIsForeign) --foreign_;
      --openCount(stack_.back().name);
      stack_.pop_back();
    }
  }

  // Closes the nearest open element named in `names` unless an element with a flag of `stop`
  // lies above it.
  void closeNearest(Names names, unsigned stop) {
    int open = 0;
    for (std::string_view n : names) open += openCount(n);
    if (open == 0) return;
    for (std::size_t k = stack_.size(); k-- > 0;) {
      if (in(stack_[k].name, names)) {
        popTo(k);
        return;
      }
      if (stack_[k].flags & stop) return;
    }
  }

  void closeImplied(const std::string& name, unsigned flags) {
    if (stack_.empty()) return;
    if (flags & kIsClosesParagraph) closeNearest({"p"}, kIsButtonScope);
    if (name == "li") closeNearest({"li"}, kIsListItemScope);
    if (name == "dd" || name == "dt") closeNearest({"dd", "dt"}, kIsListItemScope);
    if (name == "option" || name == "optgroup") closeNearest({"option"}, kIsListItemScope);
    if (name == "td" || name == "th") closeNearest({"td", "th"}, kIsTableBoundary);
    if (name == "tr") closeNearest({"tr"}, kIsTableBoundary);
    if (name == "tbody" || name == "thead" || name == "tfoot")
      closeNearest({"tbody", "thead", "tfoot"}, kIsTableBoundary);
    if ((flags & kIsHeading) && !stack_.empty() && (stack_.back().flags & kIsHeading))
      popTo(stack_.size() - 1);
    if (name == "a") closeNearest({"a"}, kIsButtonScope);
  }

  std::size_t startTag(std::size_t lt, std::size_t end, const std::string& name, bool selfClosing) {
    const unsigned flags = flagsOf(name);
    closeImplied(name, flags);
    if ((flags & kIsCutBefore) && tables_ == 0 &&
        (out_.cuts.empty() || out_.cuts.back() != out_.html.size())) {
      out_.cuts.push_back(out_.html.size());
      if (barriers_ == 0 && foreign_ == 0 && partsSafe_) out_.parts.push_back(out_.html.size());
    }
    const bool foreign = foreign_ > 0 || (flags & kIsForeign);
    const bool opens = !(flags & kIsVoid) && !(foreign && selfClosing);
    const bool raw = (flags & kIsRawText) && opens;
    if (opens && stack_.size() >= maxDepth_) {
      // Too deep: the tag goes, its text stays (raw text is no text to show).
      if (raw) {
        const std::size_t close = rawTextEnd(s_, end, name);
        if (close == s_.size()) return close;
        bool unused = false;
        const std::size_t after = tagEnd(s_, close + 2 + name.size(), unused);
        return after == std::string_view::npos ? s_.size() : after;
      }
      ++dropped_[name];
      if (!(flags & kIsInline)) space();
      return end;
    }
    copy(lt, end);
    if (!opens) return end;
    if (raw) {
      // Its content runs to its end tag, which closes it.
      const std::size_t close = rawTextEnd(s_, end, name);
      return copy(end, close);
    }
    push(name, flags);
    return end;
  }

  std::size_t endTag(std::size_t lt, std::size_t end, const std::string& name) {
    // The elements that were dropped lie deeper than every open one, so their end tags come
    // first.
    if (auto d = dropped_.find(name); d != dropped_.end() && d->second > 0) {
      --d->second;
      if (!(flagsOf(name) & kIsInline)) space();
      return end;
    }
    for (std::size_t k = stack_.size(); k-- > 0;) {
      if (stack_[k].name == name) {
        popTo(k, name);
        break;
      }
    }
    return copy(lt, end);
  }

  std::string_view s_;
  std::size_t maxDepth_;
  BoundedHtml out_;
  std::vector<Open> stack_;
  int tables_ = 0;
  int foreign_ = 0;
  int barriers_ = 0;
  bool partsSafe_ = true;
  // One counter per counted name, and a last one for all other names.
  std::array<int, 13> counts_{};
  std::map<std::string, std::size_t> dropped_;
};

}  // namespace

BoundedHtml boundHtml(std::string_view fragment, int maxDepth) {
  return Bounder(fragment, std::max(1, maxDepth)).run();
}

}  // namespace island
