// The state of every cursor instance, how commands change it and how it moves frame by frame.
//
// Only the render thread touches a RenderMap, and only under the render lock (cells.h); the
// functions here take no lock themselves, except apply_msg for an instance removal, which takes
// the arrival registry's lock while the caller holds the render lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/geometry.h"
#include "overlay/cursor/channel.h"
#include "overlay/cursor/cursor.h"
#include "overlay/cursor/path_planner.h"

namespace overlay::cursor {

// Positions beyond this many points from the origin are clamped: no desktop reaches that far,
// and keeping coordinates bounded keeps every distance, speed and pixel position finite.
inline constexpr double kCoordinateLimit = 1.0e6;
// A never-placed cursor sits exactly here.
inline constexpr double kUnplacedCoordinate = -200;

struct Spring {
  double dx = 0, dy = 0, vx = 0, vy = 0;
};

struct RestPose {
  double x = 0, y = 0, heading = 0;
};

struct RenderStateCore {
  explicit RenderStateCore(const CursorConfig& config);

  double x = kUnplacedCoordinate;
  double y = kUnplacedCoordinate;
  double heading = kRestingHeading;
  std::optional<PlannedPath> path;  // the glide under way
  double progress = 0;              // points travelled along path
  std::optional<Spring> spring;     // arrival rebound
  std::optional<RestPose> rest;     // where the last glide ended
  bool pulse_active = false;
  double pulse_t = 0;  // 0..1
  std::optional<base::Point> click_point;
  std::optional<base::Point> pending_click;  // waits for the glide under way to end
  std::optional<std::uint64_t> pin;
  CursorConfig config;  // its teardrop and enabled flags are live state
  Palette palette;
  std::vector<Colour> gradient;
  std::optional<Pixmap> custom_shape;
  Tuning tuning;
  double idle = 0;  // seconds
  double alpha = 1;
  bool emphasis = false;
  bool visible = true;
  bool glow_override = false;
  std::array<std::uint8_t, 3> glow_rgb{};

  bool placed() const { return !(x == kUnplacedCoordinate && y == kUnplacedCoordinate); }
  bool gliding() const { return path.has_value(); }

  // Advances the instance by dt seconds (the render loop passes at most 0.05 s). Answers true
  // exactly in the step in which a glide ends.
  bool tick(double dt);
};

// One entry of the render map: the cursor plus the window highlight and its tracking.
struct RenderState {
  explicit RenderState(const CursorConfig& config) : core(config) {}

  RenderStateCore core;
  bool focus_shown = false;
  base::Rect focus_rect;
  Colour focus_colour = 0xFFFF8C4A;
  double focus_fade = 1;  // 0 fully shown, 1 gone
  double focus_clock = 0;
  double focus_appear = 0;
  double focus_age = 0;
  bool focus_off_screen = false;
  bool track_active = false;
  std::uint64_t track_window = 0;
};

// Instances in the order their keys were first inserted; drawing and highlight selection
// depend on that order.
class InstanceMap {
 public:
  using Entry = std::pair<std::string, RenderState>;

  RenderState* find(std::string_view key);
  const RenderState* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Appends at the end; the key must not be present.
  RenderState& insert(std::string key, RenderState state);
  // Keeps the order of the rest.
  bool erase(std::string_view key);
  std::size_t size() const { return entries_.size(); }

  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

struct RenderMap {
  InstanceMap instances;
  CursorConfig config;  // new instances are made from it
  std::set<std::string, std::less<>> removed;
  base::Rect desktop;  // union of the screen frames; all zero until the windows exist
};

// The map that init builds: the instance "default" only.
RenderMap make_render_map(const CursorConfig& config);

// A new instance for a key: the configuration's values with the key's palette.
RenderState render_state_for_key(const CursorConfig& config, std::string_view key);

struct Placement {
  bool place_on_move = true;
  bool place_on_click = true;
};

// Applies every command but FocusRect (answers false for it, true otherwise). Commands whose
// coordinates or tuning values are not finite are refused and change nothing.
bool apply_command_base(RenderStateCore& core, const OverlayCommand& cmd, Placement placement = {});

// Applies one message to the map; answers the key of the instance that took a command. Removing
// an instance drops its entry of `arrivals` (the cells' ARRIVAL_TX; none: nobody waits).
std::optional<std::string> apply_msg(RenderMap& map, const OverlayMsg& msg,
                                     Locked<std::optional<ArrivalRegistry>>* arrivals = nullptr);

// Places a never-placed, enabled cursor before a blocking glide to (x, y): 80 points up and to
// the left of the goal, kept on the desktop.
void seed_start_in_map(RenderStateCore& instance, double x, double y, const base::Rect& desktop);

}  // namespace overlay::cursor
