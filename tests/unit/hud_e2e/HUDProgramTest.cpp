// The real nerolet-hud against a desktop directory made from tests/scenes/hud_mail.json, driven
// as the host drives it: lines on its standard input, the ready line on its standard output,
// and what it shows read back from the desktop (its published picture and simdesk's screenshot).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "base/png.h"
#include "base/util.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/sim/World.h"
#include "support/DesktopDirectoryTest.h"
#include "support/Poll.h"
#include "support/Programs.h"

namespace {

using namespace std::chrono_literals;
namespace ak = platform::appkit;
namespace sim = platform::sim;

// nerolet-hud with pipes for its three standard streams.
class HUD : public support::PipedProgram {
 public:
  HUD()
      : PipedProgram({support::programPath("nerolet-hud")},
                     support::PipeOptions().withErrors(support::StandardError::piped)) {}
};

class HUDProgramTest : public support::DesktopDirectoryTest {
 protected:
  HUDProgramTest() : DesktopDirectoryTest("hud_mail.json", "hud-e2e") {}
  std::optional<sim::Window> hudWindow(pid_t pid) const {
    for (const auto& w : world_->snapshot().windows) {
      if (w.ownerPid == pid && w.onScreen) return w;
    }
    return std::nullopt;
  }
  // Polls the display's published picture (screen coordinates at scale 1) until `seen` holds.
  bool waitForPicture(pid_t pid, const std::function<bool(const ak::Image&)>& seen,
                      std::chrono::milliseconds limit = support::kPollLimit) {
    return support::pollFor(
        [&] {
          const auto w = hudWindow(pid);
          const auto picture = w ? ak::desktop::publishedSurface(*world_, *w) : nullptr;
          return picture && seen(*picture);
        },
        limit);
  }
};

int alphaAt(const ak::Image& p, int x, int y) {
  return static_cast<int>(p.pixel(x, y) >> 24);
}
bool tealAt(const ak::Image& p, int x, int y) {
  const std::uint32_t v = p.pixel(x, y);
  return (v >> 24) > 0 && ((v >> 8) & 0xFF) > ((v >> 16) & 0xFF) + 8;
}
// Where the label pill above the "To" field (180, 180, 400, 26) ends on the right: its row lies
// 6 points above the outline's top, and it starts at x 178.
int pillEnd(const ak::Image& p) {
  int x = 182;
  while (x < 1000 && alphaAt(p, x, 164) > 100) ++x;
  return x;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};
std::optional<Rgb> screenshotPixel(const std::string& path, int x, int y) {
  const auto bytes = base::readFile(path);
  if (!bytes) return std::nullopt;
  const auto image = base::png::decode(*bytes);
  if (!image || x >= image->width || y >= image->height) return std::nullopt;
  const std::uint8_t* px = &image->pixels[(static_cast<std::size_t>(y) * image->width + x) * 4];
  return Rgb{px[0], px[1], px[2]};
}

TEST_F(HUDProgramTest, HighlightsAFieldThinksShowsTheOutcomeAndEndsWithItsInput) {
  ASSERT_EQ(simdesk({"screenshot", desktop_ + "/before.png", "--no-pointer"}).status, 0);
  HUD hud;
  ASSERT_GT(hud.pid(), 0);
  EXPECT_EQ(hud.readLine(60s), "{\"type\":\"ready\"}");

  // A click-through panel over the whole screen, above normal windows.
  const auto window = hudWindow(hud.pid());
  ASSERT_TRUE(window);
  EXPECT_EQ(window->ownerName, "nerolet-hud");
  EXPECT_EQ(window->layer, 2);
  EXPECT_EQ(window->bounds, base::Rect(0, 0, 1000, 700));
  EXPECT_TRUE(window->ignoresMouseEvents);

  hud.send(R"({"cmd":"monitor","on":true,"badge":"Watching Mail"})");
  hud.send(R"({"cmd":"field","bounds":[180,180,400,26],"label":"To"})");
  int plain = 0;
  ASSERT_TRUE(waitForPicture(hud.pid(), [&](const ak::Image& p) {
    plain = pillEnd(p);
    // The outline 4 points left of the field; the pill above it; the window frame's badge
    // inside the compose window's bottom-right corner.
    return tealAt(p, 176, 193) && alphaAt(p, 380, 193) == 0 && plain > 190 &&
           alphaAt(p, 686, 497) > 140;
  }));

  // What a screenshot shows: the field's surroundings turned teal where the outline runs.
  ASSERT_EQ(simdesk({"screenshot", desktop_ + "/field.png", "--no-pointer"}).status, 0);
  const auto before = screenshotPixel(desktop_ + "/before.png", 176, 193);
  const auto after = screenshotPixel(desktop_ + "/field.png", 176, 193);
  ASSERT_TRUE(before && after);
  EXPECT_GT(after->g - after->r, before->g - before->r + 20);

  hud.send(R"({"cmd":"thinking","on":true})");
  int thinking = 0;
  EXPECT_TRUE(waitForPicture(hud.pid(), [&](const ak::Image& p) {
    thinking = pillEnd(p);
    return thinking > plain + 40;
  })) << "the thinking label lengthens the pill";

  hud.send(R"({"cmd":"thinking","on":false,"outcome_label":"Sent"})");
  EXPECT_TRUE(waitForPicture(
      hud.pid(),
      [&](const ak::Image& p) {
        const int end = pillEnd(p);
        return end > plain + 10 && end < thinking - 20;
      },
      5s))
      << "the outcome replaces the thinking label";
  EXPECT_TRUE(waitForPicture(
      hud.pid(), [&](const ak::Image& p) { return std::abs(pillEnd(p) - plain) <= 1; }, 10s))
      << "the outcome expires";

  hud.send(R"({"cmd":"hide"})");
  EXPECT_TRUE(waitForPicture(hud.pid(), [](const ak::Image& p) {
    return alphaAt(p, 176, 193) == 0 && alphaAt(p, 184, 164) == 0 && alphaAt(p, 686, 497) == 0;
  }));

  hud.closeInput();
  EXPECT_EQ(hud.waitForExit(20s), 0);
  EXPECT_EQ(hud.restOfOutput(), "") << "the ready line is the only output";
  EXPECT_EQ(hud.restOfErrors(), "");
  EXPECT_FALSE(hudWindow(hud.pid())) << "the panel leaves the desktop with the program";
}

TEST_F(HUDProgramTest, BadLinesAreSkippedAndTheProgramStillServes) {
  HUD hud;
  ASSERT_GT(hud.pid(), 0);
  ASSERT_EQ(hud.readLine(60s), "{\"type\":\"ready\"}");
  for (const char* line :
       {"", "   ", "not json", "[\"field\"]", R"({"cmd":"field","bounds":[1e999,1,400,26]})",
        R"({"cmd":"field","bounds":[180,180,1e300,26]})", R"({"cmd":"explode"})",
        "{\"cmd\":\"field\",\"label\":\"\xff\xfe\"}"}) {
    hud.send(line);
  }
  hud.send(R"({"cmd":"field","bounds":[180,180,400,26]})");
  EXPECT_TRUE(waitForPicture(hud.pid(), [](const ak::Image& p) { return tealAt(p, 176, 193); }));
  hud.closeInput();
  EXPECT_EQ(hud.waitForExit(20s), 0);
  EXPECT_EQ(hud.restOfOutput(), "");
  EXPECT_EQ(hud.restOfErrors(), "");
}

}  // namespace
