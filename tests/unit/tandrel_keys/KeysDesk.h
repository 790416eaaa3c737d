// A small desktop for the keyboard, text, scroll and value tests: an editor in the background
// with a text area, a second application in front, and every fixed wait on a virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "TestWorld.h"
#include "base/clock.h"
#include "platform/cg.h"
#include "platform/sim/World.h"
#include "tandrel/support/Services.h"

namespace tandrel::keys_testing {

namespace ax = platform::ax;
namespace cg = platform::cg;
namespace sim = platform::sim;

inline constexpr ax::Pid kEditor = 300;
inline constexpr ax::Pid kFront = 400;
inline constexpr sim::WindowNumber kEditorWindow = 11;
inline constexpr sim::WindowNumber kFrontWindow = 21;

struct KeysDeskState {
  sim::WorldState state;
  sim::NodeId window = 0, body = 0, button = 0;

  KeysDeskState() {
    state.addScreen({0, 0, 1440, 900});
    sim::Application& editor = state.addApp(kEditor, "Editor", "com.example.editor");
    sim::Node& win = editor.add(0, "AXWindow", "win");
    win.title("Doc").frame({100, 100, 600, 400});
    window = win.id;
    sim::Node& text = editor.add(window, "AXTextArea", "body");
    text.value("")
        .frame({120, 150, 400, 200})
        .makeSettable("AXValue")
        .makeSettable("AXSelectedTextRange");
    text.set("AXSelectedTextRange", ax::Value::range({0, 0}));
    body = text.id;
    sim::Node& ok = editor.add(window, "AXButton", "ok");
    ok.title("OK").frame({120, 400, 80, 30});
    button = ok.id;
    editor.focused = body;
    editor.focusedWindow = window;
    editor.mainWindow = window;
    state.addWindow(kEditorWindow, kEditor, {100, 100, 600, 400}, window).ownerName = "Editor";

    sim::Application& front = state.addApp(kFront, "Front", "com.example.front");
    sim::Node& frontWin = front.add(0, "AXWindow", "fwin");
    frontWin.title("Front").frame({800, 100, 400, 300});
    front.focusedWindow = frontWin.id;
    state.addWindow(kFrontWindow, kFront, {800, 100, 400, 300}, frontWin.id).ownerName = "Front";
    state.frontmost = kFront;
  }
};

// Installs a desktop with a virtual clock and fresh services; the overlay only records.
class KeysTest : public ::testing::Test {
 protected:
  void install(sim::WorldState state) { desk_.install(std::move(state)); }

  sim::World& world() { return desk_.world(); }
  Services& services() { return desk_.services(); }
  // Symbols looked up afresh, after the test changed which ones the desktop has.
  void renewServices() { desk_.renewServices(); }

  std::vector<sim::PostedEvent> keyEvents() {
    std::vector<sim::PostedEvent> out;
    for (const sim::PostedEvent& event : world().events()) {
      if (event.type == cg::kCGEventKeyDown || event.type == cg::kCGEventKeyUp)
        out.push_back(event);
    }
    return out;
  }

  std::optional<std::string> valueOf(ax::Pid pid, sim::NodeId node) {
    return world().read([&](const sim::WorldState& s) -> std::optional<std::string> {
      const ax::Value* value = s.app(pid)->node(node)->find("AXValue");
      if (!value) return std::nullopt;
      return value->plainText();
    });
  }

  ax::Pid frontmost() {
    return world().read([](const sim::WorldState& s) { return s.frontmost; });
  }

  testing::TestDesk desk_;
  base::VirtualClock& clock_ = desk_.clock;
};

}  // namespace tandrel::keys_testing
