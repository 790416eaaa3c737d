// The island view alone in a borderless window of an in-memory desktop with one screen, on the
// virtual clock: what the view tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "VirtualScheduler.h"
#include "base/clock.h"
#include "island/IslandView.h"
#include "platform/Desktop.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Image.h"
#include "platform/appkit/Window.h"
#include "platform/sim/World.h"

namespace island {

class IslandWindowTest : public ::testing::Test {
 protected:
  static constexpr double kPanelW = 780, kPanelH = 452;

  IslandWindowTest() {
    state_.notchWidth = 224;
    state_.notchHeight = 38;
    namespace ak = platform::appkit;
    window_ = ak::Window::make({0, 800, kPanelW, kPanelH}, ak::style_mask::kBorderless);
    window_->setOpaque(false);
    window_->setBackgroundColor(ak::Color::clear());
    view_ = std::make_shared<IslandView>(state_, scheduler_, IslandViewConfig{80, 360});
    view_->setFrame({0, 0, kPanelW, kPanelH});
    window_->setContentView(view_);
    window_->orderFront();
    state_.setObserver([this](Field f, const std::optional<Spring>& s) {
      if (view_) view_->stateChanged(f, s);
    });
    view_->stateChanged(Field::islandFrame);
  }
  ~IslandWindowTest() override {
    state_.setObserver(nullptr);
    window_->close();
  }

  // cmd with a key, as the window delivers it: by character and by key code.
  void command(const char* key, std::uint16_t code) {
    platform::appkit::Event e;
    e.type = platform::appkit::EventType::kKeyDown;
    e.characters = key;
    e.keyCode = code;
    e.modifierFlags = platform::appkit::kEventModifierCommand;
    window_->handleEvent(e);
  }
  // How many device pixels of `area` (points) in what the window composed last differ, by more
  // than 2 in a channel, from a whole frame drawn now; pixels `skip` names (device x, y) are left
  // out.
  int pixelsUnlikeAWholeFrame(base::Rect area, const std::function<bool(int, int)>& skip = {}) {
    const platform::appkit::ImageRef partial = window_->picture();
    view_->setNeedsDisplay();
    window_->display();
    const platform::appkit::ImageRef whole = window_->picture();
    int differing = 0;
    for (int y = static_cast<int>(area.minY() * 2); y < static_cast<int>(area.maxY() * 2); ++y) {
      for (int x = static_cast<int>(area.minX() * 2); x < static_cast<int>(area.maxX() * 2); ++x) {
        if (skip && skip(x, y)) continue;
        const std::uint32_t p = partial->pixel(x, y), q = whole->pixel(x, y);
        for (int shift = 0; shift < 32; shift += 8) {
          const int a = static_cast<int>((p >> shift) & 0xFF),
                    b = static_cast<int>((q >> shift) & 0xFF);
          if (std::abs(a - b) > 2) {
            ++differing;
            break;
          }
        }
      }
    }
    return differing;
  }

  base::VirtualClock clock_;
  base::ScopedClock scopedClock_{clock_};
  std::shared_ptr<platform::sim::World> world_ = [] {
    platform::sim::WorldState s;
    s.addScreen({0, 0, 1512, 1252}, 2);
    return platform::sim::World::inMemory(s);
  }();
  platform::ScopedDesktop desktop_{world_};
  testing::VirtualScheduler scheduler_{clock_};
  // What the island wrote to its host.
  std::vector<BlockResponse> written_;
  IslandState state_{
      IslandState::Services{&scheduler_, [] { return std::optional<base::Point>(); },
                            [this](const BlockResponse& r) { written_.push_back(r); }}};
  std::shared_ptr<platform::appkit::Window> window_;
  std::shared_ptr<IslandView> view_;
};

}  // namespace island
