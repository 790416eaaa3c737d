/*
 * Sets up the shared cells, hands the receiver to a single taker and queues commands for cursor
 * instances. init fills each cell under its own lock, one at a time, and send_command finds no
 * sender until init has run.
 */
#include "overlay/cursor/cells.h"

namespace overlay::cursor {

void init(Cells& cells, const CursorConfig& config) {
  auto [tx, rx] = make_bounded_channel<OverlayMsg>(kCommandChannelCapacity);
  cells.CMD_TX.set(std::move(tx));
  {
    std::lock_guard lock(cells.CMD_RX_CELL.mutex);
    cells.CMD_RX_CELL.value = std::move(rx);
  }
  {
    // Dropping an earlier registry releases every caller still waiting on it.
    std::lock_guard lock(cells.ARRIVAL_TX.mutex);
    cells.ARRIVAL_TX.value = ArrivalRegistry{};
  }
  RenderMap map = make_render_map(config);
  std::lock_guard lock(cells.RENDER.mutex);
  cells.RENDER.value = std::move(map);
}

std::optional<CommandReceiver> take_receiver(Cells& cells) {
  std::lock_guard lock(cells.CMD_RX_CELL.mutex);
  std::optional<CommandReceiver> receiver = std::move(cells.CMD_RX_CELL.value);
  // A moved-from optional still holds a value, so without this reset a second caller would get an
  // emptied receiver instead of none.
  cells.CMD_RX_CELL.value.reset();
  return receiver;
}

void send_command(Cells& cells, std::string_view key, OverlayCommand cmd) {
  if (key.empty()) return;
  CommandSender* tx = cells.CMD_TX.get();
  if (tx == nullptr) return;
  (void)tx->try_send(OverlayMsg::command(std::string(key), std::move(cmd)));
}

void send_command_default(Cells& cells, OverlayCommand cmd) {
  send_command(cells, "default", std::move(cmd));
}

}  // namespace overlay::cursor
