// A test of the built programs on a desktop directory of its own: made from a scene with
// `simdesk init`, named by NEROLET_SIM_DESKTOP for this process and every program it starts,
// removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/util.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"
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
    ASSERT_EQ(simdesk("init " + scenePath(scene_)), 0);
  }

  // Runs simdesk on this desktop with `arguments` (words for the shell), its standard output
  // discarded: its exit status.
  int simdesk(const std::string& arguments) {
    return std::system((programPath("simdesk") + " " + arguments + " >/dev/null 2>&1").c_str());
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
};

}  // namespace support
