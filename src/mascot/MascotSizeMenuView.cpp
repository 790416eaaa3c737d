/*
 * Builds the slider view for the pet's width and keeps the slider, the width text and the pet in
 * step. Creation runs in two steps: the object is first put under a shared pointer, then filled
 * with its subviews, starting from the width the pet reports or the default width. After that a
 * slider move goes through sizeChanged to the pet, and the width the pet answers with is written
 * back to the slider and the text.
 */
#include "mascot/MascotSizeMenuView.h"

#include "mascot/MascotCore.h"
#include "mascot/MascotPanel.h"

namespace mascot {

namespace ak = platform::appkit;

namespace {

// The system's label colours on a light menu.
constexpr ak::Color kLabelColor = ak::Color::white(0, 0.85);
constexpr ak::Color kSecondaryLabelColor = ak::Color::white(0, 0.5);
constexpr ak::Color kTertiaryLabelColor = ak::Color::white(0, 0.26);
// The separator colour at alpha 0.18.
constexpr ak::Color kSeparatorColor = ak::Color::white(0, 0.18);

std::shared_ptr<ak::TextField> label(std::string text, base::Rect frame, ak::Font font,
                                     ak::Color color, ak::TextAlignment alignment) {
  auto l = ak::TextField::labelWithString(std::move(text), frame);
  l->setFont(std::move(font));
  l->setTextColor(color);
  l->setAlignment(alignment);
  return l;
}

}  // namespace

// build must run after the shared pointer exists, because it calls shared_from_this, which throws
// while no shared pointer owns the object.
std::shared_ptr<MascotSizeMenuView> MascotSizeMenuView::make(SizeMenuCallbacks pet) {
  std::shared_ptr<MascotSizeMenuView> v(new MascotSizeMenuView(std::move(pet)));
  v->build();
  return v;
}

MascotSizeMenuView::MascotSizeMenuView(SizeMenuCallbacks pet)
    : VisualEffectView({0, 0, 260, 70}), pet_(std::move(pet)) {}

void MascotSizeMenuView::build() {
  setMaterial(Material::kMenu);
  setBlendingMode(BlendingMode::kWithinWindow);
  setState(State::kActive);
  auto& l = layer();
  l.setCornerRadius(11);
  l.setBorderWidth(0.5);
  l.setBorderColor(kSeparatorColor);
  l.setMasksToBounds(true);

  // Both an unset callback and a null answer lead to the built-in title. The pointer is used just
  // within this call and is not stored.
  const MascotStrings* strings = pet_.strings ? pet_.strings() : nullptr;
  const std::string title = strings ? strings->s("size.title", "Size") : std::string("Size");
  const double width =
      (pet_.mascotWidth ? pet_.mascotWidth() : std::nullopt).value_or(kDefaultMascotWidth);

  addSubview(label(title, {16, 44, 150, 17}, uiFont(12, ak::FontWeight::kSemibold), kLabelColor,
                   ak::TextAlignment::kLeft));
  valueLabel_ =
      label({}, {170, 44, 74, 17}, ak::Font::monospacedDigitSystemFont(11, ak::FontWeight::kMedium),
            kSecondaryLabelColor, ak::TextAlignment::kRight);
  addSubview(valueLabel_);
  addSubview(label("A", {14, 13, 20, 16}, ak::Font::systemFont(10, ak::FontWeight::kMedium),
                   kTertiaryLabelColor, ak::TextAlignment::kCenter));

  // The view owns the slider and the slider owns this action, so a strong pointer here would form
  // a cycle and neither would be freed.
  std::weak_ptr<MascotSizeMenuView> weak =
      std::static_pointer_cast<MascotSizeMenuView>(shared_from_this());
  slider_ = ak::Slider::make(width, kMinMascotWidth, kMaxMascotWidth,
                             [weak](ak::Control&) {
                               if (auto self = weak.lock()) self->sizeChanged();
                             },
                             {38, 8, 184, 26});
  slider_->setControlSize(ak::ControlSize::kSmall);
  slider_->setContinuous(true);
  slider_->setNumberOfTickMarks(0);
  slider_->setAllowsTickMarkValuesOnly(false);
  // There is no built-in substitute here: without the pet's strings the slider gets neither a
  // tooltip nor an accessibility label.
  if (strings) {
    slider_->setToolTip(strings->s("size.tooltip", "Resize pet"));
    slider_->setAccessibilityLabel(strings->s("size.a11y", "Pet size"));
  }
  addSubview(slider_);
  addSubview(label("A", {226, 10, 22, 21}, ak::Font::systemFont(16, ak::FontWeight::kSemibold),
                   kSecondaryLabelColor, ak::TextAlignment::kCenter));
  // Has to come last, since showWidth dereferences both valueLabel_ and slider_.
  showWidth(width);
}

// The pet decides the final width. If it takes 120 for a slider value of 120.4, the knob moves to
// 120 and the text is made from 120. With no answer, the slider stays where the user put it and
// the text keeps the last width taken.
void MascotSizeMenuView::sizeChanged() {
  const std::optional<double> taken =
      pet_.setMascotWidth ? pet_.setMascotWidth(slider_->doubleValue()) : std::nullopt;
  if (!taken) return;
  const double width = *taken;
  // The slider snaps to the whole points the pet takes.
  slider_->setDoubleValue(width);
  showWidth(width);
}

// The same text goes to the visible label and to the slider's accessibility value, so a screen
// reader announces what is shown.
void MascotSizeMenuView::showWidth(double width) {
  const std::string text = MascotScale::label(width);
  valueLabel_->setStringValue(text);
  slider_->setAccessibilityValueDescription(text);
}

}  // namespace mascot
