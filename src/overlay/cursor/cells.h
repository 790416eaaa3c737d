// The process-wide cells that join the overlay's threads, and the one way a thread changes a
// cursor: send_command.
//
// Lock order: the render lock (RENDER) may be held while the arrival registry's lock
// (ARRIVAL_TX) is taken, and only inside apply_msg for an instance removal; no code takes the
// render lock while it holds the registry lock.
//
// The cells live for the whole process and are never destroyed, so detached threads may still
// use them while the process exits.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "overlay/cursor/channel.h"
#include "overlay/cursor/cursor.h"
#include "overlay/cursor/render_state.h"

namespace overlay::cursor {

inline constexpr std::size_t kCommandChannelCapacity = 4096;

using CommandSender = Sender<OverlayMsg>;
using CommandReceiver = Receiver<OverlayMsg>;
// Instance key to the signal that releases the caller waiting for that instance's arrival.
using ArrivalRegistry = std::map<std::string, OneShotSender, std::less<>>;

template <typename T>
struct Locked {
  std::mutex mutex;
  T value;
};

// Set once; readable without a lock afterwards.
template <typename T>
class OnceCell {
 public:
  // False (and the value is dropped) when the cell was already set.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (set_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    set_.store(true, std::memory_order_release);
    return true;
  }
  T* get() { return set_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::mutex mutex_;
  std::atomic<bool> set_{false};
  std::optional<T> value_;
};

extern OnceCell<CommandSender>& CMD_TX;
extern Locked<std::optional<CommandReceiver>>& CMD_RX_CELL;
extern Locked<std::optional<RenderMap>>& RENDER;
extern Locked<std::optional<ArrivalRegistry>>& ARRIVAL_TX;

// Builds the channel, the arrival registry and the render map holding the instance "default".
// Called once, before any thread starts. A second call keeps the first sender.
void init(const CursorConfig& config);

// Puts one command on the channel without waiting. Dropped without a word when the key is
// empty, the channel is not set up, full (4096 messages) or has no receiver.
void send_command(std::string_view key, OverlayCommand cmd);
void send_command_default(OverlayCommand cmd);

}  // namespace overlay::cursor
