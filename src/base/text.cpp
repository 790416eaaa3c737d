#include "base/text.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace base::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i` and advances `i`. An ill-formed sequence yields -1 and
// advances over its maximal subpart (the Unicode-recommended practice, so one bad sequence
// becomes one U+FFFD, not one per byte).
inline int32_t nextCodePoint(std::string_view s, int64_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int64_t length = static_cast<int64_t>(s.size());
  UChar32 c;
  U8_NEXT(p, i, length, c);
  return c;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void appendUtf16(std::u16string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    out.push_back(static_cast<char16_t>(U16_LEAD(c)));
    out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
  }
}

// UTF-16 text plus, for every code unit, the byte offset in the UTF-8 source where its code
// point starts (and one extra entry for the end), so results computed by ICU on UTF-16 can
// be cut from the original bytes.
struct Utf16Map {
  std::u16string units;
  std::vector<std::size_t> byteOffset;
};

Utf16Map mapToUtf16(std::string_view utf8) {
  Utf16Map m;
  m.units.reserve(utf8.size());
  m.byteOffset.reserve(utf8.size() + 1);
  int64_t i = 0;
  const auto n = static_cast<int64_t>(utf8.size());
  while (i < n) {
    const auto start = static_cast<std::size_t>(i);
    int32_t c = nextCodePoint(utf8, i);
    const std::size_t before = m.units.size();
    appendUtf16(m.units, c < 0 ? kReplacement : static_cast<char32_t>(c));
    for (std::size_t k = before; k < m.units.size(); ++k) m.byteOffset.push_back(start);
  }
  m.byteOffset.push_back(utf8.size());
  return m;
}

icu::UnicodeString toUnicode(std::string_view utf8) {
  std::u16string u = toUtf16(utf8);
  return icu::UnicodeString(u.data(), static_cast<int32_t>(u.size()));
}

std::string fromUnicode(const icu::UnicodeString& s) {
  return fromUtf16(std::u16string_view(s.getBuffer(), static_cast<std::size_t>(s.length())));
}

// Break iterators are costly to create and not thread-safe: one per thread.
icu::BreakIterator* graphemeIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) it.reset();
    return it;
  }();
  return iterator.get();
}

// Byte offsets of the grapheme cluster boundaries of the whole text, from 0 to its size.
std::vector<std::size_t> graphemeBoundaries(std::string_view utf8) {
  std::vector<std::size_t> bounds;
  if (utf8.empty()) {
    bounds.push_back(0);
    return bounds;
  }
  Utf16Map m = mapToUtf16(utf8);
  icu::BreakIterator* it = graphemeIterator();
  if (it == nullptr) {
    // Without ICU data, fall back to code points rather than failing.
    for (std::size_t k = 0; k < m.units.size(); ++k)
      if (k == 0 || m.byteOffset[k] != m.byteOffset[k - 1]) bounds.push_back(m.byteOffset[k]);
    bounds.push_back(utf8.size());
    return bounds;
  }
  // Read-only alias: the iterator only looks at our buffer while we hold it.
  icu::UnicodeString alias(false, m.units.data(), static_cast<int32_t>(m.units.size()));
  it->setText(alias);
  for (int32_t p = it->first(); p != icu::BreakIterator::DONE; p = it->next()) {
    bounds.push_back(m.byteOffset[static_cast<std::size_t>(p)]);
  }
  // Detach from our buffer before it goes away.
  static const icu::UnicodeString kEmpty;
  it->setText(kEmpty);
  return bounds;
}

// A cut of a text at a byte offset may split a code point into a replacement character, and
// the break rules look one code point ahead: a boundary this many bytes before the cut has
// been decided from the same code points as in the whole text.
constexpr std::size_t kCutMargin = 8;

// Byte offset of the end of the first `n` grapheme clusters (the text's size when it has
// fewer). Only a prefix of the text is decoded, growing until it holds n clusters, so a short
// cut of a long text costs what the cut keeps, not what the text holds.
std::size_t graphemePrefixEnd(std::string_view utf8, std::size_t n) {
  std::size_t window = std::max<std::size_t>(256, n * 8);
  for (;;) {
    const bool whole = window >= utf8.size();
    const std::string_view part = whole ? utf8 : utf8.substr(0, window);
    const std::vector<std::size_t> bounds = graphemeBoundaries(part);
    if (whole) return n < bounds.size() ? bounds[n] : utf8.size();
    if (n < bounds.size() && bounds[n] + kCutMargin <= part.size()) return bounds[n];
    window = window > utf8.size() / 2 ? utf8.size() : window * 2;
  }
}

const icu::Normalizer2* nfcInstance() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? n : nullptr;
}

icu::UnicodeString nfcUnicode(const icu::UnicodeString& s) {
  const icu::Normalizer2* n = nfcInstance();
  if (n == nullptr) return s;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = n->normalize(s, status);
  return U_SUCCESS(status) ? out : s;
}

// Caseless matching key: NFC, full case folding, NFC again (folding can un-compose).
std::u16string caselessKey(std::string_view utf8) {
  icu::UnicodeString s = nfcUnicode(toUnicode(utf8));
  s.foldCase(U_FOLD_CASE_DEFAULT);
  s = nfcUnicode(s);
  return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

// Each grapheme cluster of the text in NFC, so clusters compare by canonical equivalence.
std::vector<std::string> nfcGraphemes(std::string_view utf8) {
  std::vector<std::string> out = graphemes(utf8);
  for (auto& g : out) g = nfc(g);
  return out;
}

template <typename Pred>
std::string_view trimLeading(std::string_view s, Pred isSpace) {
  int64_t i = 0;
  const auto n = static_cast<int64_t>(s.size());
  while (i < n) {
    const int64_t start = i;
    const int32_t c = nextCodePoint(s, i);
    if (c < 0 || !isSpace(static_cast<char32_t>(c)))
      return s.substr(static_cast<std::size_t>(start));
  }
  return {};
}

template <typename Pred>
bool onlySpace(std::string_view s, Pred isSpace) {
  return trimLeading(s, isSpace).empty();
}

template <typename Pred>
std::string_view trimIf(std::string_view s, Pred isSpace) {
  const std::string_view rest = trimLeading(s, isSpace);
  // Trailing: decode forward and remember the end of the last non-space; decoding backward
  // could split an ill-formed sequence differently from the forward reading.
  std::size_t end = 0;
  int64_t i = 0;
  const auto n = static_cast<int64_t>(rest.size());
  while (i < n) {
    const int32_t c = nextCodePoint(rest, i);
    if (c < 0 || !isSpace(static_cast<char32_t>(c))) end = static_cast<std::size_t>(i);
  }
  return rest.substr(0, end);
}

}  // namespace

std::size_t graphemeCount(std::string_view utf8) {
  return graphemeBoundaries(utf8).size() - 1;
}

std::string firstGraphemes(std::string_view utf8, std::size_t n) {
  return std::string(utf8.substr(0, graphemePrefixEnd(utf8, n)));
}

std::string firstGraphemesTrimmed(std::string_view utf8, std::size_t n) {
  // Leading space is skipped code point by code point; of the trailing space only what follows
  // the cut matters: when anything but space follows it, the cut stands as it is.
  const std::string_view lead = trimLeading(utf8, isWhitespaceOrNewline);
  const std::string_view kept = lead.substr(0, graphemePrefixEnd(lead, n));
  if (!onlySpace(lead.substr(kept.size()), isWhitespaceOrNewline)) return std::string(kept);
  return std::string(trimIf(kept, isWhitespaceOrNewline));
}

std::pair<std::size_t, std::size_t> wordRangeAt(std::u16string_view utf16, std::size_t index) {
  const std::size_t n = utf16.size();
  if (n == 0) return {0, 0};
  index = std::min(index, n - 1);
  thread_local std::unique_ptr<icu::BreakIterator> words = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) it.reset();
    return it;
  }();
  if (!words) return {index, index + 1};
  icu::UnicodeString alias(false, utf16.data(), static_cast<int32_t>(n));
  words->setText(alias);
  const auto at = static_cast<int32_t>(index);
  int32_t begin = words->isBoundary(at) ? at : words->preceding(at);
  int32_t end = words->following(at);
  static const icu::UnicodeString kEmpty;
  words->setText(kEmpty);
  if (begin == icu::BreakIterator::DONE) begin = 0;
  if (end == icu::BreakIterator::DONE) end = static_cast<int32_t>(n);
  return {static_cast<std::size_t>(begin), static_cast<std::size_t>(end)};
}

std::pair<std::size_t, std::size_t> wordRangeInLineAt(std::string_view utf8, std::size_t at) {
  at = std::min(at, utf8.size());
  const std::size_t lineBegin = at == 0 ? 0 : utf8.rfind('\n', at - 1) + 1;
  const std::size_t lineEnd = std::min(utf8.find('\n', at), utf8.size());
  const std::string_view line = utf8.substr(lineBegin, lineEnd - lineBegin);
  const std::u16string wide = toUtf16(line);
  const auto [b, e] = wordRangeAt(wide, utf16Length(line.substr(0, at - lineBegin)));
  return {lineBegin + fromUtf16(std::u16string_view(wide).substr(0, b)).size(),
          lineBegin + fromUtf16(std::u16string_view(wide).substr(0, e)).size()};
}

std::vector<std::string> graphemes(std::string_view utf8) {
  std::vector<std::size_t> b = graphemeBoundaries(utf8);
  std::vector<std::string> out;
  out.reserve(b.size() - 1);
  for (std::size_t k = 0; k + 1 < b.size(); ++k)
    out.emplace_back(utf8.substr(b[k], b[k + 1] - b[k]));
  return out;
}

bool graphemeHasPrefix(std::string_view text, std::string_view prefix) {
  if (prefix.empty()) return true;
  std::vector<std::string> t = nfcGraphemes(text);
  std::vector<std::string> p = nfcGraphemes(prefix);
  if (p.size() > t.size()) return false;
  return std::equal(p.begin(), p.end(), t.begin());
}

bool graphemeContains(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  std::vector<std::string> t = nfcGraphemes(text);
  std::vector<std::string> p = nfcGraphemes(needle);
  return std::search(t.begin(), t.end(), p.begin(), p.end()) != t.end();
}

std::string nfc(std::string_view utf8) {
  return fromUnicode(nfcUnicode(toUnicode(utf8)));
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return nfc(a) == nfc(b);
}

std::string lowercased(std::string_view utf8) {
  icu::UnicodeString s = toUnicode(utf8);
  s.toLower(icu::Locale::getRoot());
  return fromUnicode(s);
}

std::string uppercased(std::string_view utf8) {
  icu::UnicodeString s = toUnicode(utf8);
  s.toUpper(icu::Locale::getRoot());
  return fromUnicode(s);
}

std::string caseFolded(std::string_view utf8) {
  icu::UnicodeString s = toUnicode(utf8);
  s.foldCase(U_FOLD_CASE_DEFAULT);
  return fromUnicode(s);
}

bool caseInsensitiveEqual(std::string_view a, std::string_view b) {
  return caselessKey(a) == caselessKey(b);
}

bool caseInsensitiveContains(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return false;
  std::u16string h = caselessKey(haystack);
  std::u16string n = caselessKey(needle);
  return h.find(n) != std::u16string::npos;
}

int caseInsensitiveCompare(std::string_view a, std::string_view b) {
  // Collators are not thread-safe for configuration but are costly to build: one per thread.
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The C/POSIX locale maps to ICU's en_US_POSIX, whose collation is code-point order
    // (every capital before every small letter); the root collation is the sensible order
    // for a process that has no real locale.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX" || *locale.getLanguage() == '\0')
      locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
    c->setStrength(icu::Collator::SECONDARY);
    return c;
  }();
  if (collator == nullptr) {
    std::u16string ka = caselessKey(a), kb = caselessKey(b);
    return ka < kb ? -1 : (kb < ka ? 1 : 0);
  }
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = collator->compare(toUnicode(a), toUnicode(b), status);
  if (U_FAILURE(status)) return 0;
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

bool isWhitespace(char32_t c) {
  if (c == U'\t') return true;
  if (c > 0x10FFFF) return false;
  return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isWhitespaceOrNewline(char32_t c) {
  switch (c) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return isWhitespace(c);
  }
}

std::string trimWhitespace(std::string_view utf8) {
  return std::string(trimIf(utf8, [](char32_t c) { return isWhitespace(c); }));
}

std::string trimWhitespaceAndNewlines(std::string_view utf8) {
  return std::string(trimIf(utf8, [](char32_t c) { return isWhitespaceOrNewline(c); }));
}

bool isValidUtf8(std::string_view bytes) {
  int64_t i = 0;
  const auto n = static_cast<int64_t>(bytes.size());
  while (i < n)
    if (nextCodePoint(bytes, i) < 0) return false;
  return true;
}

std::string replaceInvalidUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  int64_t i = 0;
  const auto n = static_cast<int64_t>(bytes.size());
  while (i < n) {
    int32_t c = nextCodePoint(bytes, i);
    appendUtf8(out, c < 0 ? kReplacement : static_cast<char32_t>(c));
  }
  return out;
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  int64_t i = 0;
  const auto n = static_cast<int64_t>(utf8.size());
  while (i < n) {
    int32_t c = nextCodePoint(utf8, i);
    appendUtf16(out, c < 0 ? kReplacement : static_cast<char32_t>(c));
  }
  return out;
}

std::string fromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  std::size_t i = 0;
  while (i < utf16.size()) {
    char32_t c = utf16[i++];
    if (U16_IS_LEAD(c) && i < utf16.size() && U16_IS_TRAIL(utf16[i])) {
      c = U16_GET_SUPPLEMENTARY(c, utf16[i]);
      ++i;
    } else if (U16_IS_SURROGATE(c)) {
      c = kReplacement;  // unpaired surrogate
    }
    appendUtf8(out, c);
  }
  return out;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t count = 0;
  int64_t i = 0;
  const auto n = static_cast<int64_t>(utf8.size());
  while (i < n) {
    int32_t c = nextCodePoint(utf8, i);
    count += (c >= 0x10000) ? 2 : 1;
  }
  return count;
}

std::u32string toUtf32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  int64_t i = 0;
  const auto n = static_cast<int64_t>(utf8.size());
  while (i < n) {
    int32_t c = nextCodePoint(utf8, i);
    out.push_back(c < 0 ? kReplacement : static_cast<char32_t>(c));
  }
  return out;
}

std::string fromUtf32(std::u32string_view utf32) {
  std::string out;
  out.reserve(utf32.size());
  for (char32_t c : utf32) appendUtf8(out, c);
  return out;
}

// ---------------------------------------------------------------------------------------
// Regex

struct Regex::Impl {
  std::unique_ptr<icu::RegexPattern> pattern;
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

std::optional<Regex> Regex::compile(std::string_view pattern, unsigned flags) {
  uint32_t icuFlags = 0;
  if (flags & kCaseInsensitive) icuFlags |= UREGEX_CASE_INSENSITIVE;
  if (flags & kMultiline) icuFlags |= UREGEX_MULTILINE;
  if (flags & kDotAll) icuFlags |= UREGEX_DOTALL;
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::unique_ptr<icu::RegexPattern> p(
      icu::RegexPattern::compile(toUnicode(pattern), icuFlags, parseError, status));
  if (U_FAILURE(status) || p == nullptr) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  impl->pattern = std::move(p);
  return Regex(std::move(impl));
}

namespace {

// A matcher over a UTF-16 copy of the subject; the copy must outlive the matcher.
struct Matching {
  Utf16Map map;
  icu::UnicodeString subject;
  std::unique_ptr<icu::RegexMatcher> matcher;

  Matching(const icu::RegexPattern& pattern, std::string_view utf8) : map(mapToUtf16(utf8)) {
    subject = icu::UnicodeString(false, map.units.data(), static_cast<int32_t>(map.units.size()));
    UErrorCode status = U_ZERO_ERROR;
    matcher.reset(pattern.matcher(subject, status));
    if (U_FAILURE(status)) matcher.reset();
  }
};

Regex::Match currentMatch(const Matching& m, std::string_view utf8) {
  Regex::Match match;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t groups = m.matcher->groupCount();
  for (int32_t g = 0; g <= groups; ++g) {
    status = U_ZERO_ERROR;
    int32_t s = m.matcher->start(g, status);
    int32_t e = m.matcher->end(g, status);
    if (U_FAILURE(status) || s < 0 || e < 0) {
      match.groups.emplace_back(std::nullopt);
      continue;
    }
    std::size_t bs = m.map.byteOffset[static_cast<std::size_t>(s)];
    std::size_t be = m.map.byteOffset[static_cast<std::size_t>(e)];
    if (g == 0) {
      match.begin = bs;
      match.end = be;
    }
    match.groups.emplace_back(std::string(utf8.substr(bs, be - bs)));
  }
  return match;
}

}  // namespace

bool Regex::search(std::string_view subject) const {
  Matching m(*impl_->pattern, subject);
  if (!m.matcher) return false;
  UErrorCode status = U_ZERO_ERROR;
  bool found = m.matcher->find(0, status);
  return U_SUCCESS(status) && found;
}

bool Regex::fullMatch(std::string_view subject) const {
  Matching m(*impl_->pattern, subject);
  if (!m.matcher) return false;
  UErrorCode status = U_ZERO_ERROR;
  bool found = m.matcher->matches(status);
  return U_SUCCESS(status) && found;
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view subject) const {
  Matching m(*impl_->pattern, subject);
  if (!m.matcher) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  if (!m.matcher->find(0, status) || U_FAILURE(status)) return std::nullopt;
  return currentMatch(m, subject);
}

std::vector<Regex::Match> Regex::allMatches(std::string_view subject) const {
  std::vector<Match> out;
  Matching m(*impl_->pattern, subject);
  if (!m.matcher) return out;
  while (m.matcher->find()) out.push_back(currentMatch(m, subject));
  return out;
}

std::string Regex::replaceAll(std::string_view subject, std::string_view replacement) const {
  Matching m(*impl_->pattern, subject);
  if (!m.matcher) return std::string(subject);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString result = m.matcher->replaceAll(toUnicode(replacement), status);
  if (U_FAILURE(status)) return std::string(subject);
  return fromUnicode(result);
}

}  // namespace base::text
