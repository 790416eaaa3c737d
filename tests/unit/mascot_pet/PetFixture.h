// The pet's controller on an in-memory desktop under the virtual clock: the fixture the pet
// tests share (a desktop with one editor window under the pet's corner, two disc skins).
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "ScriptedRandom.h"
#include "TempDir.h"
#include "base/util.h"
#include "mascot/MascotController.h"
#include "platform/Desktop.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/appkit/Input.h"
#include "platform/cg.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"

namespace mascot::pettest {

using namespace std::chrono_literals;
namespace ak = platform::appkit;
namespace sim = platform::sim;

struct RecordingSink : LineSink {
  std::vector<std::string> lines;
  bool writeLine(std::string_view line) override {
    lines.emplace_back(line);
    return true;
  }
};

// A 100 x 100 skin: an opaque disc of radius 40 in the middle, transparent corners.
inline void writeDiscSkin(const std::string& path, double r, double g, double b) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 100, 100);
  cairo_t* cr = cairo_create(s);
  cairo_arc(cr, 50, 50, 40, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

// What a screenshot shows of the program windows, in global points at scale 1.
struct Shot {
  cairo_surface_t* surface;
  explicit Shot(const sim::World& world) {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1440, 900);
    cairo_t* cr = cairo_create(surface);
    const auto state = world.snapshot();
    for (auto it = state.windows.rbegin(); it != state.windows.rend(); ++it) {
      if (ak::desktop::isProgramWindow(*it)) ak::desktop::drawProgramWindow(cr, world, *it);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  ~Shot() { cairo_surface_destroy(surface); }
  std::uint32_t at(double x, double y) const {
    std::uint32_t v;
    std::memcpy(&v,
                cairo_image_surface_get_data(surface) +
                    static_cast<int>(y) * cairo_image_surface_get_stride(surface) +
                    static_cast<int>(x) * 4,
                4);
    return v;
  }
};

class PetTest : public support::MemoryDesktopTest {
 protected:
  PetTest()
      : MemoryDesktopTest([] {
          sim::WorldState s;
          auto& screen = s.addScreen({0, 0, 1440, 900}, 2);
          // A Dock of 25 points at the bottom: the visible frame is (0, 25) 1440 x 875 bottom-left.
          screen.visibleFrame = {0, 0, 1440, 875};
          s.mouse = {10, 10};
          s.addApp(500, "Editor");
          s.frontmost = 500;
          s.addWindow(7, 500, {1000, 500, 440, 400});  // under the pet's corner
          return sim::World::inMemory(s);
        }()) {}
  testing::TempDir dir;
  RecordingSink sink;
  std::shared_ptr<MascotBridge> bridge = std::make_shared<MascotBridge>(sink);
  testing::ScriptedRandom random;
  MascotStrings strings;
  std::shared_ptr<MascotController> pet;
  int terminated = 0;

  void SetUp() override {
    ak::Application::shared().finishLaunching();
    dir.write("shipped/skins.json", R"({"skins": [{"file": "disc.png", "name": "Disc"},
        {"file": "red.png", "name": "Red"}, {"file": "missing.png", "name": "Missing"}]})");
    writeDiscSkin(dir / "shipped/disc.png", 0.2, 0.6, 0.9);
    writeDiscSkin(dir / "shipped/red.png", 0.9, 0.1, 0.1);
  }
  void TearDown() override {
    pet.reset();
    // The run loop outlives this test's clock. A frame asked for now is due on this clock,
    // and another test's clock starts over: left pending, it would hold back every frame of
    // the next test until that clock caught up.
    run(100ms);
  }

  MascotPaths paths() const {
    return MascotPaths::configure(dir / "data", dir / "shipped", "/nonexistent");
  }

  void start() {
    MascotController::Services s;
    s.paths = paths();
    s.bridge = bridge.get();
    s.clock = &clock;
    s.random = &random;
    s.strings = &strings;
    s.terminate = [this] { ++terminated; };
    s.application = &platform::appkit::Application::shared();
    pet = MascotController::create(s);
    bridge->setHandler([this](const host::Message& m) { pet->handleHostMessage(m); });
    pet->show();
  }
  void run(base::Duration d) { platform::RunLoop::main().runFor(d); }
  void send(const std::string& line) {
    auto m = decodeHostLine(line);
    ASSERT_TRUE(m) << line;
    bridge->dispatch(*m);
  }
  // Cocoa panel frame as global points.
  base::Rect petGlobal() const { return ak::cocoaToGlobal(pet->panel().frame()); }
  ak::input::Routed clickAt(base::Point global) {
    ak::input::InputEvent down;
    down.type = platform::cg::kCGEventLeftMouseDown;
    down.location = global;
    auto routed = ak::input::inject(*world, down);
    ak::input::InputEvent up = down;
    up.type = platform::cg::kCGEventLeftMouseUp;
    ak::input::inject(*world, up);
    run(20ms);
    return routed;
  }
  int clicksOnEditor() const {
    int n = 0;
    for (const auto& e : world->events())
      n += e.deliveredWindow == 7 && e.type == platform::cg::kCGEventLeftMouseDown;
    return n;
  }
};

}  // namespace mascot::pettest
