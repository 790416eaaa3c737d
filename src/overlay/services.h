// What the overlay's threads share: the cells that join them and the clock every frame, pause
// and wait reads. run() builds them once and hands them to each thread; tests hand their own
// (fresh cells, a virtual clock). Both outlive every thread that holds them.
#pragma once

#include "base/clock.h"
#include "overlay/cursor/cells.h"

namespace overlay {

struct Services {
  cursor::Cells& cells;
  base::Clock& clock;
};

}  // namespace overlay
