// Putting text into another application's text field: the key-event typing and value-splice
// mechanics, and the strategy that picks between accessibility writes and key events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ax.h"
#include "platform/ws.h"
#include "tandrel/actions/BackgroundInteraction.h"
#include "tandrel/snapshot/AXAccessHelpers.h"

namespace tandrel {

struct Services;

struct ActionOutcome;

// --- Key-event typing and value splice -----------------------------------------------------

// Chunks of UTF-16 units that never split a character; a character longer than the limit is a
// chunk of its own.
std::vector<std::u16string> keyboardUnicodeChunks(std::string_view text, std::size_t maxUTF16Units);

// Throw CLIError "Failed to create keyboard event"; what was typed stays typed.
void typeTextWithKeyboardEvents(Services& services, std::string_view text, std::int32_t pid,
                                const std::optional<AXElement>& focused, const std::string& before);
void typeTextCharacterByCharacter(Services& services, std::string_view text, std::int32_t pid,
                                  const std::optional<AXElement>& focused,
                                  const std::string& before);
void typeTextCharacterByCharacterBackground(Services& services, std::string_view text,
                                            std::int32_t pid,
                                            const std::optional<AXElement>& focused,
                                            const std::string& before);

void settleAfterFirstKeystroke(Services& services, const std::optional<AXElement>& focused,
                               const std::string& before);

enum class ValueSpliceResult {
  kInserted,             // written and read back as written
  kNotInserted,          // nothing written, or the field was put back as it was
  kInsertedUnconfirmed,  // written, read back differently, and the field could not be put back
};

// Splices the text into the field's value at the caret. A write that reads back differently
// (a field that normalises input) is undone, so that a caller falling back to key events never
// types the text a second time on top of the first; when undoing fails the field holds the
// write and the caller must not type again.
ValueSpliceResult spliceTextIntoValue(std::string_view text, const AXElement& target);

// True only for kInserted.
bool typeTextBySettingValueIfAvailable(std::string_view text, const AXElement& target);

// The field's real content, "" when it is empty or shows a placeholder.
std::string editableBaseValue(const AXElement& element);
// True when editableBaseValue reads "" only because the content starts like a placeholder
// ("Message ...", "Search ...") while it is neither empty nor one of the field's placeholders:
// it may be real text, which a value write would overwrite.
bool editableBaseValueIsAmbiguous(const AXElement& element);
std::vector<std::string> editableDescendantTextValues(const AXElement& element, int depth);
bool looksLikeEditablePlaceholder(std::string_view text);
std::optional<platform::ax::Range> selectedTextRange(const AXElement& element);
std::optional<std::string> replacingUTF16Range(std::string_view text, platform::ax::Range range,
                                               std::string_view replacement);

// --- Text entry ------------------------------------------------------------------------------

enum class TextInputMode { kValue, kKeys };

// Throws CLIError "Unsupported input mode: ...".
TextInputMode textInputMode(const std::optional<std::string>& mode);

bool prefersKeyboardTextInput(const platform::ws::RunningApplication& app);
const std::set<std::string, std::less<>>& terminalBundleIDs();

// Delivery path words.
inline constexpr const char* kPathAXSelectedText = "ax_selected_text";
inline constexpr const char* kPathAXValue = "axvalue";
inline constexpr const char* kPathKeys = "keys";

// The strategy on one element; returns the path word. Throws.
std::string runTextInput(Services& services, std::string_view text,
                         const platform::ws::RunningApplication& app, const AXElement& appElement,
                         const AXElement& focused, TextInputMode mode,
                         const std::optional<BackgroundTargetWindow>& targetWindow);

// Text for the focused field of an application (the frontmost one when none is named).
struct TypeTextRequest {
  std::string text;
  std::optional<std::string> app;
  TextInputMode mode = TextInputMode::kValue;
};

// Throws CLIError and ActionError.
ActionOutcome typeText(Services& services, const TypeTextRequest& request);

// Text for a field that is clicked first: the point x, y when both are given, else the element
// of an index (which must be a text field), else the first element matching the description.
struct TypeAtRequest {
  std::string app;
  std::optional<std::string> role;
  std::optional<std::string> name;
  std::optional<std::string> placeholder;
  std::optional<double> x;
  std::optional<double> y;
  std::optional<std::string> elementIndex;
  std::string text;
  TextInputMode mode = TextInputMode::kValue;
  // The window the caller captured the point in; the click and the keys go to it.
  std::optional<BackgroundTargetWindow> targetWindow;
};

// Throws CLIError and ActionError.
ActionOutcome typeAt(Services& services, const TypeAtRequest& request);

ActionOutcome typeTextOpenCUAStyle(Services& services, const std::string& text,
                                   const platform::ws::RunningApplication& app, TextInputMode mode,
                                   const std::optional<BackgroundTargetWindow>& targetWindow,
                                   const std::optional<AXElement>& target);

}  // namespace tandrel
