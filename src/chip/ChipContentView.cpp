/*
 * Turns a chip's content into colours, styled text and frames, then puts them into four subviews.
 * The palette comes first because the styled text takes its colours from it, and the layout
 * measures that text to find the panel's size. These steps are free functions without state;
 * configure() runs them in order and keeps the text and layout. Card, ghost and backed looks share
 * one set of views, so configure() must reset whatever the previous look left behind.
 */
#include "chip/ChipContentView.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "chip/ChipConstants.h"
#include "platform/appkit/Accessibility.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/Layer.h"

namespace chip {
namespace {

namespace ak = platform::appkit;
namespace ca = platform::ca;
using ak::Color;
using ak::Font;
using ak::FontWeight;

constexpr const char* kPulseKey = "accentPulse";
constexpr const char* kGhostMarker = "\u258D";  // ▍ where the suggestion begins
constexpr const char* kTabKeycap = " \u21E5 ";  // ⇥
constexpr double kHintFontSize = 10.5;
constexpr double kHintGap = 3;
// The label shows at most this many lines whatever the limit of its mode.
constexpr int kLabelMaxLines = 6;

std::shared_ptr<ak::View> makeView() {
  auto v = std::make_shared<ak::View>();
  return v;
}

// A label drawn as a picture, read by accessibility clients as static text with its words.
class LabelView final : public ak::View, public ak::AccessibilityElement {
 public:
  LabelView() {
    setAccessibilityElement(true);
    setAccessibilityRole(ak::ax_role::kStaticText);
  }
  void setText(std::string text) { text_ = std::move(text); }
  std::optional<platform::ax::Value> accessibilityValue() const override {
    return platform::ax::Value::string(text_);
  }

 private:
  std::string text_;
};

// `label` must be a LabelView, as the cast is unchecked; the view's fields hold the base type
// because LabelView is local here.
void setLabelText(ak::View& label, std::string text) {
  static_cast<LabelView&>(label).setText(std::move(text));
}

}  // namespace

ChipPalette chipPalette(const std::string& mode, bool backed, bool lightBg) {
  ChipPalette p;
  p.card = mode == "card";
  const bool shown = p.card || backed;
  // The scrim is dark in both of its forms, so text on it stays light whatever lies under the
  // chip.
  const bool light = lightBg && !shown;
  p.scrimShown = shown;
  if (p.card) {
    p.scrimColor = Color::rgba(31 / 255.0, 31 / 255.0, 31 / 255.0, 1);
    p.scrimRadius = kCornerRadius;
    p.scrimBorderWidth = 1;
    p.scrimBorderColor = Color::white(1, 0.08);
    p.accentShown = true;
    p.tint = Color::rgba(57 / 255.0, 221 / 255.0, 254 / 255.0, 0.95);
    p.text = Color::white(1, 0.9);
  } else {
    p.scrimColor = Color::rgba(0, 0, 0, 0.68);
    p.scrimRadius = 9;
    p.tint = Color::rgba(0.082, 0.722, 0.651, 0.9);
    p.text = light ? Color::white(0.24, 0.62) : Color::white(1, 0.78);
    // Light text over whatever lies under it needs a dark halo to stay readable.
    if (!light) p.shadow = TextShadow{Color::rgba(0, 0, 0, 0.85), 3};
  }
  p.keycapText = light ? Color::white(0.3, 0.8) : Color::white(1, 0.78);
  p.keycapBackground = light ? Color::rgba(0, 0, 0, 0.08) : Color::white(1, 0.12);
  return p;
}

StyledText chipText(const ChipContent& c, const ChipPalette& palette, double fs) {
  StyledText out;
  const ParagraphStyle body{std::max(c.firstLineIndent, 0.0), 0, 0};
  const bool shadowed = palette.shadow.has_value();
  if (c.mode == "ghost") {
    out.append({kGhostMarker, Font::systemFont(fs), palette.tint.withAlpha(0.85), std::nullopt,
                false, shadowed, body});
  }
  const FontWeight weight = fs >= 20 ? FontWeight::kSemibold : FontWeight::kRegular;
  out.append(
      {c.text, Font::systemFont(fs, weight), palette.text, std::nullopt, false, shadowed, body});

  // An empty option list takes the keycap branch, like no list at all.
  if (c.options && !c.options->empty()) {
    const ParagraphStyle row{0, 1.8 * fs, 0.5 * fs};
    for (std::size_t i = 0; i < c.options->size() && i < 3; ++i) {
      const bool first = i == 0;
      out.append({"\n", Font::systemFont(0.3 * fs), palette.text, std::nullopt, false, false, row});
      out.append({" " + std::to_string(i + 1) + " ", Font::systemFont(0.8 * fs, FontWeight::kBold),
                  first ? Color::white(0.08, 0.95) : Color::white(1, 0.55),
                  first ? palette.tint : Color::white(1, 0.1), true, false, row});
      out.append({"  " + (*c.options)[i],
                  Font::systemFont(0.95 * fs, first ? FontWeight::kMedium : FontWeight::kRegular),
                  Color::white(1, first ? 0.92 : 0.6), std::nullopt, false, shadowed, row});
    }
  } else {
    // Two small spaces, then the keycap; the spaces carry only their font.
    out.append(
        {"  ", Font::systemFont(0.5 * fs), Color::clear(), std::nullopt, false, false, body});
    // The keycap shrinks with the text down to 10 points: at 12 the factor gives 8.64, so 10 is
    // used; at 20 it gives 14.4.
    out.append({kTabKeycap,
                Font::monospacedSystemFont(std::max(0.72 * fs, 10.0), FontWeight::kSemibold),
                palette.keycapText, palette.keycapBackground, false, shadowed, body});
  }
  return out;
}

// Measures the text twice, for the width and then for the height, and stacks the text over the
// hint. For a card with a hint at size 14 whose text measures 200.3 wide and 40 high, the width is
// 201 + 26 + 4 = 231 and the height 18 + 40 + 3 + 16 = 77.
ChipLayout layoutChip(const ChipContent& c, const StyledText& text) {
  ChipLayout l;
  const bool card = c.mode == "card";
  const bool shown = card || c.backed;
  // Has to match the clamp in configure(), which styles the text at that size. A size that is not
  // finite becomes 14, 8 becomes 12 and 50 becomes 30.
  l.fontSize = std::clamp(std::isfinite(c.fontSize) ? c.fontSize : 14, 12.0, 30.0);
  l.verticalInset = card ? 9 : shown ? 6 : 1;
  l.leftInset = card ? 14 : shown ? 10 : 2;
  l.rightInset = card ? 12 : l.leftInset;
  const double insets = l.leftInset + l.rightInset;
  // A fixed width leaves the label at least 1 point after the insets; one that is not finite is
  // ignored and the text decides.
  const std::optional<double> fixed =
      c.fixedWidth && std::isfinite(*c.fixedWidth)
          ? std::optional<double>(std::max(*c.fixedWidth, insets + 1))
          : std::nullopt;
  // Each option adds two lines to a base of two, so two options allow 6 and three or more allow 8.
  l.lineLimit = c.options ? static_cast<int>(std::min<std::size_t>(c.options->size(), 3)) * 2 + 2
                          : (c.mode == "ghost" ? 2 : kMaxLines);
  // The label is never taller than its line limit: the text beyond is neither measured nor laid
  // out.
  const double tallest = l.fontSize * 1.5 * l.lineLimit;
  const base::Size measured = text.boundingSize(fixed.value_or(kChipWidth) - insets, tallest);
  const double width =
      fixed ? *fixed : std::min(kChipWidth, std::max(std::ceil(measured.width) + insets + 4, 60.0));
  const double tw = width - insets;
  // Measured again at the width the label really gets, which the 4 spare points, the minimum of 60
  // and the cap of 380 can change.
  const double cellHeight = text.boundingSize(tw, tallest).height;
  l.textHeight = std::min(tallest, cellHeight);
  const double hintHeight = c.hint.empty() ? 0 : kHintHeight;
  const double gap = c.hint.empty() ? 0 : kHintGap;
  const double height = 2 * l.verticalInset + l.textHeight + gap + hintHeight;
  l.size = {width, height};
  // The origin is at the bottom, so the text hangs from the top inset: in the example above y is
  // 77 - 9 - 40 = 28, 3 points above the hint's top at 25.
  l.textFrame = {l.leftInset, height - l.verticalInset - l.textHeight, tw, l.textHeight};
  l.hintFrame = c.hint.empty() ? base::Rect(l.leftInset, l.verticalInset - 16, tw, 0)
                               : base::Rect(l.leftInset, l.verticalInset, tw, hintHeight);
  l.accentFrame = {5, 7, 3, std::max(height - 14, 8.0)};
  return l;
}

ChipContentView::ChipContentView(base::Rect frame) : View(frame) {
  ca::Layer& root = layer();
  root.setBackgroundColor(Color::clear());
  root.setCornerRadius(kCornerRadius);
  root.setMasksToBounds(true);
  root.setBorderWidth(1);
  root.setBorderColor(Color::white(1, 0.09));

  scrim_ = makeView();
  scrim_->layer().setBackgroundColor(Color::rgba(0, 0, 0, 0.7));
  accent_ = makeView();
  accent_->layer().setBackgroundColor(kAccentColor);
  accent_->layer().setOpacity(0.55);
  textLabel_ = std::make_shared<LabelView>();
  hintLabel_ = std::make_shared<LabelView>();
  // Later subviews lie over earlier ones, so the scrim has to come first and the labels last. All
  // stay hidden until configure() decides what to show.
  for (const auto& v : {scrim_, accent_, textLabel_, hintLabel_}) {
    v->setHidden(true);
    addSubview(v);
  }
}

bool ChipContentView::isPulsing() const {
  return accent_->layer().animation(kPulseKey) != nullptr;
}

void ChipContentView::stopPulse() {
  accent_->layer().removeAnimation(kPulseKey);
}

base::Size ChipContentView::configure(const ChipContent& c) {
  const ChipPalette palette = chipPalette(c.mode, c.backed, c.lightBg);
  const double fs = std::clamp(std::isfinite(c.fontSize) ? c.fontSize : 14, 12.0, 30.0);
  text_ = chipText(c, palette, fs);
  layout_ = layoutChip(c, text_);

  // Drops the root border set at construction; a card's border belongs to the scrim.
  layer().setBorderWidth(0);
  scrim_->setHidden(!palette.scrimShown);
  ca::Layer& scrim = scrim_->layer();
  scrim.setBackgroundColor(palette.scrimColor);
  scrim.setCornerRadius(palette.scrimRadius);
  scrim.setBorderWidth(palette.scrimBorderWidth);
  scrim.setBorderColor(palette.scrimBorderColor);

  accent_->setHidden(!palette.accentShown);
  ca::Layer& accent = accent_->layer();
  if (palette.accentShown) {
    accent.setBackgroundColor(palette.tint);
    accent.setCornerRadius(1.5);
    accent.setOpacity(0.9);
    // Adding under a key in use would replace the animation and make the pulse jump when a card is
    // reconfigured.
    if (!isPulsing()) {
      auto pulse = ca::BasicAnimation::make("opacity");
      pulse->fromValue = 0.35;
      pulse->toValue = 0.65;
      // Each direction takes 1.25 seconds, so a full pulse lasts 2.5. While it runs it covers the
      // opacity of 0.9 set above.
      pulse->duration = 1.25;
      pulse->autoreverses = true;
      pulse->repeatCount = std::numeric_limits<double>::infinity();
      pulse->timingFunction = ca::TimingFunction::easeInEaseOut();
      accent.addAnimation(*pulse, kPulseKey);
    }
  } else {
    stopPulse();
  }

  const base::Size size = layout_.size;
  setFrame({0, 0, size.width, size.height});
  scrim_->setFrame({0, 0, size.width, size.height});
  accent_->setFrame(layout_.accentFrame);
  textLabel_->setFrame(layout_.textFrame);
  hintLabel_->setFrame(layout_.hintFrame);

  // The picture is made here at the current scale, so a new backing scale shows only after the
  // next configure().
  textLabel_->layer().setContents(
      text_.render(layout_.textFrame.size, scale_, palette.shadow, kLabelMaxLines));
  textLabel_->layer().setContentsScale(scale_);
  textLabel_->setHidden(false);
  setLabelText(*textLabel_, text_.string());

  StyledText hint;
  if (!c.hint.empty()) {
    hint.append({c.hint,
                 Font::systemFont(kHintFontSize),
                 Color::white(1, 0.45),
                 std::nullopt,
                 false,
                 true,
                 {}});
  }
  // Without a hint the contents are cleared, or the previous chip's picture would stay in the
  // layer.
  hintLabel_->layer().setContents(
      hint.empty() ? nullptr : hint.render(layout_.hintFrame.size, scale_, palette.shadow, 1));
  hintLabel_->layer().setContentsScale(scale_);
  hintLabel_->setHidden(hint.empty());
  setLabelText(*hintLabel_, c.hint);
  return size;
}

}  // namespace chip
