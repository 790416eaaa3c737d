#include "island/ContentCleaner.h"

#include <cstddef>
#include <vector>

#include "base/text.h"

namespace island {
namespace {

constexpr std::string_view kOpenPrefix = "<nerolet-";
constexpr std::string_view kClosePrefix = "</nerolet-";

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The prefix at `pos`, ASCII letters in either case. No other character folds to one of the
// prefix's letters, so this is what case-insensitive matching accepts.
bool hasPrefixAt(std::string_view text, std::size_t pos, std::string_view prefix) {
  if (text.size() - pos < prefix.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    if (asciiLower(text[pos + k]) != prefix[k]) return false;
  }
  return true;
}

// Byte length of a name character at `pos`, 0 when there is none. Case-insensitively,
// [a-z0-9_-] also takes the capitals and the two characters whose case closure reaches a
// letter: U+017F (long s) and U+212A (Kelvin sign).
std::size_t nameCharLength(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  const unsigned char c = static_cast<unsigned char>(text[pos]);
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
      c == '-') {
    return 1;
  }
  if (c == 0xC5 && pos + 1 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0xBF) {
    return 2;
  }
  if (c == 0xE2 && pos + 2 < text.size() && static_cast<unsigned char>(text[pos + 1]) == 0x84 &&
      static_cast<unsigned char>(text[pos + 2]) == 0xAA) {
    return 3;
  }
  return 0;
}

// The end of the run of name characters starting at `pos`.
std::size_t nameRunEnd(std::string_view text, std::size_t pos) {
  while (std::size_t n = nameCharLength(text, pos)) pos += n;
  return pos;
}

// Byte length of the UTF-8 sequence that starts with `lead` (1 for anything unexpected).
std::size_t codePointLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Whether a word boundary lies somewhere inside the name run [begin, end) or at its end, as
// ICU's \b sees it. Inside the run, every change between '-' and a word character is one.
// At its end, the character that follows decides, and its Unicode classes matter (word
// characters, combining marks): that single decision is left to ICU itself.
bool nameHasBoundary(std::string_view text, std::size_t begin, std::size_t end) {
  bool sawDash = false;
  bool sawWord = false;
  std::size_t lastBegin = begin;
  for (std::size_t pos = begin; pos < end;) {
    const std::size_t n = nameCharLength(text, pos);
    (text[pos] == '-' ? sawDash : sawWord) = true;
    lastBegin = pos;
    pos += n;
  }
  if (sawDash && sawWord) return true;
  static const std::optional<base::text::Regex> endBoundary =
      base::text::Regex::compile("^[a-z0-9_-]\\b", base::text::Regex::kCaseInsensitive);
  std::string probe(text.substr(lastBegin, end - lastBegin));
  if (end < text.size()) {
    probe += text.substr(end, codePointLength(static_cast<unsigned char>(text[end])));
  }
  return endBoundary && endBoundary->search(probe);
}

struct Span {
  std::size_t begin;
  std::size_t end;
};

// Every closing control tag: "</nerolet-", one or more name characters, then '>'.
std::vector<Span> closingTags(std::string_view text) {
  std::vector<Span> tags;
  for (std::size_t pos = text.find(kClosePrefix.substr(0, 2)); pos != std::string_view::npos;
       pos = text.find(kClosePrefix.substr(0, 2), pos + 1)) {
    if (!hasPrefixAt(text, pos, kClosePrefix)) continue;
    const std::size_t nameBegin = pos + kClosePrefix.size();
    const std::size_t nameEnd = nameRunEnd(text, nameBegin);
    if (nameEnd > nameBegin && nameEnd < text.size() && text[nameEnd] == '>') {
      tags.push_back({pos, nameEnd + 1});
    }
  }
  return tags;
}

}  // namespace

std::string removeControlBlocks(std::string_view text) {
  const std::vector<Span> closings = closingTags(text);
  std::size_t nextClosing = 0;
  // The first '>' at or after a position. The positions asked for only grow, so an answer
  // stays right until a question lies beyond it: every byte is searched at most once.
  std::size_t gtAnswer = text.find('>');
  auto firstGtFrom = [&](std::size_t from) {
    if (gtAnswer != std::string_view::npos && from > gtAnswer) gtAnswer = text.find('>', from);
    return gtAnswer;
  };

  std::string out;
  std::size_t copied = 0;  // text before this is in `out` or removed
  std::size_t pos = 0;
  while (nextClosing < closings.size()) {
    const std::size_t start = text.find('<', pos);
    if (start == std::string_view::npos) break;
    pos = start + 1;
    if (!hasPrefixAt(text, start, kOpenPrefix)) continue;
    const std::size_t nameBegin = start + kOpenPrefix.size();
    const std::size_t nameEnd = nameRunEnd(text, nameBegin);
    if (nameEnd == nameBegin || !nameHasBoundary(text, nameBegin, nameEnd)) continue;
    // The opening tag ends at the first '>' after its name.
    const std::size_t openEnd = firstGtFrom(nameEnd);
    if (openEnd == std::string_view::npos) break;
    // The nearest closing tag after the opening one ends the block.
    while (nextClosing < closings.size() && closings[nextClosing].begin <= openEnd) ++nextClosing;
    if (nextClosing == closings.size()) break;
    out.append(text.substr(copied, start - copied));
    copied = pos = closings[nextClosing].end;
    ++nextClosing;
  }
  out.append(text.substr(copied));
  return out;
}

std::string removeUnfinishedControlTag(std::string_view text) {
  // Only a tag after the last '>' can still be open at the end of the text.
  const std::size_t lastGt = text.rfind('>');
  std::size_t pos = lastGt == std::string_view::npos ? 0 : lastGt + 1;
  for (pos = text.find('<', pos); pos != std::string_view::npos; pos = text.find('<', pos + 1)) {
    if (hasPrefixAt(text, pos, kOpenPrefix)) return std::string(text.substr(0, pos));
  }
  return std::string(text);
}

std::string cleanContent(std::string_view text) {
  if (text.empty()) return {};
  return base::text::trimWhitespaceAndNewlines(
      removeUnfinishedControlTag(removeControlBlocks(text)));
}

}  // namespace island
