// Fresh cells for one test, set up as run() sets up the program's, with the receiving side taken
// out as the render thread takes it: nothing is shared between tests.
#pragma once

#include <optional>
#include <vector>

#include "overlay/cursor/cells.h"

namespace overlay::testing {

class TestCells {
 public:
  TestCells() : rx(initialised(cells)) {}

  cursor::Cells cells;
  cursor::CommandReceiver rx;

 private:
  static cursor::CommandReceiver initialised(cursor::Cells& cells) {
    cursor::init(cells, cursor::CursorConfig{});
    return std::move(*cursor::take_receiver(cells));
  }
};

// Every command waiting in the channel, in order.
inline std::vector<cursor::OverlayMsg::Command> drain(cursor::CommandReceiver& rx) {
  std::vector<cursor::OverlayMsg::Command> out;
  while (auto msg = rx.try_recv()) {
    if (auto* c = std::get_if<cursor::OverlayMsg::Command>(&msg->value))
      out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace overlay::testing
