#include "overlay/render_loop.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "base/clock.h"
#include "base/mapped_surface.h"
#include "base/number.h"
#include "overlay/cursor/paint.h"
#include "platform/appkit/LayerDamage.h"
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

base::gfx::Surface make_mapped_surface(std::uint32_t w, std::uint32_t h) {
  constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
  if (w > kMaxSide || h > kMaxSide) return nullptr;
  return base::gfx::makeMappedSurface(static_cast<int>(w), static_cast<int>(h));
}

RenderLoop::RenderLoop(std::vector<ScreenFrame> targets, Host& host, Services services)
    : host_(host), services_(services) {
  targets_.reserve(targets.size());
  for (const auto& f : targets) {
    Target t;
    t.frame = f;
    t.contents_made = f.contents_ready;
    targets_.push_back(std::move(t));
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

  const bool repainted = took_message || was_active || active_;
  if (repainted) {
    std::lock_guard lock(cells.RENDER.mutex);
    if (cells.RENDER.value) repaint(*cells.RENDER.value, took_message);
  }
  if (repainted && !active_) {
    // After the last repaint's posts, so that the host sees the screens as they are now.
    std::vector<bool> cleared;
    for (Target& t : targets_) {
      cleared.push_back(t.drawn && !t.cursor_shown && t.painted.empty());
      if (cleared.back()) t.drawn = false;
    }
    host_.went_idle(cleared);
  }
  pin_memo_ = current_pin;
  return true;
}

std::size_t RenderLoop::highlight_buffers() const {
  std::size_t n = 0;
  for (const Target& t : targets_) n += t.highlight_pool.size() + t.highlight_templates.size();
  return n;
}

void RenderLoop::window_order_step(std::optional<std::uint64_t> current_pin) {
  ++order_counter_;
  if (current_pin &&
      (!pin_memo_ || *pin_memo_ != *current_pin || order_counter_ >= kReorderEvery)) {
    order_counter_ = 0;
    for (std::size_t i = 0; i < targets_.size(); ++i) host_.pin_above(i, *current_pin);
  } else if (order_counter_ > kReorderEvery - 1) {
    order_counter_ = 0;
  }
}

void RenderLoop::repaint(cur::RenderMap& map, bool took_message) {
  ++frames_;
  for (std::size_t i = 0; i < targets_.size(); ++i) {
    update_highlight_layer(i, targets_[i], map);
    paint_cursor_layer(i, targets_[i], map, took_message);
  }
}

base::gfx::Surface RenderLoop::highlight_surface(Target& t, std::uint32_t w, std::uint32_t h,
                                                 const base::Rect& clear) {
  // A picture of another size will not be asked for again soon.
  std::erase_if(t.highlight_pool, [&](const PooledSurface& p) {
    return cairo_image_surface_get_width(p.surface.get()) != static_cast<int>(w) ||
           cairo_image_surface_get_height(p.surface.get()) != static_cast<int>(h);
  });
  for (PooledSurface& p : t.highlight_pool) {
    // Our reference alone: the picture made from it has been let go, on whatever thread.
    // cairo's count is a sequentially consistent atomic, so that thread's last reads of the
    // pixels happen before the clearing below.
    if (cairo_surface_get_reference_count(p.surface.get()) != 1) continue;
    cairo_surface_t* surface = p.surface.get();
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Only what the last picture drew is cleared: it left its inside clear. The inside is
    // taken in whole pixels within the picture, whatever it was handed.
    const base::Rect keep = p.clear.intersection(base::Rect(0, 0, w, h));
    const std::size_t keep_x0 = keep.isEmpty() ? 0 : static_cast<std::size_t>(keep.minX());
    const std::size_t keep_x1 =
        keep.isEmpty() ? 0 : std::max(keep_x0, static_cast<std::size_t>(keep.maxX()));
    for (std::uint32_t y = 0; y < h; ++y) {
      unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
      const bool inside = !keep.isEmpty() && y >= keep.minY() && y < keep.maxY();
      if (!inside) {
        std::memset(row, 0, static_cast<std::size_t>(w) * 4);
        continue;
      }
      std::memset(row, 0, keep_x0 * 4);
      std::memset(row + keep_x1 * 4, 0, (w - keep_x1) * 4);
    }
    cairo_surface_mark_dirty(surface);
    p.clear = clear;
    return base::gfx::Surface(cairo_surface_reference(surface));
  }
  base::gfx::Surface made = make_mapped_surface(w, h);
  if (!made) return nullptr;
  // The picture on screen, one on its way to the main thread and the one being painted.
  constexpr std::size_t kPooled = 3;
  if (t.highlight_pool.size() >= kPooled) t.highlight_pool.erase(t.highlight_pool.begin());
  t.highlight_pool.push_back({base::gfx::Surface(cairo_surface_reference(made.get())), clear});
  return made;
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
      // The next highlight may be of any size, maybe minutes away: the buffers of this one are
      // given back rather than kept.
      t.highlight_pool.clear();
      t.highlight_templates = cur::FocusTemplates();
      t.highlight_w = t.highlight_h = 0;
      t.highlight_clear = {};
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
  key.pixel_w =
      base::saturatingCast<std::int32_t>(std::round(source->focus_rect.width() * f.scale));
  key.pixel_h =
      base::saturatingCast<std::int32_t>(std::round(source->focus_rect.height() * f.scale));
  key.appear = base::saturatingCast<std::int32_t>(source->focus_appear * 30);
  key.fade = base::saturatingCast<std::int32_t>(source->focus_fade * 60);
  key.colour = source->focus_colour;
  key.frame =
      base::Rect(placement->highlight.x, placement->highlight.y, frame.width(), frame.height());

  if (t.focus_cache == key) {
    if (!t.sublayer_shown || !(std::abs(p.x - t.last_x) < 0.01) ||
        !(std::abs(p.y - t.last_y) < 0.01)) {
      host_.update_highlight(index, std::move(p));
    } else {
      return;
    }
  } else {
    ImageRef image;
    // Of a highlight cut off by the screen's edge, only the part of its inside within the
    // picture is left clear.
    const base::Rect clear =
        cur::focus_rect_clear_inside(placement->highlight, f.scale)
            .intersection(base::Rect(0, 0, placement->pixel_width, placement->pixel_height));
    if (placement->pixel_width <= kMaxPixelWidth) {
      if (base::gfx::Surface s =
              highlight_surface(t, placement->pixel_width, placement->pixel_height, clear)) {
        cur::paint_focus_rect(s.get(), placement->highlight, f.scale, &t.highlight_templates,
                              cur::FocusTarget::kClear);
        image = Image::adoptSurface(std::move(s));
      }
    }
    if (image) {
      t.focus_cache = key;
      // A breathing highlight changes only along its ring: the inside that both this picture
      // and the one shown leave clear is not composed again.
      if (t.sublayer_shown && t.highlight_w == placement->pixel_width &&
          t.highlight_h == placement->pixel_height) {
        const base::Rect both = clear.intersection(t.highlight_clear);
        const double w = placement->pixel_width, h = placement->pixel_height;
        if (!both.isEmpty()) {
          p.changed = {base::Rect(0, 0, w, both.minY()),
                       base::Rect(0, both.maxY(), w, h - both.maxY()),
                       base::Rect(0, both.minY(), both.minX(), both.height()),
                       base::Rect(both.maxX(), both.minY(), w - both.maxX(), both.height())};
          std::erase_if(p.changed, [](const base::Rect& r) { return r.isEmpty(); });
        }
      }
      t.highlight_w = placement->pixel_width;
      t.highlight_h = placement->pixel_height;
      t.highlight_clear = clear;
    }
    p.image = std::move(image);
    host_.update_highlight(index, std::move(p));
  }
  t.sublayer_shown = true;
  t.last_x = frame.x() - f.x;
  t.last_y = f.h - (frame.y() - f.y) - frame.height();
}

void RenderLoop::paint_cursor_layer(std::size_t index, Target& t, const cur::RenderMap& map,
                                    bool took_message) {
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

  std::uint32_t pw =
      std::max<std::uint32_t>(1, base::saturatingCast<std::uint32_t>(std::trunc(f.w * f.scale)));
  std::uint32_t ph =
      std::max<std::uint32_t>(1, base::saturatingCast<std::uint32_t>(std::trunc(f.h * f.scale)));
  if (pw > kMaxPixelWidth) pw = ph = 1;

  // Where the cursors are drawn now and how they look. Only messages change anything but the
  // look (shapes, colours, palettes), so without one an unchanged look is an unchanged image.
  std::vector<CursorLook> look;
  std::vector<base::Rect> boxes;
  const base::Rect screen(0, 0, pw, ph);
  if (found) {
    for (const auto& [key, s] : map.instances) {
      const auto& c = s.core;
      look.push_back(
          {c.x, c.y, c.heading, c.alpha, c.pulse_t, c.pulse_active, c.emphasis, c.click_point});
      if (auto box = cur::cursor_pixel_bounds(c, f.x, f.y, f.scale)) {
        const base::Rect on = box->intersection(screen);
        if (!on.isEmpty()) boxes.push_back(on);
      }
    }
  }
  if (t.contents_made && !took_message && found == t.cursor_shown && look == t.look) return;

  if (!t.contents_made) {
    // The first picture of the screen is a whole one.
    base::gfx::Surface surface = make_mapped_surface(pw, ph);
    if (!surface) return;  // tried again in the next repaint
    if (found) {
      for (const auto& [key, s] : map.instances)
        cur::paint_cursor(surface.get(), s.core, std::nullopt, f.x, f.y, f.scale);
    }
    ImageRef image = Image::adoptSurface(std::move(surface));
    if (!image) return;
    host_.set_contents(index, std::move(image));
    t.drawn = true;
    t.contents_made = true;
    t.cursor_shown = found;
    t.painted = std::move(boxes);
    t.look = std::move(look);
    return;
  }

  // Later pictures differ only where a cursor was or is: those parts are painted again, each
  // as its own small picture placed over the screen's image.
  std::vector<base::Rect> parts = t.painted;
  parts.insert(parts.end(), boxes.begin(), boxes.end());
  parts = platform::ca::coalesceDamage(std::move(parts), 8);
  // paint_cursor draws at a scale of at least 1.
  const double scale = std::fmax(f.scale, 1.0);
  std::vector<base::Rect> missed;
  for (const base::Rect& part : parts) {
    const auto w = static_cast<std::uint32_t>(part.width()),
               h = static_cast<std::uint32_t>(part.height());
    base::gfx::Surface patch = makeSurface(w, h);
    ImageRef image;
    if (patch) {
      if (found) {
        for (const auto& [key, s] : map.instances) {
          cur::paint_cursor(patch.get(), s.core, std::nullopt, f.x + part.x() / scale,
                            f.y + part.y() / scale, f.scale);
        }
      }
      image = Image::adoptSurface(std::move(patch));
    }
    if (!image) {
      missed.push_back(part);  // painted again in the next repaint
      continue;
    }
    host_.update_contents(index, std::move(image), static_cast<int>(part.x()),
                          static_cast<int>(part.y()));
    t.drawn = true;
  }
  t.cursor_shown = found;
  t.painted = std::move(boxes);
  t.painted.insert(t.painted.end(), missed.begin(), missed.end());
  t.look = missed.empty() ? std::move(look) : std::vector<CursorLook>{};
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
      if (s == nullptr)
        s = &map.instances.insert(std::string(key), cur::render_state_for_key(map.config, key));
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
