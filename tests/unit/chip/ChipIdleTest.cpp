// The chip lives for hours: while no chip and no orb is shown it composes no frames, runs no
// animation of a window or a layer and has no delayed work waiting, before its first chip and
// after each has gone. The controller with its real window and orb on a desktop in memory, under
// the virtual clock.
#include <gtest/gtest.h>

#include <set>

#include "ChipTestSupport.h"
#include "base/clock.h"
#include "chip/ChipController.h"
#include "chip/ChipOverlay.h"
#include "chip/StatusOrb.h"
#include "platform/Desktop.h"
#include "platform/RunLoop.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Layer.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"

namespace chip {
namespace {

using namespace std::chrono_literals;
namespace ak = platform::appkit;
namespace sim = platform::sim;
using testing::FakeHotKeyCenter;

// The main queue's delayed work, with a count of what is still waiting.
class CountingScheduler final : public Scheduler {
 public:
  Token after(double seconds, std::function<void()> work) override {
    auto token = std::make_shared<Token>(0);
    *token = inner_.after(seconds, [this, token, work = std::move(work)] {
      waiting_.erase(*token);
      work();
    });
    waiting_.insert(*token);
    return *token;
  }
  void cancel(Token token) override {
    waiting_.erase(token);
    inner_.cancel(token);
  }
  std::size_t waiting() const { return waiting_.size(); }

 private:
  MainQueueScheduler inner_;
  std::set<Token> waiting_;
};

struct SilentHost : ChipHost {
  std::vector<std::string> outcomes;
  void accepted(const std::string& id) override { outcomes.push_back("accepted " + id); }
  void chosen(const std::string& id, int) override { outcomes.push_back("chosen " + id); }
  void dismissed(const std::string& id) override { outcomes.push_back("dismissed " + id); }
  void expired(const std::string& id) override { outcomes.push_back("expired " + id); }
};

// Answers nothing: ghost text counts as on a dark background.
struct NoSampler : BackgroundSampler {
  std::optional<Rgb> sample(const base::Rect&, std::uint32_t) override { return std::nullopt; }
};

class ChipIdleTest : public support::MemoryDesktopTest {
 protected:
  ChipIdleTest()
      : MemoryDesktopTest(
            support::oneScreenWorld({0, 0, 1000, 800}, 1, base::Rect{0, 25, 1000, 775})) {}

  NoSampler sampler;
  CountingScheduler scheduler;
  FakeHotKeyCenter keys;
  SilentHost host;
  std::shared_ptr<ChipOverlay> overlay;
  std::shared_ptr<StatusOrb> orb;
  std::shared_ptr<ChipController> controller;

  void SetUp() override {
    ak::Application::shared().finishLaunching();
    overlay = ChipOverlay::make(sampler);
    orb = StatusOrb::make(scheduler);
    ChipController::Services s;
    s.overlay = overlay;
    s.orb = orb;
    s.hotKeyCenter = &keys;
    s.scheduler = &scheduler;
    s.host = &host;
    s.post = [](std::function<void()> work) { ak::main_queue::async(std::move(work)); };
    controller = ChipController::make(std::move(s));
  }
  void TearDown() override {
    controller.reset();
    overlay.reset();
    orb.reset();
    runFor(1s);
  }
  void runFor(base::Duration d) { platform::RunLoop::main().runFor(d); }
  std::uint64_t frames() const {
    return overlay->panel()->frameCount() + orb->panel()->frameCount();
  }
  void show(std::string_view line) {
    auto command = decodeLine(line);
    ASSERT_TRUE(command && std::holds_alternative<ShowCommand>(*command));
    controller->handleShow(std::get<ShowCommand>(*command));
  }
  // Nothing shown, nothing running, nothing waiting, and no frame over a long while.
  void expectIdle(const char* when) {
    SCOPED_TRACE(when);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_FALSE(orb->panel()->isVisible());
    EXPECT_FALSE(overlay->panel()->hasRunningAnimation());
    EXPECT_FALSE(orb->panel()->hasRunningAnimation());
    EXPECT_FALSE(platform::ca::display::hasAnimations()) << "the accent pulse or the spin";
    EXPECT_EQ(scheduler.waiting(), 0u) << "a time to live or the orb's pause";
    EXPECT_TRUE(keys.live.empty());
    const auto before = frames();
    runFor(60s);
    EXPECT_EQ(frames(), before);
  }
};

TEST_F(ChipIdleTest, NothingRunsBeforeTheFirstChipOrAfterEachHasGone) {
  expectIdle("at start");

  show(R"({"cmd":"show","id":"a","text":"Hello","ttl_ms":8000})");
  runFor(500ms);
  EXPECT_GT(frames(), 0u);
  EXPECT_TRUE(keys.press(kVK_Tab));
  runFor(1s);
  expectIdle("after a card was accepted");

  show(
      R"({"cmd":"show","id":"b","text":"Bye","mode":"ghost","ttl_ms":300,"anchor":[100,100,2,20]})");
  runFor(2s);
  expectIdle("after ghost text expired");

  controller->orb().working();
  runFor(500ms);
  controller->orb().done();
  runFor(2s);
  expectIdle("after the orb was done");

  controller->orb().working();
  show(R"({"cmd":"show","id":"c","options":["x","y"]})");
  runFor(500ms);
  controller->handleDismiss(false);
  controller->orb().hide();
  runFor(1s);
  expectIdle("after the host hid both");
  EXPECT_EQ(host.outcomes, (std::vector<std::string>{"accepted a", "expired b", "dismissed c"}));
}

}  // namespace
}  // namespace chip
