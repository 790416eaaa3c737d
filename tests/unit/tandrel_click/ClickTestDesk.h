// An in-memory desktop for the click tests: a virtual clock, a recording cursor overlay, the
// private symbols looked up afresh for every world.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestWorld.h"
#include "base/clock.h"
#include "platform/sim/World.h"
#include "tandrel/actions/BackgroundInteraction.h"
#include "tandrel/actions/ElementResolver.h"

namespace tandrel::testing {

using platform::ax::Element;
using platform::sim::Effect;
using platform::sim::NodeId;
using platform::sim::PostedEvent;
using platform::sim::WorldState;

// Two processes with one window each, so a test can tell a post to the target apart from a post to
// whichever process owns the window under the point.
inline constexpr std::int32_t kApp = 701;
inline constexpr std::int32_t kOtherApp = 702;
inline constexpr std::uint32_t kAppWindow = 41;
inline constexpr std::uint32_t kOtherWindow = 42;

// A test edits state first and then calls install(). Only then does world exist, and events(),
// delivered(), mouse() and live() all dereference it without a check.
class ClickTest : public ::testing::Test {
 protected:
  TestDesk desk;
  base::VirtualClock& clock = desk.clock;
  platform::sim::World* world = nullptr;
  WorldState state;
  NodeId window = 0;

  void SetUp() override {
    state.addScreen({0, 0, 1440, 900});
    state.mouse = {5, 5};
    auto& app = state.addApp(kApp, "Demo", "com.example.demo");
    auto& win = app.add(0, "AXWindow", "win");
    win.title("Main").frame({100, 100, 600, 400});
    window = win.id;
    app.focusedWindow = window;
    app.mainWindow = window;
    auto& other = state.addApp(kOtherApp, "Other", "com.example.other");
    auto& ow = other.add(0, "AXWindow", "owin");
    ow.frame({800, 100, 300, 300});
    // The other application is in front, so whatever a test sends to kApp goes to a background
    // process.
    state.frontmost = kOtherApp;
  }

  Services& services() { return desk.services(); }

  // Reads the description that install() uses; live() asks the installed world instead.
  platform::sim::Application& app() { return *state.app(kApp); }

  // Windows go in after the tree is built so their accessibility window links are known.
  void install() {
    // Both checks let install() run again on the same state, as loops over several cases do,
    // without adding a window twice. A window a test has already added under one of these ids is
    // kept.
    if (state.window(kAppWindow) == nullptr)
      state.addWindow(kAppWindow, kApp, {100, 100, 600, 400}, window);
    if (state.window(kOtherWindow) == nullptr) {
      state.addWindow(kOtherWindow, kOtherApp, {800, 100, 300, 300},
                      state.app(kOtherApp)->find("owin"));
    }
    world = &desk.install(state);
  }

  Element el(NodeId id, std::int32_t pid = kApp) const { return Element::node(pid, id); }
  Element el(const std::string& name) { return Element::node(kApp, app().find(name)); }
  NodeId live(const std::string& name) const {
    return world->read([&](const WorldState& s) { return s.app(kApp)->find(name); });
  }

  std::vector<PostedEvent> events() const { return world->events(); }
  // Leaves out the second post of an event object that went out by two routes, so what remains is
  // what the target received.
  std::vector<PostedEvent> delivered() const {
    std::vector<PostedEvent> out;
    for (const PostedEvent& e : world->events()) {
      if (!e.duplicate) out.push_back(e);
    }
    return out;
  }
  base::Point mouse() const {
    return world->read([](const WorldState& s) { return s.mouse; });
  }
};

}  // namespace tandrel::testing
