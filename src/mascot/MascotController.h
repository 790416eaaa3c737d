// The one object behind the pet: its panel, view and sprite layer; motion, skins, size,
// speech and the host requests. Created once at start-up and kept until the process ends.
//
// Main thread only. Timers and delayed work hold the controller weakly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/clock.h"
#include "mascot/MascotBridge.h"
#include "mascot/MascotCore.h"
#include "mascot/MascotMotion.h"
#include "mascot/MascotPanel.h"
#include "mascot/MascotPaths.h"
#include "mascot/MascotRequests.h"
#include "mascot/MascotSkins.h"
#include "mascot/MascotStrings.h"
#include "platform/RunLoop.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Menu.h"

namespace mascot {

class CreatePetPanel;
class SkillCardPanel;

class MascotController final : public MotionHost,
                               public MascotViewDelegate,
                               public platform::appkit::MenuDelegate,
                               public std::enable_shared_from_this<MascotController> {
 public:
  struct Services {
    MascotPaths paths;
    MascotBridge* bridge = nullptr;
    base::Clock* clock = nullptr;
    MascotRandom* random = nullptr;
    MascotStrings* strings = nullptr;
    // Ends the program (the application's terminate in the program).
    std::function<void()> terminate;
    // The program's application: the form activates it and hands the focus back.
    platform::appkit::Application* application = nullptr;
  };

  // Builds the panel and the view, reads the saved size, loads the skins and applies the
  // current one (which sends the first skin-changed).
  static std::shared_ptr<MascotController> create(Services services);
  ~MascotController() override;
  MascotController(const MascotController&) = delete;
  MascotController& operator=(const MascotController&) = delete;

  // Places the pet at the bottom right, shows it, pops it in, greets, starts the 60 Hz
  // timer (once, however often it is called).
  void show();
  // Everything the host sends but `result` (the bridge answers those itself).
  void handleHostMessage(const host::Message& message);

  // --- Skins and size ---
  void loadSkins();
  // loadSkins keeping the current skin. When the current skin left the list, the skin now
  // current is applied, so what the pet shows is what it believes.
  void reloadSkins();
  // False (nothing changes) for an index outside the list or a picture that cannot be read.
  bool applySkin(std::size_t index, bool animate);
  void setMascotWidth(double width, bool persist);
  double setMascotWidthFromMenu(double width);
  void persistPendingMascotWidth();

  // --- Speech, hiding, the host requests and the menu's actions ---
  void spawnBubble(const std::string& text, double ttl) override;
  void hidePet();
  bool requestCreatePet(const std::string& prompt, const std::vector<std::string>& imagePaths,
                        const std::string& name);
  bool requestInstall(const std::string& name);
  void playSomething();
  void pickSkin(std::size_t index);
  void createOwn();
  void sayHi();
  void rest();
  void quit();

  // --- Panel geometry ---
  void updatePanelGeometry(double facingEdge, double visibleBottom, MascotMenuSide side);
  void layoutCurrentSkin();
  base::Rect localVisibleMascotFrame() const;
  void popIn();
  void updateMousePassthrough();
  void tick();
  void applyTransform();

  // --- The control menu ---
  // Calms the pet, builds the menu, places it beside the pet and tracks it until it closes
  // (the pet goes on moving meanwhile). The gate is tracking when this is called.
  void presentControlMenu();
  bool scheduleControlMenuForAccessibility() override;
  // The menu shown now, if any.
  std::shared_ptr<platform::appkit::Menu> activeRootMenu() const { return activeRootMenu_.lock(); }
  void menuDidClose(platform::appkit::Menu& menu) override;
  std::optional<base::Rect> confinementRect(platform::appkit::Menu&,
                                            const platform::appkit::Screen&) override {
    return menuConfinementFrame_;
  }

  // --- The control menu's session, apart from the pop-up menu itself ---
  // The pet stands still for a menu: no drag or throw, idle, facing as drawn, no joy, no
  // bubble, no pop; drawn untransformed once the gate is tracking.
  void calmForMenu();
  // Where a menu of these sizes goes beside the visible pet, and the visible frame of the
  // screen it goes on; none when it fits on neither side.
  std::optional<MascotMenuPlacement> controlMenuPlacement(
      base::Size rootSize, const std::vector<base::Size>& submenuSizes,
      base::Rect& screenVisibleFrame) const;
  // Records the session and moves the pet so that its visible edge touches the menu.
  void beginMenuSession(const MascotMenuPlacement& placement, base::Rect screenVisibleFrame);
  // The root menu closes: a waiting size is saved now.
  void menuDidClose();
  // The menu's pop-up call returned: the session ends where the pet now stands. Only the
  // menu shown now (or, with none recorded, any) ends it.
  void finishMenuSession(const platform::appkit::Menu* rootMenu = nullptr);
  // The menu fits on no side: the session ends and the pet asks for room.
  void refuseMenu();
  base::Rect menuConfinementFrame() const { return menuConfinementFrame_; }

  // --- What tests and the later menu read ---
  NonActivatingPanel& panel() const { return *panel_; }
  MascotView& view() const { return *view_; }
  platform::ca::Layer& spriteLayer() const { return *spriteLayer_; }
  MascotMotion& motion() { return motion_; }
  const std::vector<SkinDef>& skins() const { return skins_; }
  std::size_t currentSkinIndex() const { return currentSkinIndex_; }
  bool hasPicture() const { return currentImage_ != nullptr; }
  double mascotWidth() const { return mascotWidth_; }
  base::Size panelSize() const override { return panelSize_; }
  base::Rect imgRect() const { return imgRect_; }
  const SpeechBubble* bubble() const { return bubble_ ? &*bubble_ : nullptr; }
  // Which bubble that is: every bubble shown gets the next number. Its address tells no two
  // bubbles apart, as they all live in one place.
  std::uint64_t bubbleNumber() const { return bubbleGeneration_; }
  MascotMenuSessionGate& menuSession() { return menuSession_; }
  bool timerRunning() const { return animationTimer_ != nullptr && animationTimer_->isValid(); }
  const RequestTracker& requests() const { return requests_; }
  const std::optional<host::Catalog>& pendingCatalog() const { return pendingCatalog_; }
  const std::shared_ptr<SkillCardPanel>& cardPanel() const { return cardPanel_; }
  const std::shared_ptr<CreatePetPanel>& createPanel() const { return createPanel_; }
  const MascotStrings& strings() const { return strings_; }
  MascotRandom& random() const { return random_; }

  // --- MotionHost ---
  base::Rect visibleFrameFor(base::Point origin) const override;
  base::Point panelOrigin() const override;
  void movePanel(base::Point origin) override;
  bool menuSessionActive() const override { return menuSession_.isActive(); }
  void emitZzz() override;
  void spawnHearts() override;

  // --- MascotViewDelegate ---
  void onMouseDown(double timestamp, base::Point location) override;
  void onMouseDragged(double timestamp, base::Point location) override;
  void onMouseUp(double timestamp) override;
  void onRightMouseDown() override;

 private:
  explicit MascotController(Services services);
  void setupPanel();
  void greet();
  void showFromHost();
  // The skin now chosen is applied; then any other that can be; else no picture at all.
  void showBelievedSkin();
  void clearPicture();
  // The visible pet's frame on the screen.
  base::Rect screenVisibleMascotFrame() const;
  struct Anchor {
    MascotMenuSide side;
    double facingEdge;
    double bottom;
  };
  Anchor currentAnchor() const;
  // A "z" of the sleeping pet, moved and faded by the frames of the 60 Hz timer.
  struct RisingZ {
    std::weak_ptr<TextLabel> label;
    base::Point start;  // the layer's position when it appeared
    double startedAt = 0;
    int step = 0;  // of kZSteps; the layer shows this step
  };
  // Moves each rising "z" to where it is now and removes those whose time is up.
  void stepRisingZs();
  void addFloatingLabel(const std::string& text, base::Rect frame,
                        const platform::appkit::TextStyle& style, double riseBy,
                        std::optional<double> driftBy, double duration, double removeAfter);

  Services services_;
  MascotBridge& bridge_;
  base::Clock& clock_;
  MascotRandom& random_;
  MascotStrings& strings_;

  std::shared_ptr<NonActivatingPanel> panel_;
  std::shared_ptr<MascotView> view_;
  std::shared_ptr<platform::ca::Layer> spriteLayer_;
  base::Size panelSize_;
  double mascotWidth_ = kDefaultMascotWidth;
  std::optional<platform::RunLoop::TimerId> sizePersistWorkItem_;
  bool sizeMenuDirty_ = false;
  MascotMenuSessionGate menuSession_;
  // Recorded while a control menu is shown.
  std::weak_ptr<platform::appkit::Menu> activeRootMenu_;
  std::optional<MascotMenuSide> activeMenuSide_;
  std::optional<double> activeMenuFacingEdge_;
  std::optional<double> activeMenuVisibleBottom_;
  std::optional<base::Rect> activeMenuScreenFrame_;
  base::Rect menuConfinementFrame_;
  std::shared_ptr<platform::appkit::Timer> animationTimer_;
  MascotMotion motion_;
  // Each new bubble takes the place of the last, at the same address.
  std::optional<SpeechBubble> bubble_;
  // Counts the bubbles shown: the one on screen is number bubbleGeneration_.
  std::uint64_t bubbleGeneration_ = 0;
  std::shared_ptr<SkillCardPanel> cardPanel_;
  std::shared_ptr<CreatePetPanel> createPanel_;
  std::optional<host::Catalog> pendingCatalog_;
  base::Rect imgRect_;
  UnitRange currentOpaqueXRange_;
  std::vector<RisingZ> risingZs_;
  std::vector<SkinDef> skins_;
  std::size_t currentSkinIndex_ = 0;
  platform::appkit::ImageRef currentImage_;
  RequestTracker requests_;
  // The host's hide stands until its show: a break ending meanwhile does not show the pet.
  bool hiddenByHost_ = false;
  std::uint64_t breakGeneration_ = 0;
};

}  // namespace mascot
