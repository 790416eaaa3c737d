// The real nerolet-chip against a desktop directory made from tests/scenes/chip_editor.json (an
// editor with its caret after "See you", on a desktop whose left side is dark), driven as the
// host drives it: lines on its standard input, its lines on standard output, and what it shows
// read back from the desktop (its window entries, its pictures and simdesk's screenshots).
//
// The keys are typed with simdesk, as the user types them: through the system route, where the
// chip's hot keys take them while a chip is shown.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/png.h"
#include "base/util.h"
#include "platform/appkit/DesktopWindows.h"
#include "platform/sim/HotKeys.h"
#include "platform/sim/World.h"
#include "support/DesktopDirectoryTest.h"
#include "support/Poll.h"
#include "support/Programs.h"

namespace {

using namespace std::chrono_literals;
namespace ak = platform::appkit;
namespace sim = platform::sim;

// The editor's caret, in screen coordinates, and a spot of dark desktop.
constexpr const char* kCaret = "[664,157,2,16]";
constexpr const char* kDarkSpot = "[60,300,2,16]";

// nerolet-chip with pipes for its three standard streams.
class Chip : public support::PipedProgram {
 public:
  Chip()
      : PipedProgram({support::programPath("nerolet-chip")},
                     support::PipeOptions().withErrors(support::StandardError::piped)) {}
};

struct Rgb {
  int r = 0, g = 0, b = 0;
};

class ChipProgramTest : public support::DesktopDirectoryTest {
 protected:
  ChipProgramTest() : DesktopDirectoryTest("chip_editor.json", "chip-e2e") {}
  // The chip's window while it is on screen (the orb is the other, 22 points square).
  std::optional<sim::Window> chipWindow(pid_t pid) const {
    for (const auto& w : world_->snapshot().windows) {
      if (w.ownerPid == pid && w.onScreen && w.layer == 3 && w.bounds.width() != 22) return w;
    }
    return std::nullopt;
  }
  bool waitFor(const std::function<bool()>& seen,
               std::chrono::milliseconds limit = support::kPollLimit) {
    return support::pollFor(seen, limit);
  }
  // The chip, fully faded in, at its place: its bounds once two reads 100 ms apart agree.
  std::optional<base::Rect> settledChip(pid_t pid) {
    std::optional<base::Rect> last;
    return support::pollFor(
        [&]() -> std::optional<base::Rect> {
          const auto w = chipWindow(pid);
          const auto now = w && w->alpha == 1 ? std::optional<base::Rect>(w->bounds) : std::nullopt;
          const bool settled =
              now && last && *now == *last && ak::desktop::publishedSurface(*world_, *w);
          last = now;
          return settled ? now : std::nullopt;
        },
        support::kPollLimit, 100ms);
  }
  // A screenshot of a rectangle (screen coordinates, scale 1) as pixels.
  std::optional<base::png::Image> screenshot(const base::Rect& r, const std::string& name) {
    const std::string path = desktop_ + "/" + name;
    const std::string rect = std::to_string(static_cast<int>(r.x())) + "," +
                             std::to_string(static_cast<int>(r.y())) + "," +
                             std::to_string(static_cast<int>(r.width())) + "," +
                             std::to_string(static_cast<int>(r.height()));
    if (simdesk({"screenshot", path, "--rect", rect, "--no-pointer"}).status != 0)
      return std::nullopt;
    if (const char* keep = std::getenv("NEROLET_CHIP_E2E_PICTURES"))
      std::filesystem::copy_file(path, std::string(keep) + "/" + name,
                                 std::filesystem::copy_options::overwrite_existing);
    const auto bytes = base::readFile(path);
    return bytes ? base::png::decode(*bytes) : std::nullopt;
  }
  static int count(const base::png::Image& image, const std::function<bool(Rgb)>& test) {
    int n = 0;
    for (int i = 0; i < image.width * image.height; ++i) {
      const std::uint8_t* p = &image.pixels[static_cast<std::size_t>(i) * 4];
      if (test({p[0], p[1], p[2]})) ++n;
    }
    return n;
  }
  // Types a key on the desktop; answers the pid its key-down went to (the editor is 901).
  std::optional<int> type(const std::string& key, std::uint16_t keyCode) {
    if (simdesk({"key", key}).status != 0) return std::nullopt;
    const auto events = world_->events();
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->type == 10 && it->keyCode == keyCode) return static_cast<int>(it->deliveredPid);
    }
    return std::nullopt;
  }
  // The hot keys the chip holds, as the desktop lists them.
  std::size_t heldKeys(pid_t pid) const {
    std::size_t n = 0;
    for (const auto& k : platform::sim::hotkeys::registrations(*world_))
      if (k.pid == pid) ++n;
    return n;
  }
  void show(Chip& chip, const std::string& id, const std::string& extra) {
    chip.send(R"({"cmd":"show","id":")" + id +
              R"(","text":"tomorrow at ten","ttl_ms":0,"anchor":)" + kCaret + extra + "}");
  }
};

TEST_F(ChipProgramTest, ACardAtTheEditorsCaretExpiresAndLeavesTheScreen) {
  Chip chip;
  ASSERT_GT(chip.pid(), 0);
  ASSERT_EQ(chip.readLine(60s), R"({"type":"ready"})");
  // No time to live while the picture is taken, however slow the machine.
  show(chip, "s1", "");
  const auto bounds = settledChip(chip.pid());
  ASSERT_TRUE(bounds);
  // Under the caret (bottom 173), 14 points lower, starting at its x.
  EXPECT_EQ(bounds->x(), 664);
  EXPECT_EQ(bounds->y(), 173 + 14);
  const auto picture = screenshot(*bounds, "card.png");
  ASSERT_TRUE(picture);
  EXPECT_GT(count(*picture, [](Rgb p) { return p.r < 40 && p.g < 40 && p.b < 40; }),
            picture->width * 10)
      << "the card's dark background";
  EXPECT_GT(count(*picture, [](Rgb p) { return p.r > 200 && p.g > 200 && p.b > 200; }), 30)
      << "its light text";

  // The same chip again, in place, now with a time to live.
  chip.send(
      std::string(R"({"cmd":"show","id":"s1","text":"tomorrow at ten","ttl_ms":1500,"anchor":)") +
      kCaret + "}");
  EXPECT_EQ(chip.readLine(30s), R"({"id":"s1","type":"expired"})");
  EXPECT_TRUE(waitFor([&] { return !chipWindow(chip.pid()); })) << "faded out and ordered out";
  chip.closeInput();
  EXPECT_EQ(chip.waitForExit(30s), 0);
  EXPECT_EQ(chip.restOfOutput(), "");
  EXPECT_EQ(chip.restOfErrors(), "");
}

TEST_F(ChipProgramTest, TabEscAndTheDigitsAnswerTheChipOnlyWhileItIsShown) {
  Chip chip;
  ASSERT_EQ(chip.readLine(60s), R"({"type":"ready"})");
  const int self = chip.pid();
  EXPECT_EQ(type("tab", 48), 901) << "no chip: Tab reaches the editor";

  show(chip, "t1", "");
  ASSERT_TRUE(settledChip(self));
  EXPECT_EQ(heldKeys(self), 2u) << "Tab and Esc";
  EXPECT_EQ(type("shift+tab", 48), 901) << "Shift+Tab is not the chip's";
  EXPECT_EQ(type("tab", 48), self) << "the editor does not get the Tab";
  EXPECT_EQ(chip.readLine(30s), R"({"id":"t1","type":"accepted"})");
  EXPECT_TRUE(waitFor([&] { return !chipWindow(self) && heldKeys(self) == 0; }));
  EXPECT_EQ(type("tab", 48), 901) << "the chip gone, Tab types again";

  show(chip, "t2", R"(,"options":["at ten","at noon","at three"])");
  ASSERT_TRUE(waitFor([&] { return heldKeys(self) == 5; }));
  EXPECT_EQ(type("2", 19), self);
  EXPECT_EQ(chip.readLine(30s), R"({"id":"t2","index":1,"type":"chosen"})");
  EXPECT_TRUE(waitFor([&] { return heldKeys(self) == 0; }));
  EXPECT_EQ(type("2", 19), 901);

  show(chip, "t3", R"(,"options":["only"])");
  ASSERT_TRUE(waitFor([&] { return heldKeys(self) == 3; }));
  EXPECT_EQ(type("2", 19), 901) << "one option leaves 2 to the editor";
  EXPECT_EQ(type("escape", 53), self);
  EXPECT_EQ(chip.readLine(30s), R"({"id":"t3","type":"dismissed"})");

  // The end of the input while a chip is shown ends the program at once, writing nothing, and
  // its keys leave with it.
  show(chip, "t4", "");
  ASSERT_TRUE(waitFor([&] { return heldKeys(self) == 2; }));
  chip.closeInput();
  EXPECT_EQ(chip.waitForExit(30s), 0);
  EXPECT_EQ(chip.restOfOutput(), "");
  EXPECT_EQ(chip.restOfErrors(), "");
  EXPECT_EQ(type("tab", 48), 901);
}

TEST_F(ChipProgramTest, TheHostDismissesTheChip) {
  Chip chip;
  ASSERT_EQ(chip.readLine(60s), R"({"type":"ready"})");
  show(chip, "s2", "");
  ASSERT_TRUE(settledChip(chip.pid()));
  chip.send(R"({"cmd":"hide"})");
  EXPECT_EQ(chip.readLine(30s), R"({"id":"s2","type":"dismissed"})");
  EXPECT_TRUE(waitFor([&] { return !chipWindow(chip.pid()) && heldKeys(chip.pid()) == 0; }));
  chip.send(R"({"cmd":"hide"})");
  EXPECT_EQ(chip.readLine(500ms), std::nullopt) << "nothing shown, nothing written";
  chip.closeInput();
  EXPECT_EQ(chip.waitForExit(30s), 0);
}

TEST_F(ChipProgramTest, GhostTextIsDarkOnTheLightEditorAndLightOnTheDarkDesktop) {
  Chip chip;
  ASSERT_EQ(chip.readLine(60s), R"({"type":"ready"})");
  chip.send(
      std::string(
          R"({"cmd":"show","id":"g1","text":"on Friday","mode":"ghost","ttl_ms":0,"anchor":)") +
      kCaret + "}");
  const auto onEditor = settledChip(chip.pid());
  ASSERT_TRUE(onEditor);
  EXPECT_EQ(onEditor->x(), 667) << "right after the caret";
  const auto light = screenshot(*onEditor, "ghost-light.png");
  ASSERT_TRUE(light);
  const auto darkText = [](Rgb p) { return p.r < 150 && p.g < 150 && p.b < 150; };
  EXPECT_GT(count(*light, darkText), 30) << "dark grey text on the white editor";
  EXPECT_EQ(count(*light, [](Rgb p) { return p.r < 40 && p.g < 40 && p.b < 40; }), 0)
      << "no background";

  chip.send(
      std::string(
          R"({"cmd":"show","id":"g2","text":"on Friday","mode":"ghost","ttl_ms":0,"anchor":)") +
      kDarkSpot + "}");
  std::optional<base::Rect> onDesktop;
  ASSERT_TRUE(waitFor([&] {
    onDesktop = settledChip(chip.pid());
    return onDesktop && onDesktop->x() < 100;
  }));
  const auto dark = screenshot(*onDesktop, "ghost-dark.png");
  ASSERT_TRUE(dark);
  // The desktop there is a dark blue (red about 60, green about 90).
  EXPECT_GT(count(*dark, [](Rgb p) { return p.r > 160 && p.g > 160; }), 20)
      << "light text on the dark desktop";
  chip.closeInput();
  EXPECT_EQ(chip.waitForExit(30s), 0);
}

// A client of accessibility in another process reads the card's text and hint as static texts
// with their words; a chip without a hint has no hint to read.
TEST_F(ChipProgramTest, TandrelReadsTheCardsTextAndHintAsStaticTexts) {
  Chip chip;
  ASSERT_EQ(chip.readLine(60s), R"({"type":"ready"})");
  const auto tree = [&] {
    const support::Finished snapshot = support::runToEnd(
        support::programPath("tandrel"), {"snapshot", "--app", std::to_string(chip.pid())});
    const auto json = base::json::parse(snapshot.out);
    if (json && json->is_object() && json->contains("treeText") && (*json)["treeText"].is_string())
      return (*json)["treeText"].get<std::string>();
    return snapshot.out + snapshot.err;
  };
  std::string seen;
  show(chip, "a1", R"(,"hint":"Tab to take it")");
  EXPECT_TRUE(waitFor([&] {
    seen = tree();
    return seen.find("\t2 static text (string) Tab to take it") != std::string::npos;
  })) << seen;
  EXPECT_EQ(seen.rfind("0 window", 0), 0u) << seen;
  EXPECT_NE(seen.find("\n\t1 static text (string) tomorrow at ten"), std::string::npos) << seen;

  chip.send(std::string(R"({"cmd":"show","id":"a2","text":"on Friday","hint":"","ttl_ms":0,)") +
            R"("mode":"ghost","anchor":)" + kCaret + "}");
  EXPECT_TRUE(waitFor([&] {
    seen = tree();
    return seen.find("\n\t1 static text (string) \u258Don Friday") != std::string::npos;
  })) << seen;
  EXPECT_EQ(seen.find("static text (string) Tab"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("\t2 "), std::string::npos) << "no hint, no second text: " << seen;
  chip.closeInput();
  EXPECT_EQ(chip.waitForExit(30s), 0);
}

TEST_F(ChipProgramTest, TheOrbSpinsInTheCornerWhileWorking) {
  Chip chip;
  ASSERT_EQ(chip.readLine(60s), R"({"type":"ready"})");
  chip.send(R"({"cmd":"status","state":"working"})");
  // 22 points in from the right and the top of the visible frame (which starts at y 25).
  const base::Rect corner(1000 - 44, 25 + 22, 22, 22);
  const auto orbOnScreen = [&] {
    for (const auto& w : world_->snapshot().windows)
      if (w.ownerPid == chip.pid() && w.onScreen && w.bounds == corner && w.alpha == 1) return true;
    return false;
  };
  ASSERT_TRUE(waitFor(orbOnScreen));
  const auto coloured = [](Rgb p) { return std::abs(p.r - p.g) > 60 || std::abs(p.g - p.b) > 60; };
  std::optional<base::png::Image> ring;
  waitFor([&] {
    ring = screenshot(corner, "orb.png");
    return ring && count(*ring, coloured) > 10;
  });
  ASSERT_TRUE(ring);
  EXPECT_GT(count(*ring, coloured), 10) << "a coloured ring";
  chip.send(R"({"cmd":"status","state":"done"})");
  EXPECT_TRUE(waitFor([&] { return !orbOnScreen(); }, 10s))
      << "gone 0.7 s after done, faded over 0.3 s";
  chip.closeInput();
  EXPECT_EQ(chip.waitForExit(30s), 0);
  EXPECT_EQ(chip.restOfOutput(), "");
}

}  // namespace
