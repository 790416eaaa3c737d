// Unicode text utilities over UTF-8 std::string, backed by ICU.
// Every "character" in the programs' rules is a user-perceived character
// (an extended grapheme cluster); regular expressions use ICU syntax.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::text {

// Number of extended grapheme clusters. Invalid UTF-8 is read as U+FFFD, one for each
// maximal ill-formed subsequence (as the platform's decoder does).
std::size_t graphemeCount(std::string_view utf8);
// The first `n` grapheme clusters (the whole text when it has fewer).
std::string firstGraphemes(std::string_view utf8, std::size_t n);
// The first `n` grapheme clusters of the text trimmed of white space and line breaks: the same
// as firstGraphemes(trimWhitespaceAndNewlines(utf8), n), in time proportional to what it keeps.
std::string firstGraphemesTrimmed(std::string_view utf8, std::size_t n);
// The grapheme clusters of the text, in order.
std::vector<std::string> graphemes(std::string_view utf8);
// Prefix / containment that never splits a grapheme cluster: "e\u0301" does not start with "e".
// Clusters compare by canonical equivalence; an empty prefix or needle always matches.
bool graphemeHasPrefix(std::string_view text, std::string_view prefix);
bool graphemeContains(std::string_view text, std::string_view needle);

// Canonical (NFC) normalisation and canonical equivalence.
std::string nfc(std::string_view utf8);
bool canonicallyEqual(std::string_view a, std::string_view b);

// Case mapping in the root locale.
std::string lowercased(std::string_view utf8);
std::string uppercased(std::string_view utf8);
// Full Unicode case folding (for caseless matching, not for display).
std::string caseFolded(std::string_view utf8);
// Case-insensitive comparison under the current locale's rules (folding + NFC).
bool caseInsensitiveEqual(std::string_view a, std::string_view b);
// An empty needle is never contained (as the platform's localized search reports it).
bool caseInsensitiveContains(std::string_view haystack, std::string_view needle);
// Localized case-insensitive ordering (current locale's collation, case ignored):
// negative, zero or positive like strcmp.
int caseInsensitiveCompare(std::string_view a, std::string_view b);

// "White space": Unicode space separators (Zs) and the tab.
bool isWhitespace(char32_t c);
// "White space and line breaks": the above plus LF, VT, FF, CR, NEL, U+2028, U+2029.
bool isWhitespaceOrNewline(char32_t c);
std::string trimWhitespace(std::string_view utf8);
std::string trimWhitespaceAndNewlines(std::string_view utf8);

// UTF-8 validity and repair (invalid sequences become U+FFFD).
bool isValidUtf8(std::string_view bytes);
std::string replaceInvalidUtf8(std::string_view bytes);

// The word around a UTF-16 index by the root locale's word boundaries (what a double-click
// selects): [begin, end) in UTF-16 units. Between two words, or on spaces or punctuation, the
// run of those; an empty text gives {0, 0}.
std::pair<std::size_t, std::size_t> wordRangeAt(std::u16string_view utf16, std::size_t index);
// The same for a byte offset into UTF-8 text, in bytes; a word never reaches past the line
// holding `at` (an offset past the end counts as the end).
std::pair<std::size_t, std::size_t> wordRangeInLineAt(std::string_view utf8, std::size_t at);

// UTF-16 conversions; ranges in accessibility APIs count UTF-16 code units.
std::u16string toUtf16(std::string_view utf8);
std::string fromUtf16(std::u16string_view utf16);
std::size_t utf16Length(std::string_view utf8);
// Code points, for per-character scans.
std::u32string toUtf32(std::string_view utf8);
std::string fromUtf32(std::u32string_view utf32);

// An ICU regular expression. Compile once, use from one thread at a time.
class Regex {
 public:
  enum Flags : unsigned { kNone = 0, kCaseInsensitive = 1, kMultiline = 2, kDotAll = 4 };
  struct Match {
    std::size_t begin = 0;  // byte offsets into the UTF-8 subject
    std::size_t end = 0;
    std::vector<std::optional<std::string>> groups;  // group 0 is the whole match
  };

  // No value when the pattern does not compile.
  static std::optional<Regex> compile(std::string_view pattern, unsigned flags = kNone);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  // A match anywhere in the subject.
  bool search(std::string_view subject) const;
  // The whole subject matches.
  bool fullMatch(std::string_view subject) const;
  std::optional<Match> firstMatch(std::string_view subject) const;
  std::vector<Match> allMatches(std::string_view subject) const;
  // ICU replacement syntax ($1 ...). A replacement ICU rejects leaves the subject unchanged.
  std::string replaceAll(std::string_view subject, std::string_view replacement) const;

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace base::text
