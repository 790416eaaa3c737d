// The cursor model's vocabulary: the configuration of a cursor instance, the commands that
// producers send to it and the message that carries them on the command channel.
//
// Conventions shared by the whole model:
// - positions are screen coordinates in points (top-left origin, y downward), as doubles;
// - headings are radians in that frame; heading h points along (cos h, sin h) from the cursor's
//   pointed end towards its tail, so the resting heading pi/4 points the cursor up and left;
// - colours follow colour.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "overlay/cursor/colour.h"
#include "overlay/cursor/palette.h"

namespace overlay::cursor {

// A block of premultiplied RGBA bytes, four per pixel, rows top to bottom, no padding.
struct Pixmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> data;

  friend bool operator==(const Pixmap&, const Pixmap&) = default;
};

inline constexpr double kRestingHeading = std::numbers::pi / 4;

// The 13 motion tuning values. Only the indices named below are read; the others are part of
// the value set and are stored, copied and replaced with it.
inline constexpr std::size_t kTuningCount = 13;
using Tuning = std::array<double, kTuningCount>;
inline constexpr std::size_t kTuningGlideMs = 5;     // > 0: fixed glide duration
inline constexpr std::size_t kTuningIdleFadeMs = 7;  // > 0: idle time before fading
inline constexpr std::size_t kTuningPeakSpeed = 9;   // points per second
inline constexpr std::size_t kTuningBaseSpeedEarly = 10;
inline constexpr std::size_t kTuningBaseSpeedLate = 11;  // also the arrival rebound speed
inline constexpr std::size_t kTuningTurnRadius = 12;     // largest turn radius, points
inline constexpr Tuning kDefaultTuning{0.3,   0.3, 0.25, 0,   0.72, 0, 80,
                                       20000, 120, 1400, 450, 280,  80};

// A default-constructed configuration is the one the overlay runs with.
struct CursorConfig {
  std::string name = "default";
  std::optional<Pixmap> custom_shape;
  Tuning tuning = kDefaultTuning;
  bool teardrop = true;
  bool enabled = true;

  friend bool operator==(const CursorConfig&, const CursorConfig&) = default;
};

// The twelve commands, in tag order (the variant index is the tag).
struct MoveTo {
  double x = 0, y = 0, heading = kRestingHeading;
};
struct JumpTo {
  double x = 0, y = 0;
  std::optional<double> heading;
};
struct Click {
  double x = 0, y = 0;
};
struct SetEmphasis {
  bool on = false;
};
struct SetVisible {
  bool visible = true;
};
struct SetTuning {
  Tuning tuning = kDefaultTuning;
};
struct SetPalette {
  Palette palette;
};
struct PinAbove {
  std::uint64_t window = 0;
};
struct SetCustomShape {
  Pixmap shape;
};
struct SetTeardrop {
  bool on = true;
};
struct SetStyle {
  std::vector<Colour> gradient;
  bool glow_override = false;
  std::array<std::uint8_t, 3> glow_rgb{};
};
struct FocusRect {
  bool shown = false;
  double x = 0, y = 0, width = 0, height = 0;
  Colour colour = 0;
};

using OverlayCommand =
    std::variant<MoveTo, JumpTo, Click, SetEmphasis, SetVisible, SetTuning, SetPalette, PinAbove,
                 SetCustomShape, SetTeardrop, SetStyle, FocusRect>;

inline std::size_t tag(const OverlayCommand& cmd) {
  return cmd.index();
}

// One message on the command channel: a command for an instance key, or the removal of an
// instance (which no producer of the program sends).
struct OverlayMsg {
  struct Command {
    std::string key;
    OverlayCommand cmd;
  };
  struct RemoveInstance {
    std::string key;
  };
  std::variant<Command, RemoveInstance> value;

  static OverlayMsg command(std::string key, OverlayCommand cmd) {
    return OverlayMsg{Command{std::move(key), std::move(cmd)}};
  }
  static OverlayMsg remove_instance(std::string key) {
    return OverlayMsg{RemoveInstance{std::move(key)}};
  }
};

}  // namespace overlay::cursor
