// The view inside the control menu's Size submenu: a title, the current width, and a slider
// from 80 to 224 between a small and a large "A". Moving the slider resizes the pet at once.
//
// Main thread only. Built anew with every control menu and kept as long as that menu.
#pragma once

#include <memory>

#include "platform/appkit/Controls.h"

namespace mascot {

class MascotController;

class MascotSizeMenuView : public platform::appkit::VisualEffectView {
 public:
  static std::shared_ptr<MascotSizeMenuView> make(std::weak_ptr<MascotController> controller);

  platform::appkit::Slider& slider() const { return *slider_; }
  platform::appkit::TextField& valueLabel() const { return *valueLabel_; }
  // The slider's action, sent continuously while it moves.
  void sizeChanged();

 private:
  explicit MascotSizeMenuView(std::weak_ptr<MascotController> controller);
  void build();
  void showWidth(double width);

  std::weak_ptr<MascotController> controller_;
  std::shared_ptr<platform::appkit::TextField> valueLabel_;
  std::shared_ptr<platform::appkit::Slider> slider_;
};

}  // namespace mascot
