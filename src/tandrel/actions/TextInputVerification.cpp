/*
 * Judges whether typed text arrived by reading the field's AXValue back, and turns the answer into
 * an outcome with advice for the caller. typeOutcome answers at once for accessibility writes into
 * web content. Otherwise pollReadBack reads the value repeatedly and typedReadback compares each
 * read with the value from before typing, so that earlier value has to be taken before the text is
 * sent. elementInWebArea is a separate walk up the parents that tells whether an element lies in
 * web content.
 */
#include "tandrel/actions/TextInputVerification.h"

#include <cstdlib>
#include <mutex>

#include "base/clock.h"
#include "base/number.h"
#include "tandrel/support/Services.h"

namespace tandrel {

namespace ax = platform::ax;

namespace {

// How often a field is read back while the typed text is looked for: a few reads within the
// read-back window, without keeping the application busy answering.
constexpr double kReadBackPollSeconds = 0.06;

// Applications pad text with invisible joiners and marks; those must not hide a match.
std::string withoutZeroWidth(const std::string& text) {
  static const char* const kZeroWidth[] = {"\u200B", "\u200C", "\u200D", "\uFEFF"};
  std::string out;
  out.reserve(text.size());
  // Compares bytes, not characters: each mark is three bytes in UTF-8, so "a", U+200B, "b" goes in
  // as five bytes and comes out as the two bytes "ab". Near the end of the text compare() sees
  // fewer bytes than the mark has and simply does not match.
  for (std::size_t i = 0; i < text.size();) {
    bool skipped = false;
    for (const char* mark : kZeroWidth) {
      const std::string_view m(mark);
      if (text.compare(i, m.size(), m) == 0) {
        i += m.size();
        skipped = true;
        break;
      }
    }
    if (!skipped) out.push_back(text[i++]);
  }
  return out;
}

// No value means that the field could not be read or has no plain text. An empty string is a
// successful read of an empty field, and typeOutcome depends on that difference.
std::optional<std::string> valueText(const AXElement& element) {
  ax::Value value;
  if (ax::copyAttributeValue(element, "AXValue", value) != ax::kAXErrorSuccess) return std::nullopt;
  return value.plainText();
}

}  // namespace

TypedReadback typedReadback(const std::optional<std::string>& before,
                            const std::optional<std::string>& after, const std::string& text) {
  if (text.empty()) return TypedReadback::kConfirmed;
  if (!after) return TypedReadback::kUnchanged;
  if (withoutZeroWidth(*after).find(withoutZeroWidth(text)) != std::string::npos) {
    return TypedReadback::kConfirmed;
  }
  // Without an earlier value there is nothing to compare with, so content that lacks the text
  // counts as a change only when it is not empty.
  if (before) return *after == *before ? TypedReadback::kUnchanged : TypedReadback::kChanged;
  return after->empty() ? TypedReadback::kUnchanged : TypedReadback::kChanged;
}

namespace {

struct ReadBack {
  TypedReadback result = TypedReadback::kUnchanged;
  bool valueRead = false;  // at least one read gave a value
};

ReadBack pollReadBack(Services& services, const AXElement& focused,
                      const std::optional<std::string>& before, const std::string& text,
                      double maxWaitMs) {
  if (text.empty()) return {TypedReadback::kConfirmed, false};
  base::Clock& clock = services.clock;
  const double deadline = clock.nowSeconds() + maxWaitMs / 1000.0;
  bool changeSeen = false;
  bool valueRead = false;
  // The field is read before the deadline is tested, so even a wait of 0 ms gives one read. With
  // 200 ms and instant answers the reads fall at 0, 60, 120, 180 and 240 ms, and the last one ends
  // the loop.
  for (;;) {
    const std::optional<std::string> after = valueText(focused);
    valueRead = valueRead || after.has_value();
    const TypedReadback r = typedReadback(before, after, text);
    // Text that is not empty can only be confirmed from a value that was read, hence the fixed
    // true.
    if (r == TypedReadback::kConfirmed) return {r, true};
    if (r == TypedReadback::kChanged) changeSeen = true;
    if (clock.nowSeconds() >= deadline) {
      return {changeSeen ? TypedReadback::kChanged : TypedReadback::kUnchanged, valueRead};
    }
    clock.sleepForSeconds(kReadBackPollSeconds);
  }
}

// An agent told to type again into a field it cannot read would enter the text twice.
ActionOutcome unreadableFieldOutcome(const std::string& path) {
  return {path, false, ActionEffect::kUnverifiable,
          ActionOutcome::Escalation{
              Recommendation::kRereadState,
              "The field does not let its content be read, so the typed text cannot be read "
              "back. Do not type it again: check the field in a screenshot first."}};
}

}  // namespace

TypedReadback pollVerifyTyped(Services& services, const AXElement& focused,
                              const std::optional<std::string>& before, const std::string& text,
                              double maxWaitMs) {
  return pollReadBack(services, focused, before, text, maxWaitMs).result;
}

ActionOutcome typeOutcome(Services& services, const AXElement& focused,
                          const std::optional<std::string>& before, bool inWeb,
                          const std::string& path, const std::string& text) {
  // A read-back proves nothing here, because the accessibility layer echoes the write whether or
  // not the page saw it. Key events into web content do go through the read-back below.
  if (inWeb && (path == "ax_selected_text" || path == "axvalue")) {
    return {path, false, ActionEffect::kUnverifiable,
            ActionOutcome::Escalation{
                Recommendation::kKeys,
                "Web content (Chromium/WebKit/Electron): the AX write was echoed through AXValue "
                "but the renderer/DOM may not have observed it. Verify via the screenshot; if it "
                "didn't land, re-type with keys mode (real key events) or pixel-focus the field "
                "(x,y) then type."}};
  }
  const ReadBack readBack =
      pollReadBack(services, focused, before, text, services.settings.verifyPollMs);
  // A field read neither before nor after typing tells nothing: the text may well have landed,
  // and advice to type again would enter it twice.
  if (!before && !readBack.valueRead && readBack.result == TypedReadback::kUnchanged) {
    return unreadableFieldOutcome(path);
  }
  switch (readBack.result) {
    case TypedReadback::kConfirmed:
      return {path, true, ActionEffect::kConfirmed, std::nullopt};
    case TypedReadback::kChanged:
      return {path, false, ActionEffect::kDelivered,
              ActionOutcome::Escalation{
                  Recommendation::kRereadState,
                  "The field's content changed but the typed text was not found verbatim \u2014 "
                  "the app may normalize input (smart quotes), or the characters may have landed "
                  "out of order. Re-read the app state to check the field; if wrong, select all "
                  "(cmd+a) and retype \u2014 typing replaces the selection."}};
    case TypedReadback::kUnchanged:
      break;
  }
  return {path, false, ActionEffect::kUnverifiable,
          ActionOutcome::Escalation{
              Recommendation::kForeground,
              "Background insert could not be confirmed via read-back \u2014 verify via the "
              "screenshot; if it didn't land, retry in the foreground / with keys mode."}};
}

bool elementInWebArea(const AXElement& element, int maxHops) {
  AXElement current = element;
  for (int hop = 0; hop < maxHops; ++hop) {
    ax::Value role;
    if (ax::copyAttributeValue(current, "AXRole", role) != ax::kAXErrorSuccess) return false;
    const std::optional<std::string> roleText = role.plainText();
    // A failed read, a missing role or a missing parent all end the walk with false, so an
    // unreadable ancestor makes the element count as native.
    if (!roleText) return false;
    if (*roleText == "AXWebArea") return true;
    if (*roleText == "AXWindow" || *roleText == "AXApplication") return false;
    ax::Value parent;
    if (ax::copyAttributeValue(current, "AXParent", parent) != ax::kAXErrorSuccess) return false;
    const AXElement* next = parent.asElement();
    if (next == nullptr) return false;
    // The pointer refers into parent, which ends with this pass of the loop, so the element is
    // copied out first.
    current = *next;
  }
  return false;
}

}  // namespace tandrel
