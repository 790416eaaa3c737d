// The cursor model's cells are process-wide and set up once; every test of this directory
// starts from a fresh render map and an empty channel through this helper.
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "overlay/cursor/cells.h"

namespace overlay::testing {

inline cursor::CommandReceiver& freshCells() {
  static std::optional<cursor::CommandReceiver> receiver;
  static std::once_flag once;
  std::call_once(once, [] {
    cursor::init(cursor::CursorConfig{});
    std::lock_guard lock(cursor::CMD_RX_CELL.mutex);
    receiver = std::move(cursor::CMD_RX_CELL.value);
    cursor::CMD_RX_CELL.value.reset();
  });
  while (receiver->try_recv()) {
  }
  {
    std::lock_guard lock(cursor::RENDER.mutex);
    cursor::RENDER.value = cursor::make_render_map(cursor::CursorConfig{});
  }
  {
    std::lock_guard lock(cursor::ARRIVAL_TX.mutex);
    cursor::ARRIVAL_TX.value.emplace();
  }
  return *receiver;
}

// Every command waiting in the channel, in order.
inline std::vector<cursor::OverlayMsg::Command> drain(cursor::CommandReceiver& rx) {
  std::vector<cursor::OverlayMsg::Command> out;
  while (auto msg = rx.try_recv()) {
    if (auto* c = std::get_if<cursor::OverlayMsg::Command>(&msg->value)) out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace overlay::testing
