// The large application the snapshot benchmarks walk.
#pragma once

#include <string>

#include "platform/sim/World.h"

namespace bench {

// Adds the application "Synthetic" (pid 500) with one window "Big" holding `groups` groups of 4
// sections of 30 elements: 125 * groups + 1 elements, every list inside the walk's 120 children
// per element. At 120 groups (15,001 elements) the walk's node budget ends the walk. The
// window is focused.
struct SyntheticApp {
  platform::sim::Application& app;
  platform::sim::NodeId window;
};
inline SyntheticApp addSyntheticApp(platform::sim::WorldState& world, int groups) {
  platform::sim::Application& app = world.addApp(500, "Synthetic", "com.example.synthetic");
  const platform::sim::NodeId window =
      app.add(0, "AXWindow").title("Big").frame({0, 0, 1200, 800}).id;
  app.focusedWindow = window;
  for (int group = 0; group < groups; ++group) {
    const platform::sim::NodeId groupId =
        app.add(window, "AXGroup").title("Group " + std::to_string(group)).id;
    for (int section = 0; section < 4; ++section) {
      const platform::sim::NodeId sectionId = app.add(groupId, "AXGroup").id;
      for (int i = 0; i < 30; ++i) {
        if (i % 3 == 0) {
          app.add(sectionId, "AXButton").title("Button " + std::to_string(i)).action("AXPress");
        } else {
          app.add(sectionId, "AXStaticText")
              .value("Text " + std::to_string(group) + "." + std::to_string(section) + "." +
                     std::to_string(i));
        }
      }
    }
  }
  return {app, window};
}

}  // namespace bench
