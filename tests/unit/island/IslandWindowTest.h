// The island view alone in a borderless window of an in-memory desktop with one screen, on the
// virtual clock: what the view tests share.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "VirtualScheduler.h"
#include "base/clock.h"
#include "island/IslandView.h"
#include "platform/Desktop.h"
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
