#include "overlay/cursor/cells.h"

namespace overlay::cursor {

// Allocated once and never freed: detached threads may use them until the process is gone.
OnceCell<CommandSender>& CMD_TX = *new OnceCell<CommandSender>();
Locked<std::optional<CommandReceiver>>& CMD_RX_CELL = *new Locked<std::optional<CommandReceiver>>();
Locked<std::optional<RenderMap>>& RENDER = *new Locked<std::optional<RenderMap>>();
Locked<std::optional<ArrivalRegistry>>& ARRIVAL_TX = *new Locked<std::optional<ArrivalRegistry>>();

void init(const CursorConfig& config) {
  auto [tx, rx] = make_bounded_channel<OverlayMsg>(kCommandChannelCapacity);
  CMD_TX.set(std::move(tx));
  {
    std::lock_guard lock(CMD_RX_CELL.mutex);
    CMD_RX_CELL.value = std::move(rx);
  }
  {
    // Dropping an earlier registry releases every caller still waiting on it.
    std::lock_guard lock(ARRIVAL_TX.mutex);
    ARRIVAL_TX.value = ArrivalRegistry{};
  }
  RenderMap map = make_render_map(config);
  std::lock_guard lock(RENDER.mutex);
  RENDER.value = std::move(map);
}

void send_command(std::string_view key, OverlayCommand cmd) {
  if (key.empty()) return;
  CommandSender* tx = CMD_TX.get();
  if (tx == nullptr) return;
  (void)tx->try_send(OverlayMsg::command(std::string(key), std::move(cmd)));
}

void send_command_default(OverlayCommand cmd) {
  send_command("default", std::move(cmd));
}

}  // namespace overlay::cursor
