// Cleaning of host content: the host's text may carry control blocks meant for other parts of
// the assistant, written as tags whose names begin with "nerolet-"; the island never shows them.
//
// The rules are those of two case-insensitive ICU expressions,
//   <nerolet-[a-z0-9_-]+\b[^>]*>[\s\S]*?</nerolet-[a-z0-9_-]+>   (every complete block)
//   <nerolet-[a-z0-9_-]*[^>]*$                                   (an unfinished tag at the end)
// but they are applied by a hand-written scan that reads the text a bounded number of times:
// streamed text with many unclosed tags would make a backtracking matcher quadratic.
#pragma once

#include <string>
#include <string_view>

namespace island {

// Every complete control block removed, as the first expression's replace-all does.
std::string removeControlBlocks(std::string_view text);
// The unfinished control tag at the end removed, as the second expression's replace-all does.
std::string removeUnfinishedControlTag(std::string_view text);
// Both removals, then white space and line breaks trimmed at both ends.
std::string cleanContent(std::string_view text);

}  // namespace island
