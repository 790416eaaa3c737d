#include "island/IslandView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "island/NotchShape.h"
#include "platform/appkit/GraphicsContext.h"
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

}  // namespace

// Tracks the pointer over the island's rectangle only (the hosting view fills the panel).
class IslandView::HoverArea final : public ak::View {
 public:
  explicit HoverArea(IslandGestures& gestures) : gestures_(gestures) {
    setTracksMouseEnterExit(true);
  }
  void mouseEntered(const ak::Event&) override { gestures_.pointerEntered(); }
  void mouseExited(const ak::Event&) override { gestures_.pointerExited(); }

 private:
  IslandGestures& gestures_;
};

IslandView::IslandView(IslandState& state, Scheduler& scheduler, IslandViewConfig config)
    : state_(state),
      config_(config),
      gestures_(state),
      indicator_(scheduler, state.phase(), 12, state.isHovered()),
      web_(scheduler, [this](double height) { state_.setContentHeight(height); }),
      hover_(std::make_shared<HoverArea>(gestures_)) {
  addSubview(hover_);
  indicator_.setOnTick([this](long long) { setNeedsDisplay(); });
  indicator_.appear();
}

IslandView::~IslandView() {
  indicator_.disappear();
}

base::Rect IslandView::islandRect() const {
  return islandFrameIn(bounds().width(), islandWidth(state_, config_),
                       islandHeight(state_, config_));
}

void IslandView::stateChanged(Field field) {
  if (field == Field::phase) indicator_.setPhase(state_.phase());
  if (field == Field::isHovered) indicator_.setHovered(state_.isHovered());
  reportFrame();
  setNeedsDisplay();
}

void IslandView::reportFrame() {
  // The block panel's measurement replaces its estimate once it has been laid out.
  if (state_.mode() == IslandMode::expanded && state_.blockData()) {
    PlatformMeasurer measurer;
    const BlockPanelLayout block =
        layoutBlockPanel(*state_.blockData(), state_.labels(),
                         std::max(0.0, islandWidth(state_, config_) - 28), measurer);
    if (measuredBlockHeight(block) != state_.blockHeight())
      state_.setBlockHeight(measuredBlockHeight(block));
  }
  const base::Rect r = islandRect();
  hover_->setFrame(r);
  if (r != state_.islandFrame()) state_.setIslandFrame(r);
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

void IslandView::mouseDown(const ak::Event& event) {
  const base::Point local = convertPointFromView(event.locationInWindow, nullptr);
  pressedControl_ = controlAt(local);
  gestures_.pointerDown(globalPoint(event), pressedControl_.has_value());
}

void IslandView::mouseDragged(const ak::Event& event) {
  gestures_.pointerDragged(globalPoint(event));
}

void IslandView::mouseUp(const ak::Event& event) {
  const IslandGestures::Press press = gestures_.pointerUp(globalPoint(event));
  const std::optional<IslandAction> control = pressedControl_;
  pressedControl_.reset();
  // A control acts when released over itself.
  if (press == IslandGestures::Press::control && control &&
      controlAt(convertPointFromView(event.locationInWindow, nullptr)) == control) {
    perform(*control, state_);
  }
}

void IslandView::draw(ak::GraphicsContext& context, base::Rect) {
  cairo_t* cr = context.cairo();
  controls_.clear();
  const base::Rect r = islandRect();
  const IslandOutline outline = islandOutline(state_);

  cairo_save(cr);
  // Hidden, the island shrinks about its top centre towards the notch and fades out.
  const double s = visibilityScale(state_, r.width()) * hoverScale(state_);
  cairo_translate(cr, r.midX(), r.minY());
  cairo_scale(cr, s, s);
  cairo_translate(cr, -r.midX(), -r.minY());
  cairo_push_group(cr);

  cairo_save(cr);
  addOutline(cr, outline, r);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, hoverBrightness(state_), hoverBrightness(state_),
                       hoverBrightness(state_));
  cairo_paint(cr);
  if (animationsActive(state_)) {
    const std::array<Rgba, 4> stops = accentBarStops(state_.phase());
    cairo_pattern_t* g =
        cairo_pattern_create_linear(r.minX() + kAccentBarInset, 0, r.maxX() - kAccentBarInset, 0);
    for (std::size_t i = 0; i < stops.size(); ++i) {
      cairo_pattern_add_color_stop_rgba(g, static_cast<double>(i) / 3, stops[i].red, stops[i].green,
                                        stops[i].blue, stops[i].alpha);
    }
    cairo_rectangle(cr, r.minX() + kAccentBarInset, r.maxY() - kAccentBarHeight,
                    r.width() - 2 * kAccentBarInset, kAccentBarHeight);
    cairo_set_source(cr, g);
    cairo_fill(cr);
    cairo_pattern_destroy(g);
  }
  drawCompactBar(cr, r);
  if (state_.mode() == IslandMode::expanded) drawExpandedArea(cr, r);
  cairo_restore(cr);

  const PhaseBorder border = phaseBorder(state_);
  addOutline(cr, outline, r);
  setSource(cr, border.stroke);
  cairo_set_line_width(cr, border.lineWidth);
  cairo_stroke(cr);

  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, visibilityOpacity(state_));
  cairo_restore(cr);
}

void IslandView::drawCompactBar(cairo_t* cr, base::Rect island) {
  const double nh = state_.notchHeight;
  // The indicator on the leading wing.
  const IndicatorGeometry g = indicatorGeometry(indicator_.indicatorSize());
  const double size = indicator_.indicatorSize();
  const base::Point origin{island.minX() + 14, island.minY() + (nh - size) / 2};
  if (indicator_.glowShown()) {
    // FIXME: a blurred rounded square once layers can blur; a soft radial fade stands in.
    const Rgba glow = indicator_.glowColor();
    const double cx = origin.x + size / 2, cy = origin.y + size / 2;
    cairo_pattern_t* fade =
        cairo_pattern_create_radial(cx, cy, 0, cx, cy, g.glowSide / 2 + kGlowBlurRadius / 2);
    cairo_pattern_add_color_stop_rgba(fade, 0, glow.red, glow.green, glow.blue, glow.alpha);
    cairo_pattern_add_color_stop_rgba(fade, 1, glow.red, glow.green, glow.blue, 0);
    cairo_rectangle(cr, cx - g.glowSide, cy - g.glowSide, 2 * g.glowSide, 2 * g.glowSide);
    cairo_set_source(cr, fade);
    cairo_fill(cr);
    cairo_pattern_destroy(fade);
  }
  cairo_save(cr);
  cairo_translate(cr, origin.x + size / 2, origin.y + size / 2);
  cairo_scale(cr, indicator_.gridScale(), indicator_.gridScale());
  cairo_translate(cr, -size / 2, -size / 2);
  ak::addRoundedRectPath(cr, {0, 0, size, size}, kGridCornerRadius);
  cairo_clip(cr);
  for (int row = 0; row < kGridN; ++row) {
    for (int col = 0; col < kGridN; ++col) {
      const AgentPhase p = indicator_.phase();
      const long long t = indicator_.tick();
      const double side = g.cellSide * scaleFor(p, t, row, col);
      const double cx = col * g.cell + g.cellSide / 2, cy = row * g.cell + g.cellSide / 2;
      Rgba c = colorFor(p, t, row, col);
      c.alpha *= opacityFor(p, t, row, col);
      ak::addRoundedRectPath(cr, {cx - side / 2, cy - side / 2, side, side}, kCellCornerRadius);
      setSource(cr, c);
      cairo_fill(cr);
    }
  }
  cairo_restore(cr);

  if (showContentLine(state_)) {
    const ak::TextStyle preview = style({FontSpec::Family::system, 10.5, FontSpec::Weight::regular},
                                        C::white.withOpacity(0.72));
    const double x = origin.x + size + 8;
    const base::Size ts = ak::measureText(contentPreview(state_.content()), preview);
    ak::drawText(cr, contentPreview(state_.content()), preview,
                 {x, island.minY() + (nh - ts.height) / 2, std::max(0.0, island.maxX() - 12 - x),
                  ts.height});
    return;
  }
  // The status text and the tool badge on the trailing wing.
  double right = island.maxX() - 14;
  const ak::TextStyle status = style({FontSpec::Family::system, 9.5, FontSpec::Weight::medium},
                                     statusTextColor(state_.phase()));
  const std::string label = statusLabel(state_);
  if (toolBadgeShown(state_)) {
    const Rgba sColor = C::secondary(state_.phase());
    const ak::TextStyle badge = style(
        {FontSpec::Family::monospaced, 7.5, FontSpec::Weight::semibold}, sColor.withOpacity(0.9));
    const base::Size bs = ak::measureText(state_.toolName(), badge);
    const base::Rect b{right - bs.width - 10, island.minY() + (nh - bs.height - 3) / 2,
                       bs.width + 10, bs.height + 3};
    ak::addRoundedRectPath(cr, b, b.height() / 2);
    setSource(cr, sColor.withOpacity(0.12));
    cairo_fill(cr);
    ak::drawText(cr, state_.toolName(), badge, {b.minX() + 5, b.minY() + 1.5, bs.width, bs.height});
    right = b.minX() - 4;
  }
  const base::Size ls = ak::measureText(label, status);
  ak::drawText(cr, label, status,
               {right - ls.width, island.minY() + (nh - ls.height) / 2, ls.width, ls.height});
}

void IslandView::drawExpandedArea(cairo_t* cr, base::Rect island) {
  PlatformMeasurer measurer;
  const ExpandedAreaLayout l =
      layoutExpandedArea(state_, island.width(), config_.detailMaxH, measurer);
  const base::Point top{island.minX(), island.minY() + state_.notchHeight};
  auto at = [&](base::Rect r) { return r.offsetBy(top.x, top.y); };
  cairo_save(cr);
  cairo_rectangle(cr, island.minX(), top.y, island.width(), island.maxY() - top.y);
  cairo_clip(cr);
  setSource(cr, C::white.withOpacity(0.06));
  const base::Rect divider = at(l.divider);
  cairo_rectangle(cr, divider.x(), divider.y(), divider.width(), divider.height());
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
    case ContentKind::text: {
      // The streamed text stays scrolled to its end.
      const ak::TextStyle text =
          style({FontSpec::Family::monospaced, 11, FontSpec::Weight::regular},
                C::white.withOpacity(0.55), 0);
      const double width = std::max(0.0, content.width() - 40);
      const base::Size ts = ak::measureText(state_.content(), text, width);
      cairo_save(cr);
      cairo_rectangle(cr, content.x(), content.y(), content.width(), content.height());
      cairo_clip(cr);
      const double y = std::min(content.minY() + 10, content.maxY() - 10 - ts.height);
      ak::drawText(cr, state_.content(), text, {content.minX() + 20, y, width, ts.height});
      cairo_restore(cr);
      break;
    }
    case ContentKind::placeholder: {
      const Placeholder p = placeholderFor(state_.phase());
      const ak::TextStyle text = style({FontSpec::Family::system, 11, FontSpec::Weight::regular},
                                       C::white.withOpacity(0.2));
      const base::Size ts = ak::measureText(p.text, text);
      ak::drawText(
          cr, p.text, text,
          {content.midX() - ts.width / 2, content.midY() - ts.height / 2, ts.width, ts.height});
      break;
    }
  }
  drawToolbar(cr, at(l.toolbar).origin, island.width());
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
    cairo_fill(cr);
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
    const base::Rect row = at(*l.chipsRow);
    cairo_save(cr);
    cairo_rectangle(cr, row.x(), row.y(), row.width(), row.height());
    cairo_clip(cr);
    for (std::size_t i = 0; i < l.chips.size() && i < b.toolCalls.size(); ++i) {
      const base::Rect c = l.chips[i].offsetBy(row.x(), row.y());
      ak::addRoundedRectPath(cr, c, 5);
      setSource(cr, C::cyan.withOpacity(0.07));
      cairo_fill(cr);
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
    cairo_fill(cr);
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
  const base::Rect divider = at(l.divider);
  cairo_rectangle(cr, divider.x(), divider.y(), divider.width(), divider.height());
  cairo_fill(cr);
  const std::vector<ToolbarButton> buttons = toolbarButtons(state_);
  for (std::size_t i = 0; i < buttons.size() && i < l.buttons.size(); ++i) {
    const base::Rect r = at(l.buttons[i]);
    ak::addRoundedRectPath(cr, r, 6);
    setSource(cr, buttons[i].color.withOpacity(buttons[i].color.alpha * 0.08));
    cairo_fill(cr);
    // The symbol's 8-point square stays empty until symbol images exist.
    ak::drawText(cr, buttons[i].label,
                 style({FontSpec::Family::system, 8.5, FontSpec::Weight::medium}, buttons[i].color),
                 {r.minX() + 8 + 8 + 3, r.minY() + 4, r.width() - 19, r.height() - 8});
    controls_.emplace_back(r, buttons[i].action);
  }
  if (l.steps) {
    ak::drawText(cr, *stepText(state_.steps()),
                 style({FontSpec::Family::monospaced, 8, FontSpec::Weight::medium},
                       C::white.withOpacity(0.25)),
                 at(*l.steps));
  }
  const base::Rect dot = at(l.dot);
  cairo_arc(cr, dot.midX(), dot.midY(), 2, 0, 2 * M_PI);
  setSource(cr, C::of(state_.phase()));
  cairo_fill(cr);
  ak::drawText(
      cr, kBrandText,
      style({FontSpec::Family::system, 8, FontSpec::Weight::medium}, C::white.withOpacity(0.2)),
      at(l.brand));
}

}  // namespace island
