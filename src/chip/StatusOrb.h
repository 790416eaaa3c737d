// A 22-point spinning ring in the top-right corner of the main screen while the assistant works;
// it turns into a still green circle when the work is done and fades away 0.7 s later. The host
// drives it with the status command; it is independent of the chip.
//
// The ring is a shape layer, so that the spin (a rotation) and the hue cycle (its stroke colour)
// are plain layer animations that the window's composition runs, and only while the orb is shown.
//
// Every working() counts a generation: a fade-out that done() scheduled, or one still running,
// does nothing once the orb was asked to work again.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "chip/ChipController.h"
#include "chip/Scheduler.h"
#include "platform/appkit/Layer.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Window.h"

namespace chip {

inline constexpr double kOrbSize = 22;
// The orb's top-right corner sits this far inside the visible frame.
inline constexpr double kOrbInset = 22;
inline constexpr double kOrbFadeInSeconds = 0.25;
inline constexpr double kOrbFadeOutSeconds = 0.3;
inline constexpr double kOrbDoneSeconds = 0.7;
inline constexpr const char* kSpinKey = "spin";
inline constexpr const char* kHueKey = "hue";

// The ring's colours.
inline constexpr platform::appkit::Color kOrbWorkingColor =
    platform::appkit::Color::rgba(0.082, 0.722, 0.651, 0.9);
inline constexpr platform::appkit::Color kOrbSecondColor =
    platform::appkit::Color::rgba(0.25, 0.62, 0.96, 0.9);
inline constexpr platform::appkit::Color kOrbThirdColor =
    platform::appkit::Color::rgba(0.62, 0.44, 0.98, 0.9);
inline constexpr platform::appkit::Color kOrbDoneColor =
    platform::appkit::Color::rgba(0.3, 0.85, 0.5, 1);

class StatusOrb final : public OrbControl, public std::enable_shared_from_this<StatusOrb> {
 public:
  // `scheduler` must outlive the orb.
  static std::shared_ptr<StatusOrb> make(Scheduler& scheduler);
  ~StatusOrb() override;

  void working() override;
  void done() override;
  void hide() override;

  bool isShowing() const { return showing_; }
  // Whether the ring shows the full circle of done (else the three-quarter ring of work).
  bool showsDoneShape() const { return doneShape_; }
  const std::shared_ptr<platform::appkit::NonActivatingPanel>& panel() const { return panel_; }
  platform::ca::ShapeLayer& arc() const { return *arc_; }

 private:
  explicit StatusOrb(Scheduler& scheduler);
  void setShape(bool done);
  void cancelPendingFade();

  Scheduler& scheduler_;
  std::shared_ptr<platform::appkit::NonActivatingPanel> panel_;
  std::shared_ptr<platform::appkit::View> host_;
  std::shared_ptr<platform::ca::ShapeLayer> arc_;
  bool showing_ = false;
  bool doneShape_ = false;
  std::uint64_t generation_ = 0;
  Scheduler::Token pendingFade_ = 0;
};

}  // namespace chip
