/*
 * Draws and drives push buttons, one-line or wrapping text fields, sliders and tinted backdrop
 * views. Mouse and key events change a control's state, setNeedsDisplay asks for a redraw, and
 * draw paints from that state alone; user changes reach the program through Control::sendAction.
 * The text field keeps its text as UTF-16, with a selection that editing, drawing and
 * accessibility all count in the same units. Return in a button or a field without an action is
 * passed to the window's default button, found by searching the view tree. Accessibility requests
 * run through the same setters and handlers as real input.
 */
#include "platform/appkit/Controls.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/Window.h"

namespace platform::appkit {
namespace {

// These are compared with Event::keyCode, so they stand for keys, not typed characters. kKeyDelete
// erases backwards from the caret, kKeyForwardDelete forwards.
constexpr std::uint16_t kKeyReturn = 36, kKeyEnter = 76, kKeyTab = 48, kKeyDelete = 51,
                        kKeyEscape = 53, kKeyForwardDelete = 117, kKeyLeft = 123, kKeyRight = 124,
                        kKeyDown = 125, kKeyUp = 126, kKeyA = 0, kKeyHome = 115, kKeyEnd = 119,
                        kKeySpace = 49, kKeyC = 8, kKeyX = 7, kKeyV = 9;
const Color kAccent = Color::rgba(0.22, 0.46, 0.94);

// The null view stands for the window's own coordinates, in which events carry their location.
base::Point localPoint(const View& v, const Event& e) {
  return v.convertPointFromView(e.locationInWindow, nullptr);
}

// A view counts as shown only if neither it nor a superview is hidden, since a hidden parent
// leaves the view's own flag unset.
bool shownChain(const View& v) {
  for (const View* x = &v; x != nullptr; x = x->superview()) {
    if (x->isHidden()) return false;
  }
  return true;
}

// The rectangle whose top edge, as seen on screen, is `top` points below the view's top.
base::Rect textRect(const GraphicsContext& g, double x, double top, double width, double height) {
  const base::Rect b = g.bounds();
  // In an unflipped context y grows upwards, so the distance from the top is turned round: with
  // bounds 40 high, a top of 4 and a height of 16 give y = 20.
  return {x, g.isFlipped() ? top : b.height() - top - height, width, height};
}

}  // namespace

// --- Control -------------------------------------------------------------------------------

Control::Control(base::Rect frame) : View(frame) {
  setAccessibilityElement(true);
}

// An unchanged value returns early, so repeated calls cost no redraw.
void Control::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  setNeedsDisplay();
}

// Returns whether an action was set, not whether it achieved anything.
bool Control::sendAction() {
  if (!action_) return false;
  auto keep = weak_from_this().lock();  // the action may drop the control
  // The action runs from a local copy, because it may call setAction on this control and would
  // otherwise destroy the function while it is running.
  auto action = action_;
  action(*this);
  return true;
}

// Help text set explicitly wins; the tooltip stands in when there is none.
std::string Control::accessibilityHelp() const {
  const std::string help = AccessibilityElement::accessibilityHelp();
  return help.empty() ? toolTip() : help;
}

// --- Button --------------------------------------------------------------------------------

std::shared_ptr<Button> Button::make(std::string title, Action action, base::Rect frame) {
  auto b = std::make_shared<Button>(frame);
  b->setTitle(std::move(title));
  b->setAction(std::move(action));
  return b;
}

Button::Button(base::Rect frame) : Control(frame) {
  setAccessibilityRole(ax_role::kButton);
}

void Button::setTitle(std::string title) {
  title_ = std::move(title);
  setNeedsDisplay();
}
void Button::setKeyEquivalent(std::string key) {
  keyEquivalent_ = std::move(key);
  setNeedsDisplay();
}
void Button::setBordered(bool bordered) {
  bordered_ = bordered;
  setNeedsDisplay();
}
void Button::setFont(Font font) {
  font_ = std::move(font);
  setNeedsDisplay();
}
void Button::setEnabled(bool enabled) {
  // Button::mouseUp ignores a disabled button, so the pressed look has to be dropped here.
  // Otherwise a button disabled in mid-press would still look pressed once enabled again.
  if (!enabled) highlighted_ = false;
  Control::setEnabled(enabled);
}

// The route for key presses and accessibility. It returns true for an enabled button even if no
// action is set, and false only when disabled.
bool Button::performClick() {
  if (!isEnabled()) return false;
  sendAction();
  return true;
}

void Button::draw(GraphicsContext& g, base::Rect) {
  const base::Rect b = bounds();
  // A disabled button loses its default look, so it falls through to the grey fill and outline
  // below.
  const bool isDefault = keyEquivalent_ == "\r" && isEnabled();
  Color text = isEnabled() ? Color::white(0.12, 1) : Color::white(0.12, 0.4);
  if (bordered_) {
    // The bezel sits 6 points in from the sides and 4 from top and bottom, which leaves room for
    // the focus ring: a 100 by 30 button has a bezel of 88 by 22. The maximum keeps tiny frames
    // from giving negative sizes.
    const base::Rect bezel{b.x() + 6, b.y() + 4, std::max(0.0, b.width() - 12),
                           std::max(0.0, b.height() - 8)};
    const double radius = bezelStyle_ == BezelStyle::kRounded ? 5 : 2;
    Color fill = isDefault ? kAccent : Color::white(1, 1);
    if (highlighted_) fill = isDefault ? Color::rgba(0.16, 0.36, 0.8) : Color::white(0.84, 1);
    // This comes after the highlight test so that the disabled fill overrides it.
    if (!isEnabled()) fill = Color::white(0.95, 1);
    g.fillRoundedRect(bezel, radius, fill);
    if (!isDefault) g.strokeRoundedRect(bezel, radius, 0.5, Color::white(0, 0.25));
    if (isDefault) text = Color::white(1, 1);
    const Window* w = window();
    if (w && w->isKeyWindow() && w->firstResponder() == this) {
      // The focus ring of the button Space would press.
      g.strokeRoundedRect({bezel.x() - 1.5, bezel.y() - 1.5, bezel.width() + 3, bezel.height() + 3},
                          radius + 1.5, 2, kAccent.withAlpha(0.6));
    }
  } else if (highlighted_) {
    text = Color::white(0.4, 1);
  }
  TextStyle style;
  style.font = font_;
  style.color = text;
  style.alignment = TextAlignment::kCenter;
  style.lineLimit = 1;
  const double h = font_.lineHeight();
  // The title spans the full width and is centred by its style; only the vertical position is
  // worked out here.
  g.drawText(title_, style, {0, (b.height() - h) / 2, b.width(), h});
}

void Button::mouseDown(const Event& e) {
  if (!isEnabled()) return;
  highlighted_ = bounds().contains(localPoint(*this, e));
  setNeedsDisplay();
}
void Button::mouseDragged(const Event& e) {
  if (!isEnabled()) return;
  const bool inside = bounds().contains(localPoint(*this, e));
  // Redraws only when the pointer crosses the edge, not for each movement. Sliding back in
  // highlights the button again, as a release there would still press it.
  if (inside != highlighted_) {
    highlighted_ = inside;
    setNeedsDisplay();
  }
}
void Button::mouseUp(const Event& e) {
  if (!isEnabled()) return;
  highlighted_ = false;
  setNeedsDisplay();
  // Releasing outside cancels the press. The action comes last because it may drop the button,
  // after which no member may be touched.
  if (bounds().contains(localPoint(*this, e))) sendAction();
}

std::vector<std::string> Button::accessibilityActionNames() const {
  return {ax_action::kPress};
}
bool Button::accessibilityPerformAction(std::string_view action) {
  return action == ax_action::kPress && performClick();
}

namespace {
// Searches depth first, parents before children and siblings in subview order, so the first match
// wins when several buttons share a key. A disabled match is passed over and the search goes on.
Button* buttonWithKeyEquivalent(View& root, std::string_view key) {
  // This looks at the superviews too, so a search started inside a hidden part of the window finds
  // nothing.
  if (!shownChain(root)) return nullptr;
  if (auto* b = dynamic_cast<Button*>(&root); b && b->keyEquivalent() == key && b->isEnabled())
    return b;
  for (const auto& sub : root.subviews()) {
    if (sub->isHidden()) continue;
    if (Button* found = buttonWithKeyEquivalent(*sub, key)) return found;
  }
  return nullptr;
}
}  // namespace

Button* defaultButton(View& root) {
  return buttonWithKeyEquivalent(root, "\r");
}

Button* cancelButton(View& root) {
  return buttonWithKeyEquivalent(root, "\x1b");
}

void Button::keyDown(const Event& e) {
  // Shift is left out on purpose of this test: Shift-Space and Shift-Return act like the plain
  // keys, while Command, Control or Option sends the event on to View.
  const bool modified =
      (e.modifierFlags & (kEventModifierCommand | kEventModifierControl | kEventModifierOption)) !=
      0;
  if (!modified && e.keyCode == kKeySpace) {
    performClick();
    return;
  }
  // Return presses the window's default button, which need not be this one; Space presses the
  // focused button. The key is consumed even when no default button is found.
  if (!modified && (e.keyCode == kKeyReturn || e.keyCode == kKeyEnter)) {
    if (Window* w = window(); w && w->contentView()) {
      if (Button* b = defaultButton(*w->contentView())) b->performClick();
    }
    return;
  }
  View::keyDown(e);
}

// --- TextField -----------------------------------------------------------------------------

std::shared_ptr<TextField> TextField::make(base::Rect frame) {
  return std::make_shared<TextField>(frame);
}

std::shared_ptr<TextField> TextField::labelWithString(std::string text, base::Rect frame) {
  auto f = std::make_shared<TextField>(frame);
  f->setEditable(false);
  f->setSelectable(false);
  f->setBezeled(false);
  f->setDrawsBackground(false);
  f->setStringValue(std::move(text));
  f->style_.lineLimit = 1;
  return f;
}

std::shared_ptr<TextField> TextField::wrappingLabelWithString(std::string text, base::Rect frame) {
  // Starts from the plain label and undoes its single-line settings; it stays neither editable nor
  // selectable.
  auto f = labelWithString(std::move(text), frame);
  f->setWraps(true);
  f->setUsesSingleLineMode(false);
  f->style_.lineLimit = 0;
  return f;
}

TextField::TextField(base::Rect frame) : Control(frame) {
  style_.font = Font::systemFont(13);
  style_.color = Color::white(0.1, 1);
  style_.lineLimit = 1;
}

std::string TextField::stringValue() const {
  return base::text::fromUtf16(text_);
}

void TextField::setStringValue(std::string text) {
  // Invalid UTF-8 is replaced before the conversion, so the UTF-16 text is made from well-formed
  // input.
  text_ = base::text::toUtf16(base::text::replaceInvalidUtf8(text));
  // Old offsets could lie beyond the new text, so the caret goes to its end. No accessibility
  // notification is sent from here, unlike insertText; callers that need one post it themselves.
  selStart_ = selEnd_ = anchor_ = text_.size();
  setNeedsDisplay();
}

void TextField::setPlaceholderString(std::string text) {
  placeholder_ = std::move(text);
  setNeedsDisplay();
}
void TextField::setEditable(bool editable) {
  editable_ = editable;
  setNeedsDisplay();
}
void TextField::setBezeled(bool bezeled) {
  bezeled_ = bezeled;
  setNeedsDisplay();
}
void TextField::setDrawsBackground(bool draws) {
  drawsBackground_ = draws;
  setNeedsDisplay();
}
void TextField::setBackgroundColor(Color color) {
  backgroundColor_ = color;
  setNeedsDisplay();
}
void TextField::setTextColor(Color color) {
  style_.color = color;
  setNeedsDisplay();
}
void TextField::setFont(Font font) {
  style_.font = std::move(font);
  setNeedsDisplay();
}
void TextField::setAlignment(TextAlignment alignment) {
  style_.alignment = alignment;
  setNeedsDisplay();
}
void TextField::setMaximumNumberOfLines(int lines) {
  style_.lineLimit = std::max(0, lines);
  setNeedsDisplay();
}
void TextField::setWraps(bool wraps) {
  wraps_ = wraps;
  // A limit of one line would defeat wrapping, so it is lifted; other limits are kept. Turning
  // wrapping off needs no counterpart, because draw then forces one line anyway.
  if (wraps && style_.lineLimit == 1) style_.lineLimit = 0;
  setNeedsDisplay();
}

// Lists the offsets where the caret may stand, in UTF-16 units and rising order, starting with 0.
// A letter followed by an emoji that takes two units gives 0, 1, 3, so the caret can't land inside
// the pair.
std::vector<std::size_t> TextField::boundaries() const {
  std::vector<std::size_t> out{0};
  std::size_t at = 0;
  for (const auto& g : base::text::graphemes(base::text::fromUtf16(text_))) {
    at += base::text::utf16Length(g);
    out.push_back(at);
  }
  // Makes sure the end of the text is a caret position even if the cluster lengths don't add up to
  // it.
  if (out.back() != text_.size()) out.push_back(text_.size());
  return out;
}

void TextField::setSelectedRange(std::size_t location, std::size_t length) {
  const std::size_t n = text_.size();
  location = std::min(location, n);
  // The location is clamped first so that this subtraction can't wrap below zero. With 5 units of
  // text, location 3 and length 10 become the range 3 to 5.
  length = std::min(length, n - location);
  selStart_ = location;
  selEnd_ = location + length;
  anchor_ = selStart_;
  setNeedsDisplay();
}

void TextField::selectAll() {
  setSelectedRange(0, text_.size());
}

std::string TextField::selectedText() const {
  return base::text::fromUtf16(text_.substr(selStart_, selEnd_ - selStart_));
}

void TextField::insertText(std::string_view text) {
  const std::u16string ins = base::text::toUtf16(base::text::replaceInvalidUtf8(text));
  // The insertion replaces the selection, so an empty string deletes it; cut and the delete keys
  // rely on this. Inserting three units over the range 1 to 3 leaves the caret at 4.
  text_.replace(selStart_, selEnd_ - selStart_, ins);
  selStart_ = selEnd_ = anchor_ = selStart_ + ins.size();
  changed();
}

void TextField::changed() {
  setNeedsDisplay();
  postAccessibilityNotification("AXValueChanged");
}

// Being first responder is not enough: in a window that isn't key the field draws neither caret
// nor selection.
bool TextField::isEditing() const {
  const Window* w = window();
  return w && w->isVisible() && w->isKeyWindow() && w->firstResponder() == this;
}

// Moves by one grapheme cluster, left for a negative direction and right otherwise. The anchor is
// the end that stays while extending, and selStart_ never exceeds selEnd_, so the moving end can
// be either of them.
void TextField::moveCaret(int direction, bool extend) {
  const auto b = boundaries();
  // When extending, the moving end is the one away from the anchor. With anchor 3 and selection 1
  // to 3, a step left moves from 1 to 0 and selects 0 to 3; a step right moves from 1 to 2 and
  // shrinks it.
  std::size_t from =
      extend ? (anchor_ == selStart_ ? selEnd_ : selStart_) : (direction < 0 ? selStart_ : selEnd_);
  // A plain arrow with text selected only drops the selection, leaving the caret at the edge on
  // that side without a further step.
  if (!extend && selStart_ != selEnd_) {
    selStart_ = selEnd_ = anchor_ = from;
    setNeedsDisplay();
    return;
  }
  // If no boundary lies beyond the starting point, the caret stays put at that end of the text.
  std::size_t to = from;
  if (direction < 0) {
    for (auto it = b.rbegin(); it != b.rend(); ++it) {
      if (*it < from) {
        to = *it;
        break;
      }
    }
  } else {
    for (std::size_t x : b) {
      if (x > from) {
        to = x;
        break;
      }
    }
  }
  if (extend) {
    selStart_ = std::min(anchor_, to);
    selEnd_ = std::max(anchor_, to);
  } else {
    selStart_ = selEnd_ = anchor_ = to;
  }
  setNeedsDisplay();
}

// Measures the text before each boundary and picks the one closest to x. On a tie the earlier one
// stays, and x beyond either end gives the first or last position. The inset must match the one in
// draw, or clicks would land beside the drawn caret.
std::size_t TextField::boundaryNear(double x) const {
  const double inset = bezeled_ ? 4 : 2;
  std::size_t best = 0;
  double bestDistance = INFINITY;
  for (std::size_t b : boundaries()) {
    const double w = measureText(base::text::fromUtf16(text_.substr(0, b)), style_).width + inset;
    if (std::abs(w - x) < bestDistance) {
      bestDistance = std::abs(w - x);
      best = b;
    }
  }
  return best;
}

View* TextField::hitTest(base::Point point) {
  // A plain label takes no clicks: they reach the view behind it (a window can then be
  // dragged by its background there).
  if (!isSelectable()) return nullptr;
  return Control::hitTest(point);
}

void TextField::mouseDown(const Event& e) {
  if (!isEnabled() || !isSelectable()) {
    View::mouseDown(e);
    return;
  }
  // Focus is taken before the caret is placed; without both steps isEditing stays false and the
  // new caret would not be drawn.
  if (Window* w = window()) {
    if (w->canBecomeKey()) w->makeKeyWindow();
    w->makeFirstResponder(this);
  }
  const std::size_t at = boundaryNear(localPoint(*this, e).x);
  dragUnit_ = DragUnit::kCharacter;
  if (e.clickCount >= 3) {
    selectAll();
    dragUnit_ = DragUnit::kAll;
  } else if (e.clickCount == 2) {
    const auto [begin, end] = base::text::wordRangeAt(text_, at);
    selStart_ = anchor_ = begin;
    selEnd_ = end;
    dragUnit_ = DragUnit::kWord;
  } else if ((e.modifierFlags & kEventModifierShift) != 0) {
    // Shift-click extends the selection from the end that stays.
    selStart_ = std::min(anchor_, at);
    selEnd_ = std::max(anchor_, at);
  } else {
    selStart_ = selEnd_ = anchor_ = at;
  }
  // Remembers the far end of the double-clicked word, which a drag to the left needs as its fixed
  // end.
  wordAnchorEnd_ = selEnd_;
  setNeedsDisplay();
}

void TextField::mouseDragged(const Event& e) {
  if (!isEnabled() || !isSelectable() || dragUnit_ == DragUnit::kAll) return;
  std::size_t at = boundaryNear(localPoint(*this, e).x);
  std::size_t from = anchor_, to = at;
  if (dragUnit_ == DragUnit::kWord) {
    // A double-click drag selects whole words, keeping the first word.
    const auto [begin, end] = base::text::wordRangeAt(text_, at);
    // Take "one two three" with "two" double-clicked: the anchor is 4 and the word's end 7.
    // Dragging back into "one" selects 0 to 7, and dragging on into "three" selects 4 to 13, so
    // "two" stays selected both ways.
    from = at < anchor_ ? wordAnchorEnd_ : anchor_;
    to = at < anchor_ ? begin : end;
  }
  selStart_ = std::min(from, to);
  selEnd_ = std::max(from, to);
  setNeedsDisplay();
}

// An empty selection leaves the pasteboard as it was, and the result tells cut whether it may
// delete.
bool TextField::copySelection() const {
  if (selStart_ == selEnd_) return false;
  return Pasteboard::general().setString(selectedText());
}

// Returns true for a recognised key even if nothing could be done, such as pasting into a
// read-only field, so that the key isn't handled a second time.
bool TextField::performEditingShortcut(std::uint16_t keyCode) {
  switch (keyCode) {
    case kKeyA:
      selectAll();
      return true;
    case kKeyC:
      copySelection();
      return true;
    case kKeyX:
      // The text is removed only after the copy succeeded, so a failed pasteboard write loses
      // nothing.
      if (editable_ && copySelection()) insertText("");
      return true;
    case kKeyV:
      if (editable_) {
        if (auto text = Pasteboard::general().stringForType()) {
          // One line in a single-line field, as the field would take it when typed.
          std::string pasted = *text;
          if (singleLine_)
            std::replace_if(
                pasted.begin(), pasted.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
          insertText(pasted);
        }
      }
      return true;
    default:
      return false;
  }
}

void TextField::keyDown(const Event& e) {
  const bool command = (e.modifierFlags & kEventModifierCommand) != 0;
  // This runs before the editable test because a read-only but selectable field must still allow
  // select all and copy.
  if (command && isSelectable() && isEnabled() && performEditingShortcut(e.keyCode)) return;
  if (!editable_ || !isEnabled()) {
    View::keyDown(e);
    return;
  }
  const bool shift = (e.modifierFlags & kEventModifierShift) != 0;
  switch (e.keyCode) {
    case kKeyReturn:
    case kKeyEnter:
      // Return ends editing: the field's own action, else the window's default button.
      if (hasAction()) {
        sendAction();
      } else if (Window* w = window(); w && w->contentView()) {
        if (Button* b = defaultButton(*w->contentView())) b->performClick();
      }
      return;
    case kKeyDelete:
    case kKeyForwardDelete:
      // With nothing selected, the neighbouring grapheme is selected first and then deleted like
      // any selection. At the edge of the text the selection stays empty and no change is
      // reported.
      if (selStart_ == selEnd_) moveCaret(e.keyCode == kKeyDelete ? -1 : 1, true);
      if (selStart_ != selEnd_) insertText("");
      return;
    case kKeyLeft:
    case kKeyRight:
      if (command) {
        // Command with an arrow jumps to the start or end; with Shift the anchor stays and
        // everything up to there is selected.
        const std::size_t to = e.keyCode == kKeyLeft ? 0 : text_.size();
        if (shift) {
          selStart_ = std::min(anchor_, to);
          selEnd_ = std::max(anchor_, to);
        } else {
          selStart_ = selEnd_ = anchor_ = to;
        }
        setNeedsDisplay();
      } else {
        moveCaret(e.keyCode == kKeyLeft ? -1 : 1, shift);
      }
      return;
    case kKeyUp:
    case kKeyHome:
      setSelectedRange(0, 0);
      return;
    case kKeyDown:
    case kKeyEnd:
      setSelectedRange(text_.size(), 0);
      return;
    case kKeyTab:
    case kKeyEscape:
      // Both keys are swallowed here, so they neither insert a character nor reach View::keyDown.
      return;
    default:
      break;
  }
  // Shortcuts not handled above must not type their letter into the text.
  if (command || (e.modifierFlags & kEventModifierControl)) return;
  std::string typed;
  for (char c : e.characters) {
    // Drops control characters byte by byte. The unsigned cast matters: the bytes of a multi-byte
    // UTF-8 character are 0x80 and up, and would be negative where char is signed and so be lost.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) typed += c;
  }
  if (!typed.empty()) insertText(typed);
}

void TextField::draw(GraphicsContext& g, base::Rect) {
  const base::Rect b = bounds();
  const bool editing = isEditing();
  if (bezeled_) {
    const double radius = bezelStyle_ == BezelStyle::kRounded ? 6 : 2;
    g.fillRoundedRect(b, radius, drawsBackground_ ? backgroundColor_ : Color::white(1, 1));
    g.strokeRoundedRect({b.x() + 0.5, b.y() + 0.5, b.width() - 1, b.height() - 1}, radius,
                        editing ? 2 : 0.5, editing ? kAccent.withAlpha(0.7) : Color::white(0, 0.3));
  } else if (drawsBackground_) {
    g.fillRect(b, backgroundColor_);
  }
  const double inset = bezeled_ ? 4 : 2;
  const double lineHeight = style_.font.lineHeight();
  const double width = std::max(0.0, b.width() - 2 * inset);
  // Single-line fields centre their line; wrapping ones start at the top.
  const double top = wraps_ ? (bezeled_ ? 4 : 1) : std::max(0.0, (b.height() - lineHeight) / 2);
  const std::string text = stringValue();
  TextStyle style = style_;
  if (!wraps_) style.lineLimit = 1;
  if (text.empty() && !placeholder_.empty()) {
    TextStyle ph = style;
    ph.color = Color::white(0.55, 1);
    g.drawText(placeholder_, ph,
               textRect(g, inset, top, width, std::max(lineHeight, b.height() - top)));
  } else if (!text.empty()) {
    g.drawText(text, style, textRect(g, inset, top, width, std::max(lineHeight, b.height() - top)));
  }
  if (!editing || wraps_) return;
  // The selection or the caret on the single line.
  auto xAt = [&](std::size_t unit) {
    return inset + measureText(base::text::fromUtf16(text_.substr(0, unit)), style_).width;
  };
  // Text wider than the field is not scrolled; both ends are held at the right inset so that the
  // selection or caret stays inside the field.
  const double x0 = std::min(xAt(selStart_), b.width() - inset),
               x1 = std::min(xAt(selEnd_), b.width() - inset);
  if (selStart_ != selEnd_) {
    // Painted over the text, so the colour has to be translucent.
    g.fillRect(textRect(g, x0, top, x1 - x0, lineHeight), kAccent.withAlpha(0.25));
  } else {
    g.fillRect(textRect(g, x0, top, 1, lineHeight), Color::white(0.1, 1));
  }
}

std::string TextField::accessibilityRole() const {
  // A role set explicitly wins; otherwise it follows whether the field can be edited at the
  // moment.
  const std::string role = AccessibilityElement::accessibilityRole();
  if (!role.empty()) return role;
  return editable_ ? ax_role::kTextField : ax_role::kStaticText;
}

std::optional<ax::Value> TextField::accessibilityValue() const {
  return ax::Value::string(stringValue());
}

std::vector<std::pair<std::string, ax::Value>> TextField::accessibilityAttributes() const {
  std::vector<std::pair<std::string, ax::Value>> out;
  if (!placeholder_.empty())
    out.emplace_back("AXPlaceholderValue", ax::Value::string(placeholder_));
  // Counted in UTF-16 units, as the selected range below is, so a client can combine the two.
  out.emplace_back("AXNumberOfCharacters",
                   ax::Value::integer(static_cast<std::int64_t>(text_.size())));
  if (isSelectable()) {
    out.emplace_back("AXSelectedTextRange",
                     ax::Value::range({static_cast<std::int64_t>(selStart_),
                                       static_cast<std::int64_t>(selEnd_ - selStart_)}));
    out.emplace_back("AXSelectedText", ax::Value::string(selectedText()));
  }
  return out;
}

ax::AXError TextField::setAccessibilityValue(const ax::Value& value) {
  auto text = value.plainText();
  if (!text) return ax::kAXErrorIllegalArgument;
  setStringValue(*text);
  postAccessibilityNotification("AXValueChanged");
  return ax::kAXErrorSuccess;
}

void TextField::accessibilityFocus() {
  selectAll();
}

std::vector<std::string> TextField::accessibilityActionNames() const {
  if (editable_) return {ax_action::kConfirm};
  return {};
}

bool TextField::accessibilityPerformAction(std::string_view action) {
  if (action != ax_action::kConfirm || !editable_) return false;
  // Confirming is played as a Return key press, so it takes the same route as the keyboard: the
  // field's own action, else the default button.
  Event e;
  e.type = EventType::kKeyDown;
  e.keyCode = kKeyReturn;
  keyDown(e);
  return true;
}

// --- Slider --------------------------------------------------------------------------------

std::shared_ptr<Slider> Slider::make(double value, double minValue, double maxValue, Action action,
                                     base::Rect frame) {
  auto s = std::make_shared<Slider>(frame);
  // The range is set before the value, which is clamped to whatever range is in force when it
  // arrives. The action is set last; none of these setters sends it.
  s->setMinValue(minValue);
  s->setMaxValue(maxValue);
  s->setDoubleValue(value);
  s->setAction(std::move(action));
  return s;
}

Slider::Slider(base::Rect frame) : Control(frame) {
  setAccessibilityRole(ax_role::kSlider);
}

void Slider::setMinValue(double v) {
  if (!std::isfinite(v)) return;
  min_ = v;
  // The other bound is pushed along so that the range never turns inside out, which std::clamp
  // does not allow. A minimum of 10 over a maximum of 5 gives 10 to 10.
  if (max_ < min_) max_ = min_;
  // Setting the current value again clamps it, and snaps it if needed, to the new range.
  setDoubleValue(value_);
}

void Slider::setMaxValue(double v) {
  if (!std::isfinite(v)) return;
  max_ = v;
  if (min_ > max_) min_ = max_;
  setDoubleValue(value_);
}

// Changes the value without sending the action, so the program can set it freely; the input
// handlers send the action themselves.
void Slider::setDoubleValue(double value) {
  if (!std::isfinite(value)) return;
  value = std::clamp(value, min_, max_);
  if (ticksOnly_ && ticks_ > 1 && max_ > min_) {
    const double step = (max_ - min_) / (ticks_ - 1);
    // Snaps to the nearest tick. A range of 0 to 10 with 5 ticks has steps of 2.5, so 6 is 2.4
    // steps, rounds to 2 and becomes 5. The condition above rules out a zero step and a division
    // by zero.
    value = min_ + std::round((value - min_) / step) * step;
  }
  if (value == value_) return;
  value_ = value;
  setNeedsDisplay();
}

base::Rect Slider::trackRect() const {
  // The track is inset by one point more than the knob's radius in draw, so the knob stays within
  // the bounds at both ends.
  const double knob = controlSize() == ControlSize::kRegular ? 10 : 8;
  const base::Rect b = bounds();
  return {knob, b.midY() - 2, std::max(0.0, b.width() - 2 * knob), 4};
}

double Slider::valueAt(double x) const {
  const base::Rect t = trackRect();
  // Positions beyond the track count as its ends, and a track without width gives the minimum.
  const double fraction = t.width() > 0 ? std::clamp((x - t.x()) / t.width(), 0.0, 1.0) : 0;
  return min_ + fraction * (max_ - min_);
}

void Slider::track(const Event& e, bool final) {
  const double before = value_;
  setDoubleValue(valueAt(localPoint(*this, e).x));
  // A continuous slider reports each real change, so moving within one tick stays silent.
  // Otherwise the action is sent once, on release, even if the value ended where it began.
  if ((continuous_ && value_ != before) || (final && !continuous_)) sendAction();
}

void Slider::mouseDown(const Event& e) {
  if (!isEnabled()) return;
  // Drag and release act only after a press that was accepted here, so one on a disabled slider
  // starts nothing. The press itself already moves the knob to the pointer.
  tracking_ = true;
  track(e, false);
}
void Slider::mouseDragged(const Event& e) {
  if (tracking_) track(e, false);
}
void Slider::mouseUp(const Event& e) {
  if (!tracking_) return;
  tracking_ = false;
  track(e, true);
  postAccessibilityNotification("AXValueChanged");
}

void Slider::draw(GraphicsContext& g, base::Rect) {
  const base::Rect t = trackRect();
  // An empty range puts the knob at the left end instead of dividing zero by zero.
  const double fraction = max_ > min_ ? (value_ - min_) / (max_ - min_) : 0;
  const double knobX = t.x() + fraction * t.width();
  g.fillRoundedRect(t, 2, Color::white(0.8, 1));
  g.fillRoundedRect({t.x(), t.y(), knobX - t.x(), t.height()}, 2,
                    isEnabled() ? kAccent : Color::white(0.6, 1));
  const double r = controlSize() == ControlSize::kRegular ? 9 : 7;
  const base::Rect knob{knobX - r, t.midY() - r, 2 * r, 2 * r};
  g.fillRoundedRect(knob, r, Color::white(1, 1));
  g.strokeRoundedRect(knob, r, 0.5, Color::white(0, 0.3));
}

std::vector<std::pair<std::string, ax::Value>> Slider::accessibilityAttributes() const {
  return {{"AXMinValue", ax::Value::real(min_)},
          {"AXMaxValue", ax::Value::real(max_)},
          {"AXOrientation", ax::Value::string("AXHorizontalOrientation")}};
}

ax::AXError Slider::setAccessibilityValue(const ax::Value& value) {
  auto v = value.asDouble();
  if (!v || !std::isfinite(*v)) return ax::kAXErrorIllegalArgument;
  setDoubleValue(*v);
  // Unlike a drag, this sends the action even if the value is unchanged after clamping and
  // snapping.
  sendAction();
  postAccessibilityNotification("AXValueChanged");
  return ax::kAXErrorSuccess;
}

std::vector<std::string> Slider::accessibilityActionNames() const {
  return {ax_action::kIncrement, ax_action::kDecrement};
}

bool Slider::accessibilityPerformAction(std::string_view action) {
  if (!isEnabled()) return false;
  // One step is one tick, or a twentieth of the range without ticks: 5 for 0 to 100. At the end of
  // the range the value stays, but the action is still sent.
  const double step = ticksOnly_ && ticks_ > 1 ? (max_ - min_) / (ticks_ - 1) : (max_ - min_) / 20;
  if (action == ax_action::kIncrement) {
    setDoubleValue(value_ + step);
  } else if (action == ax_action::kDecrement) {
    setDoubleValue(value_ - step);
  } else {
    return false;
  }
  sendAction();
  postAccessibilityNotification("AXValueChanged");
  return true;
}

// --- VisualEffectView ----------------------------------------------------------------------

VisualEffectView::VisualEffectView(base::Rect frame) : View(frame) {
  layer().setBackgroundColor(tint());
}

void VisualEffectView::setMaterial(Material material) {
  material_ = material;
  // The layer keeps its own background colour, so it must be set again whenever the material
  // changes.
  layer().setBackgroundColor(tint());
}

Color VisualEffectView::tint() const {
  switch (material_) {
    case Material::kMenu:
      return Color::white(0.96, 0.96);
    case Material::kPopover:
      return Color::white(0.97, 0.94);
    case Material::kHUDWindow:
      return Color::white(0.12, 0.82);
    case Material::kFullScreenUI:
      return Color::white(0.15, 0.8);
    case Material::kToolTip:
      return Color::white(0.98, 0.97);
    case Material::kSelection:
      return kAccent.withAlpha(0.3);
    case Material::kSidebar:
      return Color::white(0.92, 0.9);
    default:
      return Color::white(0.94, 0.96);
  }
}

// Nothing to paint: the layer's background already carries the tint.
void VisualEffectView::draw(GraphicsContext&, base::Rect) {}

}  // namespace platform::appkit
