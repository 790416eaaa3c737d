/*
 * Checks how text is split, spliced and entered into a field, either by writing its accessibility
 * value or by posting key events. The first tests cover the pure helpers. The fixture then builds
 * a desktop around one text area, lets each test alter it before the install, and compares the
 * text the field ends up with against the reported path, effect and advice. Two rules run through
 * these tests: text that may have landed is not entered a second time, and an outcome is confirmed
 * only when the read-back can prove it.
 */
#include <gtest/gtest.h>

#include "KeysDesk.h"
#include "tandrel/actions/TextEntry.h"
#include "tandrel/actions/TextInputVerification.h"
#include "tandrel/support/ActionError.h"
#include "tandrel/support/CLIError.h"

namespace tandrel {
namespace {

using namespace keys_testing;

TEST(KeyboardUnicodeChunks, NeverSplitsACharacter) {
  // The limit counts UTF-16 units, so 65 one-unit letters fill a chunk of 64 and leave one over.
  const std::vector<std::u16string> ascii = keyboardUnicodeChunks(std::string(65, 'x'), 64);
  ASSERT_EQ(ascii.size(), 2u);
  EXPECT_EQ(ascii[0].size(), 64u);
  EXPECT_EQ(ascii[1].size(), 1u);

  std::string faces;
  for (int i = 0; i < 33; ++i) faces += "\U0001F600";  // two units each
  // The 33 faces make 66 units: 32 of them fill the first chunk exactly, and the last one goes
  // into the second with its two units together.
  const std::vector<std::u16string> emoji = keyboardUnicodeChunks(faces, 64);
  ASSERT_EQ(emoji.size(), 2u);
  EXPECT_EQ(emoji[0].size(), 64u);
  EXPECT_EQ(emoji[1].size(), 2u);

  // A family emoji is one character of eleven units; it moves whole to the next chunk.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
  // After 60 letters only four units are free, too few for the eleven of the family. The first
  // chunk therefore stays at 60 instead of being filled up.
  const std::vector<std::u16string> mixed =
      keyboardUnicodeChunks(std::string(60, 'a') + family, 64);
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed[0].size(), 60u);
  EXPECT_EQ(mixed[1].size(), 11u);
  // A character longer than the limit forms a chunk of its own.
  EXPECT_EQ(keyboardUnicodeChunks("a" + family + "b", 4).size(), 3u);
  // Empty text gives no chunks, not one empty chunk.
  EXPECT_TRUE(keyboardUnicodeChunks("", 64).empty());
}

// A range is a location and a length in UTF-16 units. In the first row {3, 2} covers "de", which
// "XY" replaces. A range that is negative, runs past the end or cuts a character gives no result
// and is not adjusted to fit.
TEST(ReplacingUTF16Range, SplicesOnCharacterBoundariesOnly) {
  EXPECT_EQ(replacingUTF16Range("abcdefg", {3, 2}, "XY"), "abcXYfg");
  // A location equal to the length is still valid and appends; one unit further is not.
  EXPECT_EQ(replacingUTF16Range("abc", {3, 0}, "!"), "abc!");
  EXPECT_EQ(replacingUTF16Range("abc", {4, 0}, "!"), std::nullopt);
  // The start is inside the text, but 1 + 3 = 4 is past its three units.
  EXPECT_EQ(replacingUTF16Range("abc", {1, 3}, "!"), std::nullopt);
  EXPECT_EQ(replacingUTF16Range("abc", {-1, 0}, "!"), std::nullopt);
  EXPECT_EQ(replacingUTF16Range("abc", {0, -1}, "!"), std::nullopt);
  EXPECT_EQ(replacingUTF16Range("a\U0001F600b", {2, 0}, "!"),
            std::nullopt);  // inside a surrogate pair
  // The letter takes unit 0 and the face units 1 and 2, so 3 is the first location after the face
  // and 2 would split it.
  EXPECT_EQ(replacingUTF16Range("a\U0001F600b", {3, 0}, "!"), "a\U0001F600!b");
  EXPECT_EQ(replacingUTF16Range("e\u0301x", {1, 0}, "!"), std::nullopt);  // inside e + accent
}

// A familiar first word is not enough: "Message" alone and "Searching" both count as content. Too
// loose a match would make real text look like an empty field.
TEST(LooksLikeEditablePlaceholder, Rows) {
  EXPECT_TRUE(looksLikeEditablePlaceholder("Message #general"));
  EXPECT_TRUE(looksLikeEditablePlaceholder("Search mail"));
  EXPECT_TRUE(looksLikeEditablePlaceholder("输入消息"));
  EXPECT_TRUE(looksLikeEditablePlaceholder("搜索"));
  EXPECT_TRUE(looksLikeEditablePlaceholder("沟通时请保持“公开可接受”"));
  EXPECT_FALSE(looksLikeEditablePlaceholder("Message"));
  EXPECT_FALSE(looksLikeEditablePlaceholder("搜索一下"));
  EXPECT_FALSE(looksLikeEditablePlaceholder("Searching"));
}

TEST(TextInputMode, Words) {
  EXPECT_EQ(textInputMode(std::nullopt), TextInputMode::kValue);
  EXPECT_EQ(textInputMode(" \n"), TextInputMode::kValue);
  EXPECT_EQ(textInputMode("KEYS"), TextInputMode::kKeys);
  EXPECT_EQ(textInputMode("Value"), TextInputMode::kValue);
  // Blank input means the default, but a word with spaces around it is not trimmed and is refused.
  // The message quotes it unchanged, hence the double space after the colon.
  try {
    textInputMode(" keys ");
    FAIL() << "expected an error";
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(), "Unsupported input mode:  keys . Use value or keys.");
  }
}

class TextEntryTest : public KeysTest {
 protected:
  // Typing into the element of an index of the editor.
  static TypeAtRequest indexed(const std::string& index, const std::string& text) {
    TypeAtRequest request;
    request.app = "Editor";
    request.elementIndex = index;
    request.text = text;
    return request;
  }
  // The change runs on the local state before it is installed, as later edits to that state would
  // not reach the world. Each call installs a new desktop, so loops start every pass with fresh
  // field contents and no earlier events. Hooks must be set after this call.
  void build(const std::function<void(sim::Application&, sim::Node& body)>& change = {}) {
    KeysDeskState desk;
    body_ = desk.body;
    sim::Application& editor = *desk.state.app(kEditor);
    if (change) change(editor, *editor.node(body_));
    install(desk.state);
  }
  AXElement body() const { return AXElement::node(kEditor, body_); }
  // Reads the selection from the world's state. The attribute must exist, which holds because
  // KeysDeskState gives the text area one.
  std::optional<ax::Range> caret() {
    return world().read([&](const sim::WorldState& s) {
      return s.app(kEditor)->node(body_)->find("AXSelectedTextRange")->asRange();
    });
  }

  sim::NodeId body_ = 0;
};

TEST_F(TextEntryTest, BaseValueIgnoresPlaceholders) {
  build([](sim::Application& editor, sim::Node& body) {
    editor.add(body.id, "AXStaticText", "hint").value("Search mail");
    body.set("AXPlaceholderValue", ax::Value::string("Type here"));
  });
  EXPECT_EQ(editableBaseValue(body()), "");
  // The value is the placeholder with a zero-width space in front and a blank behind, and it still
  // counts as empty.
  world().setAttribute(kEditor, body_, "AXValue", ax::Value::string("\u200BType here "));
  EXPECT_EQ(editableBaseValue(body()), "");
  // Trimming serves only the comparison with placeholders; real content comes back with its own
  // blanks.
  world().setAttribute(kEditor, body_, "AXValue", ax::Value::string(" real "));
  EXPECT_EQ(editableBaseValue(body()), " real ");
}

TEST_F(TextEntryTest, SpliceAtTheCaretAndReadBack) {
  build([](sim::Application&, sim::Node& body) {
    body.value("abcdefg").set("AXSelectedTextRange", ax::Value::range({3, 2}));
  });
  EXPECT_EQ(spliceTextIntoValue("XY", body()), ValueSpliceResult::kInserted);
  EXPECT_EQ(valueOf(kEditor, body_), "abcXYfg");
  // The caret goes behind the inserted text: location 3 plus two units gives 5, with nothing
  // selected.
  EXPECT_EQ(caret(), (ax::Range{5, 0}));
}

TEST_F(TextEntryTest, CaretBeyondTheEndAppends) {
  build([](sim::Application&, sim::Node& body) {
    body.value("abc").set("AXSelectedTextRange", ax::Value::range({9, 0}));
  });
  EXPECT_TRUE(typeTextBySettingValueIfAvailable("de", body()));
  EXPECT_EQ(valueOf(kEditor, body_), "abcde");
  // The new caret is counted from the location the field reported, 9 + 2 = 11, not from the length
  // of the new value.
  EXPECT_EQ(caret(), (ax::Range{11, 0}));
}

// Regression: content that merely starts like a chat placeholder was taken as empty and
// replaced by the typed text.
TEST_F(TextEntryTest, ContentStartingLikeAPlaceholderIsNotOverwritten) {
  build([](sim::Application&, sim::Node& body) {
    // Location 23 is the end of this text, so typed keys append to it.
    body.value("Message to Bob: see you").set("AXSelectedTextRange", ax::Value::range({23, 0}));
  });
  // The splice gives up without touching the value, and this result is what lets typeText go on to
  // key events.
  EXPECT_EQ(spliceTextIntoValue(" soon", body()), ValueSpliceResult::kNotInserted);
  EXPECT_EQ(valueOf(kEditor, body_), "Message to Bob: see you");
  const ActionOutcome outcome =
      typeText(services(), TypeTextRequest{" soon", "Editor", TextInputMode::kValue});
  EXPECT_EQ(outcome.path, "keys");
  EXPECT_EQ(valueOf(kEditor, body_), "Message to Bob: see you soon");
  EXPECT_EQ(outcome.effect, ActionEffect::kConfirmed);
}

// Regression: a field that normalises a value write got the text again by key events on top.
TEST_F(TextEntryTest, NormalisedWriteIsNotTypedAgain) {
  build([](sim::Application&, sim::Node& body) {
    // Whatever is written, the field stores its own form with a curly apostrophe, so the read-back
    // differs from both the old value and the requested one.
    body.onValueSet = {sim::Effect::set("AXValue", ax::Value::string("it\u2019s"))};
  });
  const ActionOutcome outcome =
      typeText(services(), TypeTextRequest{"it's", "Editor", TextInputMode::kValue});
  EXPECT_EQ(valueOf(kEditor, body_), "it\u2019s");
  EXPECT_TRUE(keyEvents().empty());
  EXPECT_EQ(outcome.path, "axvalue");
  // The field changed, so the text counts as delivered, but not as confirmed because the value is
  // not the expected one. The advice is to read the state again.
  EXPECT_EQ(outcome.effect, ActionEffect::kDelivered);
  ASSERT_TRUE(outcome.escalation);
  EXPECT_EQ(outcome.escalation->recommended, Recommendation::kRereadState);
}

TEST_F(TextEntryTest, RefusedWriteIsRestoredThenTypedOnce) {
  build([](sim::Application& editor, sim::Node& body) {
    sim::Node& shadow = editor.add(0, "AXGroup", "shadow");
    shadow.value("");
    shadow.hidden = true;
    // This effect undoes a value write and leaves the field as empty as it was. Since nothing
    // landed, key events may follow, and "abc" appearing once shows that the text was entered a
    // single time.
    sim::Effect wipe = sim::Effect::set("AXValue", ax::Value::string(""));
    wipe.valueFrom = shadow.id;
    body.onValueSet = {wipe};
  });
  const ActionOutcome outcome =
      typeText(services(), TypeTextRequest{"abc", "Editor", TextInputMode::kValue});
  EXPECT_EQ(valueOf(kEditor, body_), "abc");
  EXPECT_EQ(outcome.path, "keys");
  EXPECT_EQ(outcome.effect, ActionEffect::kConfirmed);
}

TEST_F(TextEntryTest, ValueWriteOfUnicodeIsConfirmed) {
  build();
  const ActionOutcome outcome = typeText(
      services(), TypeTextRequest{"h\u00e9llo \U0001F44B", "Editor", TextInputMode::kValue});
  EXPECT_EQ(outcome, (ActionOutcome{"axvalue", true, ActionEffect::kConfirmed, std::nullopt}));
  EXPECT_EQ(valueOf(kEditor, body_), "h\u00e9llo \U0001F44B");
  // Writing into a background application must not bring it to the front.
  EXPECT_EQ(frontmost(), kFront);
}

TEST_F(TextEntryTest, KeysModeTypesOneEventPairPerCharacter) {
  build();
  const ActionOutcome outcome =
      typeText(services(), TypeTextRequest{"e\u0301\U0001F44Bz", "Editor", TextInputMode::kKeys});
  EXPECT_EQ(outcome.path, "keys");
  EXPECT_EQ(outcome.effect, ActionEffect::kConfirmed);
  // Three characters give three pairs of key down and key up. They take five UTF-16 units, so a
  // count by unit would post ten events.
  EXPECT_EQ(keyEvents().size(), 6u);
  EXPECT_EQ(valueOf(kEditor, body_), "e\u0301\U0001F44Bz");
}

TEST_F(TextEntryTest, TerminalsAndWordAreTypedWithKeys) {
  // For these applications the value route is skipped even though it is requested and the field's
  // value is settable.
  for (const char* bundle : {"com.apple.Terminal", "dev.warp.Warp", "com.microsoft.Word"}) {
    SCOPED_TRACE(bundle);
    build([&](sim::Application& editor, sim::Node&) { editor.bundleId = bundle; });
    EXPECT_EQ(typeText(services(), TypeTextRequest{"ls", "Editor", TextInputMode::kValue}).path,
              "keys");
    // Two letters make four events. The count covers this pass alone because build installed a new
    // desktop.
    EXPECT_EQ(keyEvents().size(), 4u);
    EXPECT_EQ(valueOf(kEditor, body_), "ls");
  }
}

TEST_F(TextEntryTest, SelectedTextWriteComesFirst) {
  // AXValue is settable on this field as well, so the path shows which of the two routes is tried
  // first.
  build([](sim::Application&, sim::Node& body) { body.makeSettable("AXSelectedText"); });
  EXPECT_EQ(typeText(services(), TypeTextRequest{"x", "Editor", TextInputMode::kValue}).path,
            "ax_selected_text");
}

TEST_F(TextEntryTest, KeyEventsNeedKeyboardFocus) {
  build([](sim::Application& editor, sim::Node& body) {
    sim::Node& other = editor.add(body.parent, "AXTextField", "other");
    other.value("").makeSettable("AXValue");
    editor.focused = other.id;
  });
  const sim::NodeId body = body_;
  try {
    // Called directly to hand over a target that differs from the focused element. Without the
    // focus check the key would go to the other field, so the error has to come before any event
    // is posted.
    runTextInput(services(), "x", *platform::ws::runningApplication(kEditor),
                 ax::createApplication(kEditor), AXElement::node(kEditor, body),
                 TextInputMode::kKeys, std::nullopt);
    FAIL() << "expected an error";
  } catch (const ActionError& error) {
    EXPECT_EQ(error.reason(), ActionErrorReason::kTextTargetNotFocused);
    EXPECT_STREQ(error.what(),
                 "The captured text element did not receive keyboard focus. Take a fresh snapshot "
                 "before keyboard input.");
  }
  EXPECT_TRUE(keyEvents().empty());
}

// Regression: text already in the field was read back and reported as typed.
TEST_F(TextEntryTest, TextAlreadyInTheFieldDoesNotConfirm) {
  build([](sim::Application&, sim::Node& body) { body.value("hello"); });
  // The captured window belongs to another process: the key events never reach the field.
  services().hooks.window = [](const AXElement&) -> std::optional<WindowServerWindowGeometry> {
    WindowServerWindowGeometry window;
    window.id = kFrontWindow;
    window.owningPid = kFront;
    window.bounds = base::Rect(0, 0, 1440, 900);
    return window;
  };
  const ActionOutcome outcome =
      typeText(services(), TypeTextRequest{"hello", "Editor", TextInputMode::kKeys});
  EXPECT_EQ(valueOf(kEditor, body_), "hello");
  // The field does contain "hello", but it did so before the typing, so finding the text there
  // proves nothing.
  EXPECT_EQ(outcome.effect, ActionEffect::kUnverifiable);
  EXPECT_FALSE(outcome.verified);
}

// Regression: a password field's withheld value was taken as empty and written over, and the
// agent was told to type again.
TEST_F(TextEntryTest, PasswordFieldIsTypedAtTheCaretNeverOverwritten) {
  for (TextInputMode mode : {TextInputMode::kValue, TextInputMode::kKeys}) {
    SCOPED_TRACE(mode == TextInputMode::kValue ? "value" : "keys");
    build([](sim::Application&, sim::Node& body) {
      body.value("abc").set("AXSelectedTextRange", ax::Value::range({3, 0}));
      body.set("AXSubrole", ax::Value::string("AXSecureTextField"));
      body.secure = true;
    });
    EXPECT_EQ(spliceTextIntoValue("pw", body()), ValueSpliceResult::kNotInserted);
    // valueOf reads the world's state and not the element, so it sees the content that the field
    // withholds from the code under test.
    EXPECT_EQ(valueOf(kEditor, body_), "abc");
    const ActionOutcome outcome = typeText(services(), TypeTextRequest{"pw", "Editor", mode});
    EXPECT_EQ(valueOf(kEditor, body_), "abcpw");
    EXPECT_EQ(outcome.path, "keys");
    EXPECT_EQ(outcome.effect, ActionEffect::kUnverifiable);
    ASSERT_TRUE(outcome.escalation);
    EXPECT_EQ(outcome.escalation->recommended, Recommendation::kRereadState);
    // The advice must not suggest a retry, since the text did land and a second attempt would
    // enter it twice.
    EXPECT_EQ(outcome.escalation->reason.find("retry"), std::string::npos);
  }
}

// Regression: a field that is no password field but whose value cannot be read got the advice to
// retry in the foreground although the text landed, so an agent following it typed it twice.
TEST_F(TextEntryTest, UnreadableFieldIsNeverAdvisedToBeTypedAgain) {
  struct Case {
    const char* name;
    void (*unreadable)(sim::Node&);
  };
  const Case cases[] = {
      {"a custom text view withholding its value",
       [](sim::Node& body) {
         // A different role keeps the field from being recognised as a password field while its
         // value stays withheld.
         body.role("AXTextView");
         body.secure = true;
       }},
      {"a value read that always fails",
       [](sim::Node& body) { body.timeoutAttributes.insert("AXValue"); }},
  };
  for (const Case& c : cases) {
    for (TextInputMode mode : {TextInputMode::kValue, TextInputMode::kKeys}) {
      SCOPED_TRACE(std::string(c.name) + (mode == TextInputMode::kValue ? " value" : " keys"));
      build([&](sim::Application&, sim::Node& body) {
        body.value("abc").set("AXSelectedTextRange", ax::Value::range({3, 0}));
        c.unreadable(body);
      });
      const ActionOutcome outcome = typeText(services(), TypeTextRequest{"de", "Editor", mode});
      // Both modes end up typing at the caret behind "abc". The old text survives although the
      // code could not read it.
      EXPECT_EQ(valueOf(kEditor, body_), "abcde");
      EXPECT_EQ(outcome.path, "keys");
      EXPECT_FALSE(outcome.verified);
      EXPECT_EQ(outcome.effect, ActionEffect::kUnverifiable);
      ASSERT_TRUE(outcome.escalation);
      EXPECT_EQ(outcome.escalation->recommended, Recommendation::kRereadState);
      EXPECT_EQ(outcome.escalation->reason.find("retry"), std::string::npos);
    }
  }
}

// Regression: a field that stops answering its value after a write read as "" before and after
// the restore, and the restore was believed; key events then typed the text on top.
TEST_F(TextEntryTest, RestoreIsNotBelievedWithoutAReadableValue) {
  build([](sim::Application&, sim::Node& body) {
    // After a write the attribute holds an empty ax::Value, so it no longer answers with a text.
    body.onValueSet = {sim::Effect::set("AXValue", ax::Value())};
  });
  // kNotInserted would send typeText on to key events, so a write whose fate is unknown needs a
  // result of its own.
  EXPECT_EQ(spliceTextIntoValue("abc", body()), ValueSpliceResult::kInsertedUnconfirmed);
}

// Where the field held the typed text already, the read-back compares with the value the text
// makes at the selection; when that is the value it had, it cannot tell, and typing again would
// enter the text twice.
TEST_F(TextEntryTest, TextAlreadyInTheFieldIsJudgedAtTheSelection) {
  struct Case {
    const char* name;
    const char* value;
    ax::Range selection;
    const char* text;
    const char* after;
    ActionEffect effect;
  };
  const Case cases[] = {
      {"caret inside the same text", "bc", {1, 0}, "bc", "bbcc", ActionEffect::kConfirmed},
      {"selected text retyped", "hello", {0, 5}, "hello", "hello", ActionEffect::kUnverifiable},
  };
  for (const Case& c : cases) {
    for (TextInputMode mode : {TextInputMode::kValue, TextInputMode::kKeys}) {
      SCOPED_TRACE(std::string(c.name) + (mode == TextInputMode::kValue ? " value" : " keys"));
      build([&](sim::Application&, sim::Node& body) {
        body.value(c.value).set("AXSelectedTextRange", ax::Value::range(c.selection));
      });
      const ActionOutcome outcome = typeText(services(), TypeTextRequest{c.text, "Editor", mode});
      EXPECT_EQ(valueOf(kEditor, body_), c.after);
      EXPECT_EQ(outcome.effect, c.effect);
      // The confirmed row may come without advice, so the advice is checked only where there is
      // some.
      if (outcome.escalation) {
        EXPECT_EQ(outcome.escalation->recommended, Recommendation::kRereadState);
        EXPECT_EQ(outcome.escalation->reason.find("retry"), std::string::npos);
      }
    }
  }
}

TEST_F(TextEntryTest, NoEditableElement) {
  // Node id 0 stands for no focused element.
  build([](sim::Application& editor, sim::Node&) { editor.focused = 0; });
  try {
    typeText(services(), TypeTextRequest{"x", "Editor", TextInputMode::kValue});
    FAIL() << "expected an error";
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(),
                 "No focused editable text element. Click a text entry area before type-text.");
  }
}

TEST_F(TextEntryTest, TypeAtRefusesAnIndexThatIsNoTextField) {
  build();
  services().hooks.handle = [](std::int64_t) -> std::optional<AXElement> {
    return AXElement::node(kEditor, 3);  // the button
  };
  try {
    typeAt(services(), indexed("2", "x"));
    FAIL() << "expected an error";
  } catch (const ActionError& error) {
    EXPECT_EQ(error.reason(), ActionErrorReason::kTargetNotEditable);
    EXPECT_STREQ(error.what(), "The indexed type target is not an editable text element.");
  }
  // The refusal comes before any input, so not even a click on the button has been posted.
  EXPECT_TRUE(world().events().empty());
}

TEST_F(TextEntryTest, TypeAtAnIndexTypesIntoThatField) {
  // Nothing has focus here, which makes typeText fail, but the index names the field and typeAt
  // can enter the text.
  build([](sim::Application& editor, sim::Node&) { editor.focused = 0; });
  services().hooks.handle = [body = body_](std::int64_t) -> std::optional<AXElement> {
    return AXElement::node(kEditor, body);
  };
  const ActionOutcome outcome = typeAt(services(), indexed("1", "hi"));
  EXPECT_EQ(outcome.effect, ActionEffect::kConfirmed);
  EXPECT_EQ(valueOf(kEditor, body_), "hi");
}

}  // namespace
}  // namespace tandrel
