// Controls, shaped after the platform's: push buttons (the default one answers Return),
// text fields (editable fields with a placeholder, focus, typing and a selection, and
// plain labels), sliders, and a stand-in for the translucent visual-effect background.
// Each is an accessibility element of its platform role, so another process reads and
// operates it as it would another application's control.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Accessibility.h"
#include "platform/appkit/Color.h"
#include "platform/appkit/Text.h"
#include "platform/appkit/View.h"

namespace platform::appkit {

enum class ControlSize { kRegular = 0, kSmall = 1, kMini = 2 };

// A view that sends an action: enabled state and tag.
class Control : public View, public AccessibilityElement {
 public:
  using Action = std::function<void(Control&)>;
  explicit Control(base::Rect frame);

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled);
  std::int64_t tag() const { return tag_; }
  void setTag(std::int64_t tag) { tag_ = tag; }
  void setAction(Action action) { action_ = std::move(action); }
  bool hasAction() const { return static_cast<bool>(action_); }
  // Runs the action (nothing without one); true when there was one.
  bool sendAction();
  ControlSize controlSize() const { return controlSize_; }
  void setControlSize(ControlSize size) { controlSize_ = size; }

  bool isAccessibilityEnabled() const override { return enabled_; }
  std::string accessibilityHelp() const override;
  // Buttons and sliders leave the keys where they were.
  bool acceptsFirstResponder() const override { return false; }

 private:
  bool enabled_ = true;
  std::int64_t tag_ = 0;
  Action action_;
  ControlSize controlSize_ = ControlSize::kRegular;
};

enum class BezelStyle { kRounded = 1, kRegularSquare = 2, kInline = 15 };

class Button : public Control {
 public:
  static std::shared_ptr<Button> make(std::string title, Action action = {}, base::Rect frame = {});
  explicit Button(base::Rect frame);

  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  // "\r" makes the button the window's default button: Return presses it.
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  void setKeyEquivalent(std::string key);
  bool isBordered() const { return bordered_; }
  void setBordered(bool bordered);
  BezelStyle bezelStyle() const { return bezelStyle_; }
  void setBezelStyle(BezelStyle style) { bezelStyle_ = style; }
  void setFont(Font font);
  void setEnabled(bool enabled) override;
  // Highlights briefly and sends the action, as a click does; nothing when disabled.
  bool performClick();
  // Tab reaches enabled buttons; Space presses the one that has the keys and Return the
  // window's default button. A button pressed with the mouse still leaves the keys alone.
  bool canBecomeKeyView() const override { return isEnabled(); }
  void keyDown(const Event& event) override;
  bool isHighlighted() const { return highlighted_; }

  void draw(GraphicsContext& context, base::Rect dirtyRect) override;
  void mouseDown(const Event& event) override;
  void mouseDragged(const Event& event) override;
  void mouseUp(const Event& event) override;

  std::string accessibilityTitle() const override { return title_; }
  std::vector<std::string> accessibilityActionNames() const override;
  bool accessibilityPerformAction(std::string_view action) override;

 private:
  std::string title_;
  std::string keyEquivalent_;
  bool bordered_ = true;
  bool highlighted_ = false;
  BezelStyle bezelStyle_ = BezelStyle::kRounded;
  Font font_ = Font::systemFont(13);
};

// The enabled, shown button with Return as its key equivalent under `root`, if any.
Button* defaultButton(View& root);
// The same for Escape: the window's cancel button.
Button* cancelButton(View& root);

class TextField : public Control {
 public:
  // An editable, bezelled field.
  static std::shared_ptr<TextField> make(base::Rect frame = {});
  // A plain label: not editable, not selectable, no bezel, no background.
  static std::shared_ptr<TextField> labelWithString(std::string text, base::Rect frame = {});
  // A label that wraps at its width.
  static std::shared_ptr<TextField> wrappingLabelWithString(std::string text,
                                                            base::Rect frame = {});
  explicit TextField(base::Rect frame);

  std::string stringValue() const;
  void setStringValue(std::string text);
  const std::string& placeholderString() const { return placeholder_; }
  void setPlaceholderString(std::string text);
  bool isEditable() const { return editable_; }
  void setEditable(bool editable);
  bool isSelectable() const { return selectable_ || editable_; }
  void setSelectable(bool selectable) { selectable_ = selectable; }
  bool isBezeled() const { return bezeled_; }
  void setBezeled(bool bezeled);
  BezelStyle bezelStyle() const { return bezelStyle_; }
  void setBezelStyle(BezelStyle style) { bezelStyle_ = style; }
  bool drawsBackground() const { return drawsBackground_; }
  void setDrawsBackground(bool draws);
  void setBackgroundColor(Color color);
  void setTextColor(Color color);
  void setFont(Font font);
  const TextStyle& style() const { return style_; }
  void setAlignment(TextAlignment alignment);
  // 0: no limit.
  void setMaximumNumberOfLines(int lines);
  // Wrapping fields lay their text out over several lines; Return still ends editing.
  bool wraps() const { return wraps_; }
  void setWraps(bool wraps);
  bool usesSingleLineMode() const { return singleLine_; }
  void setUsesSingleLineMode(bool single) { singleLine_ = single; }

  // The selection in UTF-16 units (location, length); the caret is an empty selection.
  std::pair<std::size_t, std::size_t> selectedRange() const {
    return {selStart_, selEnd_ - selStart_};
  }
  void setSelectedRange(std::size_t location, std::size_t length);
  void selectAll();
  std::string selectedText() const;
  // Replaces the selection with `text` and puts the caret after it.
  void insertText(std::string_view text);
  // Whether the field is its window's first responder in the key window.
  bool isEditing() const;

  void draw(GraphicsContext& context, base::Rect dirtyRect) override;
  // A press places the caret (shift: extends the selection), a double-click selects a word and
  // a triple-click everything; dragging extends by characters or, after a double-click, words.
  void mouseDown(const Event& event) override;
  void mouseDragged(const Event& event) override;
  // Command-A, -C, -X and -V select all, copy, cut and paste through the general pasteboard.
  void keyDown(const Event& event) override;
  View* hitTest(base::Point point) override;
  bool acceptsFirstResponder() const override { return isSelectable(); }
  bool canBecomeKeyView() const override { return editable_ && isEnabled(); }

  std::string accessibilityRole() const override;
  std::optional<ax::Value> accessibilityValue() const override;
  std::vector<std::pair<std::string, ax::Value>> accessibilityAttributes() const override;
  bool isAccessibilityValueSettable() const override { return editable_ && isEnabled(); }
  ax::AXError setAccessibilityValue(const ax::Value& value) override;
  bool acceptsAccessibilityFocus() const override { return editable_ && isEnabled(); }
  void accessibilityFocus() override;
  std::vector<std::string> accessibilityActionNames() const override;
  bool accessibilityPerformAction(std::string_view action) override;

 private:
  void changed();
  void moveCaret(int direction, bool extend);
  // Grapheme boundaries of the text in UTF-16 units, from 0 to its length.
  std::vector<std::size_t> boundaries() const;
  std::size_t boundaryNear(double x) const;
  bool copySelection() const;
  bool performEditingShortcut(std::uint16_t keyCode);

  std::u16string text_;
  std::size_t selStart_ = 0;
  std::size_t selEnd_ = 0;
  std::size_t anchor_ = 0;  // the end that stays when a selection is extended
  enum class DragUnit { kCharacter, kWord, kAll } dragUnit_ = DragUnit::kCharacter;
  std::size_t wordAnchorEnd_ = 0;  // the end of the word a double-click selected
  std::string placeholder_;
  bool editable_ = true;
  bool selectable_ = true;
  bool bezeled_ = true;
  BezelStyle bezelStyle_ = BezelStyle::kRegularSquare;
  bool drawsBackground_ = true;
  Color backgroundColor_ = Color::white();
  bool wraps_ = false;
  bool singleLine_ = true;
  TextStyle style_;
};

class Slider : public Control {
 public:
  static std::shared_ptr<Slider> make(double value, double minValue, double maxValue,
                                      Action action = {}, base::Rect frame = {});
  explicit Slider(base::Rect frame);

  double doubleValue() const { return value_; }
  // Kept inside [minValue, maxValue]; tick-only sliders snap to the nearest mark.
  void setDoubleValue(double value);
  double minValue() const { return min_; }
  double maxValue() const { return max_; }
  void setMinValue(double v);
  void setMaxValue(double v);
  bool isContinuous() const { return continuous_; }
  void setContinuous(bool continuous) { continuous_ = continuous; }
  int numberOfTickMarks() const { return ticks_; }
  void setNumberOfTickMarks(int ticks) { ticks_ = std::max(0, ticks); }
  bool allowsTickMarkValuesOnly() const { return ticksOnly_; }
  void setAllowsTickMarkValuesOnly(bool only) { ticksOnly_ = only; }

  void draw(GraphicsContext& context, base::Rect dirtyRect) override;
  void mouseDown(const Event& event) override;
  void mouseDragged(const Event& event) override;
  void mouseUp(const Event& event) override;

  std::optional<ax::Value> accessibilityValue() const override { return ax::Value::real(value_); }
  std::vector<std::pair<std::string, ax::Value>> accessibilityAttributes() const override;
  bool isAccessibilityValueSettable() const override { return isEnabled(); }
  ax::AXError setAccessibilityValue(const ax::Value& value) override;
  std::vector<std::string> accessibilityActionNames() const override;
  bool accessibilityPerformAction(std::string_view action) override;

 private:
  double valueAt(double x) const;
  base::Rect trackRect() const;
  void track(const Event& event, bool final);

  double value_ = 0;
  double min_ = 0;
  double max_ = 1;
  bool continuous_ = true;
  int ticks_ = 0;
  bool ticksOnly_ = false;
  bool tracking_ = false;
};

// Stand-in for the translucent background of menus, popovers and panels: a fill of the
// material's tint (this desktop blurs nothing).
class VisualEffectView : public View {
 public:
  enum class Material : int {
    kTitlebar = 3,
    kSelection = 4,
    kMenu = 5,
    kPopover = 6,
    kSidebar = 7,
    kHeaderView = 10,
    kSheet = 11,
    kWindowBackground = 12,
    kHUDWindow = 13,
    kFullScreenUI = 15,
    kToolTip = 17,
    kContentBackground = 18,
    kUnderWindowBackground = 21,
    kUnderPageBackground = 22
  };
  enum class BlendingMode : int { kBehindWindow = 0, kWithinWindow = 1 };
  enum class State : int { kFollowsWindowActiveState = 0, kActive = 1, kInactive = 2 };

  explicit VisualEffectView(base::Rect frame = {});
  Material material() const { return material_; }
  void setMaterial(Material material);
  BlendingMode blendingMode() const { return blending_; }
  void setBlendingMode(BlendingMode mode) { blending_ = mode; }
  State state() const { return state_; }
  void setState(State state) { state_ = state; }
  // The fill drawn for the material.
  Color tint() const;

  void draw(GraphicsContext& context, base::Rect dirtyRect) override;

 private:
  Material material_ = Material::kWindowBackground;
  BlendingMode blending_ = BlendingMode::kBehindWindow;
  State state_ = State::kFollowsWindowActiveState;
};

}  // namespace platform::appkit
