// Desktops for tests: worlds from the scenes of tests/scenes, in memory or as a desktop
// directory, and in-memory desktops installed for one test on a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/geometry.h"
#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/sim/World.h"

namespace support {

// tests/scenes/<name>.
inline std::string scenePath(std::string_view name) {
  return std::string(NEROLET_SOURCE_DIR) + "/tests/scenes/" + std::string(name);
}

// The scene's text; empty (and the test failed) when it cannot be read.
inline std::string sceneText(std::string_view name) {
  auto text = base::readFile(scenePath(name));
  if (!text) ADD_FAILURE() << "cannot read " << scenePath(name);
  return text.value_or("");
}

// An in-memory world made from a scene; null (and the test failed) when it does not parse.
inline std::shared_ptr<platform::sim::World> sceneWorld(std::string_view name) {
  std::string error;
  auto world = platform::sim::World::fromScene(sceneText(name), &error);
  if (!world) ADD_FAILURE() << name << ": " << error;
  return world;
}

// An in-memory world of one screen, `frame` at `scale`, whose visible frame (the screen less its
// menu bar) is `visibleFrame` when given.
inline std::shared_ptr<platform::sim::World> oneScreenWorld(
    const base::Rect& frame, double scale, std::optional<base::Rect> visibleFrame = std::nullopt) {
  platform::sim::WorldState state;
  auto& screen = state.addScreen(frame, scale);
  if (visibleFrame) screen.visibleFrame = *visibleFrame;
  return platform::sim::World::inMemory(std::move(state));
}

// Makes `directory` a desktop directory holding the scene, as `simdesk init` does; false (and
// the test failed) when that fails.
inline bool makeDesktopDirectory(const std::string& directory, std::string_view scene) {
  std::string error;
  const bool made = platform::sim::World::initDirectory(directory, sceneText(scene), &error);
  if (!made) ADD_FAILURE() << directory << ": " << error;
  return made;
}

// A world made from `state`, installed as the process desktop for the life of the object.
class InstalledWorld {
 public:
  explicit InstalledWorld(platform::sim::WorldState state)
      : world_(platform::sim::World::inMemory(std::move(state))), scope_(world_) {}
  platform::sim::World& world() { return *world_; }
  // Changes the world's state with `f(state)`.
  template <typename F>
  void change(F&& f) {
    world_->modify([&](platform::sim::WorldState& s) {
      f(s);
      return 0;
    });
  }

 private:
  std::shared_ptr<platform::sim::World> world_;
  platform::ScopedDesktop scope_;
};

// A test on one in-memory world installed as the process desktop, under the virtual clock
// installed as the process clock, both for the life of the test.
class MemoryDesktopTest : public ::testing::Test {
 protected:
  explicit MemoryDesktopTest(std::shared_ptr<platform::sim::World> installed)
      : world(std::move(installed)) {}

  base::VirtualClock clock;
  base::ScopedClock scoped{clock};
  std::shared_ptr<platform::sim::World> world;
  platform::ScopedDesktop desk{world};
};

// The desktop of one test: in-memory worlds installed as the process desktop, and a virtual
// clock installed as the process clock, for as long as the object lives. Installing another
// world replaces the one before, which then starts nothing new.
class TestDesktop {
 public:
  TestDesktop() : clockScope_(clock) {}
  ~TestDesktop() { installed_.reset(); }
  TestDesktop(const TestDesktop&) = delete;
  TestDesktop& operator=(const TestDesktop&) = delete;

  platform::sim::World& install(platform::sim::WorldState state) {
    return install(platform::sim::World::inMemory(std::move(state)));
  }
  platform::sim::World& install(std::shared_ptr<platform::sim::World> world) {
    installed_.reset();  // first: a scope restores the desktop it replaced when it ends
    installed_ = std::make_unique<platform::ScopedDesktop>(std::move(world));
    return installed_->world();
  }
  platform::sim::World& world() { return installed_->world(); }
  bool installed() const { return installed_ != nullptr; }

  base::VirtualClock clock;

 private:
  base::ScopedClock clockScope_;
  std::unique_ptr<platform::ScopedDesktop> installed_;
};

}  // namespace support
