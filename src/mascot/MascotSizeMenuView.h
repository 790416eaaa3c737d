// The view inside the control menu's Size submenu: a title, the current width, and a slider
// from 80 to 224 between a small and a large "A". Moving the slider resizes the pet at once.
//
// Main thread only. Built anew with every control menu and kept as long as that menu.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "mascot/MascotStrings.h"
#include "platform/appkit/Controls.h"

namespace mascot {

// What the size view asks of the pet. Each answers none once the pet is gone.
struct SizeMenuCallbacks {
  // The pet's texts; none: the built-in ones.
  std::function<const MascotStrings*()> strings;
  // The pet's width in points.
  std::function<std::optional<double>()> mascotWidth;
  // Resizes the pet live; the width it took.
  std::function<std::optional<double>(double width)> setMascotWidth;
};

class MascotSizeMenuView : public platform::appkit::VisualEffectView {
 public:
  static std::shared_ptr<MascotSizeMenuView> make(SizeMenuCallbacks pet);

  platform::appkit::Slider& slider() const { return *slider_; }
  platform::appkit::TextField& valueLabel() const { return *valueLabel_; }
  // The slider's action, sent continuously while it moves.
  void sizeChanged();

 private:
  explicit MascotSizeMenuView(SizeMenuCallbacks pet);
  void build();
  void showWidth(double width);

  SizeMenuCallbacks pet_;
  std::shared_ptr<platform::appkit::TextField> valueLabel_;
  std::shared_ptr<platform::appkit::Slider> slider_;
};

}  // namespace mascot
