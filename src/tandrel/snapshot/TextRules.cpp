/*
 * Turns accessibility strings into the wording shown in a snapshot: it clips long texts, spells
 * out role tokens, filters and renames actions, and decides whether sibling texts may share a
 * line. Text arrives and leaves as UTF-8, and is decoded to code points or counted in graphemes
 * where single characters matter. The functions work on their arguments alone; the only lasting
 * state is two compiled patterns per thread. shouldMergeTextOnlySiblings gives only the verdict
 * and joinSummaryTexts does the joining; neither calls the other.
 */
#include "tandrel/snapshot/TextRules.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "base/text.h"

namespace tandrel {

// Newlines are written out as a backslash and an "n" before trimming, so the result stays on one
// line and newlines at the ends remain visible. Text that trims to nothing counts as absent. The
// dots come on top of the limit: "abcdef" with limit 3 gives "abc...".
std::optional<std::string> clippedText(const std::optional<std::string>& text,
                                       std::int64_t characterLimit) {
  if (!text) return std::nullopt;
  std::string escaped;
  escaped.reserve(text->size());
  for (char c : *text) {
    if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  std::string trimmed = base::text::trimWhitespaceAndNewlines(escaped);
  if (trimmed.empty()) return std::nullopt;
  // A negative limit counts as zero; cast directly, it would become a huge unsigned number and
  // switch clipping off.
  const std::size_t limit = characterLimit < 0 ? 0 : static_cast<std::size_t>(characterLimit);
  // A text has at most as many characters as bytes, so short texts skip the grapheme scan
  // that dominates the cost of rendering a large tree.
  if (trimmed.size() <= limit) return trimmed;
  if (base::text::graphemeCount(trimmed) <= limit) return trimmed;
  return base::text::firstGraphemes(trimmed, limit) + "...";
}

namespace {

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Platform roles are plain ASCII; this path gives the same words without the Unicode tables.
std::string humanizeAsciiToken(std::string_view token) {
  // Each capital starts a word, so "ScrollArea" gives "scroll area" and "URLField" gives "u r l
  // field". A separator only closes the word; the space is written when the next character
  // arrives, so trailing or doubled separators leave no stray spaces.
  std::string out;
  bool wordOpen = false;
  for (char c : token) {
    if (c >= 'A' && c <= 'Z') {
      if (!out.empty()) out += ' ';
      out += static_cast<char>(c - 'A' + 'a');
      wordOpen = true;
    } else if (c == '_' || c == '-') {
      wordOpen = false;
    } else {
      if (!wordOpen && !out.empty()) out += ' ';
      out += c;
      wordOpen = true;
    }
  }
  return out;
}

}  // namespace

std::string humanizeAXToken(std::string_view token) {
  if (token.substr(0, 2) == "AX") token.remove_prefix(2);
  if (isAscii(token)) return humanizeAsciiToken(token);
  std::vector<std::string> words;
  std::u32string current;
  // Does nothing when no word is open, so neighbouring separators and a leading capital produce no
  // empty words.
  auto endWord = [&] {
    if (current.empty()) return;
    words.push_back(base::text::lowercased(base::text::fromUtf32(current)));
    current.clear();
  };
  for (char32_t scalar : base::text::toUtf32(token)) {
    const int8_t type = u_charType(static_cast<UChar32>(scalar));
    // Titlecase letters, single characters that join a capital and a small letter, start a word
    // just as capitals do.
    if (type == U_UPPERCASE_LETTER || type == U_TITLECASE_LETTER) {
      endWord();
      current.push_back(scalar);
    } else if (scalar == U'_' || scalar == U'-') {
      endWord();
    } else {
      current.push_back(scalar);
    }
  }
  endWord();
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

// Puts a space before every capital but a leading one and keeps the case: "ScrollUp" becomes
// "Scroll Up".
std::string splitCamelCase(std::string_view text) {
  std::u32string out;
  for (char32_t scalar : base::text::toUtf32(text)) {
    if (!out.empty() && u_isUUppercase(static_cast<UChar32>(scalar))) out.push_back(U' ');
    out.push_back(scalar);
  }
  return base::text::fromUtf32(out);
}

namespace {

bool isMenuRole(std::string_view role) {
  return role == "AXMenuBar" || role == "AXMenuBarItem" || role == "AXMenu" || role == "AXMenuItem";
}

bool isExcludedSecondaryAction(std::string_view action, std::string_view role) {
  static constexpr std::array<std::string_view, 6> kAlwaysExcluded = {
      "AXPress",    "AXShowDefaultUI", "AXShowAlternateUI",
      "AXShowMenu", "AXConfirm",       "AXScrollToVisible"};
  if (std::find(kAlwaysExcluded.begin(), kAlwaysExcluded.end(), action) != kAlwaysExcluded.end()) {
    return true;
  }
  // Cancel and pick are dropped for menu roles only; on other elements they stay listed.
  return isMenuRole(role) && (action == "AXCancel" || action == "AXPick");
}

// Runs of whitespace become one space. Since a space is written only between two pieces, none is
// left at either end.
std::string collapseWhitespace(std::string_view text) {
  std::string out;
  std::u32string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out += ' ';
    out += base::text::fromUtf32(piece);
    piece.clear();
  };
  for (char32_t scalar : base::text::toUtf32(text)) {
    if (base::text::isWhitespaceOrNewline(scalar)) {
      flush();
    } else {
      piece.push_back(scalar);
    }
  }
  flush();
  return out;
}

// The needle must not be empty: an empty one is found at every position and erases nothing, so the
// loop would never end.
std::string removeAll(std::string text, std::string_view needle) {
  std::size_t at = 0;
  while ((at = text.find(needle, at)) != std::string::npos) text.erase(at, needle.size());
  return text;
}

}  // namespace

std::vector<std::string> secondaryActionNames(const std::vector<std::string>& actions,
                                              std::string_view role) {
  std::vector<std::string> kept;
  for (const std::string& action : actions) {
    if (!isExcludedSecondaryAction(action, role)) kept.push_back(action);
  }
  // A scroll area that pages vertically loses its horizontal paging actions; one that pages only
  // sideways keeps them.
  if (role == "AXScrollArea") {
    const bool verticalPaging =
        std::find(kept.begin(), kept.end(), "AXScrollUpByPage") != kept.end() ||
        std::find(kept.begin(), kept.end(), "AXScrollDownByPage") != kept.end();
    if (verticalPaging) {
      std::erase_if(kept, [](const std::string& action) {
        return action == "AXScrollLeftByPage" || action == "AXScrollRightByPage";
      });
    }
  }
  std::vector<std::string> names;
  names.reserve(kept.size());
  for (const std::string& action : kept) {
    std::string collapsed = collapseWhitespace(action);
    if (collapsed == "AXZoomWindow") {
      names.push_back("zoom the window");
      continue;
    }
    std::string_view rest = collapsed;
    if (rest.substr(0, 2) == "AX") rest.remove_prefix(2);
    // "ByPage" has to go before the split, which would break it into "By Page" and hide it from
    // the search. "AXScrollDownByPage" thus becomes "ScrollDown" and then "Scroll Down".
    names.push_back(splitCamelCase(removeAll(std::string(rest), "ByPage")));
  }
  return names;
}

namespace {

// Compiled once per thread: a compiled pattern may not be shared between threads.
const base::text::Regex& counterPattern() {
  // Matches counters such as "3 / 12". The compile result is dereferenced unchecked, so an edited
  // pattern must still compile.
  thread_local const base::text::Regex regex = *base::text::Regex::compile(R"(\d+\s*/\s*\d+)");
  return regex;
}

const base::text::Regex& timeRangePattern() {
  thread_local const base::text::Regex regex =
      *base::text::Regex::compile(R"(\d{1,2}:\d{2}\s*-\s*\d{1,2}:\d{2})");
  return regex;
}

// Covers kana, the main Han blocks and Hangul syllables. CJK punctuation such as U+3002 lies
// outside these ranges, so joinSummaryTexts puts a space next to it.
bool isCJK(char32_t scalar) {
  return (scalar >= 0x3040 && scalar <= 0x30FF) || (scalar >= 0x3400 && scalar <= 0x4DBF) ||
         (scalar >= 0x4E00 && scalar <= 0x9FFF) || (scalar >= 0xAC00 && scalar <= 0xD7AF) ||
         (scalar >= 0xF900 && scalar <= 0xFAFF);
}

}  // namespace

bool shouldMergeTextOnlySiblings(const std::vector<std::string>& texts) {
  const bool hasDate = std::find(texts.begin(), texts.end(), "日期") != texts.end();
  const bool hasTime = std::find(texts.begin(), texts.end(), "时间") != texts.end();
  // Texts that are exactly the Chinese words for "date" and "time", found together, keep the
  // siblings apart; either one alone does not.
  if (hasDate && hasTime) return false;
  for (const std::string& text : texts) {
    // Both patterns begin with a digit: a text that starts with any other ASCII character
    // cannot match, and skipping the regex engine for it is most of the cost of this rule.
    if (text.empty()) continue;
    const auto first = static_cast<unsigned char>(text.front());
    // A first byte of 0x80 or above goes on to the patterns, which leaves the decision on
    // non-ASCII digits to the regex engine.
    if (first < 0x80 && !(first >= '0' && first <= '9')) continue;
    // Whole-text matches: the pattern anchors are the subject's ends.
    if (counterPattern().fullMatch(text)) return false;
    if (timeRangePattern().fullMatch(text)) return false;
  }
  // At most eight texts and 220 graphemes in total may merge, both limits included. Empty texts
  // count toward the eight, the spaces added when joining are not counted, and an empty list
  // passes.
  if (texts.size() >= 9) return false;
  std::size_t characters = 0;
  for (const std::string& text : texts) characters += base::text::graphemeCount(text);
  return characters <= 220;
}

std::string joinSummaryTexts(const std::vector<std::string>& texts) {
  std::string out;
  // Holds the last code point of the latest non-empty text. The initial 0 is not CJK, and skipped
  // empty texts leave the value alone, so they do not affect spacing.
  char32_t lastScalar = 0;
  for (const std::string& text : texts) {
    if (text.empty()) continue;
    const std::u32string scalars = base::text::toUtf32(text);
    if (!out.empty()) {
      // The space is dropped only when both sides of the seam are CJK, which is written without
      // word spaces: "你好", "世界", "OK" gives "你好世界 OK".
      const bool bothCJK = !scalars.empty() && isCJK(lastScalar) && isCJK(scalars.front());
      if (!bothCJK) out += ' ';
    }
    out += text;
    if (!scalars.empty()) lastScalar = scalars.back();
  }
  return out;
}

}  // namespace tandrel
