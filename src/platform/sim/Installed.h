// The installed world for the platform calls' hot paths.
#pragma once

#include <atomic>

#include "platform/sim/World.h"
#include "platform/sim/WorldImpl.h"

namespace platform::detail {
extern std::atomic<sim::World*> gWorld;
inline sim::World* world() {
  return gWorld.load(std::memory_order_acquire);
}
// Called once a desktop is installed (ws.cpp): the workspace's observers hear of its activations
// from then on, without waiting for the watcher thread to notice the new desktop.
void attachWorkspaceObservers();
}  // namespace platform::detail
