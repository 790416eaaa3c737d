// Text rules shared by the tree renderer and the summary rules: clipping of every shown
// text, the words made from platform tokens, and the merging of sibling texts.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// The renderer's limit, and the "no limit" of full-text snapshots.
inline constexpr std::int64_t kDefaultCharacterLimit = 500;
inline constexpr std::int64_t kUnlimitedCharacters = std::numeric_limits<std::int64_t>::max();

// Line feeds become a backslash and "n", the text is trimmed, an empty text is none, and a
// text longer than `characterLimit` user-perceived characters is cut and ends in "...".
std::optional<std::string> clippedText(const std::optional<std::string>& text,
                                       std::int64_t characterLimit);

// "AXStaticText" -> "static text": a new word at every upper-case or title-case letter,
// "_" and "-" separate words, everything lower-cased.
std::string humanizeAXToken(std::string_view token);

// "ScrollUp" -> "Scroll Up": a space before every upper-case character but the first.
std::string splitCamelCase(std::string_view text);

// Display names of the actions a line offers beyond a plain press.
std::vector<std::string> secondaryActionNames(const std::vector<std::string>& actions,
                                              std::string_view role);

// Refuses counters ("3 / 10"), time ranges ("9:00 - 17:30") and the date/time pair, and
// lists that are too long to read as one label.
bool shouldMergeTextOnlySiblings(const std::vector<std::string>& texts);

// Joins with single spaces, except between two CJK characters.
std::string joinSummaryTexts(const std::vector<std::string>& texts);

}  // namespace tandrel
