// A test of the built programs on a desktop directory of its own: made from a scene with
// `simdesk init`, named by NEROLET_SIM_DESKTOP for this process and every program it starts,
// opened by this process too, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/util.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"
#include "support/Poll.h"
#include "support/Programs.h"
#include "support/TempDir.h"

namespace support {

class DesktopDirectoryTest : public ::testing::Test {
 protected:
  // `scene` names a file of tests/scenes; the directory's name starts with `prefix`.
  DesktopDirectoryTest(std::string scene, std::string_view prefix)
      : scene_(std::move(scene)), directory_(prefix, "/tmp"), desktop_(directory_.path()) {}

  void SetUp() override {
    ::setenv("NEROLET_SIM_DESKTOP", desktop_.c_str(), 1);
    // The tandrel these tests run would start a cursor overlay on the link's shared /tmp
    // paths, whose pid file the test of the link itself reads meanwhile: finding another
    // test's overlay there, it started none of its own, and saw that one end with its tandrel.
    ::setenv("DESKTOP_AUTOMATION_SHOW_VIRTUAL_INPUT", "0", 1);
    const Finished init = simdesk({"init", scenePath(scene_)});
    ASSERT_EQ(init.status, 0) << init.err;
    world_ = openWorld();
    ASSERT_TRUE(world_);
  }

  // Runs simdesk on this desktop with `arguments` to its end.
  static Finished simdesk(const std::vector<std::string>& arguments) {
    return runToEnd(programPath("simdesk"), arguments);
  }
  // Runs simdesk until it succeeds, for a command that waits on something another process does
  // first (a menu or a panel about to open): its last run.
  static Finished simdeskEventually(const std::vector<std::string>& arguments) {
    Finished last;
    pollFor(
        [&] {
          last = simdesk(arguments);
          return last.status == 0;
        },
        kPollLimit, std::chrono::milliseconds(50));
    return last;
  }

  // The desktop as this process sees it, opened with the scene's text; null (and the test
  // failed) when it cannot be opened.
  std::shared_ptr<platform::sim::World> openWorld() {
    std::string error;
    auto world = platform::sim::World::openDirectory(desktop_, sceneText(scene_), &error);
    if (!world) ADD_FAILURE() << desktop_ << ": " << error;
    return world;
  }

  std::string scene_;
  TempDir directory_;
  // The directory's path.
  std::string desktop_;
  // The desktop as this process sees it, once set up.
  std::shared_ptr<platform::sim::World> world_;
};

}  // namespace support
