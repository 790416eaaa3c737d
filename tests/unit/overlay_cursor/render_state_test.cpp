/*
 * Checks how commands change a single cursor's state and how keyed messages reach the right cursor
 * in a map. The first group calls apply_command_base on a RenderStateCore and reads its fields
 * directly; the second sends messages through apply_msg, which finds or creates the instance for a
 * key and also handles the focus rectangle and window tracking kept outside the core. Many tests
 * depend on order: a glide has to be under way before a click can be queued, and fields are set by
 * hand beforehand so that a reset, or its absence, shows up.
 */
#include "overlay/cursor/render_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "overlay/cursor/cells.h"

namespace overlay::cursor {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kInf = std::numeric_limits<double>::infinity();

OverlayMsg cmd(std::string key, OverlayCommand c) {
  return OverlayMsg::command(std::move(key), std::move(c));
}

// Lists the keys in iteration order, so comparing the result checks the order of instances as well
// as their presence.
std::vector<std::string> keys(const RenderMap& map) {
  std::vector<std::string> out;
  for (const auto& [k, state] : map.instances) out.push_back(k);
  return out;
}

// An x of -200 goes with placed() being false, and later tests rely on that spot. The palette
// follows the configured name: the suffix 2 selects rose_gold.
TEST(RenderStateCore, StartsNeverPlacedAtRest) {
  CursorConfig config;
  config.name = "cursor-2";
  const RenderStateCore core(config);
  EXPECT_FALSE(core.placed());
  EXPECT_EQ(core.x, -200);
  EXPECT_DOUBLE_EQ(core.heading, kPi / 4);
  EXPECT_EQ(core.palette.name, "rose_gold");
  EXPECT_EQ(core.tuning, kDefaultTuning);
  EXPECT_TRUE(core.visible);
  EXPECT_EQ(core.alpha, 1);
}

TEST(ApplyCommand, MoveToPlansFromTheCurrentPose) {
  RenderStateCore core{CursorConfig{}};
  core.x = 100;
  core.y = 100;
  core.idle = 5;
  core.alpha = 0.3;
  // These values, like idle and alpha above, are leftovers of an earlier rest. They are set so the
  // checks below can tell that MoveTo clears them.
  core.spring = Spring{1, 1, 1, 1};
  core.rest = RestPose{100, 100, 0};
  EXPECT_TRUE(apply_command_base(core, MoveTo{400, 300, kPi / 4}));
  ASSERT_TRUE(core.path.has_value());
  // The body ends 12 points behind the tip along the heading.
  const Pose end = core.path->sample(core.path->length);
  // With a heading of kPi / 4 the offset is 12 * 0.7071 = 8.485 on each axis, so the path ends
  // near (408.485, 308.485) and not at (400, 300).
  EXPECT_NEAR(end.x, 400 + 12 * std::cos(kPi / 4), 1e-6);
  EXPECT_NEAR(end.y, 300 + 12 * std::sin(kPi / 4), 1e-6);
  EXPECT_DOUBLE_EQ(core.path->rest_heading, kPi / 4);
  EXPECT_EQ(core.path->start.x, 100);
  EXPECT_FALSE(core.spring || core.rest);
  EXPECT_EQ(core.idle, 0);
  EXPECT_EQ(core.alpha, 1);
  EXPECT_EQ(core.x, 100);  // a placed cursor is not moved by the command itself
}

// With place_on_move off, the core stays unplaced even after the command, and the glide sets out
// from x = -200.
TEST(ApplyCommand, MoveToWithoutPlacementPlansFromTheUnplacedSpot) {
  RenderStateCore core{CursorConfig{}};
  apply_command_base(core, MoveTo{400, 300, kPi / 4}, {.place_on_move = false});
  EXPECT_FALSE(core.placed());
  ASSERT_TRUE(core.path.has_value());
  EXPECT_EQ(core.path->start.x, -200);
}

TEST(ApplyCommand, ClickOnANeverPlacedCursorPlacesItBesideThePoint) {
  RenderStateCore core{CursorConfig{}};
  apply_command_base(core, Click{50, 60});
  EXPECT_DOUBLE_EQ(core.x, 50 + 8.485281374238571);
  EXPECT_DOUBLE_EQ(core.y, 60 + 8.48528137423857);
  EXPECT_TRUE(core.pulse_active);
  EXPECT_EQ(core.pulse_t, 0);
  EXPECT_EQ(core.click_point, (base::Point{50, 60}));
}

// No path is running, so the pulse starts at once. The pulse takes its place from click_point, and
// the cursor stays at (10, 20).
TEST(ApplyCommand, ClickAtRestPulsesWithoutMoving) {
  RenderStateCore core{CursorConfig{}};
  core.x = 10;
  core.y = 20;
  apply_command_base(core, Click{300, 200});
  EXPECT_EQ(core.x, 10);
  EXPECT_EQ(core.y, 20);
  EXPECT_TRUE(core.pulse_active);
  EXPECT_EQ(core.click_point, (base::Point{300, 200}));
}

TEST(ApplyCommand, ClickWithoutPlacementJumpsWhenNotGliding) {
  RenderStateCore core{CursorConfig{}};
  core.x = 10;
  core.y = 20;
  // With place_on_click off, even an already placed cursor goes to the click, and exactly onto it,
  // without the 8.485 offset.
  apply_command_base(core, Click{300, 200}, {.place_on_move = true, .place_on_click = false});
  EXPECT_EQ(core.x, 300);
  EXPECT_EQ(core.y, 200);
}

// pending_click is a single slot: while a path exists a click is stored there and starts no pulse,
// so (3, 4) overwrites (1, 2).
TEST(ApplyCommand, ClicksDuringAGlideWaitAndOnlyTheLastStays) {
  RenderStateCore core{CursorConfig{}};
  core.x = core.y = 0;
  apply_command_base(core, MoveTo{500, 500, kPi / 4});
  apply_command_base(core, Click{1, 2});
  apply_command_base(core, Click{3, 4});
  EXPECT_FALSE(core.pulse_active);
  EXPECT_EQ(core.pending_click, (base::Point{3, 4}));
  // A new MoveTo replaces the glide; the click stays queued.
  apply_command_base(core, MoveTo{600, 600, kPi / 4});
  EXPECT_EQ(core.pending_click, (base::Point{3, 4}));
}

TEST(ApplyCommand, JumpToPlacesAtOnceAndCancelsEverything) {
  RenderStateCore core{CursorConfig{}};
  core.x = core.y = 0;
  apply_command_base(core, MoveTo{500, 500, kPi / 4});
  apply_command_base(core, Click{1, 2});
  // The glide and the queued click from the two commands above give this jump something to cancel.
  // The position is taken as sent, without the 12 point offset.
  apply_command_base(core, JumpTo{70, 80, 1.0});
  EXPECT_EQ(core.x, 70);
  EXPECT_EQ(core.y, 80);
  EXPECT_EQ(core.heading, 1.0);
  EXPECT_FALSE(core.path || core.spring || core.rest || core.pending_click);
  // A jump without a heading keeps the current one.
  apply_command_base(core, JumpTo{71, 81, std::nullopt});
  EXPECT_EQ(core.heading, 1.0);
}

TEST(ApplyCommand, StyleTuningPaletteAndVisibility) {
  CursorConfig config;
  RenderStateCore core{config};
  Tuning tuning = kDefaultTuning;
  tuning[0] = 9;
  apply_command_base(core, SetTuning{tuning});
  EXPECT_EQ(core.tuning[0], 9);
  EXPECT_EQ(core.config.tuning[0], 0.3);  // the configuration keeps its values
  apply_command_base(core, SetPalette{Palette::for_instance("amber")});
  EXPECT_EQ(core.palette.name, "amber");
  apply_command_base(core, SetVisible{false});
  EXPECT_FALSE(core.visible);
  apply_command_base(core, SetStyle{{0xFF0000FF, 0xFF00FF00}, true, {1, 2, 3}});
  EXPECT_EQ(core.gradient.size(), 2u);
  EXPECT_TRUE(core.glow_override);
  EXPECT_EQ(core.glow_rgb, (std::array<std::uint8_t, 3>{1, 2, 3}));
  // Set by hand because MoveTo puts alpha back to 1, whereas SetVisible must leave it alone.
  core.alpha = 0;
  apply_command_base(core, SetVisible{true});
  EXPECT_EQ(core.alpha, 0);  // showing is not waking
  // False means that the core does not handle this command; apply_msg applies it to the
  // surrounding RenderState.
  EXPECT_FALSE(apply_command_base(core, FocusRect{true, 0, 0, 10, 10, 0}));
}

TEST(ApplyCommand, TeardropDropsACustomShapeAndAShapeComesBack) {
  RenderStateCore core{CursorConfig{}};
  const Pixmap shape{1, 1, {255, 0, 0, 255}};
  apply_command_base(core, SetCustomShape{shape});
  EXPECT_EQ(core.custom_shape, shape);
  // Unlike SetTuning, this command does write to the core's configuration.
  apply_command_base(core, SetTeardrop{false});
  EXPECT_FALSE(core.custom_shape.has_value());
  EXPECT_FALSE(core.config.teardrop);
  apply_command_base(core, SetCustomShape{shape});
  EXPECT_EQ(core.custom_shape, shape);
}

// Coordinates that would make the position non-finite are refused; far-off ones are clamped
// so that motion and drawing stay finite.
TEST(ApplyCommand, NonFiniteCoordinatesAreRefused) {
  RenderStateCore core{CursorConfig{}};
  core.x = 10;
  core.y = 20;
  // One bad number refuses the whole command: the JumpTo with a NaN heading has valid coordinates,
  // yet must not move the cursor.
  for (const OverlayCommand& bad :
       {OverlayCommand{MoveTo{std::nan(""), 0, 0}}, OverlayCommand{MoveTo{0, kInf, 0}},
        OverlayCommand{MoveTo{0, 0, kInf}}, OverlayCommand{JumpTo{kInf, 0, std::nullopt}},
        OverlayCommand{JumpTo{0, 0, std::nan("")}}, OverlayCommand{Click{-kInf, 0}}}) {
    // The result is still true, so it tells that the command was recognised, not that it changed
    // anything.
    EXPECT_TRUE(apply_command_base(core, bad));
    EXPECT_EQ(core.x, 10);
    EXPECT_EQ(core.y, 20);
    EXPECT_FALSE(core.path || core.pulse_active || core.pending_click);
  }
  // A single NaN entry rejects the whole array, leaving the earlier tuning in place.
  Tuning nanTuning = kDefaultTuning;
  nanTuning[kTuningBaseSpeedLate] = std::nan("");
  apply_command_base(core, SetTuning{nanTuning});
  EXPECT_EQ(core.tuning, kDefaultTuning);
}

TEST(ApplyCommand, FarCoordinatesAreClampedAndMotionStaysFinite) {
  RenderStateCore core{CursorConfig{}};
  // Unclamped, the difference between these two coordinates would overflow to infinity. The core
  // is not yet placed here; the second MoveTo repeats the command from a placed position at the
  // origin.
  apply_command_base(core, MoveTo{1.7e308, -1.7e308, kPi / 4});
  EXPECT_TRUE(std::isfinite(core.x) && std::isfinite(core.y));
  core.x = 0;
  core.y = 0;
  apply_command_base(core, MoveTo{1.7e308, -1.7e308, kPi / 4});
  for (int i = 0; i < 200; ++i) {
    core.tick(0.05);
    ASSERT_TRUE(std::isfinite(core.x) && std::isfinite(core.y) && std::isfinite(core.heading));
  }
  // The tolerance of 20 leaves room for the 8.485 offset between the target and the body on each
  // axis.
  EXPECT_NEAR(core.x, kCoordinateLimit, 20);
  EXPECT_NEAR(core.y, -kCoordinateLimit, 20);
  apply_command_base(core, JumpTo{-1e300, 1e300, std::nullopt});
  EXPECT_EQ(core.x, -kCoordinateLimit);
  EXPECT_EQ(core.y, kCoordinateLimit);
}

TEST(ApplyMsg, NewKeysAreAppendedWithTheirOwnPalette) {
  CursorConfig config;
  config.name = "cursor-3";
  RenderMap map = make_render_map(config);
  // The default instance takes its palette from config.name, here cursor-3, and not from its key,
  // which would give default_blue. Instances added later use their key.
  EXPECT_EQ(map.instances.find("default")->core.palette.name, "mint_lime");
  EXPECT_EQ(apply_msg(map, cmd("cursor-2", SetVisible{true})), "cursor-2");
  EXPECT_EQ(apply_msg(map, cmd("agent", SetVisible{true})), "agent");
  EXPECT_EQ(keys(map), (std::vector<std::string>{"default", "cursor-2", "agent"}));
  EXPECT_EQ(map.instances.find("cursor-2")->core.palette.name, "rose_gold");
  EXPECT_EQ(map.instances.find("agent")->core.palette.name, "soft_purple");
}

// Window 0 is stored as the pin but does not start tracking.
TEST(ApplyMsg, PinAboveTracksOnlyARealWindow) {
  RenderMap map = make_render_map(CursorConfig{});
  apply_msg(map, cmd("default", PinAbove{0}));
  RenderState* state = map.instances.find("default");
  EXPECT_EQ(state->core.pin, 0u);
  EXPECT_FALSE(state->track_active);
  apply_msg(map, cmd("default", PinAbove{4242}));
  EXPECT_EQ(state->core.pin, 4242u);
  EXPECT_TRUE(state->track_active);
  EXPECT_EQ(state->track_window, 4242u);
}

TEST(ApplyMsg, FocusRectShowsAndHides) {
  RenderMap map = make_render_map(CursorConfig{});
  RenderState* state = map.instances.find("default");
  EXPECT_FALSE(state->focus_shown);
  EXPECT_EQ(state->focus_colour, 0xFFFF8C4Au);
  state->focus_clock = 3;
  apply_msg(map, cmd("default", FocusRect{true, 10, 20, 300, 200, 0xFFFEDD39}));
  EXPECT_TRUE(state->focus_shown);
  EXPECT_EQ(state->focus_rect, base::Rect(10, 20, 300, 200));
  EXPECT_EQ(state->focus_colour, 0xFFFEDD39u);
  EXPECT_EQ(state->focus_appear, 1);
  EXPECT_EQ(state->focus_age, 0);
  EXPECT_EQ(state->focus_fade, 0);
  EXPECT_EQ(state->focus_clock, 3);  // never reset
  // Hiding ignores the zero geometry in the message: the old rectangle stays while focus_fade is
  // set to 1.
  apply_msg(map, cmd("default", FocusRect{false, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(state->focus_shown);
  EXPECT_EQ(state->focus_fade, 1);
  EXPECT_EQ(state->focus_rect, base::Rect(10, 20, 300, 200));
}

// Showing a rectangle ends tracking but leaves the pin, while a later PinAbove resumes tracking
// and leaves the rectangle shown. To have both, send FocusRect first and PinAbove second.
TEST(ApplyMsg, FocusRectAfterPinAboveStopsTrackingButNotTheOtherWayRound) {
  RenderMap map = make_render_map(CursorConfig{});
  RenderState* state = map.instances.find("default");
  apply_msg(map, cmd("default", PinAbove{7}));
  apply_msg(map, cmd("default", FocusRect{true, 0, 0, 100, 100, 0xFFFEDD39}));
  EXPECT_FALSE(state->track_active);
  EXPECT_EQ(state->core.pin, 7u);
  state->focus_off_screen = true;
  apply_msg(map, cmd("default", FocusRect{true, 0, 0, 100, 100, 0xFFFEDD39}));
  EXPECT_FALSE(state->focus_off_screen);
  apply_msg(map, cmd("default", PinAbove{9}));
  EXPECT_TRUE(state->track_active);
  EXPECT_TRUE(state->focus_shown);
}

TEST(ApplyMsg, FocusRectWithNonFiniteGeometryIsRefused) {
  RenderMap map = make_render_map(CursorConfig{});
  RenderState* state = map.instances.find("default");
  apply_msg(map, cmd("default", FocusRect{true, std::nan(""), 0, 100, 100, 0}));
  apply_msg(map, cmd("default", FocusRect{true, 0, 0, kInf, 100, 0}));
  EXPECT_FALSE(state->focus_shown);
  // Finite but huge geometry is clamped instead. The width may reach twice the limit, enough to
  // span from -kCoordinateLimit to +kCoordinateLimit.
  apply_msg(map, cmd("default", FocusRect{true, -1e300, 0, 1e300, 50, 0}));
  EXPECT_TRUE(state->focus_shown);
  EXPECT_EQ(state->focus_rect.origin.x, -kCoordinateLimit);
  EXPECT_EQ(state->focus_rect.size.width, 2 * kCoordinateLimit);
}

TEST(ApplyMsg, RemovalBarsTheKeyAndReleasesItsWaiter) {
  RenderMap map = make_render_map(CursorConfig{});
  apply_msg(map, cmd("a", SetVisible{true}));
  apply_msg(map, cmd("b", SetVisible{true}));
  apply_msg(map, cmd("c", SetVisible{true}));
  auto [tx, rx] = make_one_shot();
  Locked<std::optional<ArrivalRegistry>> arrivals;
  // The registry sits in an optional, so it has to be created before the sender can be stored
  // under the key.
  arrivals.value.emplace().insert_or_assign("b", std::move(tx));
  EXPECT_EQ(apply_msg(map, OverlayMsg::remove_instance("b"), &arrivals), std::nullopt);
  EXPECT_EQ(keys(map), (std::vector<std::string>{"default", "a", "c"}));
  EXPECT_EQ(rx.poll(), std::optional<bool>(false));  // dropped, so the waiter returns
  // The removed key stays barred: a late command returns nullopt and does not create the instance
  // again.
  EXPECT_EQ(apply_msg(map, cmd("b", SetVisible{true})), std::nullopt);
  EXPECT_FALSE(map.instances.contains("b"));
}

// The removal is ignored entirely, so the key is not barred either and the next command still
// reaches the instance.
TEST(ApplyMsg, DefaultCannotBeRemoved) {
  RenderMap map = make_render_map(CursorConfig{});
  apply_msg(map, OverlayMsg::remove_instance("default"));
  EXPECT_EQ(apply_msg(map, cmd("default", SetEmphasis{true})), "default");
  EXPECT_TRUE(map.instances.find("default")->core.emphasis);
}

}  // namespace
}  // namespace overlay::cursor
