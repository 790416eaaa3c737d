// simdesk drives a real window program from another process as a user would: the program's
// view sees the pointer come and go, a press, the drag that leaves its window and the
// release outside it, a right click, the wheel, and the keys typed while the pointer rests on
// it; keys typed with the pointer elsewhere go to the front application instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "platform/sim/World.h"
#include "support/DesktopDirectoryTest.h"
#include "support/Programs.h"

namespace {

using namespace std::chrono_literals;

const std::string kBin = NEROLET_BIN_DIR;
const std::string kProgram = std::string(NEROLET_TEST_BIN_DIR) + "/user-input-program";

// The program with a pipe on its standard input (closing it ends the program, which has two
// seconds for it) and one on its standard output.
class Program : public support::PipedProgram {
 public:
  explicit Program(std::vector<std::string> args = {})
      : PipedProgram(withProgram(std::move(args)),
                     support::PipeOptions().withLineTimeout(20s).withGrace(2s)) {}
  static std::vector<std::string> withProgram(std::vector<std::string> args) {
    args.insert(args.begin(), kProgram);
    return args;
  }
  // The lines up to and including the first that starts with `last`.
  std::vector<std::string> linesThrough(const std::string& last) {
    std::vector<std::string> lines;
    while (auto line = readLine()) {
      lines.push_back(*line);
      if (line->rfind(last, 0) == 0) return lines;
    }
    ADD_FAILURE() << "no \"" << last << "\" after " << ::testing::PrintToString(lines);
    return lines;
  }
};

std::string point(double x, double y) {
  std::ostringstream out;
  out << x << "," << y;
  return out.str();
}

class UserInputTest : public support::DesktopDirectoryTest {
 protected:
  UserInputTest() : DesktopDirectoryTest("notes.json", "simdesk-input") {}
  void SetUp() override {
    DesktopDirectoryTest::SetUp();
    ASSERT_EQ(simdesk({"mouse", "100,100"}).status, 0);
  }
  // The program's window on the desktop, in global points.
  base::Rect windowBounds(std::uint32_t number) {
    return world_->read([&](const platform::sim::WorldState& s) {
      const auto* w = s.window(number);
      return w ? w->bounds : base::Rect{};
    });
  }
  std::string notesText() {
    return world_->read([](const platform::sim::WorldState& s) {
      for (const auto& notes : s.apps) {
        if (notes.name != "Notes") continue;
        const auto* v = notes.node(notes.find("editor"))->find("AXValue");
        return v && v->asString() ? *v->asString() : std::string();
      }
      return std::string();
    });
  }
};

TEST_F(UserInputTest, HoverDragRightClickWheelAndKeysReachTheProgramWindow) {
  Program program;
  auto ready = program.readLine(60s);
  ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << ready.value_or("(nothing)");
  std::istringstream words(ready->substr(6));
  int pid = 0;
  std::uint32_t number = 0;
  words >> pid >> number;
  const base::Rect w = windowBounds(number);
  ASSERT_EQ(w, (base::Rect{900, 250, 200, 150})) << "a 200 x 150 panel on the 1440 x 900 screen";

  // Hover: the pointer comes over the window and leaves it.
  ASSERT_EQ(simdesk({"mouse", point(950, 300)}).status, 0);
  EXPECT_EQ(program.readLine(), "entered");
  ASSERT_EQ(simdesk({"mouse", point(500, 300)}).status, 0);
  EXPECT_EQ(program.readLine(), "exited");

  // A drag from inside the window to the bare desktop: the release outside still reaches it.
  ASSERT_EQ(simdesk({"drag", point(950, 300), point(1200, 700), "--steps", "4"}).status, 0);
  // Only the hand's moves are hover: the drag's press, drags and release are what it sees.
  EXPECT_EQ(program.linesThrough("up "),
            (std::vector<std::string>{"down 50,100", "dragged 112.5,0", "dragged 175,-100",
                                      "dragged 237.5,-200", "dragged 300,-300", "up 300,-300"}));

  // A right click and the wheel inside the window, the pointer having come back over it.
  ASSERT_EQ(simdesk({"mouse", point(1000, 350)}).status, 0);
  EXPECT_EQ(program.readLine(), "entered");
  ASSERT_EQ(simdesk({"right-click", point(1000, 350)}).status, 0);
  auto right = program.linesThrough("right-up");
  EXPECT_NE(std::find(right.begin(), right.end(), "right-down 100,50"), right.end())
      << ::testing::PrintToString(right);
  EXPECT_EQ(right.back(), "right-up 100,50");
  ASSERT_EQ(simdesk({"scroll", point(1000, 350), "-3,12"}).status, 0);
  EXPECT_EQ(program.linesThrough("scroll").back(), "scroll -3,12");

  // Keys typed while the pointer rests on the window go to it.
  ASSERT_EQ(simdesk({"key", "shift+a"}).status, 0);
  EXPECT_EQ(program.linesThrough("key").back(), "key 0 131072 [A]");
  ASSERT_EQ(simdesk({"type", "hi"}).status, 0);
  EXPECT_EQ(program.linesThrough("key").back(), "key 4 0 [h]");
  EXPECT_EQ(program.linesThrough("key").back(), "key 34 0 [i]");
  const std::string before = notesText();

  // With the pointer elsewhere the front application takes them, and the program sees nothing
  // but the pointer leaving.
  ASSERT_EQ(simdesk({"mouse", point(300, 400)}).status, 0);
  EXPECT_EQ(program.readLine(), "exited");
  ASSERT_EQ(simdesk({"type", "ok"}).status, 0);
  EXPECT_EQ(notesText(), before + "ok");
  EXPECT_EQ(program.readLine(1500ms), std::nullopt) << "no key reached the program";
}

// A drag made whole before the program reads any of it (as simdesk makes one): the handler of
// each press, drag and release reads the pointer where that event happened, not where the
// gesture ended.
TEST_F(UserInputTest, HandlersReadThePointerOfTheirOwnEvent) {
  Program program({"--pointer"});
  auto ready = program.readLine(60s);
  ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << ready.value_or("(nothing)");
  ASSERT_EQ(simdesk({"drag", point(950, 300), point(1050, 380), "--steps", "4"}).status, 0);
  EXPECT_EQ(program.linesThrough("up "),
            (std::vector<std::string>{
                "down 50,100 pointer 950,300", "dragged 75,80 pointer 975,320",
                "dragged 100,60 pointer 1000,340", "dragged 125,40 pointer 1025,360",
                "dragged 150,20 pointer 1050,380", "up 150,20 pointer 1050,380"}));
}

TEST_F(UserInputTest, BadArgumentsAreRefusedWithAReason) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"drag", "10,10"}, "drag takes two points"},
      {{"drag", "10,10", "20,20", "--steps", "0"}, "steps must be 1 to 1000"},
      {{"scroll", "10,10", "0.5,1"}, "bad scroll amount"},
      {{"scroll", "10,10"}, "scroll takes 2 argument(s)"},
      {{"right-click", "10"}, "bad point"},
      {{"move-screen", "1", "10,0"}, "primary screen"},
      {{"remove-screen", "x"}, "bad screen number"},
      {{"add-screen", "1440,0,800,600", "--notch", "900,20"}, "bad notch"},
      {{"add-screen", "5000,0,800,600"}, "must touch another screen"},
  };
  for (const auto& c : cases) {
    const support::Finished done = simdesk(c.args);
    EXPECT_NE(done.status, 0) << c.args[0];
    EXPECT_NE(done.err.find(c.says), std::string::npos) << done.err;
  }
}

}  // namespace
