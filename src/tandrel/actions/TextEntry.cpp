#include "tandrel/actions/TextEntry.h"

#include <algorithm>

#include "base/clock.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/cg.h"
#include "tandrel/actions/DesktopActions.h"
#include "tandrel/actions/EditableText.h"
#include "tandrel/actions/ElementResolver.h"
#include "tandrel/actions/KeyboardInput.h"
#include "tandrel/actions/TextInputVerification.h"
#include "tandrel/support/ActionError.h"
#include "tandrel/support/CLIError.h"
#include "tandrel/support/FocusStealGuard.h"
#include "tandrel/support/Services.h"

namespace tandrel {

namespace ax = platform::ax;
namespace cg = platform::cg;

namespace {

constexpr std::size_t kKeyboardChunkUnits = 64;
constexpr int kWebAreaHops = 40;

// The waits of typing.
//
// How often a field is read back while the typed text is looked for.
constexpr double kReadBackPollSeconds = 0.06;
// After each key event: the field takes one character (or chunk) before the next.
constexpr double kKeystrokeSeconds = 0.02;
// Between characters typed one by one: terminals and editors that echo each key keep up.
constexpr double kCharacterGapSeconds = 0.035;
// After the first keystroke into a field that cannot be read back: the time the first
// character usually takes to land.
constexpr double kBlindFirstKeystrokeSeconds = 0.15;
// How long the first keystroke is watched for, and how often.
constexpr std::chrono::milliseconds kFirstKeystrokeWatch{600};
constexpr double kFirstKeystrokePollSeconds = 0.03;
// When the field changed but its caret cannot be read: a moment for the caret to follow.
constexpr double kCaretSettleSeconds = 0.05;
// After the text went in: the application handles it before it is read back.
constexpr double kTypedSettleSeconds = 0.1;
// After the click of type-at: the field has taken focus before the text is sent.
constexpr double kClickToTypeSeconds = 0.15;

std::string removingZeroWidth(std::string_view text) {
  std::u32string scalars = base::text::toUtf32(text);
  std::erase_if(
      scalars, [](char32_t c) { return c == 0x200B || c == 0x200C || c == 0x200D || c == 0xFEFF; });
  return base::text::fromUtf32(scalars);
}

std::string cleaned(std::string_view text) {
  return base::text::trimWhitespaceAndNewlines(removingZeroWidth(text));
}

bool isExactPlaceholderText(std::string_view text) {
  return text == "沟通时请保持“公开可接受”" || text == "输入消息" || text == "搜索";
}

// The cleaned placeholder attributes of the field, in the order read.
std::vector<std::string> placeholderAttributes(const AXElement& element) {
  std::vector<std::string> out;
  for (const char* attribute : {"AXPlaceholderValue", "AXPlaceholder"}) {
    if (std::optional<std::string> text = axString(element, attribute))
      out.push_back(cleaned(*text));
  }
  return out;
}

struct BaseValue {
  std::string text;
  bool ambiguous = false;
};

BaseValue baseValueOf(const AXElement& element) {
  std::string joined;
  for (const std::string& entry : editableDescendantTextValues(element, 0)) {
    if (!looksLikeEditablePlaceholder(cleaned(entry))) joined += entry;
  }
  if (!joined.empty()) return {joined, false};

  std::optional<std::string> value = axString(element, "AXValue");
  if (!value) return {"", false};
  const std::string clean = cleaned(*value);
  if (clean.empty()) return {"", false};
  const std::vector<std::string> placeholders = placeholderAttributes(element);
  if (std::find(placeholders.begin(), placeholders.end(), clean) != placeholders.end()) {
    return {"", false};
  }
  if (isExactPlaceholderText(clean)) return {"", false};
  if (looksLikeEditablePlaceholder(clean)) return {"", true};
  return {*value, false};
}

// One key-down and key-up carrying the units as their text; the virtual key code is 0 because
// the receiving application takes the characters from the text.
void postUnicodeKeyPair(Services& services, std::u16string_view units, std::int32_t pid) {
  cg::ScopedEvent down(cg::createKeyboardEvent(nullptr, 0, true));
  cg::ScopedEvent up(cg::createKeyboardEvent(nullptr, 0, false));
  if (!down || !up) throw CLIError("Failed to create keyboard event");
  cg::keyboardSetUnicodeString(down.get(), units);
  cg::keyboardSetUnicodeString(up.get(), units);
  postKeyboardEventBackground(services, down.get(), pid);
  postKeyboardEventBackground(services, up.get(), pid);
}

std::optional<base::Point> elementPoint(const AXElement& element) {
  if (std::optional<base::Point> point = clickPoint(element)) return point;
  if (std::optional<RectJSON> frame = axRect(element)) {
    return base::Point{frame->x + frame->width / 2, frame->y + frame->height / 2};
  }
  return std::nullopt;
}

AXElement wokenApplicationElement(std::int32_t pid) {
  const AXElement appElement = ax::createApplication(pid);
  ax::setAttributeValue(appElement, "AXManualAccessibility", ax::Value::boolean(true));
  ax::setAttributeValue(appElement, "AXEnhancedUserInterface", ax::Value::boolean(true));
  return appElement;
}

std::optional<AXElement> focusedEditableElement(const AXElement& appElement) {
  if (std::optional<AXElement> focused = axElement(appElement, "AXFocusedUIElement");
      focused && isEditableTextElement(*focused)) {
    return focused;
  }
  if (std::optional<AXElement> window = focusedOrMainWindow(appElement)) {
    return editableTextElement(*window, true, 0);
  }
  return std::nullopt;
}

void showTypingEffects(Services& services, const AXElement& element,
                       const platform::ws::RunningApplication& app, const std::string& text) {
  const std::int32_t pid = app.processIdentifier;
  if (std::optional<base::Rect> rect = controlledWindowRect(element, app)) {
    services.overlay.showVirtualInputOverlay(VirtualInputEffect(VirtualInputEffect::Window{*rect}),
                                             pid);
  }
  VirtualInputEffect::Keyboard keyboard;
  keyboard.label = text.empty() ? "type" : "type text";
  if (std::optional<base::Point> point = elementPoint(element)) {
    keyboard.x = point->x;
    keyboard.y = point->y;
  } else {
    keyboard.noPoint = true;
  }
  services.overlay.showVirtualInputOverlay(VirtualInputEffect(keyboard), pid);
}

// The process that receives key events for the element: it must hold keyboard focus and, when
// the caller captured a window, lie in that window.
std::int32_t eventPid(Services& services, const AXElement& appElement, const AXElement& focused,
                      const platform::ws::RunningApplication& app,
                      const std::optional<BackgroundTargetWindow>& targetWindow) {
  const bool holdsFocus = axBool(focused, "AXFocused").value_or(false) ||
                          axElement(appElement, "AXFocusedUIElement") == focused;
  if (!holdsFocus) {
    throw ActionError(ActionErrorReason::kTextTargetNotFocused,
                      "The captured text element did not receive keyboard focus. Take a fresh "
                      "snapshot before keyboard input.");
  }
  const std::optional<BackgroundTargetWindow> captured =
      capturedActionWindow(services, focused, elementPoint(focused));
  if (!captured) return targetWindow ? targetWindow->owningPid : app.processIdentifier;
  if (!targetWindow ||
      (captured->id == targetWindow->id && captured->owningPid == targetWindow->owningPid)) {
    return captured->owningPid;
  }
  throw ActionError(
      ActionErrorReason::kCapturedWindowStale,
      "The focused text element is outside the captured input window. Take a fresh snapshot.");
}

// How often `needle` occurs in `haystack`, zero-width characters ignored on both sides.
std::size_t occurrences(std::string_view haystack, std::string_view needle) {
  const std::string h = removingZeroWidth(haystack);
  const std::string n = removingZeroWidth(needle);
  if (n.empty()) return 0;
  std::size_t count = 0;
  for (std::size_t at = h.find(n); at != std::string::npos; at = h.find(n, at + n.size())) ++count;
  return count;
}

// What the field showed before the text went in.
struct FieldBefore {
  std::optional<std::string> value;
  std::optional<ax::Range> selection;
};

FieldBefore fieldBefore(const AXElement& element) {
  return {axString(element, "AXValue"), selectedTextRange(element)};
}

// Password fields hide their content from accessibility, so nothing typed into them can be
// read back.
bool isSecureTextField(const AXElement& element) {
  return axString(element, "AXRole") == "AXSecureTextField" ||
         axString(element, "AXSubrole") == "AXSecureTextField";
}

// An agent told to type again into a field it cannot see would enter a password twice.
ActionOutcome secureFieldOutcome(const std::string& path) {
  return {path, false, ActionEffect::kUnverifiable,
          ActionOutcome::Escalation{
              Recommendation::kRereadState,
              "The field is a password field and hides its content, so the typed text cannot be "
              "read back. Do not type it again: check the field in a screenshot first."}};
}

// The outcome of typed text. When the field held the text before typing, finding it again
// proves nothing: only one more occurrence than before, or the exact value the text makes at
// the selection read before typing, confirms the typing. Where even that cannot tell (the text
// replaced a selection holding the same text), the agent is not told to type again, which would
// enter the text twice.
ActionOutcome typedTextOutcome(Services& services, const AXElement& element,
                               const FieldBefore& before, bool inWeb, const std::string& path,
                               const std::string& text) {
  if (isSecureTextField(element)) return secureFieldOutcome(path);
  const std::size_t already = before.value ? occurrences(*before.value, text) : 0;
  const bool axWrite = path == kPathAXSelectedText || path == kPathAXValue;
  if (already == 0 || text.empty() || (inWeb && axWrite)) {
    return typeOutcome(services, element, before.value, inWeb, path, text);
  }
  std::optional<std::string> expected;
  if (before.selection) expected = replacingUTF16Range(*before.value, *before.selection, text);
  if (expected && *expected == *before.value) expected.reset();
  base::Clock& clock = services.clock;
  const double deadline = clock.nowSeconds() + services.settings.verifyPollMs / 1000.0;
  bool changed = false;
  for (;;) {
    const std::optional<std::string> now = axString(element, "AXValue");
    if (now && (occurrences(*now, text) > already || now == expected))
      return {path, true, ActionEffect::kConfirmed, std::nullopt};
    if (now && *now != *before.value) changed = true;
    if (clock.nowSeconds() >= deadline) break;
    clock.sleepForSeconds(kReadBackPollSeconds);
  }
  if (changed) {
    return {
        path, false, ActionEffect::kDelivered,
        ActionOutcome::Escalation{
            Recommendation::kRereadState,
            "The field's content changed but the typed text was not found verbatim \u2014 the app "
            "may normalize input (smart quotes), or the characters may have landed out of order. "
            "Re-read the app state to check the field; if wrong, select all (cmd+a) and retype "
            "\u2014 typing replaces the selection."}};
  }
  return {path, false, ActionEffect::kUnverifiable,
          ActionOutcome::Escalation{
              Recommendation::kRereadState,
              "The field already held the typed text and reads the same after typing, so the "
              "read-back cannot tell whether it landed. Check the field in the screenshot before "
              "typing again: typing it once more could enter it twice."}};
}

}  // namespace

// --- Key-event typing and value splice -----------------------------------------------------

std::vector<std::u16string> keyboardUnicodeChunks(std::string_view text,
                                                  std::size_t maxUTF16Units) {
  std::vector<std::u16string> chunks;
  std::u16string current;
  for (const std::string& character : base::text::graphemes(text)) {
    const std::u16string units = base::text::toUtf16(character);
    if (!current.empty() && current.size() + units.size() > maxUTF16Units) {
      chunks.push_back(std::move(current));
      current.clear();
    }
    current += units;
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

void typeTextWithKeyboardEvents(Services& services, std::string_view text, std::int32_t pid,
                                const std::optional<AXElement>& focused,
                                const std::string& before) {
  bool first = true;
  for (const std::u16string& chunk : keyboardUnicodeChunks(text, kKeyboardChunkUnits)) {
    postUnicodeKeyPair(services, chunk, pid);
    services.clock.sleepForSeconds(kKeystrokeSeconds);
    if (first) settleAfterFirstKeystroke(services, focused, before);
    first = false;
  }
}

void typeTextCharacterByCharacter(Services& services, std::string_view text, std::int32_t pid,
                                  const std::optional<AXElement>& focused,
                                  const std::string& before) {
  bool first = true;
  for (const std::string& character : base::text::graphemes(text)) {
    postUnicodeKeyPair(services, base::text::toUtf16(character), pid);
    services.clock.sleepForSeconds(kKeystrokeSeconds);
    if (first) {
      settleAfterFirstKeystroke(services, focused, before);
    } else {
      services.clock.sleepForSeconds(kCharacterGapSeconds);
    }
    first = false;
  }
}

void typeTextCharacterByCharacterBackground(Services& services, std::string_view text,
                                            std::int32_t pid,
                                            const std::optional<AXElement>& focused,
                                            const std::string& before) {
  typeTextCharacterByCharacter(services, text, pid, focused, before);
}

void settleAfterFirstKeystroke(Services& services, const std::optional<AXElement>& focused,
                               const std::string& before) {
  base::Clock& clock = services.clock;
  if (!focused) {
    clock.sleepForSeconds(kBlindFirstKeystrokeSeconds);
    return;
  }
  const base::MonoTime deadline = clock.now() + kFirstKeystrokeWatch;
  // Some fields take the first character but leave the caret in front of it; the next
  // keystrokes would then land before it.
  bool landedWithCaretAtZero = false;
  while (clock.now() < deadline) {
    clock.sleepForSeconds(kFirstKeystrokePollSeconds);
    const std::string value = axString(*focused, "AXValue").value_or("");
    if (!value.empty() && value != before) {
      if (!before.empty()) return;
      std::optional<ax::Range> caret = selectedTextRange(*focused);
      if (!caret) {
        clock.sleepForSeconds(kCaretSettleSeconds);
        return;
      }
      if (caret->location > 0) return;
      landedWithCaretAtZero = true;
    } else {
      landedWithCaretAtZero = false;
    }
  }
  if (!landedWithCaretAtZero || !before.empty()) return;
  std::optional<ax::Range> caret = selectedTextRange(*focused);
  if (!caret || caret->location != 0) return;
  const std::int64_t length = static_cast<std::int64_t>(
      base::text::utf16Length(axString(*focused, "AXValue").value_or("")));
  if (length > 0) {
    ax::setAttributeValue(*focused, "AXSelectedTextRange", ax::Value::range({length, 0}));
  }
}

bool looksLikeEditablePlaceholder(std::string_view text) {
  return isExactPlaceholderText(text) || text.starts_with("Message ") ||
         text.starts_with("Search ");
}

std::vector<std::string> editableDescendantTextValues(const AXElement& element, int depth) {
  std::vector<std::string> out;
  if (depth > 3) return out;
  for (const AXElement& child : childElements(element)) {
    if (axString(child, "AXRole") == "AXStaticText") {
      std::optional<std::string> text = axString(child, "AXValue");
      if (!text) text = axString(child, "AXTitle");
      if (text) {
        std::string clean = cleaned(*text);
        if (!clean.empty()) out.push_back(std::move(clean));
      }
    }
    std::vector<std::string> below = editableDescendantTextValues(child, depth + 1);
    out.insert(out.end(), std::make_move_iterator(below.begin()),
               std::make_move_iterator(below.end()));
  }
  return out;
}

std::string editableBaseValue(const AXElement& element) {
  return baseValueOf(element).text;
}

bool editableBaseValueIsAmbiguous(const AXElement& element) {
  return baseValueOf(element).ambiguous;
}

std::optional<ax::Range> selectedTextRange(const AXElement& element) {
  ax::Value value;
  if (ax::copyAttributeValue(element, "AXSelectedTextRange", value) != ax::kAXErrorSuccess) {
    return std::nullopt;
  }
  if (!value.isAXValue()) return std::nullopt;
  return value.asRange();
}

std::optional<std::string> replacingUTF16Range(std::string_view text, ax::Range range,
                                               std::string_view replacement) {
  if (range.location < 0 || range.length < 0) return std::nullopt;
  const std::u16string units = base::text::toUtf16(text);
  const auto size = static_cast<std::int64_t>(units.size());
  if (range.location > size || range.length > size - range.location) return std::nullopt;
  const auto start = static_cast<std::size_t>(range.location);
  const auto end = static_cast<std::size_t>(range.location + range.length);
  // Both ends must fall between characters: a splice inside a character would leave half of it.
  std::vector<std::size_t> boundaries{0};
  for (const std::string& character : base::text::graphemes(text)) {
    boundaries.push_back(boundaries.back() + base::text::utf16Length(character));
  }
  auto onBoundary = [&](std::size_t at) {
    return std::binary_search(boundaries.begin(), boundaries.end(), at);
  };
  if (!onBoundary(start) || !onBoundary(end)) return std::nullopt;
  std::u16string out = units.substr(0, start);
  out += base::text::toUtf16(replacement);
  out += units.substr(end);
  return base::text::fromUtf16(out);
}

ValueSpliceResult spliceTextIntoValue(std::string_view text, const AXElement& target) {
  if (!axIsSettable(target, "AXValue")) return ValueSpliceResult::kNotInserted;
  const BaseValue base = baseValueOf(target);
  // Content that merely starts like a placeholder may be the user's text; writing the value
  // would replace it. Key events insert at the caret instead.
  if (base.ambiguous) return ValueSpliceResult::kNotInserted;
  // A value that cannot be read (a password field withholds it) is not an empty one: writing
  // it would replace what the field holds. Key events insert at the caret instead.
  const std::optional<std::string> rawBefore = axString(target, "AXValue");
  if (!rawBefore) return ValueSpliceResult::kNotInserted;
  const std::optional<ax::Range> caret = selectedTextRange(target);

  std::optional<std::string> spliced;
  if (caret) spliced = replacingUTF16Range(base.text, *caret, text);
  const std::string written = spliced ? *spliced : base.text + std::string(text);

  if (ax::setAttributeValue(target, "AXValue", ax::Value::string(written)) != ax::kAXErrorSuccess) {
    return ValueSpliceResult::kNotInserted;
  }
  // Only a value actually read proves anything: a field that withholds its value after the
  // write would otherwise read as "" and seem put back.
  auto readsAs = [&](const std::string& expected) {
    const std::optional<std::string> now = axString(target, "AXValue");
    return now && (*now == expected || editableBaseValue(target) == expected);
  };
  if (!readsAs(written)) {
    // The field changed what was written. Put it back, so that the key events that follow type
    // the text once, into the field as the user left it.
    const std::string original = base.text.empty() ? std::string() : *rawBefore;
    const bool restored = ax::setAttributeValue(target, "AXValue", ax::Value::string(original)) ==
                              ax::kAXErrorSuccess &&
                          (readsAs(original) || readsAs(base.text));
    if (!restored) return ValueSpliceResult::kInsertedUnconfirmed;
    if (caret) ax::setAttributeValue(target, "AXSelectedTextRange", ax::Value::range(*caret));
    return ValueSpliceResult::kNotInserted;
  }
  if (caret) {
    const std::int64_t length = static_cast<std::int64_t>(base::text::utf16Length(text));
    ax::setAttributeValue(target, "AXSelectedTextRange",
                          ax::Value::range({caret->location + length, 0}));
  }
  return ValueSpliceResult::kInserted;
}

bool typeTextBySettingValueIfAvailable(std::string_view text, const AXElement& target) {
  return spliceTextIntoValue(text, target) == ValueSpliceResult::kInserted;
}

// --- Text entry ------------------------------------------------------------------------------

TextInputMode textInputMode(const std::optional<std::string>& mode) {
  if (!mode || base::text::trimWhitespaceAndNewlines(*mode).empty()) return TextInputMode::kValue;
  const std::string lowered = base::text::lowercased(*mode);
  if (lowered == "value") return TextInputMode::kValue;
  if (lowered == "keys") return TextInputMode::kKeys;
  throw CLIError("Unsupported input mode: " + *mode + ". Use value or keys.");
}

bool prefersKeyboardTextInput(const platform::ws::RunningApplication& app) {
  return app.bundleIdentifier && *app.bundleIdentifier == "com.microsoft.Word";
}

const std::set<std::string, std::less<>>& terminalBundleIDs() {
  static const std::set<std::string, std::less<>> ids = {
      "com.apple.Terminal", "com.googlecode.iterm2", "com.mitchellh.ghostty",
      "org.alacritty",      "net.kovidgoyal.kitty",  "com.github.wez.wezterm",
      "co.zeit.hyper",      "dev.warp.Warp-Stable",  "dev.warp.Warp",
  };
  return ids;
}

std::string runTextInput(Services& services, std::string_view text,
                         const platform::ws::RunningApplication& app, const AXElement& appElement,
                         const AXElement& focused, TextInputMode mode,
                         const std::optional<BackgroundTargetWindow>& targetWindow) {
  const bool terminal =
      app.bundleIdentifier && terminalBundleIDs().count(*app.bundleIdentifier) > 0;
  if (mode == TextInputMode::kKeys || prefersKeyboardTextInput(app) || terminal) {
    const std::string before = axString(focused, "AXValue").value_or("");
    const std::int32_t pid = eventPid(services, appElement, focused, app, targetWindow);
    typeTextCharacterByCharacter(services, text, pid, focused, before);
    return kPathKeys;
  }
  if (ax::setAttributeValue(focused, "AXSelectedText", ax::Value::string(std::string(text))) ==
      ax::kAXErrorSuccess) {
    return kPathAXSelectedText;
  }
  switch (spliceTextIntoValue(text, focused)) {
    case ValueSpliceResult::kInserted:
      return kPathAXValue;
    case ValueSpliceResult::kInsertedUnconfirmed:
      // The field holds the write in some altered form; typing the text again would put it in
      // twice. The read-back of the outcome tells the agent what the field now shows.
      return kPathAXValue;
    case ValueSpliceResult::kNotInserted:
      break;
  }
  const std::int32_t pid = eventPid(services, appElement, focused, app, targetWindow);
  const std::string before = axString(focused, "AXValue").value_or("");
  typeTextWithKeyboardEvents(services, text, pid, focused, before);
  return kPathKeys;
}

ActionOutcome typeText(Services& services, const TypeTextRequest& request) {
  const std::string& text = request.text;
  const std::optional<std::string>& app = request.app;
  const TextInputMode mode = request.mode;
  const platform::ws::RunningApplication runningApp = resolveAppOrFrontmost(app);
  requireRespondingApplication(runningApp);
  FocusGuardScope focusGuard(services.focusGuard, runningApp.processIdentifier);
  const AXElement appElement = wokenApplicationElement(runningApp.processIdentifier);
  std::optional<AXElement> element = focusedEditableElement(appElement);
  if (!element) {
    throw CLIError("No focused editable text element. Click a text entry area before type-text.");
  }
  showTypingEffects(services, *element, runningApp, text);
  const FieldBefore before = fieldBefore(*element);
  const bool inWeb = elementInWebArea(*element, kWebAreaHops);
  const std::string path =
      runTextInput(services, text, runningApp, appElement, *element, mode, std::nullopt);
  services.clock.sleepForSeconds(kTypedSettleSeconds);
  return typedTextOutcome(services, *element, before, inWeb, path, text);
}

ActionOutcome typeTextOpenCUAStyle(Services& services, const std::string& text,
                                   const platform::ws::RunningApplication& app, TextInputMode mode,
                                   const std::optional<BackgroundTargetWindow>& targetWindow,
                                   const std::optional<AXElement>& target) {
  const AXElement appElement = wokenApplicationElement(app.processIdentifier);
  std::optional<AXElement> element = target ? target : focusedEditableElement(appElement);
  if (!element || (target && !isEditableTextElement(*target))) {
    throw CLIError("No focused editable text element. Click a text entry area before type-at.");
  }
  showTypingEffects(services, *element, app, text);
  const FieldBefore before = fieldBefore(*element);
  const bool inWeb = elementInWebArea(*element, kWebAreaHops);
  if (targetWindow) {
    const std::optional<BackgroundTargetWindow> captured =
        capturedActionWindow(services, *element, elementPoint(*element));
    validateTextInputWindow(*targetWindow, captured);
  }
  const std::string path =
      runTextInput(services, text, app, appElement, *element, mode, targetWindow);
  services.clock.sleepForSeconds(kTypedSettleSeconds);
  return typedTextOutcome(services, *element, before, inWeb, path, text);
}

ActionOutcome typeAt(Services& services, const TypeAtRequest& request) {
  const std::string& app = request.app;
  const std::optional<double>& x = request.x;
  const std::optional<double>& y = request.y;
  const std::optional<std::string>& elementIndex = request.elementIndex;
  const std::optional<BackgroundTargetWindow>& targetWindow = request.targetWindow;
  const platform::ws::RunningApplication runningApp = resolveApp(app);
  requireRespondingApplication(runningApp);
  FocusGuardScope focusGuard(services.focusGuard, runningApp.processIdentifier);
  std::optional<AXElement> typingTarget;
  if (!x || !y) {
    if (elementIndex) {
      const AXElement element = actionTarget(services, app, *elementIndex);
      if (!isEditableTextElement(element)) {
        throw ActionError(ActionErrorReason::kTargetNotEditable,
                          "The indexed type target is not an editable text element.");
      }
      clickElement(services, element, runningApp, ClickCursor::kShown);
      typingTarget = element;
    } else {
      clickElement(services, actionTarget(app, request.role, request.name, request.placeholder),
                   runningApp, ClickCursor::kShown);
    }
  } else {
    ClickRequest click;
    click.app = app;
    click.x = x;
    click.y = y;
    click.clickCount = 1;
    click.mouseButton = MouseButtonKind::left;
    click.forcePointer = targetWindow.has_value();
    click.targetWindow = targetWindow;
    performClick(services, click);
  }
  services.clock.sleepForSeconds(kClickToTypeSeconds);
  return typeTextOpenCUAStyle(services, request.text, runningApp, request.mode, targetWindow,
                              typingTarget);
}

}  // namespace tandrel
