// The island drawn in the panel: the black outline hanging from the panel's top edge, the
// compact bar with the status indicator and status text, and in expanded mode the content (HTML,
// scrolling plain text or placeholder) or the approval block, and the toolbar. It follows every
// change of the state and turns pointer input into the state's operations.
//
// Motion: the view keeps a presented value for everything that moves (the island's width and
// height, hover, visibility, the border, the accent bar, the expanded area, the tool badge and
// the indicator's cells). Changes made together (one host message, one gesture: see
// performChanges) move together, with the animation bound to the value that changed: the mode
// springs open or closed, a phase or content-height change springs open, visibility and hover
// have springs of their own; otherwise the spring the state named for the change, or none. While
// anything moves the view draws every frame; once everything has settled it draws nothing more.
//
// Threading: main thread only.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "island/ExpandedContent.h"
#include "island/IslandAnimation.h"
#include "island/IslandGeometry.h"
#include "island/IslandGestures.h"
#include "island/IslandState.h"
#include "island/MarkdownWebView.h"
#include "island/Scheduler.h"
#include "island/StatusIndicator.h"
#include "platform/appkit/Accessibility.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/PixelBlit.h"
#include "platform/appkit/ScrollView.h"
#include "platform/appkit/Text.h"
#include "platform/appkit/View.h"

namespace island {

// How often the view draws while something moves.
inline constexpr double kFrameSeconds = 1.0 / 60;
// The toolbar's symbols are drawn at this point size.
inline constexpr double kToolbarIconSize = 8;

class IslandView final : public platform::appkit::View {
 public:
  IslandView(IslandState& state, Scheduler& scheduler, IslandViewConfig config);
  ~IslandView() override;

  bool isFlipped() const override { return true; }
  void draw(platform::appkit::GraphicsContext& context, base::Rect dirtyRect) override;

  // Something the view shows was assigned, inside a spring animation when `spring` is given.
  void stateChanged(Field field, const std::optional<Spring>& spring = std::nullopt);
  // Runs `changes` as one transaction: the state changes it makes animate together.
  template <typename F>
  void performChanges(F&& changes) {
    ++batchDepth_;
    std::forward<F>(changes)();
    if (--batchDepth_ == 0 && batchPending_) commit();
  }

  // The island's layout rectangle (where it ends up) in this view's top-left coordinates.
  base::Rect islandRect() const;
  // The plain text's measured height while the text is shown.
  std::optional<double> textHeight() const;
  // The rectangle drawn at this moment, before the hover and visibility scales.
  base::Rect presentedIslandRect() const;
  // Whether anything still moves (the view then draws every frame).
  bool isAnimating() const;
  // Whether the indicator's cells, glow and hover growth are all that may still move.
  bool onlyIndicatorMoves() const;
  // The plain text's scroll view (present while the text is on screen).
  platform::appkit::ScrollView* textScrollView() const;
  // The plain text's selection: byte offsets [begin, end) into the content.
  std::pair<std::size_t, std::size_t> textSelection() const;

  // The toolbar's buttons and the block's answer pills, as buttons for accessibility clients
  // (while the expanded area shows); pressing one does what a click on it does.
  std::vector<std::shared_ptr<platform::appkit::AccessibilityChildElement>>
  accessibilityChildElements() const override;

  // The block's row of tool chips in this view's coordinates, while a block shows one, and how
  // far it is scrolled sideways.
  std::optional<base::Rect> chipsRowFrame() const;
  double chipsScrollOffset() const { return chipsOffset_; }

  // The HTML view's rectangle in this view's coordinates while the expanded area shows it (as
  // laid out: drawn, it scales with the island), and the view itself.
  std::optional<base::Rect> htmlFrame() const;
  MarkdownWebView& htmlView() { return web_; }

  // A press on the HTML view selects its text, as on the plain text.
  void mouseDown(const platform::appkit::Event& event) override;
  // A sideways wheel over a row of chips wider than its block scrolls the row, and over a
  // block of the HTML view wider than the view, the block.
  void scrollWheel(const platform::appkit::Event& event) override;
  void mouseDragged(const platform::appkit::Event& event) override;
  void mouseUp(const platform::appkit::Event& event) override;
  // cmd+A and cmd+C select and copy the HTML view's text after a press on it.
  void keyDown(const platform::appkit::Event& event) override;

 private:
  class HoverArea;
  class IndicatorDamage;
  class PlainText;
  class TextScroll;
  // The values whose changes have animations of their own.
  struct Watched {
    IslandMode mode = IslandMode::compact;
    AgentPhase phase = AgentPhase::idle;
    double contentHeight = 0;
    bool isVisible = true;
    bool isHovered = false;
    bool snapPreview = false;
  };
  struct Badge {
    std::string name;
    AnimatedValue presence;
  };
  // The presented look of one indicator cell.
  struct Cell {
    Rgba color;
    double scale = 1;
    double opacity = 1;
  };

  // Everything the view's own drawing shows but the indicator's cells and glow (whose steps
  // draw their own neighbourhood again): when a change leaves it as it was last drawn, the
  // view is not drawn again (the plain text draws itself where it changed).
  struct Look {
    base::Rect island;
    double hovered = 0, visible = 0, accent = 0, area = 0;
    PhaseBorder border;
    std::array<Rgba, 4> accentStops{};
    std::string badge, leavingBadge;
    double badgePresence = 0, leavingPresence = 0;
    IslandMode mode = IslandMode::compact;
    AgentPhase phase = AgentPhase::idle;
    bool detached = false;
    double notchWidth = 0, notchHeight = 0;
    std::int64_t steps = 0;
    IslandLabels labels;
    std::optional<BlockData> block;
    double chipsOffset = 0;
    ContentKind kind = ContentKind::placeholder;
    std::string contentLine;
    std::optional<double> textArea;
    friend bool operator==(const Look&, const Look&) = default;
  };
  Look look() const;
  // Asks for the whole view to be drawn again.
  void redrawAll();

  Watched watched() const;
  void commit();
  void cellsChanged();
  std::array<Cell, 9> presentedCells() const;
  void startFramesIfNeeded();
  void frame();
  void updateText();
  // One step of the plain text's scroll to its end.
  void followTextEnd();
  void layoutSubviews();
  void reportFrame();
  base::Point globalPoint(const platform::appkit::Event& event) const;
  std::optional<IslandAction> controlAt(base::Point local) const;
  // A point of this view in the HTML view's coordinates, as the island is drawn at this moment.
  base::Point inHtml(base::Point local, base::Rect html) const;
  // The expanded area's rectangle: laid out at the expanded width, centred on the island,
  // below the compact bar.
  base::Rect areaRect(base::Rect presented) const;
  platform::appkit::ImageRef icon(const std::string& name, double size,
                                  platform::appkit::FontWeight weight, const Rgba& color);
  // The indicator's top-left corner on the island's compact bar.
  base::Point indicatorOrigin(base::Rect island) const;
  // The glow, cut to the island's outline: drawn outside its clip.
  void drawIndicatorGlow(cairo_t* cr, base::Rect island);
  void drawIndicatorCells(cairo_t* cr, base::Point origin);
  void drawCompactBar(cairo_t* cr, base::Rect island);
  void drawBorder(cairo_t* cr, base::Rect island);
  void drawExpandedArea(cairo_t* cr, base::Rect island);
  void drawBlock(cairo_t* cr, base::Point origin, const BlockPanelLayout& layout);
  void drawToolbar(cairo_t* cr, base::Point origin, double width);
  void drawIcon(cairo_t* cr, const std::string& name, double size,
                platform::appkit::FontWeight weight, const Rgba& color, base::Point origin);

  IslandState& state_;
  Scheduler& scheduler_;
  IslandViewConfig config_;
  IslandGestures gestures_;
  StatusIndicator indicator_;
  MarkdownWebView web_;
  std::shared_ptr<HoverArea> hover_;
  std::shared_ptr<IndicatorDamage> indicatorDamage_;
  std::shared_ptr<platform::appkit::ScrollView> textScroll_;
  std::shared_ptr<PlainText> text_;
  std::vector<std::pair<base::Rect, IslandAction>> controls_;
  std::optional<IslandAction> pressedControl_;
  bool htmlPressed_ = false;
  // The controls' accessibility parts, kept per action so that a client's element stays the
  // same object while the control shows.
  mutable std::map<IslandAction, std::shared_ptr<platform::appkit::AccessibilityChildElement>>
      axControls_;
  std::function<void(IslandAction)> pressControl_;
  double chipsOffset_ = 0;
  std::string chipsBlockId_;  // the block whose chips are scrolled

  // Transactions.
  int batchDepth_ = 0;
  bool batchPending_ = false;
  bool contentChanged_ = false;
  std::optional<Spring> batchSpring_;
  Watched last_;

  // Presented values.
  AnimatedValue width_, height_;
  AnimatedValue hovered_;  // 0...1: the hover scale and brightness
  AnimatedValue visible_;  // 0...1: the hidden island's scale and opacity
  AnimatedValue accent_;   // the accent bar's opacity
  AnimatedValue area_;     // the expanded area's opacity
  Blend<PhaseBorder> border_;
  Blend<std::array<Rgba, 4>> accentStops_;
  std::optional<Badge> badge_;
  std::optional<Badge> leavingBadge_;
  AnimatedValue gridHover_;  // 0...1: the indicator grid's hover scale
  AnimatedValue glow_;       // 0...1: the indicator glow's presence
  std::array<Cell, 9> cellsFrom_{};
  std::array<Cell, 9> cellsTo_{};
  AnimatedValue cellProgress_;
  bool textShown_ = false;
  // The plain text eases to its end after a new text: from where it showed, over this time.
  static constexpr double kTextScrollSeconds = 0.1;
  bool textFollowsEnd_ = false;
  double textScrollFrom_ = 0;
  AnimatedValue textToEnd_{1};
  // A whole drawing was asked for while more than the indicator moved: it may show that motion
  // part-way, so the first frame after the motion ends draws everything again. A motion may
  // start and end between two frames when the program is held up.
  bool drawnMidMotion_ = true;

  std::optional<Look> drawnLook_;  // as last asked to be drawn whole

  // A blurred shape kept as coverage, for the shape (numbers that fix its path and the area it
  // is cut to) and the mapping it was made for: blurred, and cut to the area.
  struct KeptBlur {
    std::vector<double> shape;
    platform::appkit::KeptPixels coverage;
    platform::appkit::KeptPixels cut;
  };
  static void paintKeptBlur(cairo_t* cr, KeptBlur& kept, const std::vector<double>& shape,
                            base::Rect around, double radius, const Rgba& c,
                            const std::function<void(cairo_t*)>& path,
                            const std::function<void(cairo_t*)>& cut);
  KeptBlur indicatorGlow_;  // the indicator's glow
  // The coverage of the indicator's grid, measured for its place and corners on the device.
  struct {
    base::Rect rect;
    double radius = 0;
    platform::appkit::Coverage coverage;
  } gridCoverage_;

  std::optional<Scheduler::WorkId> frameTimer_;
  std::map<std::string, platform::appkit::ImageRef> icons_;
};

}  // namespace island
