/*
 * Paints a whole window, or a lone element tree, onto a cairo context by walking DrawElement nodes
 * and picking a look from role, subrole and identifier suffix. paintWindow lays down shadow,
 * background, title bar and border, while paintElementTree skips that frame; both hand elements to
 * paintElement. An element is drawn before paintChildren recurses, so parents lie beneath their
 * children and later siblings above earlier ones. A Context passed down by value carries what
 * ancestors imply, such as a surrounding toolbar, link or accent-coloured row. Nothing is kept
 * between calls, and bounds are used as given, in one coordinate space for the window and its
 * elements.
 */
#include "platform/render/WindowPainter.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>

#include "base/graphics_handles.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/render/DrawingKit.h"

namespace desktop_render {
namespace {

// The size test must come first: for a suffix longer than the text the subtraction would wrap
// around and substr would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// What an element's drawing depends on besides the element itself.
struct Context {
  // Decides whether the round window buttons show their colours and whether a selected row may use
  // the accent colour.
  bool keyWindow = false;
  bool monospace = false;
  bool inToolbar = false;
  bool inLink = false;
  bool onAccent = false;  // inside a row selected in accent colour: text turns white
  bool inSidebar = false;
  // The direct container, borrowed from the tree being painted. It stays null for the root given
  // to paintElementTree, so users test it before reading.
  const DrawElement* parent = nullptr;
};

// A missing number counts as off. The 0.5 threshold splits 0 from 1 without an exact
// floating-point comparison, and a value of 2 also reads as on.
bool isOn(const DrawElement& e) {
  return e.valueNumber && *e.valueNumber >= 0.5;
}

// Title wins over description. The value text is a last resort, and only without a numeric value,
// so a control whose number is its state does not print that state as its name.
std::string label(const DrawElement& e) {
  if (!e.title.empty()) return e.title;
  if (!e.description.empty()) return e.description;
  if (e.valueText && !e.valueNumber) return *e.valueText;
  return {};
}

// The order of the tests is the precedence: in an accent-coloured row even disabled text and links
// turn white, and a disabled link is grey rather than blue. `normal` applies only when no other
// case does.
Color textColor(const DrawElement& e, const Context& ctx, Color normal = theme::kText) {
  if (ctx.onAccent) return {1, 1, 1};
  if (!e.enabled) return theme::kDisabledText;
  if (ctx.inLink) return theme::kLink;
  return normal;
}

// Control text: 13 points, smaller when the control is too short for it.
double controlFontSize(double height) {
  // For example, a height of 22 gives 13.64, held to 13; 16 gives 9.92; 12 gives 7.44, raised to
  // 9.
  return std::clamp(height * 0.62, 9.0, 13.0);
}

void paintTrafficLight(cairo_t* cr, const base::Rect& b, const Color& active, bool keyWindow) {
  double d = std::min({12.0, b.width(), b.height()});
  double cx = b.midX(), cy = b.midY();
  // An arc begun with a current point would be joined to it by a line, so leftovers of the path
  // are dropped first.
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, d / 2, 0, 2 * M_PI);
  setColor(cr, keyWindow ? active : Color{0.82, 0.82, 0.83});
  // Keeps the circle as the current path, so the stroke below can outline the same shape.
  cairo_fill_preserve(cr);
  setColor(cr, {0, 0, 0, 0.12});
  cairo_set_line_width(cr, 0.5);
  cairo_stroke(cr);
}

void paintPushButton(cairo_t* cr, const DrawElement& e, const base::Rect& b, const Context& ctx,
                     bool isDefault) {
  double radius = std::min(6.0, b.height() / 2);
  TextStyle style;
  style.size = controlFontSize(b.height());
  style.align = HAlign::kCenter;
  // A disabled default button takes the plain branch, where textColor turns its label grey.
  if (isDefault && e.enabled) {
    dropShadow(cr, b, radius, 1, 0.25, 0.5);
    fillRoundedRect(cr, b, radius, theme::kAccent);
    style.color = {1, 1, 1};
  } else {
    dropShadow(cr, b, radius, 1, 0.18, 0.5);
    fillRoundedRect(cr, b, radius, {1, 1, 1});
    strokeRoundedRect(cr, b, radius, {0, 0, 0, 0.14}, 0.5);
    style.color = textColor(e, ctx);
  }
  drawText(cr, label(e), inset(b, 6, 0), style);
}

void paintToolbarButton(cairo_t* cr, const DrawElement& e, const base::Rect& b,
                        const Context& ctx) {
  // Pop-up buttons and check boxes inside a toolbar also come through here, so both a numeric
  // value and plain selection can mark the button as on.
  bool on = isOn(e) || e.selected;
  if (on) fillRoundedRect(cr, b, 6, {0, 0, 0, 0.10});
  TextStyle style;
  style.size = controlFontSize(b.height());
  style.align = HAlign::kCenter;
  // When on, the label is full text colour even if the control is disabled; when off, the softer
  // grey is only the normal colour and textColor may override it.
  style.color = on ? theme::kText : textColor(e, ctx, {0.30, 0.30, 0.32});
  if (on) style.weight = FontWeight::kBold;
  drawText(cr, label(e), inset(b, 4, 0), style);
}

void paintCheckBox(cairo_t* cr, const DrawElement& e, const base::Rect& b, const Context& ctx) {
  double size = std::min(14.0, b.height());
  // The box sits one unit in from the left edge and is centred vertically. With bounds at x 0,
  // width 100 and height 18 it spans 1 to 15, and the label runs from 21 to 100.
  base::Rect box{b.x() + 1, b.midY() - size / 2, size, size};
  bool on = isOn(e);
  if (on) {
    fillRoundedRect(cr, box, 3.5, e.enabled ? theme::kAccent : theme::kDisabledText);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 1.8);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // The tick's three points are fractions of the box size, so it shrinks with the box on short
    // controls.
    cairo_move_to(cr, box.x() + size * 0.24, box.y() + size * 0.52);
    cairo_line_to(cr, box.x() + size * 0.43, box.y() + size * 0.72);
    cairo_line_to(cr, box.x() + size * 0.77, box.y() + size * 0.30);
    cairo_stroke(cr);
  } else {
    fillRoundedRect(cr, box, 3.5, {1, 1, 1});
    strokeRoundedRect(cr, box, 3.5, theme::kControlBorder, 1);
  }
  TextStyle style;
  // The added 4 keeps labels readable on short rows: a height of 16 gives 20 * 0.62 = 12.4 points
  // instead of 9.92.
  style.size = controlFontSize(b.height() + 4);
  style.color = textColor(e, ctx);
  drawText(cr, label(e), {box.maxX() + 6, b.y(), b.maxX() - box.maxX() - 6, b.height()}, style);
}

void paintRadioButton(cairo_t* cr, const DrawElement& e, const base::Rect& b, const Context& ctx) {
  double size = std::min(14.0, b.height());
  double cx = b.x() + 1 + size / 2, cy = b.midY();
  cairo_arc(cr, cx, cy, size / 2, 0, 2 * M_PI);
  if (isOn(e)) {
    setColor(cr, e.enabled ? theme::kAccent : theme::kDisabledText);
    cairo_fill(cr);
    // The fill above cleared the path, so this arc starts afresh. The dot is 0.4 of the button's
    // diameter: 5.6 for a size of 14.
    cairo_arc(cr, cx, cy, size * 0.2, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
  } else {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    setColor(cr, theme::kControlBorder);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
  TextStyle style;
  style.size = controlFontSize(b.height() + 4);
  style.color = textColor(e, ctx);
  // Equals the circle's right edge plus 6, the same gap as in paintCheckBox, so labels of both
  // kinds line up.
  double textX = b.x() + size + 7;
  drawText(cr, label(e), {textX, b.y(), b.maxX() - textX, b.height()}, style);
}

// A tab of a tab group: one segment of a segmented control.
void paintTab(cairo_t* cr, const DrawElement& e, const base::Rect& b, const Context& ctx) {
  bool on = isOn(e) || e.selected;
  if (on) {
    // The strip behind the tabs was already painted by paintTabGroup. Insetting the white plate by
    // one leaves a rim of that strip visible around the selected tab.
    dropShadow(cr, inset(b, 1, 1), 5, 1, 0.2, 0.5);
    fillRoundedRect(cr, inset(b, 1, 1), 5, {1, 1, 1});
  }
  TextStyle style;
  style.size = controlFontSize(b.height());
  style.align = HAlign::kCenter;
  style.color = textColor(e, ctx);
  drawText(cr, label(e), inset(b, 4, 0), style);
}

void paintTabGroup(cairo_t* cr, const DrawElement& e, const base::Rect& b) {
  // The content box starts half-way down the tab strip, like the platform's tab views.
  double stripTop = b.y(), stripBottom = b.y();
  base::Rect strip;
  bool haveTabs = false;
  // The strip is found from the children before they are painted, since it has to lie beneath
  // them. Only direct radio buttons with bounds count as tabs.
  for (const DrawElement& c : e.children) {
    if (c.role != "AXRadioButton" || !c.bounds) continue;
    // The first tab seeds the union, which keeps the default-constructed rectangle from taking
    // part in it.
    strip = haveTabs ? strip.unionWith(*c.bounds) : *c.bounds;
    haveTabs = true;
  }
  if (haveTabs) {
    stripTop = strip.y();
    stripBottom = strip.maxY();
  }
  // A strip from y 10 to 34 puts the box's top at 22, and the strip is then painted over that
  // edge. Without tabs the box fills the whole bounds.
  double boxTop = haveTabs ? (stripTop + stripBottom) / 2 : b.y();
  base::Rect box{b.x(), boxTop, b.width(), b.maxY() - boxTop};
  fillRoundedRect(cr, box, 8, {0, 0, 0, 0.035});
  strokeRoundedRect(cr, box, 8, {0, 0, 0, 0.10}, 1);
  if (haveTabs) {
    fillRoundedRect(cr, strip, 6, {0.89, 0.89, 0.90});
    strokeRoundedRect(cr, strip, 6, {0, 0, 0, 0.08}, 0.5);
  }
}

void paintSlider(cairo_t* cr, const DrawElement& e, const base::Rect& b) {
  double lo = e.minValue.value_or(0), hi = e.maxValue.value_or(1);
  double v = e.valueNumber.value_or(lo);
  // An empty or reversed range yields 0 and avoids a division by zero; values outside the range
  // stop at its ends. With a range of 0 to 10, a value of 2.5 gives 0.25.
  double t = hi > lo ? std::clamp((v - lo) / (hi - lo), 0.0, 1.0) : 0.0;
  double knob = std::min(20.0, b.height());
  // Orientation is inferred from shape: a slider 20 wide must be taller than 30 to count as
  // vertical.
  bool vertical = b.height() > b.width() * 1.5;
  if (vertical) {
    double x = b.midX();
    double top = b.y() + knob / 2, bottom = b.maxY() - knob / 2;
    // y grows downwards, so the position is measured up from the bottom: the minimum puts the knob
    // at the lower end.
    double ky = bottom - t * (bottom - top);
    fillRoundedRect(cr, {x - 2, top, 4, bottom - top}, 2, {0, 0, 0, 0.14});
    fillRoundedRect(cr, {x - 2, ky, 4, bottom - ky}, 2, theme::kAccent);
    base::Rect k{x - knob / 2, ky - knob / 2, knob, knob};
    dropShadow(cr, k, knob / 2, 2, 0.3, 0.5);
    fillRoundedRect(cr, k, knob / 2, {1, 1, 1});
    return;
  }
  double y = b.midY();
  // The track is shortened by half a knob at each end so the knob stays inside the bounds. At
  // width 120 and height 20 it runs from 10 to 110, and a fraction of 0.25 centres the knob at 35.
  double left = b.x() + knob / 2, right = b.maxX() - knob / 2;
  double kx = left + t * (right - left);
  fillRoundedRect(cr, {left, y - 2, right - left, 4}, 2, {0, 0, 0, 0.14});
  fillRoundedRect(cr, {left, y - 2, kx - left, 4}, 2,
                  e.enabled ? theme::kAccent : theme::kDisabledText);
  base::Rect k{kx - knob / 2, y - knob / 2, knob, knob};
  dropShadow(cr, k, knob / 2, 2, 0.3, 0.5);
  fillRoundedRect(cr, k, knob / 2, {1, 1, 1});
  strokeRoundedRect(cr, k, knob / 2, {0, 0, 0, 0.08}, 0.5);
}

std::string displayedValue(const DrawElement& e) {
  std::string value = e.valueText.value_or("");
  if (e.subrole == "AXSecureTextField") {
    // Secure fields show one bullet per character, never the text.
    std::size_t chars = 0;
    // In UTF-8 the continuation bytes have the top bits 10, so counting the other bytes counts
    // code points: the two bytes of "é" add one.
    for (unsigned char c : value) chars += (c & 0xC0) != 0x80;
    std::string bullets;
    for (std::size_t i = 0; i < chars; ++i) bullets += "\u2022";
    return bullets;
  }
  return value;
}

// The text, box and style must be the ones used for drawing, or the caret will not line up with
// the glyphs.
void paintCaret(cairo_t* cr, const DrawElement& e, const std::string& text, const base::Rect& box,
                const TextStyle& style) {
  std::int64_t at = e.selectionLocation.value_or(-1);
  if (at < 0) {
    // No selection known: the caret sits after the text.
    at = 0;
    // Converts UTF-8 to a count of UTF-16 units, which caretRect expects. Lead bytes count 1, or 2
    // from 0xF0 up, where UTF-16 needs a surrogate pair: "aé" followed by an emoji outside the
    // basic plane gives 1 + 1 + 2 = 4.
    for (unsigned char c : text) at += (c & 0xC0) != 0x80 ? ((c >= 0xF0) ? 2 : 1) : 0;
  }
  base::Rect caret = caretRect(cr, text, at, box, style);
  // A caret without height would be invisible, so it gets 1.2 times the font size, 15.6 at 13
  // points.
  if (caret.height() <= 0) caret.size.height = style.size * 1.2;
  cairo_rectangle(cr, caret.x(), caret.y(), caret.width(), caret.height());
  setColor(cr, theme::kAccent);
  cairo_fill(cr);
}

void paintTextField(cairo_t* cr, const DrawElement& e, const base::Rect& b, const Context& ctx) {
  bool search = e.subrole == "AXSearchField";
  double radius = search ? b.height() / 2 : 5;
  fillRoundedRect(cr, b, radius, search ? Color{0, 0, 0, 0.06} : Color{1, 1, 1});
  if (!search) strokeRoundedRect(cr, b, radius, theme::kControlBorder, 1);
  double left = 7;
  if (search) {
    // A magnifying glass in front of the text.
    double r = std::min(4.5, b.height() * 0.2);
    double cx = b.x() + 10 + r, cy = b.midY() - 1;
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_move_to(cr, cx + r * 0.7, cy + r * 0.7);
    cairo_line_to(cr, cx + r * 1.6, cy + r * 1.6);
    setColor(cr, theme::kSecondaryText);
    cairo_set_line_width(cr, 1.4);
    cairo_stroke(cr);
    // Moves the text past the glass: a field 22 high has r = 4.4, so text starts 10 + 8.8 + 8 =
    // 26.8 from the left edge.
    left = 10 + 2 * r + 8;
  }
  std::string value = displayedValue(e);
  TextStyle style;
  style.size = controlFontSize(b.height());
  if (ctx.monospace) style.face = FontFace::kMono;
  // Seven units stay free on the right. The width is held at zero for a field narrower than its
  // two margins.
  base::Rect textBox{b.x() + left, b.y(), std::max(0.0, b.width() - left - 7), b.height()};
  if (value.empty()) {
    style.color = theme::kDisabledText;
    drawText(cr, e.placeholder, textBox, style);
  } else {
    style.color = textColor(e, ctx);
    drawText(cr, value, textBox, style);
  }
  // The caret is placed against the value, not the placeholder, so an empty field with no known
  // selection has it at offset 0. For a secure field the value is the bullets actually drawn.
  if (e.focused) paintCaret(cr, e, value, textBox, style);
}

void paintTextArea(cairo_t* cr, const DrawElement& e, const base::Rect& b, const Context& ctx) {
  fillRoundedRect(cr, b, 0, {1, 1, 1});
  std::string value = displayedValue(e);
  TextStyle style;
  style.wrap = Wrap::kWrapped;
  // The size is fixed here, unlike in single-line controls, because the height spans many lines
  // and says nothing about the size of one.
  style.size = 13;
  if (ctx.monospace) {
    style.face = FontFace::kMono;
    style.size = 12;
  }
  base::Rect textBox = inset(b, 10, 8);
  if (value.empty()) {
    style.color = theme::kDisabledText;
    drawText(cr, e.placeholder, textBox, style);
  } else {
    style.color = textColor(e, ctx);
    drawText(cr, value, textBox, style);
  }
  if (e.focused) paintCaret(cr, e, value, textBox, style);
}

void paintStaticText(cairo_t* cr, const DrawElement& e, const base::Rect& b, const Context& ctx) {
  std::string text = e.valueText && !e.valueText->empty() ? *e.valueText : e.title;
  // Returning before the badge test means that a badge without text draws no red pill either.
  if (text.empty()) return;
  if (endsWith(e.identifier, "-badge")) {
    TextStyle style;
    style.size = std::clamp(b.height() * 0.7, 8.0, 11.0);
    style.weight = FontWeight::kBold;
    style.color = {1, 1, 1};
    style.align = HAlign::kCenter;
    fillRoundedRect(cr, b, b.height() / 2, theme::kBadge);
    drawText(cr, text, b, style);
    return;
  }
  TextStyle style;
  double h = b.height();
  style.size = std::clamp(h * 0.74, 9.0, 13.0);
  if (ctx.monospace) style.face = FontFace::kMono;
  // Without a heading role, height is the clue: text in a box at least 24 high that fits on one
  // line is set large and bold. At 28 high it becomes 17.36 points. Text too wide wraps from a
  // height of 30, and between 24 and 30 it stays on one line with an ellipsis.
  if (e.role == "AXHeading" || (h >= 24 && measureText(cr, text, style).width <= b.width())) {
    style.weight = FontWeight::kBold;
    style.size = std::clamp(h * 0.62, 13.0, 26.0);
  } else if (h >= 30) {
    style.wrap = Wrap::kWrapped;
  }
  // The secondary grey is only the normal colour, so accent rows, disabled elements and links
  // still override it.
  style.color = textColor(
      e, ctx, endsWith(e.identifier, "-secondary") ? theme::kSecondaryText : theme::kText);
  style.underline = ctx.inLink;
  drawText(cr, text, b, style);
}

// Pictures have no pixels in a tree: a tile with the initial of their name, coloured by it.
void paintImage(cairo_t* cr, const DrawElement& e, const base::Rect& b) {
  std::string name = label(e);
  // The same name gets the same colour throughout a run; std::hash promises no equal results
  // across runs. Different names can share one of the colours.
  std::size_t hash = std::hash<std::string>{}(name);
  static const Color kPalette[] = {{0.35, 0.60, 0.95}, {0.95, 0.55, 0.30}, {0.40, 0.75, 0.45},
                                   {0.75, 0.45, 0.85}, {0.95, 0.40, 0.50}, {0.30, 0.70, 0.75}};
  Color c = kPalette[hash % std::size(kPalette)];
  double radius = std::min(b.width(), b.height()) * 0.22;
  // Both ends have x 0, so the colour changes only from top to bottom of the tile, from a
  // lightened to a darkened shade.
  const base::gfx::Pattern gradientOwned(cairo_pattern_create_linear(0, b.y(), 0, b.maxY()));
  cairo_pattern_t* gradient = gradientOwned.get();
  // The cap matters for strong channels: 0.95 + 0.12 would pass 1.
  cairo_pattern_add_color_stop_rgb(gradient, 0, std::min(1.0, c.r + 0.12),
                                   std::min(1.0, c.g + 0.12), std::min(1.0, c.b + 0.12));
  cairo_pattern_add_color_stop_rgb(gradient, 1, c.r * 0.85, c.g * 0.85, c.b * 0.85);
  roundedRectPath(cr, b, radius);
  // The context takes its own reference to the pattern, so the handle here may let go when the
  // function returns.
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  if (name.empty()) return;
  std::string initial = name.substr(0, std::min<std::size_t>(name.size(), 1));
  unsigned char first = static_cast<unsigned char>(name[0]);
  // A byte from 0x80 up starts a multi-byte UTF-8 character, and taking it alone would give pango
  // invalid text. The lead byte tells the length: "É" starts with 0xC3, so two bytes are taken.
  // The min covers a name cut off mid-character.
  if (first >= 0x80) {
    std::size_t len = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    initial = name.substr(0, std::min(len, name.size()));
  }
  TextStyle style;
  style.size = std::clamp(std::min(b.width(), b.height()) * 0.45, 7.0, 28.0);
  style.weight = FontWeight::kBold;
  style.color = {1, 1, 1};
  style.align = HAlign::kCenter;
  drawText(cr, initial, b, style);
}

void paintPopUpButton(cairo_t* cr, const DrawElement& e, const base::Rect& b, const Context& ctx) {
  double radius = std::min(6.0, b.height() / 2);
  dropShadow(cr, b, radius, 1, 0.18, 0.5);
  fillRoundedRect(cr, b, radius, {1, 1, 1});
  strokeRoundedRect(cr, b, radius, {0, 0, 0, 0.14}, 0.5);
  double arrowW = std::min(16.0, b.height() - 4);
  // In a control 100 wide and 22 high the arrow box is 16 wide and starts at 82. The text below
  // then runs from 8 to 80, ending 2 short of it.
  base::Rect arrowBox{b.maxX() - arrowW - 2, b.y() + 2, arrowW, b.height() - 4};
  fillRoundedRect(cr, arrowBox, 4, theme::kAccent);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1.3);
  double cx = arrowBox.midX(), cy = arrowBox.midY();
  cairo_move_to(cr, cx - 3, cy - 1.5);
  cairo_line_to(cr, cx, cy - 4.5);
  cairo_line_to(cr, cx + 3, cy - 1.5);
  cairo_move_to(cr, cx - 3, cy + 1.5);
  cairo_line_to(cr, cx, cy + 4.5);
  cairo_line_to(cr, cx + 3, cy + 1.5);
  cairo_stroke(cr);
  TextStyle style;
  style.size = controlFontSize(b.height());
  style.color = textColor(e, ctx);
  // The chosen value comes before the label here, since label() would prefer the title and hide
  // the current choice.
  std::string text = e.valueText && !e.valueText->empty() ? *e.valueText : label(e);
  drawText(cr, text, {b.x() + 8, b.y(), arrowBox.x() - b.x() - 10, b.height()}, style);
}

void paintProgress(cairo_t* cr, const DrawElement& e, const base::Rect& b) {
  double lo = e.minValue.value_or(0), hi = e.maxValue.value_or(1);
  // The same fraction as in paintSlider: a missing value or an empty range leaves the bar empty.
  double t = hi > lo ? std::clamp((e.valueNumber.value_or(lo) - lo) / (hi - lo), 0.0, 1.0) : 0;
  base::Rect track{b.x(), b.midY() - 3, b.width(), 6};
  fillRoundedRect(cr, track, 3, {0, 0, 0, 0.10});
  fillRoundedRect(cr, {track.x(), track.y(), track.width() * t, track.height()}, 3, theme::kAccent);
}

void paintMenuItem(cairo_t* cr, const DrawElement& e, const base::Rect& b);

// An open menu: a translucent panel with its items.
void paintMenu(cairo_t* cr, const base::Rect& b) {
  dropShadow(cr, b, 8, 10, 0.35, 3);
  fillRoundedRect(cr, b, 8, {0.97, 0.97, 0.97, 0.98});
  strokeRoundedRect(cr, b, 8, {0, 0, 0, 0.14}, 0.5);
}

// Roles whose children are cut off at the element's own bounds, such as scrolled content reaching
// past its area.
bool isContainerClip(const std::string& role) {
  return role == "AXScrollArea" || role == "AXList" || role == "AXTable" || role == "AXOutline" ||
         role == "AXWebArea" || role == "AXTabGroup" || role == "AXSheet" || role == "AXMenu" ||
         role == "AXRow" || role == "AXCell";
}

// Text areas and lists are absent: a focused text area shows its caret, and a focused list shows
// in the colour of its selected rows.
bool drawsFocusRing(const std::string& role) {
  return role == "AXTextField" || role == "AXComboBox" || role == "AXButton" ||
         role == "AXCheckBox" || role == "AXRadioButton" || role == "AXPopUpButton" ||
         role == "AXSlider" || role == "AXLink";
}

void paintElement(cairo_t* cr, const DrawElement& e, Context ctx);

void paintChildren(cairo_t* cr, const DrawElement& e, const Context& ctx) {
  // Flags are only switched on along the way down, so an element at any depth inside a toolbar,
  // link or outline still counts as inside it.
  Context child = ctx;
  child.parent = &e;
  if (e.role == "AXToolbar") child.inToolbar = true;
  if (e.role == "AXLink") child.inLink = true;
  if (e.role == "AXOutline") child.inSidebar = true;
  for (const DrawElement& c : e.children) paintElement(cr, c, child);
}

// Takes the context by reference because onAccent must reach both the row's own label and its
// children; paintElement calls this before drawing either.
void paintRow(cairo_t* cr, const DrawElement& e, const base::Rect& b, Context& ctx,
              const DrawElement* list) {
  if (!e.selected) return;
  // The accent needs a focused list in the key window; otherwise the selection is grey and the
  // text keeps its usual colours. Focus is read from the row's direct parent only.
  bool accent = list && list->focused && ctx.keyWindow;
  base::Rect highlight = ctx.inSidebar ? inset(b, 8, 1) : b;
  fillRoundedRect(cr, highlight, ctx.inSidebar ? 6 : 0,
                  accent ? theme::kAccent : theme::kSelectionInactive);
  if (accent) ctx.onAccent = true;
}

void paintElement(cairo_t* cr, const DrawElement& e, Context ctx) {
  const std::string& role = e.role;
  // An element without usable bounds draws nothing and does not clip, but its children are still
  // painted.
  bool hasBounds = e.bounds && e.bounds->width() > 0 && e.bounds->height() > 0;
  base::Rect b = hasBounds ? *e.bounds : base::Rect{};
  bool clip = hasBounds && isContainerClip(role);

  cairo_save(cr);
  // cairo_save does not cover the current path, so remnants of an earlier painter are cleared
  // here.
  cairo_new_path(cr);
  if (hasBounds) {
    if (role == "AXButton") {
      // Window buttons are recognised before the toolbar test, so they stay round even inside a
      // toolbar.
      if (e.subrole == "AXCloseButton") {
        paintTrafficLight(cr, b, {1.0, 0.373, 0.341}, ctx.keyWindow);
      } else if (e.subrole == "AXMinimizeButton") {
        paintTrafficLight(cr, b, {0.996, 0.737, 0.180}, ctx.keyWindow);
      } else if (e.subrole == "AXZoomButton" || e.subrole == "AXFullScreenButton") {
        paintTrafficLight(cr, b, {0.157, 0.784, 0.251}, ctx.keyWindow);
      } else if (ctx.inToolbar) {
        paintToolbarButton(cr, e, b, ctx);
      } else {
        paintPushButton(cr, e, b, ctx, endsWith(e.identifier, "-default"));
      }
    } else if (role == "AXMenuButton" || role == "AXPopUpButton") {
      if (ctx.inToolbar) {
        paintToolbarButton(cr, e, b, ctx);
      } else {
        paintPopUpButton(cr, e, b, ctx);
      }
    } else if (role == "AXCheckBox") {
      if (ctx.inToolbar) {
        paintToolbarButton(cr, e, b, ctx);
      } else {
        paintCheckBox(cr, e, b, ctx);
      }
    } else if (role == "AXRadioButton") {
      // Only a direct child of a tab group becomes a tab; a radio button deeper in the group's
      // content keeps its round look.
      if (ctx.parent && ctx.parent->role == "AXTabGroup") {
        paintTab(cr, e, b, ctx);
      } else {
        paintRadioButton(cr, e, b, ctx);
      }
    } else if (role == "AXTabGroup") {
      paintTabGroup(cr, e, b);
    } else if (role == "AXSlider") {
      paintSlider(cr, e, b);
    } else if (role == "AXTextField" || role == "AXComboBox") {
      paintTextField(cr, e, b, ctx);
    } else if (role == "AXTextArea" || role == "AXTextView") {
      paintTextArea(cr, e, b, ctx);
    } else if (role == "AXStaticText" || role == "AXHeading") {
      paintStaticText(cr, e, b, ctx);
    } else if (role == "AXImage") {
      paintImage(cr, e, b);
    } else if (role == "AXProgressIndicator" || role == "AXLevelIndicator") {
      paintProgress(cr, e, b);
    } else if (role == "AXToolbar") {
      cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
      setColor(cr, theme::kTitleBar);
      cairo_fill(cr);
      cairo_rectangle(cr, b.x(), b.maxY() - 1, b.width(), 1);
      setColor(cr, theme::kHairline);
      cairo_fill(cr);
    } else if (role == "AXList" || role == "AXTable" || role == "AXWebArea") {
      cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_fill(cr);
    } else if (role == "AXOutline") {
      cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
      setColor(cr, {0.925, 0.925, 0.93});
      cairo_fill(cr);
    } else if (role == "AXRow") {
      const DrawElement* list = ctx.parent;
      paintRow(cr, e, b, ctx, list);
      // A row with children leaves its text to them; drawing the label too would put it underneath
      // theirs.
      if (e.children.empty()) {
        TextStyle style;
        style.size = controlFontSize(b.height());
        style.color = textColor(e, ctx);
        // In a sidebar the 18 is the highlight's inset of 8 plus the usual padding of 10.
        drawText(cr, label(e), inset(b, ctx.inSidebar ? 18 : 10, 0), style);
      }
    } else if (role == "AXSplitter") {
      cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
      setColor(cr, {0.82, 0.82, 0.83});
      cairo_fill(cr);
    } else if (role == "AXSheet") {
      dropShadow(cr, b, 10, 14, 0.45, 4);
      fillRoundedRect(cr, b, 10, theme::kWindowBackground);
      strokeRoundedRect(cr, b, 10, {0, 0, 0, 0.18}, 0.5);
    } else if (role == "AXMenu") {
      paintMenu(cr, b);
    } else if (role == "AXMenuItem") {
      paintMenuItem(cr, e, b);
    } else if (role == "AXGroup" && endsWith(e.identifier, "-bubble-mine")) {
      fillRoundedRect(cr, b, 6, {0.58, 0.92, 0.41});
    } else if (role == "AXGroup" && endsWith(e.identifier, "-bubble")) {
      fillRoundedRect(cr, b, 6, {1, 1, 1});
    } else if (role == "AXLink" && e.children.empty()) {
      // A link with children draws nothing itself; its text children turn blue and underlined
      // through inLink.
      TextStyle style;
      style.size = controlFontSize(b.height() + 4);
      style.color = e.enabled ? theme::kLink : theme::kDisabledText;
      style.underline = true;
      drawText(cr, label(e), b, style);
    } else if (role == "AXDisclosureTriangle") {
      double cx = b.midX(), cy = b.midY();
      cairo_move_to(cr, cx - 3, cy - 4);
      cairo_line_to(cr, cx + 3, cy);
      cairo_line_to(cr, cx - 3, cy + 4);
      setColor(cr, theme::kSecondaryText);
      cairo_fill(cr);
    }
  }
  // Clipping starts only after the element's own drawing, because shadows of sheets and menus
  // reach outside the bounds. The restore after the children removes it.
  if (clip) {
    cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
    cairo_clip(cr);
  }
  paintChildren(cr, e, ctx);
  cairo_restore(cr);

  // The ring is drawn last and after the restore, so neither the children nor this element's clip
  // hide it. Clips of ancestors still apply.
  if (hasBounds && e.focused && drawsFocusRing(role)) {
    double radius = role == "AXTextField" && e.subrole == "AXSearchField" ? b.height() / 2 : 6;
    // The negative inset grows the rectangle by 3 on each side, and the radius grows equally to
    // keep the corners concentric: 6 becomes 9.
    strokeRoundedRect(cr, inset(b, -3, -3), radius + 3, theme::kFocusRing, 3);
  }
}

std::string shortcutText(const DrawElement& e) {
  if (e.cmdChar.empty()) return {};
  // The platform's modifier bits: shift 1, option 2, control 4, and 8 for "no command".
  std::string text;
  // Symbols are added in a fixed order, whatever the bits. Modifiers 5 with "S" give control,
  // shift, command, then S; 0 gives command alone, since bit 8 removes that symbol rather than
  // adding one.
  if (e.cmdModifiers & 4) text += "\u2303";
  if (e.cmdModifiers & 2) text += "\u2325";
  if (e.cmdModifiers & 1) text += "\u21E7";
  if (!(e.cmdModifiers & 8)) text += "\u2318";
  return text + e.cmdChar;
}

void paintMenuItem(cairo_t* cr, const DrawElement& e, const base::Rect& b) {
  if (e.title.empty()) {
    // A separator.
    cairo_rectangle(cr, b.x() + 10, b.midY() - 0.5, b.width() - 20, 1);
    setColor(cr, {0, 0, 0, 0.12});
    cairo_fill(cr);
    return;
  }
  // A selected but disabled item gets no highlight and keeps its grey text.
  bool highlighted = e.selected && e.enabled;
  if (highlighted) fillRoundedRect(cr, inset(b, 5, 0), 4, theme::kAccent);
  TextStyle style;
  style.size = 13;
  style.color = highlighted ? Color{1, 1, 1} : e.enabled ? theme::kText : theme::kDisabledText;
  if (!e.markChar.empty()) drawText(cr, e.markChar, {b.x() + 8, b.y(), 14, b.height()}, style);
  drawText(cr, e.title, {b.x() + 22, b.y(), b.width() - 90, b.height()}, style);
  std::string shortcut = shortcutText(e);
  if (!shortcut.empty()) {
    // Copying the style after its colour was chosen keeps the shortcut white on a highlighted
    // item.
    TextStyle right = style;
    right.align = HAlign::kRight;
    if (!highlighted) right.color = theme::kSecondaryText;
    drawText(cr, shortcut, {b.maxX() - 80, b.y(), 66, b.height()}, right);
  }
}

// Looks at direct children only; window buttons nested deeper are not found.
bool hasSubrole(const DrawElement& e, std::string_view subrole) {
  for (const DrawElement& c : e.children) {
    if (c.subrole == subrole) return true;
  }
  return false;
}

}  // namespace

// Paints the root element too, unlike paintWindow, which starts at the root's children. The
// context has no parent and no monospace setting here.
void paintElementTree(cairo_t* cr, const DrawElement& element, bool keyWindow) {
  Context ctx;
  ctx.keyWindow = keyWindow;
  paintElement(cr, element, ctx);
}

void paintWindow(cairo_t* cr, const DrawWindow& window, ShadowMode shadow) {
  // A window with a surface ends here: the shadow mode is not consulted, and no title bar, border
  // or element is added.
  if (window.surface) {
    // Drawn exactly as the window layer composites it, so every picture of a program
    // window agrees.
    platform::appkit::desktop::drawSurface(cr, *window.surface, window.bounds, window.alpha);
    return;
  }
  const base::Rect& b = window.bounds;
  if (b.width() <= 0 || b.height() <= 0) return;
  // Only layer 0 windows with a tree or a title get a title bar. Others are plain panels with the
  // smaller corner radius.
  bool titled = window.layer == 0 && (window.tree || !window.title.empty());
  double radius = titled ? kWindowCornerRadius : 8;

  bool translucent = window.alpha < 1.0;
  // The window is first painted opaque into a group and faded once at the end. Applying alpha to
  // each shape would let the background show through everything on top of it.
  if (translucent) cairo_push_group(cr);
  cairo_save(cr);
  if (shadow == ShadowMode::kWithShadow) {
    // Must come before the clip below, which would cut away the part of the shadow outside the
    // window. The key window casts a larger, darker and lower one.
    dropShadow(cr, b, radius, window.key ? 22 : 14, window.key ? 0.55 : 0.35, window.key ? 8 : 4);
  }
  roundedRectPath(cr, b, radius);
  cairo_clip(cr);
  setColor(cr, theme::kWindowBackground);
  // Fills everything inside the clip, so the background takes the rounded shape.
  cairo_paint(cr);

  if (titled) {
    cairo_rectangle(cr, b.x(), b.y(), b.width(), kTitleBarHeight);
    setColor(cr, theme::kTitleBar);
    cairo_fill(cr);
    cairo_rectangle(cr, b.x(), b.y() + kTitleBarHeight - 1, b.width(), 1);
    setColor(cr, theme::kHairline);
    cairo_fill(cr);
    std::string title = window.title;
    if (title.empty() && window.tree) title = window.tree->title;
    TextStyle style;
    style.size = 13;
    style.weight = FontWeight::kBold;
    style.align = HAlign::kCenter;
    style.color = window.key ? Color{0.25, 0.25, 0.27} : theme::kSecondaryText;
    // Equal margins of 80 keep the title centred and clear of the buttons, which end at 62. A
    // window 400 wide leaves it 80 to 320.
    drawText(cr, title, {b.x() + 80, b.y(), b.width() - 160, kTitleBarHeight}, style);
    // Windows whose tree does not list the window buttons still show them.
    bool treeHasButtons = window.tree && hasSubrole(*window.tree, "AXCloseButton");
    if (!treeHasButtons) {
      const Color colors[] = {{1.0, 0.373, 0.341}, {0.996, 0.737, 0.180}, {0.157, 0.784, 0.251}};
      for (int i = 0; i < 3; ++i) {
        // Each box is 14 wide but paintTrafficLight caps the circle at 12, giving centres 15, 35
        // and 55 from the left edge and 14 from the top.
        paintTrafficLight(cr, {b.x() + 8 + i * 20.0, b.y() + 7, 14, 14}, colors[i], window.key);
      }
    }
  }
  if (window.tree) {
    Context ctx;
    ctx.keyWindow = window.key;
    ctx.monospace = window.monospaceText;
    // The root is not painted, since the frame above stands for it, but its direct children still
    // need it as their parent.
    ctx.parent = &*window.tree;
    for (const DrawElement& c : window.tree->children) paintElement(cr, c, ctx);
  }
  // Drops the rounded clip before the border, whose outer half would otherwise be cut off along
  // the edge.
  cairo_restore(cr);

  // A hairline border keeps light windows apart from light ones behind them.
  strokeRoundedRect(cr, b, radius, {0, 0, 0, 0.22}, 0.5);
  if (translucent) {
    // The save above has to be restored before this point, as cairo requires saves and groups to
    // be nested properly. An alpha of 0 or less then leaves nothing visible.
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, std::clamp(window.alpha, 0.0, 1.0));
  }
}

}  // namespace desktop_render
