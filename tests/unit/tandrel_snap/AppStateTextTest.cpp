/*
 * Pins the exact text that appStateText builds from an application, the user's query and the
 * optional window, tree, focus and selection. Each case supplies those inputs and the full
 * expected string, so a changed space or line feed fails. Two small helpers build the application
 * and window values, and the single parameterised test compares the results.
 */
#include <gtest/gtest.h>

#include <string>

#include "tandrel/snapshot/AccessibilitySnapshot.h"

namespace tandrel {
namespace {

// The process identifier is fixed, which is why "(pid 1187)" appears in all the expected texts.
// Either name may be absent, to exercise the fallbacks.
RunningApplication app(std::optional<std::string> name, std::optional<std::string> bundleId) {
  RunningApplication running;
  running.processIdentifier = 1187;
  running.localizedName = std::move(name);
  running.bundleIdentifier = std::move(bundleId);
  return running;
}

// Returns a window even when no title is given; a case without a window passes std::nullopt
// instead.
std::optional<WindowJSON> titled(std::optional<std::string> title) {
  WindowJSON window;
  window.title = std::move(title);
  return window;
}

// For the optional texts, absent and empty are different inputs: an empty focus summary still
// produces its sentence, an absent one produces nothing.
struct Case {
  const char* name;
  RunningApplication running;
  std::string query;
  std::optional<WindowJSON> window;
  std::optional<std::string> treeText;
  std::optional<std::string> focusedSummary;
  std::optional<std::string> selectedText;
  std::string expected;
};

class AppStateText : public ::testing::TestWithParam<Case> {};

TEST_P(AppStateText, WritesTheHeadingBlock) {
  const Case& c = GetParam();
  EXPECT_EQ(
      appStateText(c.running, c.query, c.window, c.treeText, c.focusedSummary, c.selectedText),
      c.expected);
}

const RunningApplication kNotes = app("Notes", "com.apple.Notes");

// The first line prefers the bundle identifier, then the name, then the query. The window title is
// trimmed, so " \n Draft \t" becomes "Draft", and a blank or missing one gives way to the display
// name. Quotes are escaped but backslashes are not. Tree text follows unchanged, inner and final
// line feeds included. A selection replaces the focus sentence unless it is blank; blankness
// ignores surrounding white space, yet the text is written untrimmed, so " milk " gives "[ milk
// ]".
INSTANTIATE_TEST_SUITE_P(
    Forms, AppStateText,
    ::testing::Values(
        Case{"BundleIdentifierFirst", kNotes, "notes", titled("Groceries"), "0 window Groceries",
             std::nullopt, std::nullopt,
             "App=com.apple.Notes (pid 1187)\nWindow: \"Groceries\", App: Notes.\n0 window "
             "Groceries"},
        Case{"NameWithoutBundleIdentifier", app("Notes", std::nullopt), "no", titled("T"),
             std::nullopt, std::nullopt, std::nullopt,
             "App=Notes (pid 1187)\nWindow: \"T\", App: Notes."},
        Case{"QueryWithoutNameOrBundle", app(std::nullopt, std::nullopt), "1187", titled("T"),
             std::nullopt, std::nullopt, std::nullopt,
             "App=1187 (pid 1187)\nWindow: \"T\", App: 1187."},
        Case{"NoWindowShowsTheDisplayName", kNotes, "notes", std::nullopt, std::nullopt,
             std::nullopt, std::nullopt,
             "App=com.apple.Notes (pid 1187)\nWindow: \"Notes\", App: Notes."},
        Case{"TitleTrimmed", kNotes, "notes", titled(" \n Draft \t"), std::nullopt, std::nullopt,
             std::nullopt, "App=com.apple.Notes (pid 1187)\nWindow: \"Draft\", App: Notes."},
        Case{"BlankTitleShowsTheDisplayName", kNotes, "notes", titled("   "), std::nullopt,
             std::nullopt, std::nullopt,
             "App=com.apple.Notes (pid 1187)\nWindow: \"Notes\", App: Notes."},
        Case{"QuotesEscapedBackslashesKept", kNotes, "notes", titled(R"(say "hi" \ ok)"),
             std::nullopt, std::nullopt, std::nullopt,
             "App=com.apple.Notes (pid 1187)\nWindow: \"say \\\"hi\\\" \\ ok\", App: Notes."},
        Case{"EmptyTreeLinesKept", kNotes, "notes", titled("T"), "a\n\nb\n", std::nullopt,
             std::nullopt, "App=com.apple.Notes (pid 1187)\nWindow: \"T\", App: Notes.\na\n\nb\n"},
        Case{"EmptyTreeTextAddsNothing", kNotes, "notes", titled("T"), "", std::nullopt,
             std::nullopt, "App=com.apple.Notes (pid 1187)\nWindow: \"T\", App: Notes."},
        Case{"FocusedSummary", kNotes, "notes", titled("T"), "0 window T", "text area Body",
             std::nullopt,
             "App=com.apple.Notes (pid 1187)\nWindow: \"T\", App: Notes.\n0 window T\n\n"
             "The focused UI element is text area Body."},
        Case{"EmptyFocusedSummaryStillWritten", kNotes, "notes", titled("T"), std::nullopt, "",
             std::nullopt,
             "App=com.apple.Notes (pid 1187)\nWindow: \"T\", App: Notes.\n\nThe focused UI element "
             "is ."},
        Case{"BlankSelectionFallsBackToFocus", kNotes, "notes", titled("T"), std::nullopt,
             "button OK", " \n ",
             "App=com.apple.Notes (pid 1187)\nWindow: \"T\", App: Notes.\n\nThe focused UI element "
             "is button OK."},
        Case{"BlankSelectionWithoutFocusAddsNothing", kNotes, "notes", titled("T"), std::nullopt,
             std::nullopt, "  ", "App=com.apple.Notes (pid 1187)\nWindow: \"T\", App: Notes."},
        Case{"SelectionWinsAndIsNotTrimmed", kNotes, "notes", titled("T"), std::nullopt,
             "button OK", " milk ",
             "App=com.apple.Notes (pid 1187)\nWindow: \"T\", App: Notes.\n\nSelected text: [ milk "
             "]"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tandrel
