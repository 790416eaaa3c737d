// The cells that join the overlay's threads, and the one way a thread changes a cursor:
// send_command.
//
// The program builds one Cells in its run() and hands it to every thread it starts; tests build
// their own. Detached threads may use the cells while the process exits, so the program never
// destroys its Cells.
//
// Lock order: the render lock (RENDER) may be held while the arrival registry's lock
// (ARRIVAL_TX) is taken, and only inside apply_msg for an instance removal; no code takes the
// render lock while it holds the registry lock.
#pragma once

#include <optional>
#include <string_view>

#include "overlay/cursor/channel.h"
#include "overlay/cursor/cursor.h"
#include "overlay/cursor/render_state.h"

namespace overlay::cursor {

inline constexpr std::size_t kCommandChannelCapacity = 4096;

using CommandSender = Sender<OverlayMsg>;
using CommandReceiver = Receiver<OverlayMsg>;

struct Cells {
  OnceCell<CommandSender> CMD_TX;
  Locked<std::optional<CommandReceiver>> CMD_RX_CELL;
  Locked<std::optional<RenderMap>> RENDER;
  Locked<std::optional<ArrivalRegistry>> ARRIVAL_TX;
};

// Builds the channel, the arrival registry and the render map holding the instance "default".
// Called once, before any thread starts. A second call keeps the first sender.
void init(Cells& cells, const CursorConfig& config);

// The receiving side, taken out of its cell (by the render thread); none when taken already.
std::optional<CommandReceiver> take_receiver(Cells& cells);

// Puts one command on the channel without waiting. Dropped without a word when the key is
// empty, the channel is not set up, full (4096 messages) or has no receiver.
void send_command(Cells& cells, std::string_view key, OverlayCommand cmd);
void send_command_default(Cells& cells, OverlayCommand cmd);

}  // namespace overlay::cursor
