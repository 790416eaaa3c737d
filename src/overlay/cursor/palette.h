// The ten built-in colour sets of the cursor and the choice of one by instance name.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "overlay/cursor/colour.h"

namespace overlay::cursor {

// Roles of the five colours when drawing: 0 arrow gradient at the tip; 1 arrow gradient middle,
// click-pulse ring, emphasis dot and ring; 2 arrow gradient end; 3 outer glow; 4 glow centre.
struct Palette {
  std::string name;
  std::array<Colour, 5> colors{};

  // "" and "default" give "default_blue"; a table name gives itself; otherwise the name's
  // suffix (after the last '-', '.' or '_') picks one of nine rotation entries: a number n >= 1
  // gives n - 1, a single letter its place in the alphabet, anything else a hash of the name.
  static Palette for_instance(std::string_view name);

  friend bool operator==(const Palette&, const Palette&) = default;
};

}  // namespace overlay::cursor
