#include "overlay/render_loop.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/clock.h"
#include "base/number.h"
#include "overlay/cursor/paint.h"
#include "platform/cg.h"

namespace overlay {
namespace {

namespace cur = overlay::cursor;
using platform::appkit::Image;
using platform::appkit::ImageRef;

// Below this alpha a cursor is invisible and costs no frames.
constexpr double kVisibleAlpha = 0.004;
// A cursor this close to a screen can reach into it with its glow and pulse.
constexpr double kCursorReach = 300;
constexpr std::uint32_t kMaxPixelWidth = 0x1FFFFFFF;
// Re-ordering above the pinned window is repeated this often while the loop runs, in case
// the window was raised meanwhile.
constexpr int kReorderEvery = 60;

bool cursorDrawable(const cur::RenderStateCore& core) {
  return core.visible && core.placed() && core.alpha >= kVisibleAlpha;
}

bool instanceActive(const cur::RenderState& s) {
  const auto& c = s.core;
  if (c.gliding() || c.spring || s.focus_shown || c.pulse_active) return true;
  // A fade still to come keeps the loop running until the cursor has gone.
  return c.tuning[cur::kTuningIdleFadeMs] > 0 && cursorDrawable(c);
}

// A transparent image surface; null when cairo cannot make one of that size.
base::gfx::Surface makeSurface(std::uint32_t w, std::uint32_t h) {
  if (w > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      h > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
    return nullptr;
  }
  return base::gfx::makeImageSurface(static_cast<int>(w), static_cast<int>(h));
}

}  // namespace

RenderLoop::RenderLoop(std::vector<ScreenFrame> targets, Host& host, Services services)
    : host_(host), services_(services) {
  targets_.reserve(targets.size());
  for (const auto& f : targets) {
    Target t;
    t.frame = f;
    targets_.push_back(t);
  }
}

void highlight_step(cur::RenderState& s, double dt) {
  s.focus_clock += dt;
  s.focus_appear = std::max(0.0, s.focus_appear - dt / 0.45);
  s.focus_age += dt;
  if (s.focus_age >= 10) {
    s.focus_fade = std::min(1.0, s.focus_fade + dt / 0.32);
    if (s.focus_fade >= 1) {
      s.focus_shown = false;
      s.focus_fade = 1;
    }
  }
}

std::optional<TrackedWindow> parse_window_dict(const platform::cf::Value& entry) {
  const auto* bounds = entry.find(platform::cg::kCGWindowBounds);
  if (bounds == nullptr || bounds->asDictionary() == nullptr) return std::nullopt;
  auto number = [&](std::string_view key) -> std::optional<double> {
    const auto* v = bounds->find(key);
    if (v == nullptr) return std::nullopt;
    auto d = v->asDouble();
    // Bounds that are not finite would put the highlight nowhere; treat them as unreadable.
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return d;
  };
  auto x = number("X"), y = number("Y"), w = number("Width"), h = number("Height");
  if (!x || !y || !w || !h) return std::nullopt;
  TrackedWindow out;
  out.bounds = base::Rect(*x, *y, *w, *h);
  const auto* on = entry.find(platform::cg::kCGWindowIsOnscreen);
  out.on_screen = on != nullptr && on->asBoolean().value_or(false);
  return out;
}

std::optional<TrackedWindow> find_window(std::uint64_t number) {
  namespace cg = platform::cg;
  // Window numbers are 32-bit: a larger one names no window, and truncating it would name
  // another.
  if (number <= std::numeric_limits<cg::CGWindowID>::max()) {
    const auto alone = cg::copyWindowInfo(cg::kCGWindowListOptionIncludingWindow,
                                          static_cast<cg::CGWindowID>(number));
    if (const auto* list = alone.asArray(); list != nullptr && !list->empty()) {
      if (auto w = parse_window_dict(list->front())) return w;
    }
  }
  const auto all = cg::copyWindowInfo(cg::kCGWindowListOptionAll, cg::kCGNullWindowID);
  const auto* list = all.asArray();
  if (list == nullptr) return std::nullopt;
  for (const auto& entry : *list) {
    const auto* n = entry.find(cg::kCGWindowNumber);
    if (n == nullptr) continue;
    auto value = n->asInteger();
    if (!value || *value < 0 || static_cast<std::uint64_t>(*value) != number) continue;
    if (auto w = parse_window_dict(entry)) return w;
  }
  return std::nullopt;
}

std::optional<std::int64_t> window_layer(std::uint64_t number) {
  namespace cg = platform::cg;
  if (number > std::numeric_limits<cg::CGWindowID>::max()) return std::nullopt;
  const auto alone = cg::copyWindowInfo(cg::kCGWindowListOptionIncludingWindow,
                                        static_cast<cg::CGWindowID>(number));
  const auto* list = alone.asArray();
  if (list == nullptr || list->empty()) return std::nullopt;
  const auto* layer = list->front().find(cg::kCGWindowLayer);
  if (layer == nullptr) return std::nullopt;
  return layer->asInteger();
}

void tracking_step(cur::RenderMap& map) {
  for (auto& [key, s] : map.instances) {
    if (!s.focus_shown || !s.track_active) continue;
    if (auto w = find_window(s.track_window)) {
      s.focus_rect = w->bounds;
      s.focus_shown = true;
      s.focus_off_screen = !w->on_screen;
    } else {
      // The window has gone: its highlight goes at once, without fading.
      s.focus_shown = false;
      s.focus_off_screen = false;
      s.focus_fade = 1;
    }
  }
}

bool RenderLoop::iterate(cur::CommandReceiver& receiver, std::optional<cur::OverlayMsg> first) {
  const base::MonoTime now = services_.clock.now();
  double dt = 0;
  if (active_ && last_frame_) {
    dt = std::min(std::chrono::duration<double>(now - *last_frame_).count(), kMaxDt);
    if (!(dt > 0)) dt = 0;
  }
  last_frame_ = now;
  const bool was_active = active_;

  std::vector<std::string> arrived;
  std::optional<std::uint64_t> current_pin = pin_memo_;
  bool took_message = false;
  cur::Cells& cells = services_.cells;
  {
    std::lock_guard lock(cells.RENDER.mutex);
    if (!cells.RENDER.value) return false;
    cur::RenderMap& map = *cells.RENDER.value;

    std::optional<std::string> last_key;
    auto apply = [&](const cur::OverlayMsg& msg) {
      took_message = true;
      if (auto key = cur::apply_msg(map, msg, &cells.ARRIVAL_TX)) last_key = std::move(key);
    };
    if (first) apply(*first);
    while (auto msg = receiver.try_recv()) apply(*msg);

    for (auto& [key, s] : map.instances) {
      if (s.core.tick(dt)) arrived.push_back(key);
      if (s.focus_shown) highlight_step(s, dt);
    }
    tracking_step(map);

    if (last_key) {
      if (const auto* s = map.instances.find(*last_key)) current_pin = s->core.pin;
    }
    active_ = std::any_of(map.instances.begin(), map.instances.end(),
                          [](const auto& entry) { return instanceActive(entry.second); });
  }

  // Arrivals are signalled with the render lock released: a waiter may take it at once.
  for (const auto& key : arrived) {
    std::optional<cur::OneShotSender> sender;
    {
      std::lock_guard lock(cells.ARRIVAL_TX.mutex);
      if (cells.ARRIVAL_TX.value) {
        if (auto node = cells.ARRIVAL_TX.value->extract(key))
          sender.emplace(std::move(node.mapped()));
      }
    }
    if (sender) sender->fire();
  }

  window_order_step(current_pin);

  if (took_message || was_active || active_) {
    std::lock_guard lock(cells.RENDER.mutex);
    if (cells.RENDER.value) repaint(*cells.RENDER.value);
  }
  pin_memo_ = current_pin;
  return true;
}

void RenderLoop::window_order_step(std::optional<std::uint64_t> current_pin) {
  ++order_counter_;
  if (current_pin && (!pin_memo_ || *pin_memo_ != *current_pin || order_counter_ >= kReorderEvery)) {
    order_counter_ = 0;
    for (std::size_t i = 0; i < targets_.size(); ++i) host_.pin_above(i, *current_pin);
  } else if (order_counter_ > kReorderEvery - 1) {
    order_counter_ = 0;
  }
}

void RenderLoop::repaint(cur::RenderMap& map) {
  ++frames_;
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    update_highlight_layer(i, targets_[i], map);
    paint_cursor_layer(i, targets_[i], map);
  }
}

void RenderLoop::update_highlight_layer(std::size_t index, Target& t, const cur::RenderMap& map) {
  const cur::RenderState* source = nullptr;
  for (const auto& [key, s] : map.instances) {
    if (s.focus_shown && s.focus_fade < 1 && !s.focus_off_screen) source = &s;
  }
  const ScreenFrame& f = t.frame;
  std::optional<cur::FocusLayerPlacement> placement;
  if (source != nullptr) {
    placement = cur::place_focus_layer(source->focus_rect, base::Rect(f.x, f.y, f.w, f.h), f.scale,
                                       source->focus_fade, source->focus_clock,
                                       source->focus_appear, source->focus_colour);
  }
  if (!placement) {
    if (t.sublayer_shown) {
      Payload p;
      p.hidden = true;
      host_.update_highlight(index, std::move(p));
      t.sublayer_shown = false;
      t.focus_cache = {};
    }
    return;
  }

  // Only the part of the highlight on this screen has pixels; its bottom-left corner in the
  // content view's coordinates, which grow upward.
  const base::Rect& frame = placement->frame;
  Payload p;
  p.x = frame.x() - f.x;
  p.y = f.h - (frame.y() - f.y) - frame.height();
  p.width = frame.width();
  p.height = frame.height();

  // The picture depends on the clipped part too: a highlight that slides along a screen edge
  // shows another piece of itself, while one that moves in the open only moves.
  FocusCache key;
  key.present = true;
  key.clock = base::saturatingCast<std::int64_t>(source->focus_clock * 20);
  key.pixel_w = base::saturatingCast<std::int32_t>(std::round(source->focus_rect.width() * f.scale));
  key.pixel_h = base::saturatingCast<std::int32_t>(std::round(source->focus_rect.height() * f.scale));
  key.appear = base::saturatingCast<std::int32_t>(source->focus_appear * 30);
  key.fade = base::saturatingCast<std::int32_t>(source->focus_fade * 60);
  key.colour = source->focus_colour;
  key.frame = base::Rect(placement->highlight.x, placement->highlight.y, frame.width(), frame.height());

  if (t.focus_cache == key) {
    if (!t.sublayer_shown || !(std::abs(p.x - t.last_x) < 0.01) || !(std::abs(p.y - t.last_y) < 0.01)) {
      host_.update_highlight(index, std::move(p));
    } else {
      return;
    }
  } else {
    ImageRef image;
    if (placement->pixel_width <= kMaxPixelWidth) {
      if (base::gfx::Surface s = makeSurface(placement->pixel_width, placement->pixel_height)) {
        cur::paint_focus_rect(s.get(), placement->highlight, f.scale);
        image = Image::adoptSurface(std::move(s));
      }
    }
    if (image) t.focus_cache = key;
    p.image = std::move(image);
    host_.update_highlight(index, std::move(p));
  }
  t.sublayer_shown = true;
  t.last_x = frame.x() - f.x;
  t.last_y = f.h - (frame.y() - f.y) - frame.height();
}

void RenderLoop::paint_cursor_layer(std::size_t index, Target& t, const cur::RenderMap& map) {
  const ScreenFrame& f = t.frame;
  bool found = false;
  for (const auto& [key, s] : map.instances) {
    const auto& c = s.core;
    if (!cursorDrawable(c)) continue;
    if (c.x >= f.x - kCursorReach && c.x <= f.x + f.w + kCursorReach && c.y >= f.y - kCursorReach &&
        c.y <= f.y + f.h + kCursorReach) {
      found = true;
      break;
    }
  }
  if (!found && !t.cursor_shown) return;

  std::uint32_t pw = std::max<std::uint32_t>(1, base::saturatingCast<std::uint32_t>(std::trunc(f.w * f.scale)));
  std::uint32_t ph = std::max<std::uint32_t>(1, base::saturatingCast<std::uint32_t>(std::trunc(f.h * f.scale)));
  if (pw > kMaxPixelWidth) pw = ph = 1;
  base::gfx::Surface surface = makeSurface(pw, ph);
  if (!surface) return;  // tried again in the next repaint
  if (found) {
    for (const auto& [key, s] : map.instances) cur::paint_cursor(surface.get(), s.core, std::nullopt, f.x, f.y, f.scale);
  }
  t.cursor_shown = found;
  if (ImageRef image = Image::adoptSurface(std::move(surface))) host_.set_contents(index, std::move(image));
}

void RenderLoop::run(cur::CommandReceiver& receiver) {
  while (true) {
    std::optional<cur::OverlayMsg> first;
    if (!active_) {
      // Idle costs nothing: the thread sleeps until a producer sends.
      first = receiver.recv();
      if (!first) return;
    }
    if (!iterate(receiver, std::move(first))) return;
    if (active_ && last_frame_) {
      const base::MonoTime due = *last_frame_ + std::chrono::duration_cast<base::Duration>(kFrame);
      const base::MonoTime now = services_.clock.now();
      if (due > now) services_.clock.sleepFor(due - now);
    }
  }
}

void animate_cursor_to_blocking(Services services, std::string_view key, double x, double y,
                                std::chrono::milliseconds limit) {
  if (key.empty()) return;
  cur::Cells& cells = services.cells;
  {
    std::lock_guard lock(cells.RENDER.mutex);
    if (cells.RENDER.value && !cells.RENDER.value->removed.contains(key)) {
      cur::RenderMap& map = *cells.RENDER.value;
      cur::RenderState* s = map.instances.find(key);
      if (s == nullptr) s = &map.instances.insert(std::string(key), cur::render_state_for_key(map.config, key));
      cur::seed_start_in_map(s->core, x, y, map.desktop);
    }
  }
  {
    std::lock_guard lock(cells.RENDER.mutex);
    if (!cells.RENDER.value) return;
    const cur::RenderState* s = cells.RENDER.value->instances.find(key);
    if (s == nullptr || !s->core.config.enabled) return;
  }
  auto [tx, rx] = cur::make_one_shot();
  std::optional<cur::OneShotSender> replaced;
  {
    std::lock_guard lock(cells.ARRIVAL_TX.mutex);
    if (!cells.ARRIVAL_TX.value) cells.ARRIVAL_TX.value.emplace();
    auto& registry = *cells.ARRIVAL_TX.value;
    if (auto it = registry.find(key); it != registry.end()) {
      replaced.emplace(std::move(it->second));
      it->second = std::move(tx);
    } else {
      registry.emplace(std::string(key), std::move(tx));
    }
  }
  // One waiter per instance: the earlier one is answered now.
  if (replaced) replaced->fire();
  cur::send_command(cells, key, cur::MoveTo{x, y, cur::kRestingHeading});
  // A MoveTo dropped by a full channel has no arrival of its own; the client has long given
  // up by the time the limit passes, so the connection moves on.
  (void)rx.wait_for(services.clock, limit);
}

}  // namespace overlay
