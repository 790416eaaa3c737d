// The real nerolet-island driven by a host over its pipes, on a simulated desktop with a
// notched screen, watched through simdesk.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "base/json.h"
#include "base/png.h"
#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/appkit/Input.h"
#include "platform/ax.h"
#include "platform/cg.h"
#include "platform/sim/World.h"
#include "support/DesktopDirectoryTest.h"
#include "support/Poll.h"
#include "support/Programs.h"

namespace {

const std::string kBin = NEROLET_BIN_DIR;

// nerolet-island on `desktop` with pipes for its three standard streams.
class Island : public support::PipedProgram {
 public:
  explicit Island(const std::string& desktop)
      : PipedProgram({kBin + "/nerolet-island"},
                     support::PipeOptions()
                         .withEnvironment({"NEROLET_SIM_DESKTOP=" + desktop})
                         .withErrors(support::StandardError::piped)
                         .withLineTimeout(std::chrono::seconds(30))) {}
  // Waits for the exit; its status, or none when it did not end in time.
  std::optional<int> wait() { return waitForExit(std::chrono::seconds(30)); }
};

support::Finished tandrel(const std::vector<std::string>& args) {
  return support::runToEnd(kBin + "/tandrel", args);
}

class IslandProgramTest : public support::DesktopDirectoryTest {
 protected:
  IslandProgramTest() : DesktopDirectoryTest("island_notch.json", "island-desk") {}

  // A screenshot of a rectangle of the desktop (global top-left points, no pointer).
  struct Shot {
    base::png::Image image;
    base::Rect rect;
    double scale = 1;
    const std::uint8_t* px(int x, int y) const {
      return &image.pixels[static_cast<std::size_t>((y * image.width + x) * 4)];
    }
  };
  std::optional<Shot> shot(base::Rect r, const std::string& keepAs = {}) {
    const std::string path = desktop_ + "/" + (keepAs.empty() ? "shot" : keepAs) + ".png";
    char rect[96];
    std::snprintf(rect, sizeof rect, "%d,%d,%d,%d", static_cast<int>(r.x()),
                  static_cast<int>(r.y()), static_cast<int>(r.width()),
                  static_cast<int>(r.height()));
    if (simdesk({"screenshot", path, "--rect", rect, "--no-pointer"}).status != 0)
      return std::nullopt;
    const std::optional<std::string> bytes = base::readFile(path);
    if (!bytes) return std::nullopt;
    std::optional<base::png::Image> image = base::png::decode(*bytes);
    if (!image) return std::nullopt;
    const double scale = image->width / r.width();
    return Shot{std::move(*image), r, scale};
  }
  // The centre of the pixels of one colour (global points), or none.
  static std::optional<base::Point> find(const Shot& s, int r, int g, int b) {
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < s.image.height; ++y) {
      for (int x = 0; x < s.image.width; ++x) {
        const std::uint8_t* p = s.px(x, y);
        if (std::abs(p[0] - r) < 12 && std::abs(p[1] - g) < 12 && std::abs(p[2] - b) < 12) {
          sx += x;
          sy += y;
          ++n;
        }
      }
    }
    if (n < 20) return std::nullopt;
    return base::Point{s.rect.x() + sx / n / s.scale, s.rect.y() + sy / n / s.scale};
  }
  // The bounding box (global points) of the island's black body in a screenshot: the
  // desktop behind it has no black.
  static std::optional<base::Rect> island(const Shot& s) {
    int minX = s.image.width, minY = s.image.height, maxX = -1, maxY = -1;
    for (int y = 0; y < s.image.height; ++y) {
      for (int x = 0; x < s.image.width; ++x) {
        const std::uint8_t* p = s.px(x, y);
        if (p[0] < 4 && p[1] < 4 && p[2] < 4) {
          minX = std::min(minX, x);
          maxX = std::max(maxX, x);
          minY = std::min(minY, y);
          maxY = std::max(maxY, y);
        }
      }
    }
    if (maxX < 0) return std::nullopt;
    return base::Rect{s.rect.x() + minX / s.scale, s.rect.y() + minY / s.scale,
                      (maxX - minX + 1) / s.scale, (maxY - minY + 1) / s.scale};
  }
  // Screenshots until the island's box satisfies `ok` (animations settle); the last box.
  template <typename Ok>
  std::optional<base::Rect> islandWhen(base::Rect area, Ok ok, const std::string& keepAs = {}) {
    std::optional<base::Rect> box;
    support::pollFor(
        [&] {
          const std::optional<Shot> s = shot(area, keepAs);
          if (s) box = island(*s);
          return box && ok(*box);
        },
        support::kPollLimit, std::chrono::milliseconds(100));
    return box;
  }
  // The same, once the box also stands still: the same box in every picture for a while, for
  // checks of more than what `ok` waits for. Two pictures taken in quick succession can show
  // one frame of a moving island twice, so the box must stay over several frames.
  template <typename Ok>
  std::optional<base::Rect> settledIslandWhen(base::Rect area, Ok ok,
                                              const std::string& keepAs = {}) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kStill = std::chrono::milliseconds(200);
    std::optional<base::Rect> box, last;
    Clock::time_point since = Clock::now();
    support::pollFor(
        [&] {
          last = box;
          box = islandWhen(area, ok, keepAs);
          if (!box || !last || *box != *last) since = Clock::now();
          return box && last && ok(*box) && *box == *last && Clock::now() - since >= kStill;
        },
        support::kPollLimit, std::chrono::milliseconds(0));
    return box;
  }
  std::optional<base::Point> findWhen(base::Rect area, int r, int g, int b) {
    return support::pollFor(
        [&]() -> std::optional<base::Point> {
          const std::optional<Shot> s = shot(area);
          return s ? find(*s, r, g, b) : std::nullopt;
        },
        support::kPollLimit, std::chrono::milliseconds(100));
  }
  std::optional<int> click(base::Point p) {
    return simdesk({"click", std::to_string(static_cast<int>(p.x)) + "," +
                                 std::to_string(static_cast<int>(p.y))})
        .status;
  }
  // Waits until the island has handled the input posted to it so far: it answers an
  // accessibility request on its main thread, after the input that came before the request.
  bool handledInput(pid_t pid) {
    const platform::ScopedDesktop installed(world_);
    const platform::ax::Element app = platform::ax::createApplication(pid);
    return support::pollFor([&] {
      platform::ax::Value role;
      return platform::ax::copyAttributeValue(app, "AXRole", role) == platform::ax::kAXErrorSuccess;
    });
  }
  // A drag with the left button, as the window server delivers it to the program under the
  // pointer: press, moves in small steps, release. The island places the panel by the pointer's
  // location when it handles a movement, so the first small movement, which fixes where the
  // pointer holds the panel, is handled before the pointer goes on.
  void drag(pid_t island, base::Point from, base::Point to) {
    namespace input = platform::appkit::input;
    auto post = [&](platform::cg::CGEventType type, base::Point at) {
      input::InputEvent e;
      e.type = type;
      e.location = at;
      input::inject(*world_, e);
    };
    post(platform::cg::kCGEventLeftMouseDown, from);
    post(platform::cg::kCGEventLeftMouseDragged, {from.x, from.y + (to.y > from.y ? 5 : -5)});
    ASSERT_TRUE(handledInput(island));
    const int steps = 12;
    for (int i = 1; i <= steps; ++i) {
      const double t = static_cast<double>(i) / steps;
      post(platform::cg::kCGEventLeftMouseDragged,
           {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
    }
    post(platform::cg::kCGEventLeftMouseUp, to);
  }
  // Opens the island with a confirmation block, answers it through accessibility, and sends the
  // answer's content: a person then finds the island expanded with that content.
  void answerBlockThenShow(Island& island, const std::string& doneUpdate) {
    island.send(
        R"({"type":"state-update","state":"blocked","blockData":{"type":"confirmation","id":"b1","message":"Go on?"}})");
    ASSERT_EQ(tandrel({"click", "--app", std::to_string(island.pid()), "--role", "AXButton",
                       "--name", "Allow"})
                  .status,
              0);
    ASSERT_TRUE(island.readLine());
    island.send(doneUpdate);
  }
  // Where the first line of grey text inside `area` is drawn: the top of its ink and the
  // leftmost ink of its first rows, in screen points.
  struct LineInk {
    double top = 0, left = 0;
  };
  std::optional<LineInk> firstTextLine(base::Rect area) {
    return support::pollFor([&]() -> std::optional<LineInk> {
      const std::optional<Shot> s = shot(area);
      if (!s) return std::nullopt;
      auto ink = [&](int x, int y) {
        const std::uint8_t* p = s->px(x, y);
        return p[0] > 90 && std::abs(p[0] - p[2]) < 10;
      };
      for (int y = 0; y < s->image.height; ++y) {
        for (int x = 0; x < s->image.width; ++x) {
          if (!ink(x, y)) continue;
          int left = x;
          for (int yy = y; yy < std::min(s->image.height, y + static_cast<int>(6 * s->scale));
               ++yy) {
            for (int xx = 0; xx < left; ++xx) {
              if (ink(xx, yy)) {
                left = xx;
                break;
              }
            }
          }
          return LineInk{s->rect.y() + y / s->scale, s->rect.x() + left / s->scale};
        }
      }
      return std::nullopt;
    });
  }
  // What the pasteboard holds once `firstWord` is in it, without its last newline.
  std::string copiedText(const std::string& firstWord) {
    std::string copied;
    support::pollFor([&] {
      copied = simdesk({"pasteboard"}).out;
      return copied.find(firstWord) != std::string::npos;
    });
    return copied.substr(0, copied.find_last_not_of('\n') + 1);
  }
};

// "x,y" in whole points, as simdesk takes a place.
std::string at(double x, double y) {
  return std::to_string(static_cast<int>(std::lround(x))) + "," +
         std::to_string(static_cast<int>(std::lround(y)));
}

TEST_F(IslandProgramTest, StartupLinesReadyAndEndOfInput) {
  Island island(desktop_);
  EXPECT_EQ(island.readLine(), R"({"type":"ready"})");
  island.closeInput();
  EXPECT_EQ(island.wait(), 0);
  // 1512 wide with 650-point areas on both sides: a 216 x 32 notch; the panel is centred on it.
  EXPECT_EQ(island.restOfErrors(),
            "[nerolet-island] panel: (366.0, 530.0, 780.0, 452.0), level: 27\n"
            "[nerolet-island] notch: true, 216.0x32.0\n");
}

TEST_F(IslandProgramTest, BadLinesAreAnsweredAndQuitEnds) {
  Island island(desktop_);
  island.send("not json");
  island.send(R"({"type":"state-update","steps":"3"})");
  island.send("");
  island.send(R"({"type":"unknown"})");
  island.send(R"({"type":"quit"})");
  std::vector<std::string> lines;
  while (std::optional<std::string> l = island.readLine(std::chrono::seconds(5)))
    lines.push_back(*l);
  // The replies may come before the ready line: they do not wait for the main thread.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"type":"error","message":"parse error"})",
                                             R"({"type":"error","message":"parse error"})",
                                             R"({"type":"ready"})"}));
  EXPECT_EQ(island.wait(), 0);
}

// A host's whole script: the phases under the notch, an approval answered with a click, bad
// lines, detaching with the toolbar, a drag away and back onto the notch, the plain screen.
TEST_F(IslandProgramTest, HostScriptFromIdleToDoneOnBothScreens) {
  // The notched screen is 1512 wide with a 216 x 32 notch in its middle; the plain screen lies
  // to its right, 1920 wide.
  const base::Rect notchedTop{0, 0, 1512, 460};
  const base::Rect plainTop{1512, 0, 1920, 460};
  // The black of the attached outline: its top edge spans the island's width, flaring out of
  // the screen's edge, so the black body is up to 2 x 8 points narrower than the island.
  auto centredAtTop = [](double centreX, double width, double height) {
    return [=](const base::Rect& b) {
      return std::abs(b.midX() - centreX) < 2 && b.minY() < 1 && b.width() <= width + 1 &&
             b.width() >= width - 18 && std::abs(b.height() - height) < 2;
    };
  };
  Island island(desktop_);
  ASSERT_EQ(island.readLine(), R"({"type":"ready"})");

  // Idle: the compact bar hangs under the notch, as high as the notch, with wings of 80 points
  // beside the notch's 196-point gap.
  std::optional<base::Rect> box = islandWhen(notchedTop, centredAtTop(756, 356, 32), "idle");
  ASSERT_TRUE(box);
  EXPECT_TRUE(centredAtTop(756, 356, 32)(*box)) << box->x() << "," << box->width();

  island.send(R"({"type":"state-update","state":"thinking","content":"Reading the page"})");
  // Thinking: the status text in the phase's purple on the right wing.
  const base::Rect rightWing{756 + 108, 0, 300, 32};
  const std::optional<base::Point> thinking = findWhen(rightWing, 119, 43, 217);
  ASSERT_TRUE(thinking);

  island.send(R"({"type":"state-update","state":"executing","toolName":"click","steps":3})");
  // Executing: the tool's badge in pink at the end of the right wing.
  const std::optional<base::Point> badge = findWhen(rightWing, 232, 0, 139);
  ASSERT_TRUE(badge);
  EXPECT_GT(badge->x, thinking->x);
  box = islandWhen(notchedTop, centredAtTop(756, 356, 32), "executing");
  EXPECT_TRUE(box && centredAtTop(756, 356, 32)(*box));

  island.send(
      R"({"type":"state-update","state":"blocked","steps":3,"blockData":{"type":"confirmation","id":"b7","sessionId":"s1","message":"Send the email?"}})");
  // The block expands the island (700 wide); its allow pill is the one cyan pill.
  // Waits for the spring to settle: the height passes 100 before the width has reached 700.
  box = islandWhen(
      notchedTop,
      [&](const base::Rect& b) {
        return b.height() > 100 && centredAtTop(756, 700, b.height())(b);
      },
      "blocked");
  ASSERT_TRUE(box);
  EXPECT_TRUE(centredAtTop(756, 700, box->height())(*box)) << box->width();
  const std::optional<base::Point> allow = findWhen(notchedTop, 117, 223, 230);
  ASSERT_TRUE(allow);
  ASSERT_EQ(click(*allow), 0);
  const std::optional<std::string> answer = island.readLine();
  ASSERT_TRUE(answer);
  EXPECT_EQ(
      *base::json::parse(*answer),
      base::json::Json::parse(
          R"({"type":"block-response","responseType":"confirmation","id":"b7","decision":"approved","sessionId":"s1"})"));

  // Bad lines are answered and change nothing; the island goes on serving.
  island.send("not json");
  EXPECT_EQ(island.readLine(), R"({"type":"error","message":"parse error"})");
  island.send(R"({"type":"state-update","steps":"3"})");
  EXPECT_EQ(island.readLine(), R"({"type":"error","message":"parse error"})");
  island.send(R"({"type":"state-update","state":"done","steps":4,"content":"Sent."})");
  // Done: still open after the answer (the pointer never came), showing the text.
  box = islandWhen(
      notchedTop, [](const base::Rect& b) { return b.height() > 60 && b.height() < 120; }, "done");
  ASSERT_TRUE(box);
  EXPECT_TRUE(centredAtTop(756, 700, box->height())(*box)) << box->width();

  // The toolbar's detach button (purple) detaches the island where it is: 400 wide.
  const std::optional<base::Point> detach = findWhen(notchedTop, 112, 41, 204);
  ASSERT_TRUE(detach);
  ASSERT_EQ(click(*detach), 0);
  box = settledIslandWhen(notchedTop,
                          [](const base::Rect& b) { return std::abs(b.width() - 400) < 2; });
  ASSERT_TRUE(box);
  EXPECT_NEAR(box->midX(), 756, 2);

  // Dragged by its bar, it follows the pointer down the screen and stays where it is dropped,
  // detached. (Looked for below the notch, which the screen shows in black once uncovered.)
  const base::Rect area{0, 40, 1512, 660};
  const base::Point grip{box->midX() + 120, box->minY() + 12};
  drag(island.pid(), grip, {grip.x, grip.y + 300});
  box = settledIslandWhen(
      area, [](const base::Rect& b) { return b.minY() > 250; }, "dragged");
  ASSERT_TRUE(box);
  // (A pointer that runs ahead of the island's handling of the first movement leaves the
  // panel a little behind it: the island takes the pointer's location, not the event's.)
  EXPECT_GT(box->minY(), 250);
  EXPECT_LE(box->minY(), 302);
  EXPECT_NEAR(box->midX(), 756, 2);
  EXPECT_NEAR(box->width(), 400, 2);

  // Dropped near the top centre, it snaps back under the notch, attached again (700 wide).
  drag(island.pid(), {box->midX() + 120, box->minY() + 12}, {box->midX() + 150, 0});
  box = islandWhen(notchedTop, centredAtTop(756, 700, box->height()), "snapped");
  ASSERT_TRUE(box);
  EXPECT_TRUE(centredAtTop(756, 700, box->height())(*box)) << box->x() << "," << box->y();

  // On the plain screen it hangs from the top centre with the default 224 x 38 bar.
  island.send(R"({"type":"reset-mode"})");
  island.send(R"({"type":"set-screen","screenId":2})");
  box = islandWhen(plainTop, centredAtTop(1512 + 960, 364, 38), "plain");
  ASSERT_TRUE(box);
  EXPECT_TRUE(centredAtTop(1512 + 960, 364, 38)(*box))
      << box->x() << "," << box->y() << " " << box->width() << "x" << box->height();

  // The end of the input ends the program.
  island.closeInput();
  EXPECT_EQ(island.wait(), 0);
  EXPECT_EQ(island.readLine(std::chrono::milliseconds(500)), std::nullopt);
}

// The island's drawn controls, as an accessibility client sees and presses them: tandrel lists
// the answer pills and toolbar buttons, and clicking one by name answers as a click does.
TEST_F(IslandProgramTest, TandrelSeesAndPressesTheIslandsButtons) {
  Island island(desktop_);
  ASSERT_EQ(island.readLine(), R"({"type":"ready"})");
  island.send(
      R"({"type":"state-update","state":"blocked","steps":1,"blockData":{"type":"confirmation","id":"b9","sessionId":"s2","message":"Delete the file?"}})");
  // The island is no application of the dock: it is named by its process.
  const std::string app = std::to_string(island.pid());
  support::Finished snapshot;
  ASSERT_TRUE(support::pollFor([&] {
    snapshot = tandrel({"snapshot", "--app", app});
    return snapshot.out.find("Always Allow") != std::string::npos;
  })) << snapshot.out
      << snapshot.err;
  for (const char* label : {"Deny", "Allow", "Detach", "Hide"})
    EXPECT_NE(snapshot.out.find(std::string("\"") + label + "\""), std::string::npos)
        << label << "\n"
        << snapshot.out;
  EXPECT_NE(snapshot.out.find("AXButton"), std::string::npos) << snapshot.out;

  const support::Finished clicked =
      tandrel({"click", "--app", app, "--role", "AXButton", "--name", "Deny"});
  EXPECT_EQ(clicked.status, 0) << clicked.out << clicked.err;
  const std::optional<std::string> answer = island.readLine();
  ASSERT_TRUE(answer);
  EXPECT_EQ(
      *base::json::parse(*answer),
      base::json::Json::parse(
          R"({"type":"block-response","responseType":"confirmation","id":"b9","decision":"denied","sessionId":"s2"})"));
  island.closeInput();
  EXPECT_EQ(island.wait(), 0);
}

// The expanded text selected with a drag and copied with cmd+C, as a person would at the desk.
TEST_F(IslandProgramTest, ExpandedTextIsSelectedByDragAndCopied) {
  Island island(desktop_);
  ASSERT_EQ(island.readLine(), R"({"type":"ready"})");
  ASSERT_NO_FATAL_FAILURE(answerBlockThenShow(
      island,
      R"({"type":"state-update","state":"done","content":"Copied words here\nsecond line of text"})"));
  const base::Rect notchedTop{0, 0, 1512, 460};
  const std::optional<base::Rect> box = settledIslandWhen(
      notchedTop, [](const base::Rect& b) { return b.height() > 60 && b.height() < 140; });
  ASSERT_TRUE(box);
  // The first line's ink: the topmost grey text below the compact bar, and where it starts.
  const std::optional<LineInk> line = firstTextLine({box->minX() + 4, 33, 200, 40});
  ASSERT_TRUE(line);
  const double y = line->top + 3;
  // From just before the first character to past the line's end.
  ASSERT_EQ(simdesk({"drag", at(line->left - 1, y), at(box->minX() + 400, y)}).status, 0);
  ASSERT_EQ(simdesk({"key", "cmd+c"}).status, 0);
  EXPECT_EQ(copiedText("Copied"), "Copied words here");
  island.closeInput();
  EXPECT_EQ(island.wait(), 0);
}

// The HTML content read as a person reads it at the desk: a paragraph selected with a drag and
// copied with cmd+C, and a code block wider than the island turned sideways with the wheel
// until the end of its long line comes into view.
TEST_F(IslandProgramTest, HtmlTextIsCopiedAndItsWideCodeBlockScrollsSideways) {
  Island island(desktop_);
  ASSERT_EQ(island.readLine(), R"({"type":"ready"})");
  ASSERT_NO_FATAL_FAILURE(answerBlockThenShow(
      island,
      R"({"type":"state-update","state":"done","contentHtml":"<p>Copied page words</p><pre><code>)" +
          std::string(160, '=') + R"( <span style=\"color: #ff2020\">TAIL</span></code></pre>"})"));
  const base::Rect notchedTop{0, 0, 1512, 460};
  const std::optional<base::Rect> box = settledIslandWhen(
      notchedTop, [](const base::Rect& b) { return b.height() > 90 && b.height() < 160; });
  ASSERT_TRUE(box);
  // The paragraph's ink: the topmost grey text below the compact bar, and where it starts.
  const std::optional<LineInk> line = firstTextLine({box->minX() + 4, 33, 200, 30});
  ASSERT_TRUE(line);
  const double y = line->top + 3;
  ASSERT_EQ(simdesk({"drag", at(line->left - 1, y), at(box->minX() + 400, y)}).status, 0);
  ASSERT_EQ(simdesk({"key", "cmd+c"}).status, 0);
  EXPECT_EQ(copiedText("Copied"), "Copied page words");

  // The long line's red end lies past the island's edge: not shown until the block is turned.
  const base::Rect body{box->minX(), box->minY(), box->width(), box->height()};
  auto redIn = [&](const Shot& s) {
    int n = 0;
    for (int py = 0; py < s.image.height; ++py) {
      for (int px = 0; px < s.image.width; ++px) {
        const std::uint8_t* p = s.px(px, py);
        n += p[0] > 120 && p[1] < 60 && p[2] < 60;
      }
    }
    return n;
  };
  const std::optional<Shot> before = shot(body, "html-before");
  ASSERT_TRUE(before);
  EXPECT_EQ(redIn(*before), 0);
  const base::Rect paragraph{std::floor(line->left) - 2, std::floor(line->top) - 2, 120, 14};
  const std::optional<Shot> paragraphBefore = shot(paragraph);
  ASSERT_TRUE(paragraphBefore);
  // The code block lies below the paragraph: its line some 30 points under the paragraph's.
  const base::Point code{box->midX(), line->top + 30};
  // A vertical turn leaves it as it is; sideways, in a few turns, it shows the line's end.
  ASSERT_EQ(simdesk({"scroll", at(code.x, code.y), "0,-200"}).status, 0);
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(simdesk({"scroll", at(code.x, code.y), "-300,0"}).status, 0);
  std::optional<Shot> after;
  EXPECT_TRUE(support::pollFor([&] {
    after = shot(body, "html-scrolled");
    return after && redIn(*after) > 20;
  }));
  // The paragraph above it stays as it was.
  const std::optional<Shot> paragraphAfter = shot(paragraph);
  ASSERT_TRUE(paragraphAfter);
  EXPECT_EQ(paragraphAfter->image.pixels, paragraphBefore->image.pixels);
  island.closeInput();
  EXPECT_EQ(island.wait(), 0);
}

}  // namespace
