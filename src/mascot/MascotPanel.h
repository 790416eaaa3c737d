// The pet's window classes: the panel that never takes focus, the pet's view with its
// alpha hit test, a plain text label, and the speech bubble.
//
// Main thread only, like every window and view.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/geometry.h"
#include "platform/appkit/Accessibility.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/Layer.h"
#include "platform/appkit/Text.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"

namespace mascot {

class MascotStrings;

// The level the system gives overlay windows (its window-level key for overlays).
inline constexpr std::int64_t kOverlayWindowLevel = 102;
// On every space, stationary, beside full-screen windows.
inline constexpr std::uint64_t kPetCollectionBehavior =
    platform::appkit::collection_behavior::kCanJoinAllSpaces |
    platform::appkit::collection_behavior::kStationary |
    platform::appkit::collection_behavior::kFullScreenAuxiliary;

// The font of every text the pet draws: the first installed face of its weight's list,
// else the system font of that weight.
platform::appkit::Font uiFont(double size, platform::appkit::FontWeight weight);

// The colour of the titles in the pet's form and skill cards.
inline constexpr platform::appkit::Color kTitleColor =
    platform::appkit::Color::rgba(0.204, 0.212, 0.255, 1);

// A label of the pet's form and cards: borderless, on no background.
std::shared_ptr<platform::appkit::TextField> plainLabel(std::string text, base::Rect frame,
                                                        platform::appkit::Font font,
                                                        platform::appkit::Color color);

// Every borderless window of the pet never becomes key or main, so the application the
// user works in stays active while the pet is clicked, dragged or talks.
using platform::appkit::NonActivatingPanel;

// What the pet view forwards to its controller.
class MascotViewDelegate {
 public:
  virtual ~MascotViewDelegate() = default;
  // `location`: where the event happened, in bottom-left screen points.
  virtual void onMouseDown(double timestamp, base::Point location) = 0;
  virtual void onMouseDragged(double timestamp, base::Point location) = 0;
  virtual void onMouseUp(double timestamp) = 0;
  // A right press: opens the control menu when no menu session is under way.
  virtual void onRightMouseDown() = 0;
  // The accessibility action "Show Controls": the menu opens soon after, unless a menu
  // session is already under way. True: the request was taken.
  virtual bool scheduleControlMenuForAccessibility() = 0;
};

// The pet panel's content view. Clicks land only on visible pixels of the skin as it is
// drawn at that moment (animations included); everywhere else they reach what lies below.
// Accessibility clients see a button with a "Show Controls" action that opens the menu.
class MascotView : public platform::appkit::View, public platform::appkit::AccessibilityElement {
 public:
  explicit MascotView(base::Rect frame);

  void setController(std::weak_ptr<MascotViewDelegate> controller) {
    controller_ = std::move(controller);
  }
  void setSpriteLayer(std::weak_ptr<platform::ca::Layer> layer) { spriteLayer_ = std::move(layer); }
  // The current skin's picture, read for opacity; none before the first skin.
  void setAlphaMask(platform::appkit::ImageRef mask) { alphaMask_ = std::move(mask); }
  const platform::appkit::ImageRef& alphaMask() const { return alphaMask_; }

  // Whether the skin pixel under `point` (view coordinates) has alpha above 0.15.
  bool isOpaqueMascotPoint(base::Point point) const;

  View* hitTest(base::Point point) override;
  void mouseDown(const platform::appkit::Event& event) override;
  void mouseDragged(const platform::appkit::Event& event) override;
  void mouseUp(const platform::appkit::Event& event) override;
  void rightMouseDown(const platform::appkit::Event& event) override;

  // How accessibility clients see the pet.
  static constexpr const char* kAccessibilityLabel = "Desktop pet";
  static constexpr const char* kAccessibilityHelp =
      "Right-click or use Show Controls to open the pet menu.";
  static constexpr const char* kShowControlsAction = "Show Controls";
  // The custom action's handler: false without a controller.
  bool showControlsForAccessibility();

 private:
  // Where the event happened, in screen points.
  base::Point screenLocation(const platform::appkit::Event& event) const;

  std::weak_ptr<MascotViewDelegate> controller_;
  std::weak_ptr<platform::ca::Layer> spriteLayer_;
  platform::appkit::ImageRef alphaMask_;
};

// A label: text laid out once in its frame (at `scale` pixels per point), never hit.
class TextLabel : public platform::appkit::View {
 public:
  TextLabel(base::Rect frame, std::string text, platform::appkit::TextStyle style,
            double scale = 2);
  const std::string& text() const { return text_; }
  bool wantsUpdateLayer() const override { return true; }
  View* hitTest(base::Point) override { return nullptr; }

 private:
  std::string text_;
  platform::appkit::TextStyle style_;
};

// A short text in a small click-through panel above the pet.
class SpeechBubble {
 public:
  static constexpr double kPadX = 12;
  static constexpr double kPadY = 8;
  static constexpr double kMaxTextWidth = 220;

  explicit SpeechBubble(const std::string& text);
  // Centred above the frame (screen coordinates) with its bottom 6 points above its top;
  // shows and animates in. Nothing keeps it on screen.
  void attach(base::Rect mascotFrame);
  // Keeps it centred above the pet.
  void follow(base::Rect mascotFrame);
  platform::appkit::Panel& panel() const { return *panel_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::shared_ptr<NonActivatingPanel> panel_;
};

}  // namespace mascot
