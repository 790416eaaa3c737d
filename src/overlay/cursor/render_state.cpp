/*
 * Keeps the cursor instances, applies commands to them and advances their motion. A message is
 * routed by key to its instance, which is created on first use; highlight and tracking changes are
 * made on the entry, and the other commands change its core. A move stores a planned path, which
 * tick follows until it ends, then hands over to a spring around the rest pose. Click pulse and
 * idle fade run in the same tick, after the motion, because the fade depends on whether anything
 * is still moving.
 */
#include "overlay/cursor/render_state.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

namespace overlay::cursor {
namespace {

constexpr double kPi = std::numbers::pi;
// Where the body of the cursor sits behind its pointed end.
constexpr double kBodyOffset = 12;
// kBodyOffset along the resting heading pi/4, on each axis.
constexpr double kRestOffsetX = 8.485281374238571;
constexpr double kRestOffsetY = 8.48528137423857;
// The render loop never steps further than this; longer steps are split so the spring stays
// stable whoever calls tick.
constexpr double kMaxStep = 0.05;

// A single plain function, unlike the overloaded std::isfinite, so it can be passed to std::all_of
// by name.
bool finite(double v) {
  return std::isfinite(v);
}

// Callers test for finite values first, since std::clamp lets NaN through.
double clampCoordinate(double v) {
  return std::clamp(v, -kCoordinateLimit, kCoordinateLimit);
}

// Restarts the idle count and undoes a fade at once, without waiting for the next tick.
void wake(RenderStateCore& core) {
  core.idle = 0;
  core.alpha = 1;
}

// One rebound step: spring constant 400, damping 17 per unit mass, in four explicit sub-steps.
void springStep(Spring& s, double dt) {
  // The velocity is updated before the displacement that uses it, which keeps the oscillation
  // damped. With dx = 0, vx = 100 and dt = 0.04, h is 0.01, so the first sub-step gives vx = 83
  // and dx = 0.83.
  const double h = dt / 4;
  for (int i = 0; i < 4; ++i) {
    s.vx += h * (-400 * s.dx - 17 * s.vx);
    s.dx += h * s.vx;
    s.vy += h * (-400 * s.dy - 17 * s.vy);
    s.dy += h * s.vy;
  }
}

// Merges the lambdas into one visitor, so std::visit picks by command type and a command type
// without a matching lambda fails to compile.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// The configuration is copied, so a later teardrop change affects this instance alone.
RenderStateCore::RenderStateCore(const CursorConfig& cfg)
    : config(cfg),
      palette(Palette::for_instance(cfg.name)),
      custom_shape(cfg.custom_shape),
      tuning(cfg.tuning) {}

bool RenderStateCore::tick(double dt) {
  // A zero, negative or non-finite step becomes 0: nothing advances, but the rest of the tick
  // still runs.
  if (!(dt > 0) || !finite(dt)) dt = 0;
  bool arrived = false;

  if (path) {
    const double L = std::fmax(path->length, 1.0);
    // The fraction travelled drives the speed. The bump below is 0 at both ends and 1 at f = 0.5,
    // where the base cancels out, so switching from the early to the late base there causes no
    // jump.
    const double f = std::fmin(progress / L, 1.0);
    const double peak = tuning[kTuningPeakSpeed];
    const double base = f < 0.5 ? tuning[kTuningBaseSpeedEarly] : tuning[kTuningBaseSpeedLate];
    const double profile = base + (peak - base) * 16 * f * f * (1 - f) * (1 - f);
    // The floor keeps every glide within about 0.35 s, however long.
    const double floor = L / 0.35;
    double v = std::fmax(profile, floor);
    bool slowRebound = floor > profile;
    if (tuning[kTuningGlideMs] > 0) {
      // A set glide time replaces both profile and floor with a constant speed: 300 points in 500
      // ms gives 600 points per second.
      v = L / (tuning[kTuningGlideMs] / 1000);
      slowRebound = true;
    }
    progress += dt * v;

    if (progress < L) {
      const Pose pose = path->sample(progress);
      x = pose.x;
      y = pose.y;
      // The heading points from the tip back to the body, opposite to the direction of travel, so
      // the tip leads.
      heading = pose.angle + kPi;
    } else {
      const Pose end = path->sample(L);
      // After a floor-driven or timed glide, v can be far above the profile, so the rebound starts
      // from the late base speed instead.
      const double B = slowRebound ? tuning[kTuningBaseSpeedLate] : v;
      // Limits the rebound of short glides: with L = 20 and B = 500 the cap is 160, and m becomes
      // 56 points per second.
      const double capped = std::isnan(B) || std::isnan(8 * L) ? B : std::min(B, 8 * L);
      const double m = 0.35 * capped;
      // Starts at zero displacement with velocity along the final direction of travel, so the
      // cursor overshoots and swings back. The end pose and rest heading must be read before the
      // path is reset.
      spring = Spring{0, 0, m * std::cos(end.angle), m * std::sin(end.angle)};
      rest = RestPose{end.x, end.y, path->rest_heading};
      x = end.x;
      y = end.y;
      heading = path->rest_heading;
      path.reset();
      progress = 0;
      // A click made during the glide starts its pulse on arrival, at the point clicked.
      if (pending_click) {
        pulse_active = true;
        pulse_t = 0;
        click_point = pending_click;
        pending_click.reset();
      }
      arrived = true;
    }
  } else if (spring && rest) {
    // A long step is split: 0.12 s runs as 0.05, 0.05 and 0.02. The body runs once even for a zero
    // step, so the settling test below is still made.
    double remaining = dt;
    do {
      const double step = std::min(remaining, kMaxStep);
      springStep(*spring, step);
      remaining -= step;
    } while (remaining > 0);
    x = rest->x + spring->dx;
    y = rest->y + spring->dy;
    heading = rest->heading;
    // Both limits are needed: while swinging through the rest point the displacement is near zero
    // but the speed is not.
    if (std::hypot(spring->dx, spring->dy) < 0.3 && std::hypot(spring->vx, spring->vy) < 2) {
      x = rest->x;
      y = rest->y;
      spring.reset();
    }
  }

  if (pulse_active) {
    // The pulse runs from 0 to 1 in a quarter of a second.
    pulse_t += 4 * dt;
    pulse_active = pulse_t < 1;
  }

  if (tuning[kTuningIdleFadeMs] > 0) {
    // Evaluated after the motion above, so on arrival the new spring already counts as running and
    // the idle time stays at 0.
    const bool running = path || spring || pulse_active;
    if (running) {
      idle = 0;
      alpha = 1;
    } else {
      idle += dt;
      // With a setting of 3000 ms the cursor stays opaque for 3 s, is at half alpha at 3.09 s and
      // is gone after 3.18 s.
      const double T = tuning[kTuningIdleFadeMs] / 1000;
      if (idle > T + 0.18) {
        alpha = 0;
      } else if (idle > T) {
        alpha = 1 - std::clamp((idle - T) / 0.18, 0.0, 1.0);
      }
    }
  } else {
    alpha = 1;
  }
  return arrived;
}

// A linear search in insertion order. The pointer leads into the vector, so a later insert or
// erase can invalidate it.
RenderState* InstanceMap::find(std::string_view key) {
  for (auto& [k, state] : entries_) {
    if (k == key) return &state;
  }
  return nullptr;
}

const RenderState* InstanceMap::find(std::string_view key) const {
  for (const auto& [k, state] : entries_) {
    if (k == key) return &state;
  }
  return nullptr;
}

// The key is not checked for duplicates; a second entry with the same key would be hidden from
// find by the first. The reference holds until the vector next changes.
RenderState& InstanceMap::insert(std::string key, RenderState state) {
  entries_.emplace_back(std::move(key), std::move(state));
  return entries_.back().second;
}

bool InstanceMap::erase(std::string_view key) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.first == key; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

RenderMap make_render_map(const CursorConfig& config) {
  RenderMap map;
  // The start-up instance takes the palette of the configuration's name, not of its key.
  map.instances.insert("default", RenderState(config));
  map.config = config;
  return map;
}

// The constructor derives the palette from the configuration's name, so it is replaced here to let
// instances differ by key.
RenderState render_state_for_key(const CursorConfig& config, std::string_view key) {
  RenderState state(config);
  state.core.palette = Palette::for_instance(key);
  return state;
}

// True means that the command belongs to the core, not that it changed something: refused values
// also answer true.
bool apply_command_base(RenderStateCore& core, const OverlayCommand& cmd, Placement placement) {
  return std::visit(Overloaded{
                        [&](const MoveTo& m) {
                          if (!finite(m.x) || !finite(m.y) || !finite(m.heading)) return true;
                          const double h = m.heading;
                          // The goal is where the tip should land, so the body is placed 12 points
                          // behind it. For (100, 100) at heading pi/4 that is about (108.49,
                          // 108.49).
                          const double tx = clampCoordinate(m.x) + kBodyOffset * std::cos(h);
                          const double ty = clampCoordinate(m.y) + kBodyOffset * std::sin(h);
                          // A never-placed cursor appears at the goal instead of gliding in from
                          // the unplaced position. The plan made next still sets a path, so tick
                          // reports an arrival.
                          if (placement.place_on_move && !core.placed()) {
                            core.x = tx;
                            core.y = ty;
                          }
                          // Planned from the current pose, so a move during a glide bends off from
                          // where the cursor is. A pending click is kept and fires when the new
                          // glide ends.
                          core.path = PathPlanner::plan(core.x, core.y, core.heading + kPi, tx, ty,
                                                        h + kPi, h, core.tuning[kTuningTurnRadius]);
                          core.progress = 0;
                          core.spring.reset();
                          core.rest.reset();
                          wake(core);
                          return true;
                        },
                        [&](const JumpTo& j) {
                          if (!finite(j.x) || !finite(j.y) || (j.heading && !finite(*j.heading)))
                            return true;
                          // Stored without the body offset that a move adds.
                          core.x = clampCoordinate(j.x);
                          core.y = clampCoordinate(j.y);
                          if (j.heading) core.heading = *j.heading;
                          // Clearing the path ends a glide without tick reporting an arrival, and
                          // a click waiting for it is dropped too.
                          core.path.reset();
                          core.spring.reset();
                          core.rest.reset();
                          core.pending_click.reset();
                          core.progress = 0;
                          wake(core);
                          return true;
                        },
                        [&](const Click& c) {
                          if (!finite(c.x) || !finite(c.y)) return true;
                          const double cx = clampCoordinate(c.x), cy = clampCoordinate(c.y);
                          if (placement.place_on_click) {
                            if (!core.placed()) {
                              // Puts the body behind the clicked point at the resting offset, so
                              // that the tip is on it.
                              core.x = cx + kRestOffsetX;
                              core.y = cy + kRestOffsetY;
                            }
                          } else if (!core.path) {
                            core.x = cx;
                            core.y = cy;
                          }
                          if (!core.path) {
                            core.pulse_active = true;
                            core.pulse_t = 0;
                            core.click_point = base::Point{cx, cy};
                          } else {
                            // There is one slot, so a second click during the same glide replaces
                            // the first.
                            core.pending_click = base::Point{cx, cy};
                          }
                          wake(core);
                          return true;
                        },
                        [&](const SetEmphasis& e) {
                          core.emphasis = e.on;
                          wake(core);
                          return true;
                        },
                        [&](const SetVisible& v) {
                          core.visible = v.visible;
                          return true;
                        },
                        [&](const SetTuning& t) {
                          // One non-finite value refuses the whole set, so old and new tuning
                          // values are not mixed.
                          if (!std::all_of(t.tuning.begin(), t.tuning.end(), finite)) return true;
                          core.tuning = t.tuning;
                          return true;
                        },
                        [&](const SetPalette& p) {
                          core.palette = p.palette;
                          return true;
                        },
                        [&](const PinAbove& p) {
                          core.pin = p.window;
                          return true;
                        },
                        [&](const SetCustomShape& s) {
                          core.custom_shape = s.shape;
                          return true;
                        },
                        [&](const SetTeardrop& t) {
                          core.config.teardrop = t.on;
                          // Dropped whether the teardrop is switched on or off.
                          core.custom_shape.reset();
                          return true;
                        },
                        [&](const SetStyle& s) {
                          core.gradient = s.gradient;
                          core.glow_override = s.glow_override;
                          core.glow_rgb = s.glow_rgb;
                          return true;
                        },
                        [&](const FocusRect&) { return false; },
                    },
                    cmd);
}

std::optional<std::string> apply_msg(RenderMap& map, const OverlayMsg& msg,
                                     Locked<std::optional<ArrivalRegistry>>* arrivals) {
  if (const auto* removal = std::get_if<OverlayMsg::RemoveInstance>(&msg.value)) {
    // The start-up instance cannot be removed; such a request changes nothing.
    if (removal->key == "default") return std::nullopt;
    map.instances.erase(removal->key);
    if (arrivals != nullptr) {
      // Dropping the waiter's signal releases a caller blocked on this instance's arrival.
      std::lock_guard lock(arrivals->mutex);
      if (arrivals->value) arrivals->value->erase(removal->key);
    }
    // Recorded even when no such instance existed. Later commands for the key are then ignored, so
    // one arriving late cannot bring the instance back.
    map.removed.insert(removal->key);
    return std::nullopt;
  }

  const auto& command = std::get<OverlayMsg::Command>(msg.value);
  if (map.removed.contains(command.key)) return std::nullopt;
  RenderState* state = map.instances.find(command.key);
  if (state == nullptr) {
    // This happens before the command is examined, so a command with refused values also creates
    // the instance.
    state = &map.instances.insert(command.key, render_state_for_key(map.config, command.key));
  }

  if (const auto* pin = std::get_if<PinAbove>(&command.cmd)) {
    // Window 0 ends tracking. The core keeps its own copy of the number as the pin.
    state->track_active = pin->window != 0;
    state->track_window = pin->window;
    apply_command_base(state->core, command.cmd);
  } else if (const auto* focus = std::get_if<FocusRect>(&command.cmd)) {
    if (focus->shown) {
      if (!finite(focus->x) || !finite(focus->y) || !finite(focus->width) ||
          !finite(focus->height)) {
        // Returns before the tracking flags are touched, so a refused rectangle leaves highlight
        // and tracking as they were.
        return command.key;
      }
      // Sizes up to twice the coordinate range still cover anything a screen can show.
      const double sizeLimit = 2 * kCoordinateLimit;
      state->focus_rect = base::Rect(clampCoordinate(focus->x), clampCoordinate(focus->y),
                                     std::clamp(focus->width, -sizeLimit, sizeLimit),
                                     std::clamp(focus->height, -sizeLimit, sizeLimit));
      state->focus_colour = focus->colour;
      state->focus_appear = 1;
      state->focus_age = 0;
      state->focus_fade = 0;
      state->focus_shown = true;
    } else {
      // Hides the highlight at once; rectangle and colour keep their last values.
      state->focus_fade = 1;
      state->focus_shown = false;
    }
    // Showing or hiding a rectangle ends tracking, so the order matters: a pin sent after the
    // rectangle tracks, one sent before it does not.
    state->track_active = false;
    state->focus_off_screen = false;
  } else {
    apply_command_base(state->core, command.cmd);
  }
  return command.key;
}

// Call this before the move is applied: a placed cursor glides, whereas an unplaced one would be
// put on the goal. For a goal of (500, 400) the start is (420, 320), if the desktop has room.
void seed_start_in_map(RenderStateCore& instance, double x, double y, const base::Rect& desktop) {
  if (!instance.config.enabled || instance.placed()) return;
  if (!finite(x) || !finite(y)) return;
  x = clampCoordinate(x);
  y = clampCoordinate(y);
  double sx = x - 80, sy = y - 80;
  const double dx = desktop.origin.x, dy = desktop.origin.y;
  const double dw = desktop.size.width, dh = desktop.size.height;
  // A desktop narrower or lower than 4 points leaves no room to clamp into; no screen
  // arrangement gives one, so it is treated like an unknown desktop.
  if (dw >= 4 && dh >= 4 && finite(dx) && finite(dy) && finite(dw) && finite(dh)) {
    // std::clamp needs its low bound not above its high one, which the minimum size of 4 ensures.
    sx = std::clamp(sx, dx + 2, dx + dw - 2);
    sy = std::clamp(sy, dy + 2, dy + dh - 2);
    // Near the desktop's top-left corner the start would sit on the goal: come from below
    // right instead.
    if (std::abs(sx - x) < 8 && std::abs(sy - y) < 8) {
      // On a 1920 by 1080 desktop at the origin, the goal (5, 5) first clamps to (2, 2), less than
      // 8 points away on both axes, so the start becomes (85, 85).
      sx = std::min(x + 80, dx + dw - 2);
      sy = std::min(y + 80, dy + dh - 2);
    }
  }
  instance.x = sx;
  instance.y = sy;
}

}  // namespace overlay::cursor
