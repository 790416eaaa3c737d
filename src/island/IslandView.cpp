#include "island/IslandView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <tuple>

#include "base/text.h"
#include "island/NotchShape.h"
#include "platform/appkit/AttributedString.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/GraphicsContext.h"
#include "platform/appkit/LayerRenderer.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/appkit/PixelBlit.h"
#include "platform/appkit/SymbolImage.h"
#include "platform/appkit/Text.h"
#include "platform/appkit/Window.h"

namespace island {
namespace ak = platform::appkit;

namespace {

ak::Color color(const Rgba& c) {
  return ak::Color::rgba(c.red, c.green, c.blue, c.alpha);
}

void setSource(cairo_t* cr, const Rgba& c) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

void addRect(cairo_t* cr, base::Rect r) {
  cairo_rectangle(cr, r.x(), r.y(), r.width(), r.height());
}

ak::FontWeight weight(FontSpec::Weight w) {
  switch (w) {
    case FontSpec::Weight::regular:
      return ak::FontWeight::kRegular;
    case FontSpec::Weight::medium:
      return ak::FontWeight::kMedium;
    case FontSpec::Weight::semibold:
      return ak::FontWeight::kSemibold;
    case FontSpec::Weight::bold:
      return ak::FontWeight::kBold;
  }
  return ak::FontWeight::kRegular;
}

ak::TextStyle style(const FontSpec& f, const Rgba& c, int lineLimit = 1) {
  ak::TextStyle s;
  s.font = f.family == FontSpec::Family::monospaced
               ? ak::Font::monospacedSystemFont(f.size, weight(f.weight))
               : ak::Font::systemFont(f.size, weight(f.weight));
  s.color = color(c);
  s.lineLimit = lineLimit;
  return s;
}

// Text sizes from the platform's text layout.
class PlatformMeasurer final : public TextMeasurer {
 public:
  base::Size measure(const std::string& text, const FontSpec& font, std::optional<double> wrapWidth,
                     double lineSpacing, int maxLines) override {
    const base::Size s =
        ak::measureText(text, style(font, C::white, maxLines), wrapWidth.value_or(0));
    const double lines =
        std::max(1.0, std::round(s.height / style(font, C::white).font.lineHeight()));
    return {s.width, s.height + (lines - 1) * lineSpacing};
  }
};

void addOutline(cairo_t* cr, const IslandOutline& outline, base::Rect r) {
  if (outline.kind == IslandOutline::Kind::roundedRectangle) {
    ak::addRoundedRectPath(cr, r, outline.cornerRadius);
    return;
  }
  base::Point current;
  for (const PathElement& e : NotchShape{outline.topRadius, outline.bottomRadius}.path(r)) {
    switch (e.kind) {
      case PathElement::Kind::moveTo:
        cairo_move_to(cr, e.to.x, e.to.y);
        break;
      case PathElement::Kind::lineTo:
        cairo_line_to(cr, e.to.x, e.to.y);
        break;
      case PathElement::Kind::quadTo:
        // The quadratic curve as the cubic cairo draws.
        cairo_curve_to(cr, current.x + 2.0 / 3 * (e.control.x - current.x),
                       current.y + 2.0 / 3 * (e.control.y - current.y),
                       e.to.x + 2.0 / 3 * (e.control.x - e.to.x),
                       e.to.y + 2.0 / 3 * (e.control.y - e.to.y), e.to.x, e.to.y);
        break;
      case PathElement::Kind::close:
        cairo_close_path(cr);
        break;
    }
    if (e.kind != PathElement::Kind::close) current = e.to;
  }
}

// Paints the current path, blurred by `radius` points, in `c`. The group is limited to the
// path's neighbourhood so that the blur works on a small picture.
void paintBlurred(cairo_t* cr, base::Rect around, double radius, const Rgba& c,
                  const std::function<void()>& path, bool stroke, double lineWidth = 1) {
  cairo_save(cr);
  addRect(cr, around.insetBy(-(3 * radius + 4), -(3 * radius + 4)));
  cairo_clip(cr);
  cairo_push_group(cr);
  path();
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  if (stroke) {
    cairo_set_line_width(cr, lineWidth);
    cairo_stroke(cr);
  } else {
    cairo_fill(cr);
  }
  cairo_pattern_t* shape = cairo_pop_group(cr);
  platform::ca::paintShadowOf(cr, shape, ak::Color::rgba(c.red, c.green, c.blue, 1), c.alpha,
                              radius, {0, 0});
  cairo_pattern_destroy(shape);
  cairo_restore(cr);
}

}  // namespace

// Fills the path `path` adds, blurred by `radius` points, in `c`, inside the area the path `cut`
// adds. The blurred shape is kept as coverage on the device's pixels, cut to the area, while the
// mapping and the shape (`shape`: numbers that fix both paths) stay, so that a frame only
// colours it again, straight into the pixels where the context's clip lets it.
void IslandView::paintKeptBlur(cairo_t* cr, KeptBlur& kept, const std::vector<double>& shape,
                               base::Rect around, double radius, const Rgba& c,
                               const std::function<void(cairo_t*)>& path,
                               const std::function<void(cairo_t*)>& cut) {
  if (!kept.coverage.fits(cr) || kept.shape != shape) {
    kept.shape = shape;
    // The blur reaches three radii and a few points beyond the shape.
    kept.coverage = ak::keepPixels(
        cr, around.insetBy(-(3 * radius + 4), -(3 * radius + 4)), CAIRO_FORMAT_A8, [&](cairo_t* k) {
          cairo_push_group(k);
          path(k);
          cairo_set_source_rgba(k, 0, 0, 0, 1);
          cairo_fill(k);
          cairo_pattern_t* silhouette = cairo_pop_group(k);
          platform::ca::paintShadowOf(k, silhouette, ak::Color::black(), 1, radius, {0, 0});
          cairo_pattern_destroy(silhouette);
        });
    kept.cut = {};
    if (cairo_surface_t* blurred = kept.coverage.surface.get()) {
      const base::Rect pixels(kept.coverage.x, kept.coverage.y,
                              cairo_image_surface_get_width(blurred),
                              cairo_image_surface_get_height(blurred));
      kept.cut = ak::keepDevicePixels(cr, pixels, CAIRO_FORMAT_A8, [&](cairo_t* k) {
        cut(k);
        cairo_clip(k);
        cairo_identity_matrix(k);
        cairo_set_source_rgba(k, 0, 0, 0, 1);
        cairo_mask_surface(k, blurred, 0, 0);
      });
    }
  }
  if (!kept.cut.surface) {
    // Too large to keep: blurred where it is drawn.
    cairo_save(cr);
    cut(cr);
    cairo_clip(cr);
    paintBlurred(
        cr, around, radius, c, [&] { path(cr); }, false);
    cairo_restore(cr);
    return;
  }
  ak::fillThroughKept(cr, ak::Color::rgba(c.red, c.green, c.blue, c.alpha), kept.cut);
}

namespace {

// Whether a drawing inside `r` can show through the clip. While only the indicator moves, a
// frame draws only around it, and a label laid out where it cannot show costs as much as one
// that shows. A few points spare the glyphs' overhang.
bool showsIn(cairo_t* cr, const base::Rect& r) {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  return r.insetBy(-4, -4).intersects({x0, y0, x1 - x0, y1 - y0});
}

base::Rect scaledAbout(base::Rect r, base::Point p, double s) {
  return {p.x + (r.minX() - p.x) * s, p.y + (r.minY() - p.y) * s, r.width() * s, r.height() * s};
}

}  // namespace

// Tracks the pointer over the island's rectangle only (the hosting view fills the panel).
class IslandView::HoverArea final : public ak::View {
 public:
  explicit HoverArea(IslandView& island) : island_(island) { setTracksMouseEnterExit(true); }
  void mouseEntered(const ak::Event& event) override {
    // The hover check reads the pointer where this event put it, in the window's top-left
    // coordinates (the event's are bottom-left).
    std::optional<base::Point> inWindow;
    if (const ak::Window* w = window()) {
      inWindow =
          base::Point{event.locationInWindow.x, w->frame().height() - event.locationInWindow.y};
    }
    island_.performChanges([this, inWindow] { island_.gestures_.pointerEntered(inWindow); });
  }
  void mouseExited(const ak::Event&) override {
    island_.performChanges([this] { island_.gestures_.pointerExited(); });
  }

 private:
  IslandView& island_;
};

// The plain text and its end marker, as the scroll view's document: the monospaced text
// padded 20 points left and right and 10 above and below, then a 1-point marker.
//
// The text is kept in pieces (TextPieceLayout), each laid out on its own: the pieces' heights
// add up, with the line spacing between two of them, to the height of the whole text laid out
// at once. A piece is laid out only when it comes into view (reveal); until then it stands at
// its estimated height. A new text lays out only the pieces that differ from the last one's and
// show (a streamed answer: its end), draws again only from the first piece that changed, and
// drawing draws only the pieces that show.
//
// The text can be selected (press and drag, a double-click for a word, shift-click to extend,
// cmd+A) and copied (cmd+C). The selection is kept as byte offsets into the whole text, so a
// streamed update that only appends keeps it without any layout; a point is mapped to an offset
// through the piece under it, laid out first when it was not.
class IslandView::PlainText final : public ak::View {
 public:
  static constexpr double kLineSpacing = 2;
  static constexpr double kEndMarkerHeight = 1;
  static constexpr double kPadX = 20, kPadY = 10;

  PlainText() : layout_([this](std::string_view source) { return measure(source); }) {}

  bool isFlipped() const override { return true; }

  // Takes a new text; with `endHeight`, lays out what shows at its end in a view that high.
  void setText(const std::string& text, double width, std::optional<double> endHeight) {
    width_ = width;
    // The selection stays while the text it covers stays.
    const std::string& old = layout_.text();
    const std::size_t kept = selection().second;
    if (kept > 0 && (kept > text.size() || text.compare(0, kept, old, 0, kept) != 0))
      anchor_ = caret_ = 0;
    layout_.setText(text, metrics());
    if (endHeight) layout_.revealEnd(*endHeight, kEndMarkerHeight + kPadY);
    resize();
  }
  double width() const { return width_; }
  // The text's height with its padding and end marker.
  double documentHeight() const { return frame().height(); }

  // Lays out what shows with the scroll view at `offset` (`height` high, else as high as it
  // is) and shows it there, or where the content the reader saw stays in place when pieces
  // above it changed height.
  void showFrom(double offset, std::optional<double> height = std::nullopt) {
    ak::ScrollView* scroll = scrollView();
    const double h = height ? *height : scroll ? scroll->bounds().height() : 0;
    const double top = layout_.reveal(offset - kPadY, h, kPadY, kEndMarkerHeight + kPadY) + kPadY;
    resize();
    if (scroll) scroll->setContentOffset({0, top});
  }
  // The selected bytes of the text, [begin, end).
  std::pair<std::size_t, std::size_t> selection() const {
    return {std::min(anchor_, caret_), std::max(anchor_, caret_)};
  }
  std::string selectedText() const {
    const auto [b, e] = selection();
    return layout_.text().substr(b, e - b);
  }
  // The byte offset of the character boundary nearest to a point of this view.
  std::size_t indexAt(base::Point p) {
    if (layout_.pieces().empty()) return 0;
    const std::size_t i = layout_.pieceAt(p.y - kPadY);
    if (!layout_.pieces()[i].laidOut) {
      layout_.layOutPiece(i);
      resize();
    }
    const TextPieceLayout::Piece& piece = layout_.pieces()[i];
    const std::size_t local = ak::characterIndexAt(attributed(layout_.source(piece)), options(),
                                                   {p.x - kPadX, p.y - kPadY - piece.y});
    return piece.offset + std::min(local, piece.length);
  }

  void mouseDown(const ak::Event& event) override {
    const std::size_t at = indexAt(convertPointFromView(event.locationInWindow, nullptr));
    if (event.modifierFlags & ak::kEventModifierShift) {
      caret_ = at;
    } else if (event.clickCount == 2) {
      selectWordAt(at);
    } else {
      anchor_ = caret_ = at;
    }
    setNeedsDisplay();
  }
  void mouseDragged(const ak::Event& event) override {
    caret_ = indexAt(convertPointFromView(event.locationInWindow, nullptr));
    setNeedsDisplay();
  }
  void mouseUp(const ak::Event&) override {}
  void keyDown(const ak::Event& event) override {
    const bool command = (event.modifierFlags & ak::kEventModifierCommand) != 0;
    // By key code (A is 0, C is 8) as well as by character: the layout may give either.
    if (command && (event.characters == "a" || event.keyCode == 0)) {
      anchor_ = 0;
      caret_ = layout_.text().size();
      setNeedsDisplay();
    } else if (command && (event.characters == "c" || event.keyCode == 8)) {
      if (const std::string s = selectedText(); !s.empty()) ak::Pasteboard::general().setString(s);
    } else {
      ak::View::keyDown(event);
    }
  }

  void draw(ak::GraphicsContext& context, base::Rect) override {
    cairo_t* cr = context.cairo();
    double x1 = 0, top = 0, x2 = 0, bottom = 0;
    cairo_clip_extents(cr, &x1, &top, &x2, &bottom);
    const std::vector<TextPieceLayout::Piece>& pieces = layout_.pieces();
    if (pieces.empty()) return;
    // A piece that came into view without being revealed (the scroll view was moved from
    // outside) is laid out now; the frame that follows shows the pieces below it in place.
    bool laid = false;
    for (std::size_t i = layout_.pieceAt(top - kPadY);
         i < pieces.size() && kPadY + pieces[i].y <= bottom; ++i) {
      if (!pieces[i].laidOut) {
        layout_.layOutPiece(i);
        laid = true;
      }
    }
    if (laid) {
      resize();
      if (ak::ScrollView* scroll = scrollView()) scroll->tile();
    }
    const auto [selBegin, selEnd] = selection();
    // The first piece that reaches into the clip, then on until one starts below it.
    for (std::size_t i = layout_.pieceAt(top - kPadY);
         i < pieces.size() && kPadY + pieces[i].y <= bottom; ++i) {
      const TextPieceLayout::Piece& p = pieces[i];
      const ak::AttributedString text = attributed(layout_.source(p));
      if (selBegin < selEnd && selBegin <= p.offset + p.length && selEnd > p.offset) {
        const std::size_t b = selBegin > p.offset ? selBegin - p.offset : 0;
        for (const base::Rect& r : ak::selectionRects(text, options(), b, selEnd - p.offset))
          addRect(cr, r.offsetBy(kPadX, kPadY + p.y));
        setSource(cr, kSelectionColor);
        cairo_fill(cr);
      }
      ak::drawAttributedString(cr, text, {kPadX, kPadY + p.y}, options());
    }
  }

 private:
  static constexpr Rgba kSelectionColor{0.25, 0.55, 1.0, 0.35};

  static ak::TextAttributes attributes() {
    ak::TextAttributes a;
    a.font = ak::Font::monospacedSystemFont(11, ak::FontWeight::kRegular);
    a.foreground = color(C::white.withOpacity(0.55));
    a.paragraph.lineSpacing = kLineSpacing;
    return a;
  }
  static ak::AttributedString attributed(std::string_view source) {
    return ak::AttributedString(source, attributes());
  }
  double measure(std::string_view source) const {
    // An empty line is as tall as a line with a blank.
    return ak::boundingSize(attributed(source.empty() ? " " : source), options()).height;
  }
  TextLineMetrics metrics() const {
    // The font's line and a character's advance, as the layout measures them.
    static const base::Size one = ak::boundingSize(attributed("x"), {});
    static const base::Size ten = ak::boundingSize(attributed("xxxxxxxxxx"), {});
    return {one.height, ten.width / 10, kLineSpacing, options().width};
  }

  ak::ScrollView* scrollView() const { return dynamic_cast<ak::ScrollView*>(superview()); }

  // Follows the pieces' heights: the document's size, and the drawing from the first piece
  // that changed down.
  void resize() {
    const double before = frame().height();
    const double after = kPadY + layout_.height() + kEndMarkerHeight + kPadY;
    if (const std::optional<double> from = layout_.takeChangedFrom()) {
      const double y = kPadY + *from;
      const double to = std::max(before, after);
      if (to > y) setNeedsDisplayInRect({0, y, std::max(width_, frame().width()), to - y});
    }
    if (after != before || frame().width() != width_) setFrameSize({width_, after});
  }

  // Selects the word around `at` (words never cross a line, so neither a piece).
  void selectWordAt(std::size_t at) {
    std::tie(anchor_, caret_) = base::text::wordRangeInLineAt(layout_.text(), at);
  }

  ak::TextLayoutOptions options() const { return {std::max(0.0, width_ - 2 * kPadX), 0}; }
  TextPieceLayout layout_;
  double width_ = -1;
  std::size_t anchor_ = 0, caret_ = 0;
};

// The plain text's scroll view: what the wheel brings into view is laid out before it shows,
// and the wheel takes the text from the end it was following.
class IslandView::TextScroll final : public ak::ScrollView {
 public:
  explicit TextScroll(std::function<void()> onWheel)
      : ak::ScrollView(base::Rect{}, Axes::kVertical), onWheel_(std::move(onWheel)) {}
  void scrollWheel(const ak::Event& event) override {
    ak::ScrollView::scrollWheel(event);
    if (onWheel_) onWheel_();
    if (auto* text = dynamic_cast<PlainText*>(documentView())) text->showFrom(contentOffset().y);
  }

 private:
  std::function<void()> onWheel_;
};

// A view that draws nothing, over the status indicator: asking it to be drawn again marks only
// the indicator's neighbourhood as changed, so that the window draws the island again there
// alone while nothing but the indicator moves. It takes no clicks.
class IslandView::IndicatorDamage final : public ak::View {
 public:
  ak::View* hitTest(base::Point) override { return nullptr; }
};

namespace {

// Clips the plain text to the island as it is drawn at this moment.
class ClipView final : public ak::View {
 public:
  ClipView() { layer().setMasksToBounds(true); }
  bool isFlipped() const override { return true; }
};

}  // namespace

IslandView::IslandView(IslandState& state, Scheduler& scheduler, IslandViewConfig config)
    : state_(state),
      scheduler_(scheduler),
      config_(config),
      gestures_(state),
      indicator_(scheduler, state.phase(), 12, state.isHovered()),
      web_(
          scheduler, [this](double height) { state_.setContentHeight(height); }, config.detailMaxH),
      hover_(std::make_shared<HoverArea>(*this)),
      indicatorDamage_(std::make_shared<IndicatorDamage>()),
      textScroll_(std::make_shared<TextScroll>([this] { textFollowsEnd_ = false; })),
      text_(std::make_shared<PlainText>()),
      border_(phaseBorder(state)),
      accentStops_(accentBarStops(state.phase())),
      cellProgress_(1) {
  pressControl_ = [this](IslandAction action) { performChanges([&] { perform(action, state_); }); };
  addSubview(hover_);
  addSubview(indicatorDamage_);
  auto clip = std::make_shared<ClipView>();
  clip->setHidden(true);
  clip->addSubview(textScroll_);
  textScroll_->setDocumentView(text_);
  addSubview(clip);

  last_ = watched();
  width_.jump(islandWidth(state_, config_));
  height_.jump(islandHeight(state_, config_));
  hovered_.jump(state_.isHovered() ? 1 : 0);
  visible_.jump(state_.isVisible() ? 1 : 0);
  accent_.jump(animationsActive(state_) ? 1 : 0);
  area_.jump(state_.mode() == IslandMode::expanded ? 1 : 0);
  gridHover_.jump(state_.isHovered() ? 1 : 0);
  glow_.jump(indicator_.glowShown() ? 1 : 0);
  if (toolBadgeShown(state_)) badge_ = Badge{state_.toolName(), AnimatedValue(1)};
  for (int i = 0; i < 9; ++i) {
    const AgentPhase p = indicator_.phase();
    const long long t = indicator_.tick();
    cellsTo_[static_cast<std::size_t>(i)] = {
        colorFor(p, t, i / 3, i % 3), scaleFor(p, t, i / 3, i % 3), opacityFor(p, t, i / 3, i % 3)};
  }
  cellsFrom_ = cellsTo_;

  indicator_.setOnTick([this](long long) {
    cellsChanged();
    indicatorDamage_->setNeedsDisplay();
  });
  indicator_.appear();
}

IslandView::~IslandView() {
  indicator_.disappear();
  if (frameTimer_) scheduler_.cancel(*frameTimer_);
}

IslandView::Look IslandView::look() const {
  Look l;
  l.island = presentedIslandRect();
  l.hovered = hovered_.value();
  l.visible = visible_.value();
  l.accent = accent_.value();
  l.area = area_.value();
  l.border = border_.value();
  l.accentStops = accentStops_.value();
  if (badge_) {
    l.badge = badge_->name;
    l.badgePresence = badge_->presence.value();
  }
  if (leavingBadge_) {
    l.leavingBadge = leavingBadge_->name;
    l.leavingPresence = leavingBadge_->presence.value();
  }
  l.mode = state_.mode();
  l.phase = state_.phase();
  l.detached = state_.isDetached();
  l.notchWidth = state_.notchWidth;
  l.notchHeight = state_.notchHeight;
  l.steps = state_.steps();
  l.labels = state_.labels();
  l.block = state_.blockData();
  l.chipsOffset = chipsOffset_;
  l.kind = expandedContentKind(state_);
  // The preview line shows only on the detached compact bar (showContentLine).
  if (state_.isDetached() && state_.mode() == IslandMode::compact)
    l.contentLine = contentPreview(state_.content());
  // The text sizes the area it shows in, and with it where the toolbar is drawn.
  if (const std::optional<double> h = textHeight())
    l.textArea = plainTextAreaHeight(*h, config_.detailMaxH);
  return l;
}

void IslandView::redrawAll() {
  drawnLook_ = look();
  if (!onlyIndicatorMoves()) drawnMidMotion_ = true;
  setNeedsDisplay();
}

IslandView::Watched IslandView::watched() const {
  return {state_.mode(),      state_.phase(),     state_.contentHeight(),
          state_.isVisible(), state_.isHovered(), state_.snapPreview()};
}

std::optional<double> IslandView::textHeight() const {
  if (!textShown_ || expandedContentKind(state_) != ContentKind::text) return std::nullopt;
  return text_->documentHeight();
}

base::Rect IslandView::islandRect() const {
  return islandFrameIn(bounds().width(), islandWidth(state_, config_),
                       islandHeight(state_, config_, textHeight()));
}

base::Rect IslandView::presentedIslandRect() const {
  return islandFrameIn(bounds().width(), std::max(0.0, width_.value()),
                       std::max(0.0, height_.value()));
}

ak::ScrollView* IslandView::textScrollView() const {
  return textShown_ ? textScroll_.get() : nullptr;
}

std::pair<std::size_t, std::size_t> IslandView::textSelection() const {
  return text_->selection();
}

void IslandView::stateChanged(Field field, const std::optional<Spring>& spring) {
  if (field == Field::phase && state_.phase() != indicator_.phase()) {
    indicator_.setPhase(state_.phase());
    cellsChanged();
  }
  if (field == Field::isHovered) indicator_.setHovered(state_.isHovered());
  if (field == Field::content) contentChanged_ = true;
  if (spring) batchSpring_ = spring;
  batchPending_ = true;
  if (batchDepth_ == 0) commit();
}

void IslandView::commit() {
  ++batchDepth_;
  batchPending_ = false;

  // The block panel's measurement replaces its estimate before the island's size is chosen,
  // so a new block opens straight to its measured height.
  if (state_.mode() == IslandMode::expanded && state_.blockData()) {
    PlatformMeasurer measurer;
    const BlockPanelLayout block =
        layoutBlockPanel(*state_.blockData(), state_.labels(),
                         std::max(0.0, expandedIslandWidth(state_, config_) - 28), measurer);
    if (measuredBlockHeight(block) != state_.blockHeight())
      state_.setBlockHeight(measuredBlockHeight(block));
  }

  const Watched now = watched();
  const bool phaseChanged = now.phase != last_.phase;
  const bool hoverChanged = now.isHovered != last_.isHovered;
  // The animation bound to the value that changed wins over the one the change was made in.
  Motion tx = batchSpring_ ? Motion::springy(*batchSpring_) : Motion::instant();
  if (now.mode != last_.mode) {
    tx = Motion::springy(now.mode == IslandMode::expanded ? springOpen : springClose);
  } else if (phaseChanged || now.contentHeight != last_.contentHeight) {
    tx = Motion::springy(springOpen);
  } else if (now.isVisible != last_.isVisible) {
    tx = Motion::springy(springVisibility);
  } else if (hoverChanged) {
    tx = Motion::springy(springHover);
  }

  // The text is laid out first: its height sizes the island. It stays while the area fades.
  area_.set(state_.mode() == IslandMode::expanded ? 1 : 0, Motion::easeOut(kAreaFadeSeconds));
  updateText();
  const base::Rect target = islandRect();
  width_.set(target.width(), tx);
  height_.set(target.height(), tx);
  hovered_.set(now.isHovered ? 1 : 0, tx);
  visible_.set(now.isVisible ? 1 : 0, tx);

  Motion borderMotion = tx;
  if (phaseChanged) {
    borderMotion = Motion::easeInOut(kBorderPhaseSeconds);
  } else if (hoverChanged) {
    borderMotion = Motion::easeInOut(kBorderHoverSeconds);
  } else if (now.snapPreview != last_.snapPreview) {
    borderMotion = Motion::easeInOut(kBorderSnapSeconds);
  }
  border_.set(phaseBorder(state_), borderMotion);
  accent_.set(animationsActive(state_) ? 1 : 0, Motion::easeInOut(kAccentFadeSeconds));
  accentStops_.set(accentBarStops(state_.phase()), tx);
  gridHover_.set(now.isHovered ? 1 : 0, Motion::easeInOut(kHoverSeconds));
  glow_.set(indicator_.glowShown() ? 1 : 0,
            hoverChanged && !phaseChanged ? Motion::easeInOut(kHoverSeconds) : tx);

  // The badge's identity is the tool's name: a new name leaves the old badge and brings a new
  // one, each fading and scaling.
  const std::optional<std::string> wanted =
      toolBadgeShown(state_) ? std::optional<std::string>(state_.toolName()) : std::nullopt;
  const std::optional<std::string> shown =
      badge_ ? std::optional<std::string>(badge_->name) : std::nullopt;
  if (wanted != shown) {
    leavingBadge_.reset();
    if (badge_ && !tx.isInstant()) {
      leavingBadge_ = std::move(badge_);
      leavingBadge_->presence.set(0, tx);
    }
    badge_.reset();
    if (wanted) {
      badge_ = Badge{*wanted, AnimatedValue(tx.isInstant() ? 1 : 0)};
      badge_->presence.set(1, tx);
    }
  }

  reportFrame();
  layoutSubviews();
  // A host message that brings only more plain text leaves the rest of the island as it is.
  // The HTML view draws inside this view's drawing, so HTML always draws again.
  if (!onlyIndicatorMoves() || expandedContentKind(state_) == ContentKind::html || !drawnLook_ ||
      look() != *drawnLook_) {
    redrawAll();
  }
  startFramesIfNeeded();
  last_ = now;
  batchSpring_.reset();
  contentChanged_ = false;

  --batchDepth_;
  // What the commit itself changed (the measured block, the reported frame) follows at once.
  if (batchPending_ && batchDepth_ == 0) commit();
}

void IslandView::cellsChanged() {
  const double p = std::clamp(cellProgress_.value(), 0.0, 1.0);
  for (std::size_t i = 0; i < 9; ++i) {
    cellsFrom_[i] = {mix(cellsFrom_[i].color, cellsTo_[i].color, p),
                     mix(cellsFrom_[i].scale, cellsTo_[i].scale, p),
                     mix(cellsFrom_[i].opacity, cellsTo_[i].opacity, p)};
    const int row = static_cast<int>(i) / 3, col = static_cast<int>(i) % 3;
    const AgentPhase phase = indicator_.phase();
    const long long t = indicator_.tick();
    cellsTo_[i] = {colorFor(phase, t, row, col), scaleFor(phase, t, row, col),
                   opacityFor(phase, t, row, col)};
  }
  // Each step blends into the next.
  cellProgress_.jump(0);
  cellProgress_.set(1, Motion::easeInOut(cellAnimationSeconds(indicator_.phase())));
  startFramesIfNeeded();
}

std::array<IslandView::Cell, 9> IslandView::presentedCells() const {
  const double p = std::clamp(cellProgress_.value(), 0.0, 1.0);
  std::array<Cell, 9> out;
  for (std::size_t i = 0; i < 9; ++i) {
    out[i] = {mix(cellsFrom_[i].color, cellsTo_[i].color, p),
              mix(cellsFrom_[i].scale, cellsTo_[i].scale, p),
              mix(cellsFrom_[i].opacity, cellsTo_[i].opacity, p)};
  }
  return out;
}

bool IslandView::onlyIndicatorMoves() const {
  return width_.isSettled() && height_.isSettled() && hovered_.isSettled() &&
         visible_.isSettled() && accent_.isSettled() && area_.isSettled() && border_.isSettled() &&
         accentStops_.isSettled() && (!badge_ || badge_->presence.isSettled()) &&
         !leavingBadge_.has_value();
}

bool IslandView::isAnimating() const {
  return !width_.isSettled() || !height_.isSettled() || !hovered_.isSettled() ||
         !visible_.isSettled() || !accent_.isSettled() || !area_.isSettled() ||
         !border_.isSettled() || !accentStops_.isSettled() || !gridHover_.isSettled() ||
         !glow_.isSettled() || !cellProgress_.isSettled() ||
         (badge_ && !badge_->presence.isSettled()) || leavingBadge_.has_value() || textFollowsEnd_;
}

void IslandView::startFramesIfNeeded() {
  if (frameTimer_ || !isAnimating()) return;
  frameTimer_ = scheduler_.every(kFrameSeconds, [this] { frame(); });
}

void IslandView::frame() {
  if (leavingBadge_ && leavingBadge_->presence.isSettled()) leavingBadge_.reset();
  // The plain text leaves once the expanded area has faded out.
  if (textShown_ && area_.isSettled()) updateText();
  layoutSubviews();
  followTextEnd();
  // While only the indicator moves, only its neighbourhood is drawn again; the frame after
  // anything else stopped moving still draws everything, at its final look.
  const bool othersMoving = !onlyIndicatorMoves();
  if (othersMoving || drawnMidMotion_) {
    redrawAll();
  } else {
    indicatorDamage_->setNeedsDisplay();
  }
  drawnMidMotion_ = othersMoving;
  if (!isAnimating() && frameTimer_) {
    scheduler_.cancel(*frameTimer_);
    frameTimer_.reset();
  }
}

void IslandView::reportFrame() {
  const base::Rect r = islandRect();
  hover_->setFrame(r);
  if (r != state_.islandFrame()) state_.setIslandFrame(r);
}

base::Rect IslandView::areaRect(base::Rect presented) const {
  const double w = expandedIslandWidth(state_, config_);
  const double top = presented.minY() + state_.notchHeight;
  return {presented.midX() - w / 2, top, w, std::max(0.0, presented.maxY() - top)};
}

void IslandView::updateText() {
  const bool show = expandedContentKind(state_) == ContentKind::text &&
                    (state_.mode() == IslandMode::expanded || !area_.isSettled());
  ak::View* clip = textScroll_->superview();
  if (!show) {
    clip->setHidden(true);
    textShown_ = false;
    // A text that leaves while it eases to its end eases no more.
    textFollowsEnd_ = false;
    return;
  }
  const double width = expandedIslandWidth(state_, config_);
  const bool newText = !textShown_ || contentChanged_ || text_->width() != width;
  if (newText) {
    // What shows at the end is laid out before the scroll towards it starts.
    text_->setText(
        state_.content(), width,
        textShown_ && contentChanged_ ? std::optional<double>(config_.detailMaxH) : std::nullopt);
    textScroll_->tile();
  }
  layoutSubviews();
  if (!textShown_) {
    // The first display shows the text's beginning.
    textFollowsEnd_ = false;
    text_->showFrom(0, config_.detailMaxH);
  } else if (contentChanged_) {
    // Streamed text stays scrolled to its end: eased from where it shows to the end as it is
    // at each frame, since the pieces passed on the way are laid out only as they show.
    textFollowsEnd_ = true;
    textScrollFrom_ = textScroll_->contentOffset().y;
    textToEnd_.jump(0);
    textToEnd_.set(1, Motion::easeOut(kTextScrollSeconds));
  } else if (newText) {
    text_->showFrom(textScroll_->contentOffset().y, config_.detailMaxH);
  }
  textShown_ = true;
  clip->setHidden(false);
}

void IslandView::followTextEnd() {
  if (!textFollowsEnd_ || !textShown_) return;
  const double progress = std::clamp(textToEnd_.value(), 0.0, 1.0);
  if (progress >= 1) textFollowsEnd_ = false;
  text_->showFrom(mix(textScrollFrom_, textScroll_->maxContentOffset().y, progress));
}

void IslandView::layoutSubviews() {
  {
    // The indicator with its glow (its square, and the blur's three passes of half its radius
    // each) and hover growth, room for the island's hover scale (0.8 % about its centre) and a
    // point of smoothing. Any more reaches into the expanded area's text below.
    const base::Rect p = presentedIslandRect();
    const double size = indicator_.indicatorSize();
    const base::Point centre{p.minX() + 14 + size / 2, p.minY() + state_.notchHeight / 2};
    const double glow = indicatorGeometry(size).glowSide / 2 + 1.5 * kGlowBlurRadius;
    const double reach = std::max(glow, 1.2 * size / 2) + 1;
    const double across = reach + 0.008 * p.width() / 2, down = reach + 0.008 * p.height() / 2;
    indicatorDamage_->setFrame({centre.x - across, centre.y - down, 2 * across, 2 * down});
  }
  if (!textShown_ && textScroll_->superview()->isHidden()) return;
  ak::View* clip = textScroll_->superview();
  const base::Rect p = presentedIslandRect();
  // The text is clipped to the island as drawn: shrinking towards the notch while hidden.
  const double nw = state_.notchWidth;
  const double v = visible_.value();
  const double s = mix(nw / std::max(1.0, p.width()), 1.0, v);
  const base::Rect c = scaledAbout(p, {p.midX(), p.minY()}, s);
  clip->setFrame(c);
  clip->layer().setOpacity(std::clamp(area_.value(), 0.0, 1.0) * std::clamp(v, 0.0, 1.0));
  const base::Rect a = areaRect(p);
  const double contentH = plainTextAreaHeight(text_->documentHeight(), config_.detailMaxH);
  const base::Rect scroll{a.minX() - c.minX(), a.minY() + 0.5 - c.minY(), a.width(), contentH};
  const bool resized = scroll.size != textScroll_->frame().size;
  textScroll_->setFrame(scroll);
  if (resized) textScroll_->tile();
}

base::Point IslandView::globalPoint(const ak::Event& event) const {
  const ak::Window* w = window();
  const base::Point origin = w ? w->frame().origin : base::Point{};
  return {origin.x + event.locationInWindow.x, origin.y + event.locationInWindow.y};
}

std::optional<IslandAction> IslandView::controlAt(base::Point local) const {
  for (const auto& [rect, action] : controls_) {
    if (rect.contains(local)) return action;
  }
  return std::nullopt;
}

std::vector<std::shared_ptr<ak::AccessibilityChildElement>> IslandView::accessibilityChildElements()
    const {
  std::vector<std::shared_ptr<ak::AccessibilityChildElement>> parts;
  if (state_.mode() != IslandMode::expanded || !(area_.value() > 0)) {
    axControls_.clear();
    return parts;
  }
  PlatformMeasurer measurer;
  const base::Rect area = areaRect(presentedIslandRect());
  const ExpandedAreaLayout l =
      layoutExpandedArea(state_, area.width(), config_.detailMaxH, measurer, textHeight());
  std::map<IslandAction, std::shared_ptr<ak::AccessibilityChildElement>> kept;
  auto add = [&](IslandAction action, const std::string& label, base::Rect frame) {
    auto it = axControls_.find(action);
    std::shared_ptr<ak::AccessibilityChildElement> part;
    if (it != axControls_.end()) {
      part = it->second;
      part->setAccessibilityLabel(label);
      part->setAccessibilityFrameInParentSpace(frame);
    } else {
      part = ak::AccessibilityChildElement::make(
          ak::ax_role::kButton, label, frame,
          [press = &pressControl_, action] { (*press)(action); });
    }
    kept.emplace(action, part);
    parts.push_back(part);
  };
  if (l.block && state_.blockData()) {
    const base::Point o{area.minX() + l.content.minX() + 14, area.minY() + l.content.minY() + 10};
    const std::vector<ActionPill> pills = actionPills(*state_.blockData(), state_.labels());
    for (std::size_t i = 0; i < pills.size() && i < l.block->pills.size(); ++i)
      add(pills[i].action, pills[i].title, l.block->pills[i].offsetBy(o.x, o.y));
  }
  const ToolbarLayout t = layoutToolbar(state_, area.width(), measurer);
  const base::Point o{area.minX() + l.toolbar.minX(), area.minY() + l.toolbar.minY()};
  const std::vector<ToolbarButton> buttons = toolbarButtons(state_);
  for (std::size_t i = 0; i < buttons.size() && i < t.buttons.size(); ++i)
    add(buttons[i].action, buttons[i].label, t.buttons[i].offsetBy(o.x, o.y));
  axControls_ = std::move(kept);
  return parts;
}

std::optional<base::Rect> IslandView::chipsRowFrame() const {
  if (state_.mode() != IslandMode::expanded || !state_.blockData()) return std::nullopt;
  PlatformMeasurer measurer;
  const base::Rect area = areaRect(presentedIslandRect());
  const ExpandedAreaLayout l =
      layoutExpandedArea(state_, area.width(), config_.detailMaxH, measurer, textHeight());
  if (!l.block || !l.block->chipsRow) return std::nullopt;
  return l.block->chipsRow->offsetBy(area.minX() + l.content.minX() + 14,
                                     area.minY() + l.content.minY() + 10);
}

std::optional<base::Rect> IslandView::htmlFrame() const {
  if (state_.mode() != IslandMode::expanded || expandedContentKind(state_) != ContentKind::html)
    return std::nullopt;
  PlatformMeasurer measurer;
  const base::Rect area = areaRect(presentedIslandRect());
  const ExpandedAreaLayout l =
      layoutExpandedArea(state_, area.width(), config_.detailMaxH, measurer, textHeight());
  return l.content.offsetBy(area.minX(), area.minY());
}

base::Point IslandView::inHtml(base::Point local, base::Rect html) const {
  // The inverse of draw's scales: the visibility's about the island's top centre, then the
  // hover's about its centre.
  const base::Rect r = presentedIslandRect();
  const double vs = mix(state_.notchWidth / std::max(1.0, r.width()), 1.0, visible_.value());
  const double hs = 1 + 0.008 * hovered_.value();
  base::Point p{r.midX() + (local.x - r.midX()) / vs, r.minY() + (local.y - r.minY()) / vs};
  p = {r.midX() + (p.x - r.midX()) / hs, r.midY() + (p.y - r.midY()) / hs};
  return {p.x - html.minX(), p.y - html.minY()};
}

void IslandView::keyDown(const ak::Event& event) {
  const bool command = (event.modifierFlags & ak::kEventModifierCommand) != 0;
  // By key code (A is 0, C is 8) as well as by character, as the plain text does.
  if (command && htmlFrame() && (event.characters == "a" || event.keyCode == 0)) {
    web_.selectAll();
    setNeedsDisplay();
  } else if (command && htmlFrame() && (event.characters == "c" || event.keyCode == 8)) {
    if (const std::string s = web_.selectedText(); !s.empty())
      ak::Pasteboard::general().setString(s);
  } else {
    ak::View::keyDown(event);
  }
}

void IslandView::scrollWheel(const ak::Event& event) {
  const base::Point local = convertPointFromView(event.locationInWindow, nullptr);
  if (const std::optional<base::Rect> html = htmlFrame(); html && html->contains(local)) {
    if (web_.scrollWheel(inHtml(local, *html), event.scrollingDeltaX, event.scrollingDeltaY,
                         (event.modifierFlags & ak::kEventModifierShift) != 0)) {
      setNeedsDisplay();
      return;
    }
  }
  const std::optional<base::Rect> row = chipsRowFrame();
  if (event.scrollingDeltaX == 0 || !row ||
      !row->contains(convertPointFromView(event.locationInWindow, nullptr))) {
    ak::View::scrollWheel(event);
    return;
  }
  PlatformMeasurer measurer;
  const BlockPanelLayout l =
      layoutBlockPanel(*state_.blockData(), state_.labels(),
                       std::max(0.0, expandedIslandWidth(state_, config_) - 28), measurer);
  const double chipsWidth = l.chips.empty() ? 0 : l.chips.back().maxX();
  if (chipsBlockId_ != state_.blockData()->id) chipsOffset_ = 0;
  chipsBlockId_ = state_.blockData()->id;
  chipsOffset_ = std::clamp(chipsOffset_ - event.scrollingDeltaX, 0.0,
                            std::max(0.0, chipsWidth - row->width()));
  redrawAll();
}

void IslandView::mouseDown(const ak::Event& event) {
  const base::Point local = convertPointFromView(event.locationInWindow, nullptr);
  pressedControl_ = controlAt(local);
  if (const std::optional<base::Rect> html = htmlFrame();
      !pressedControl_ && html && html->contains(local)) {
    // The press selects the page's text rather than moving or collapsing the island.
    htmlPressed_ = true;
    web_.pressAt(inHtml(local, *html), event.clickCount,
                 (event.modifierFlags & ak::kEventModifierShift) != 0);
    setNeedsDisplay();
    return;
  }
  performChanges([&] { gestures_.pointerDown(globalPoint(event), pressedControl_.has_value()); });
}

void IslandView::mouseDragged(const ak::Event& event) {
  if (htmlPressed_) {
    if (const std::optional<base::Rect> html = htmlFrame()) {
      web_.dragTo(inHtml(convertPointFromView(event.locationInWindow, nullptr), *html));
      setNeedsDisplay();
    }
    return;
  }
  performChanges([&] { gestures_.pointerDragged(globalPoint(event)); });
}

void IslandView::mouseUp(const ak::Event& event) {
  if (htmlPressed_) {
    htmlPressed_ = false;
    return;
  }
  performChanges([&] {
    const IslandGestures::Press press = gestures_.pointerUp(globalPoint(event));
    const std::optional<IslandAction> control = pressedControl_;
    pressedControl_.reset();
    // A control acts when released over itself.
    if (press == IslandGestures::Press::control && control &&
        controlAt(convertPointFromView(event.locationInWindow, nullptr)) == control) {
      perform(*control, state_);
    }
  });
}

ak::ImageRef IslandView::icon(const std::string& name, double size, ak::FontWeight w,
                              const Rgba& c) {
  char key[160];
  std::snprintf(key, sizeof key, "%s/%g/%d/%.3f,%.3f,%.3f,%.3f", name.c_str(), size,
                static_cast<int>(w), c.red, c.green, c.blue, c.alpha);
  auto it = icons_.find(key);
  if (it != icons_.end()) return it->second;
  const ak::Window* win = window();
  const double scale = std::max(2.0, win ? win->backingScaleFactor() : 2.0);
  // An unknown symbol is an empty image: nothing is drawn, the label still shows.
  ak::ImageRef image = ak::tinted(ak::symbolImage(name, {size, w}, scale), color(c));
  icons_.emplace(key, image);
  return image;
}

void IslandView::drawIcon(cairo_t* cr, const std::string& name, double size, ak::FontWeight w,
                          const Rgba& c, base::Point origin) {
  const ak::ImageRef image = icon(name, size, w, c);
  if (!image || image->width() <= 0 || image->height() <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, origin.x, origin.y);
  cairo_scale(cr, size / image->width(), size / image->height());
  cairo_set_source_surface(cr, image->surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
}

void IslandView::draw(ak::GraphicsContext& context, base::Rect) {
  cairo_t* cr = context.cairo();
  const base::Rect r = presentedIslandRect();
  // Drawn again only around the indicator, the expanded area (and its controls) stays as it
  // was: neither is laid out again. A few points spare the island's hover growth.
  double clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;
  cairo_clip_extents(cr, &clipX0, &clipY0, &clipX1, &clipY1);
  const double area = std::clamp(area_.value(), 0.0, 1.0);
  const bool areaInClip =
      areaRect(r).insetBy(-8, -8).intersects({clipX0, clipY0, clipX1 - clipX0, clipY1 - clipY0});
  if (!(area > 0) || areaInClip) controls_.clear();
  const IslandOutline outline = islandOutline(state_);
  const double v = visible_.value();
  // Hidden, the island shrinks about its top centre towards the notch and fades out; hovered,
  // it grows a little about its centre.
  const double vs = mix(state_.notchWidth / std::max(1.0, r.width()), 1.0, v);
  const double hs = 1 + 0.008 * hovered_.value();

  cairo_save(cr);
  cairo_translate(cr, r.midX(), r.minY());
  cairo_scale(cr, vs, vs);
  cairo_translate(cr, -r.midX(), -r.minY());
  cairo_translate(cr, r.midX(), r.midY());
  cairo_scale(cr, hs, hs);
  cairo_translate(cr, -r.midX(), -r.midY());
  // Only the island and its glow are composed off-screen, not the whole panel.
  addRect(cr, r.insetBy(-40, -40));
  cairo_clip(cr);
  cairo_push_group(cr);

  cairo_save(cr);
  addOutline(cr, outline, r);
  cairo_clip(cr);
  const double brightness = 0.03 * std::max(0.0, hovered_.value());
  cairo_set_source_rgb(cr, brightness, brightness, brightness);
  cairo_paint(cr);
  const double accent = std::clamp(accent_.value(), 0.0, 1.0);
  if (accent > 0) {
    const std::array<Rgba, 4> stops = accentStops_.value();
    cairo_pattern_t* g =
        cairo_pattern_create_linear(r.minX() + kAccentBarInset, 0, r.maxX() - kAccentBarInset, 0);
    for (std::size_t i = 0; i < stops.size(); ++i) {
      cairo_pattern_add_color_stop_rgba(g, static_cast<double>(i) / 3, stops[i].red, stops[i].green,
                                        stops[i].blue, stops[i].alpha * accent);
    }
    cairo_rectangle(cr, r.minX() + kAccentBarInset, r.maxY() - kAccentBarHeight,
                    r.width() - 2 * kAccentBarInset, kAccentBarHeight);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
  }
  // The indicator's glow lies over the body and the accent, under the bar's text; cut to the
  // outline already, it is drawn outside the outline's clip, through which it would be a
  // composite through a mask at every frame.
  cairo_restore(cr);
  drawIndicatorGlow(cr, r);
  cairo_save(cr);
  addOutline(cr, outline, r);
  cairo_clip(cr);
  drawCompactBar(cr, r);
  if (area > 0 && areaInClip) {
    cairo_push_group(cr);
    drawExpandedArea(cr, r);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, area);
  }
  cairo_restore(cr);

  // The grid's cells lie well inside the island's outline, whatever its shape, and nothing
  // drawn after the compact bar reaches them: they are drawn without the outline's clip,
  // which would make each of them a composite through a mask.
  drawIndicatorCells(cr, indicatorOrigin(r));
  drawBorder(cr, r);

  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, std::clamp(v, 0.0, 1.0));
  cairo_restore(cr);
}

void IslandView::drawBorder(cairo_t* cr, base::Rect r) {
  const PhaseBorder b = border_.value();
  const IslandOutline outline = islandOutline(state_);
  if (b.glowRadius > 0.01 && b.glow.alpha > 0) {
    paintBlurred(
        cr, r, b.glowRadius, b.glow, [&] { addOutline(cr, outline, r); }, true, b.lineWidth);
  }
  addOutline(cr, outline, r);
  setSource(cr, b.stroke);
  cairo_set_line_width(cr, b.lineWidth);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(cr, 10);
  cairo_stroke(cr);
}

base::Point IslandView::indicatorOrigin(base::Rect island) const {
  const double size = indicator_.indicatorSize();
  return {island.minX() + 14, island.minY() + (state_.notchHeight - size) / 2};
}

void IslandView::drawIndicatorGlow(cairo_t* cr, base::Rect island) {
  const base::Point origin = indicatorOrigin(island);
  const double size = indicator_.indicatorSize();
  const IndicatorGeometry g = indicatorGeometry(size);
  const std::array<Cell, 9> cells = presentedCells();
  const double cx = origin.x + size / 2, cy = origin.y + size / 2;
  const double glow = std::clamp(glow_.value(), 0.0, 1.0);
  if (glow > 0) {
    // The centre cell's colour, so the glow follows the pattern.
    const base::Rect square{cx - g.glowSide / 2, cy - g.glowSide / 2, g.glowSide, g.glowSide};
    const IslandOutline outline = islandOutline(state_);
    paintKeptBlur(
        cr, indicatorGlow_,
        {square.minX(), square.minY(), square.width(), square.height(), island.minX(),
         island.minY(), island.width(), island.height(), static_cast<double>(outline.kind),
         outline.topRadius, outline.bottomRadius, outline.cornerRadius},
        square, kGlowBlurRadius, cells[4].color.withOpacity(kGlowOpacity * glow),
        [&](cairo_t* c) { ak::addRoundedRectPath(c, square, kGlowCornerRadius); },
        [&](cairo_t* c) { addOutline(c, outline, island); });
  }
}

void IslandView::drawIndicatorCells(cairo_t* cr, base::Point origin) {
  const double size = indicator_.indicatorSize();
  const IndicatorGeometry g = indicatorGeometry(size);
  const std::array<Cell, 9> cells = presentedCells();
  const double cx = origin.x + size / 2, cy = origin.y + size / 2;
  cairo_save(cr);
  const double gs = 1 + 0.2 * gridHover_.value();
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, gs, gs);
  cairo_translate(cr, -size / 2, -size / 2);
  auto square = [&](int row, int col) {
    const Cell& cell = cells[static_cast<std::size_t>(row * kGridN + col)];
    const double side = g.cellSide * std::max(0.0, cell.scale);
    const double x = col * g.cell + g.cellSide / 2, y = row * g.cell + g.cellSide / 2;
    return base::Rect{x - side / 2, y - side / 2, side, side};
  };
  auto colorOf = [&](int row, int col) {
    const Cell& cell = cells[static_cast<std::size_t>(row * kGridN + col)];
    return cell.color.withOpacity(cell.color.alpha * std::clamp(cell.opacity, 0.0, 1.0));
  };
  // The cells change at almost every frame, and through cairo each small rounded square is a
  // path, a rasterizer and a composite of its own: they are measured on the device's pixels
  // into one picture, which is drawn at once. Under a mapping that turns or stretches them, by
  // cairo.
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  const double scale = std::fabs(m.xx);
  if (m.xy == 0 && m.yx == 0 && scale > 0 && std::fabs(m.yy) == scale) {
    auto onDevice = [&](const base::Rect& r) {
      double ax = r.minX(), ay = r.minY(), bx = r.maxX(), by = r.maxY();
      cairo_matrix_transform_point(&m, &ax, &ay);
      cairo_matrix_transform_point(&m, &bx, &by);
      return base::Rect{std::min(ax, bx), std::min(ay, by), std::fabs(bx - ax), std::fabs(by - ay)};
    };
    // The grid's outline stays while the island rests.
    const base::Rect gridOnDevice = onDevice({0, 0, size, size});
    if (gridCoverage_.rect != gridOnDevice || gridCoverage_.radius != kGridCornerRadius * scale) {
      gridCoverage_ = {gridOnDevice, kGridCornerRadius * scale,
                       ak::roundedRectCoverage(gridOnDevice, kGridCornerRadius * scale)};
    }
    const ak::Coverage& grid = gridCoverage_.coverage;
    ak::KeptPixels picture;
    if (!grid.values.empty()) {
      picture.surface = base::gfx::makeImageSurface(grid.width, grid.height);
      picture.x = grid.x;
      picture.y = grid.y;
    }
    if (picture.surface) {
      for (int row = 0; row < kGridN; ++row) {
        for (int col = 0; col < kGridN; ++col) {
          const Rgba c = colorOf(row, col);
          ak::fillThroughCoverage(
              picture.surface.get(), picture.x, picture.y,
              ak::Color::rgba(c.red, c.green, c.blue, c.alpha),
              ak::roundedRectCoverage(onDevice(square(row, col)), kCellCornerRadius * scale),
              &grid);
        }
      }
      ak::paintKept(cr, picture);
      cairo_restore(cr);
      return;
    }
  }
  ak::addRoundedRectPath(cr, {0, 0, size, size}, kGridCornerRadius);
  cairo_clip(cr);
  for (int row = 0; row < kGridN; ++row) {
    for (int col = 0; col < kGridN; ++col) {
      ak::addRoundedRectPath(cr, square(row, col), kCellCornerRadius);
      setSource(cr, colorOf(row, col));
      cairo_fill(cr);
    }
  }
  cairo_restore(cr);
}

void IslandView::drawCompactBar(cairo_t* cr, base::Rect island) {
  const double nh = state_.notchHeight;
  const double size = indicator_.indicatorSize();
  const base::Point origin = indicatorOrigin(island);

  auto shows = [&](const base::Rect& r) { return showsIn(cr, r); };
  if (showContentLine(state_)) {
    const ak::TextStyle preview = style({FontSpec::Family::system, 10.5, FontSpec::Weight::regular},
                                        C::white.withOpacity(0.72));
    const double x = origin.x + size + 8;
    const base::Size ts = ak::measureText(contentPreview(state_.content()), preview);
    const base::Rect line{x, island.minY() + (nh - ts.height) / 2,
                          std::max(0.0, island.maxX() - 12 - x), ts.height};
    if (shows(line)) ak::drawText(cr, contentPreview(state_.content()), preview, line);
    return;
  }
  // The status text and the tool badge on the trailing wing.
  double right = island.maxX() - 14;
  const Rgba sColor = C::secondary(state_.phase());
  const ak::TextStyle badgeStyle = style(
      {FontSpec::Family::monospaced, 7.5, FontSpec::Weight::semibold}, sColor.withOpacity(0.9));
  // Draws a badge at the trailing edge, grown from 0.7 and faded by its presence.
  auto drawBadge = [&](const Badge& b) {
    const double presence = b.presence.value();
    const base::Size bs = ak::measureText(b.name, badgeStyle);
    const base::Rect r{right - bs.width - 10, island.minY() + (nh - bs.height - 3) / 2,
                       bs.width + 10, bs.height + 3};
    const double s = mix(kBadgeEnterScale, 1.0, presence);
    const double alpha = std::clamp(presence, 0.0, 1.0);
    if (alpha > 0 && s > 0 && shows(r)) {
      cairo_save(cr);
      cairo_translate(cr, r.midX(), r.midY());
      cairo_scale(cr, s, s);
      cairo_translate(cr, -r.midX(), -r.midY());
      cairo_push_group(cr);
      ak::addRoundedRectPath(cr, r, r.height() / 2);
      setSource(cr, sColor.withOpacity(0.12));
      cairo_fill(cr);
      ak::drawText(cr, b.name, badgeStyle, {r.minX() + 5, r.minY() + 1.5, bs.width, bs.height});
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, alpha);
      cairo_restore(cr);
    }
    return r;
  };
  if (leavingBadge_) drawBadge(*leavingBadge_);
  if (badge_) right = drawBadge(*badge_).minX() - 4;
  const ak::TextStyle status = style({FontSpec::Family::system, 9.5, FontSpec::Weight::medium},
                                     statusTextColor(state_.phase()));
  const std::string label = statusLabel(state_);
  const base::Size ls = ak::measureText(label, status);
  const base::Rect at{right - ls.width, island.minY() + (nh - ls.height) / 2, ls.width, ls.height};
  if (shows(at)) ak::drawText(cr, label, status, at);
}

void IslandView::drawExpandedArea(cairo_t* cr, base::Rect island) {
  PlatformMeasurer measurer;
  const base::Rect area = areaRect(island);
  const ExpandedAreaLayout l =
      layoutExpandedArea(state_, area.width(), config_.detailMaxH, measurer, textHeight());
  auto at = [&](base::Rect r) { return r.offsetBy(area.minX(), area.minY()); };
  cairo_save(cr);
  // The area is clipped to its own bounds.
  addRect(cr, {area.minX(), area.minY(), area.width(), l.toolbar.maxY()});
  cairo_clip(cr);
  setSource(cr, C::white.withOpacity(0.06));
  addRect(cr, at(l.divider));
  cairo_fill(cr);

  const base::Rect content = at(l.content);
  switch (expandedContentKind(state_)) {
    case ContentKind::block:
      drawBlock(cr, {content.minX() + 14, content.minY() + 10}, *l.block);
      break;
    case ContentKind::html:
      web_.setFrameSize(content.size);
      web_.update(state_.contentHtml());
      cairo_save(cr);
      cairo_translate(cr, content.minX(), content.minY());
      web_.draw(cr);
      cairo_restore(cr);
      break;
    case ContentKind::text:
      // The text scroll view above this view shows it.
      break;
    case ContentKind::placeholder: {
      const Placeholder p = placeholderFor(state_.phase());
      const Rgba ink = C::white.withOpacity(0.2);
      const ak::TextStyle text =
          style({FontSpec::Family::system, 11, FontSpec::Weight::regular}, ink);
      const base::Size ts = ak::measureText(p.text, text);
      const double iconSize = 11;
      const double x = content.midX() - (iconSize + 6 + ts.width) / 2;
      drawIcon(cr, p.icon, iconSize, ak::FontWeight::kRegular, ink,
               {x, content.midY() - iconSize / 2});
      ak::drawText(cr, p.text, text,
                   {x + iconSize + 6, content.midY() - ts.height / 2, ts.width, ts.height});
      break;
    }
  }
  drawToolbar(cr, at(l.toolbar).origin, area.width());
  cairo_restore(cr);
}

void IslandView::drawBlock(cairo_t* cr, base::Point o, const BlockPanelLayout& l) {
  const BlockData& b = *state_.blockData();
  const Rgba k = severityColor(b.severity);
  const base::Rect panel{o.x, o.y, l.size.width, l.size.height};
  ak::addRoundedRectPath(cr, panel, 10);
  setSource(cr, k.withOpacity(0.06));
  cairo_fill_preserve(cr);
  setSource(cr, k.withOpacity(0.25));
  cairo_set_line_width(cr, 0.5);
  cairo_stroke(cr);
  auto at = [&](base::Rect r) { return r.offsetBy(o.x, o.y); };
  if (l.title) {
    ak::drawText(cr, b.title,
                 style({FontSpec::Family::system, 12, FontSpec::Weight::bold},
                       C::white.withOpacity(0.95), 2),
                 at(*l.title));
  }
  if (l.badge) {
    const base::Rect r = at(*l.badge);
    ak::addRoundedRectPath(cr, r, 4);
    setSource(cr, k.withOpacity(0.12));
    cairo_fill_preserve(cr);
    setSource(cr, k.withOpacity(0.35));
    cairo_set_line_width(cr, 0.5);
    cairo_stroke(cr);
    ak::drawText(cr, severityBadgeText(b.severity),
                 style({FontSpec::Family::monospaced, 8.5, FontSpec::Weight::bold}, k),
                 r.insetBy(6, 2));
  }
  if (l.message) {
    ak::drawText(cr, b.message,
                 style({FontSpec::Family::system, 11, FontSpec::Weight::regular},
                       C::white.withOpacity(0.78), 0),
                 at(*l.message));
  }
  if (l.chipsRow) {
    // A row wider than the block is clipped to it and scrolls sideways (scrollWheel).
    const base::Rect row = at(*l.chipsRow);
    if (chipsBlockId_ != b.id) {
      chipsOffset_ = 0;
      chipsBlockId_ = b.id;
    }
    cairo_save(cr);
    addRect(cr, row);
    cairo_clip(cr);
    for (std::size_t i = 0; i < l.chips.size() && i < b.toolCalls.size(); ++i) {
      const base::Rect c = l.chips[i].offsetBy(row.x() - chipsOffset_, row.y());
      ak::addRoundedRectPath(cr, c, 5);
      setSource(cr, C::cyan.withOpacity(0.07));
      cairo_fill_preserve(cr);
      setSource(cr, C::cyan.withOpacity(0.18));
      cairo_set_line_width(cr, 0.5);
      cairo_stroke(cr);
      ak::drawText(cr, toolChipText(b.toolCalls[i]),
                   style({FontSpec::Family::monospaced, 9.5, FontSpec::Weight::semibold},
                         C::cyan.withOpacity(0.85)),
                   c.insetBy(8, 2.5));
    }
    cairo_restore(cr);
  }
  const std::vector<ActionPill> pills = actionPills(b, state_.labels());
  for (std::size_t i = 0; i < pills.size() && i < l.pills.size(); ++i) {
    const base::Rect r = at(l.pills[i]);
    ak::addRoundedRectPath(cr, r, r.height() / 2);
    setSource(cr, pills[i].background);
    cairo_fill_preserve(cr);
    if (pills[i].highlighted) {
      setSource(cr, pills[i].foreground.withOpacity(pills[i].foreground.alpha * 0.15));
      cairo_set_line_width(cr, 0.5);
      cairo_stroke(cr);
    } else {
      cairo_new_path(cr);
    }
    const FontSpec font{
        FontSpec::Family::system, 10,
        pills[i].highlighted ? FontSpec::Weight::semibold : FontSpec::Weight::medium};
    ak::drawText(cr, pills[i].title, style(font, pills[i].foreground), r.insetBy(12, 5));
    controls_.emplace_back(r, pills[i].action);
  }
}

void IslandView::drawToolbar(cairo_t* cr, base::Point o, double width) {
  PlatformMeasurer measurer;
  const ToolbarLayout l = layoutToolbar(state_, width, measurer);
  auto at = [&](base::Rect r) { return r.offsetBy(o.x, o.y); };
  setSource(cr, C::white.withOpacity(0.06));
  addRect(cr, at(l.divider));
  cairo_fill(cr);
  const std::vector<ToolbarButton> buttons = toolbarButtons(state_);
  for (std::size_t i = 0; i < buttons.size() && i < l.buttons.size(); ++i) {
    const base::Rect r = at(l.buttons[i]);
    controls_.emplace_back(r, buttons[i].action);
    if (!showsIn(cr, r)) continue;
    const Rgba k = buttons[i].color;
    ak::addRoundedRectPath(cr, r, 6);
    setSource(cr, k.withOpacity(k.alpha * 0.08));
    cairo_fill(cr);
    drawIcon(cr, buttons[i].icon, kToolbarIconSize, ak::FontWeight::kSemibold, k,
             {r.minX() + 8, r.midY() - kToolbarIconSize / 2});
    ak::drawText(
        cr, buttons[i].label, style({FontSpec::Family::system, 8.5, FontSpec::Weight::medium}, k),
        {r.minX() + 8 + kToolbarIconSize + 3, r.minY() + 4, r.width() - 19, r.height() - 8});
  }
  if (l.steps && showsIn(cr, at(*l.steps))) {
    ak::drawText(cr, *stepText(state_.steps()),
                 style({FontSpec::Family::monospaced, 8, FontSpec::Weight::medium},
                       C::white.withOpacity(0.25)),
                 at(*l.steps));
  }
  const base::Rect dot = at(l.dot);
  cairo_arc(cr, dot.midX(), dot.midY(), 2, 0, 2 * M_PI);
  setSource(cr, C::of(state_.phase()));
  cairo_fill(cr);
  if (showsIn(cr, at(l.brand))) {
    ak::drawText(
        cr, kBrandText,
        style({FontSpec::Family::system, 8, FontSpec::Weight::medium}, C::white.withOpacity(0.2)),
        at(l.brand));
  }
}

}  // namespace island
