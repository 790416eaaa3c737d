// The installed world for the platform calls' hot paths.
#pragma once

#include <atomic>

#include "platform/sim/World.h"
#include "platform/sim/WorldImpl.h"

namespace platform::detail {
extern std::atomic<sim::World*> gWorld;
inline sim::World* world() { return gWorld.load(std::memory_order_acquire); }
}  // namespace platform::detail
