// The whole program in this process: run() with pipes for its standard streams, an in-memory
// desktop and the virtual clock. The application's exit is replaced so run() returns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "HUDTestSupport.h"
#include "base/clock.h"
#include "hud/entry.h"
#include "platform/Desktop.h"
#include "platform/appkit/Application.h"
#include "support/Desktops.h"
#include "support/Pipe.h"
#include "support/ProgramPipes.h"

namespace hud {
namespace {

namespace ak = platform::appkit;
namespace sim = platform::sim;
using support::Pipe;

class RunTest : public support::MemoryDesktopTest, protected support::ProgramPipes {
 protected:
  RunTest() : MemoryDesktopTest(support::oneScreenWorld({0, 0, 500, 400}, 1)) {}

  platform::WindowProgram program() {
    platform::WindowProgram p = ProgramPipes::program();
    p.err = STDERR_FILENO;
    return p;
  }
  // This process's windows at level 2: the display's panel while it runs.
  std::vector<sim::Window> panels() const {
    std::vector<sim::Window> out;
    for (const auto& w : world->snapshot().windows) {
      if (w.ownerPid == ::getpid() && w.layer == 2 && w.onScreen) out.push_back(w);
    }
    return out;
  }
};

TEST_F(RunTest, EndOfInputEndsWithStatusZeroAndTheReadyLineIsAllThatIsWritten) {
  for (const char* line :
       {"", "   ", "garbage", "[1,2]", R"({"cmd":"quit"})",
        R"({"cmd":"field","bounds":[10,10,100,30]})", R"({"cmd":"thinking","on":true})",
        R"({"cmd":"thinking","on":false,"outcome_label":"Done"})", R"({"cmd":"monitor","on":true})",
        R"({"cmd":"hide"})"}) {
    ASSERT_TRUE(input.send(line));
  }
  input.closeWrite();
  EXPECT_EQ(run(program()), 0);
  EXPECT_EQ(exitStatus, 0);
  output.closeWrite();
  EXPECT_EQ(output.drain(), "{\"type\":\"ready\"}\n");
  EXPECT_TRUE(panels().empty()) << "the panel leaves the desktop with the program";
}

TEST_F(RunTest, HostLinesReachTheScreenThroughTheReader) {
  bool seen = false;
  std::thread host([&] {
    input.send(R"({"cmd":"field","bounds":[100,150,200,40],"label":"Search"})");
    // Waits (in real time, for the other thread) until the outline is on the published picture.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      for (const auto& w : panels()) {
        auto picture = ak::desktop::publishedSurface(*world, w);
        seen = seen || (picture && testing::isTeal(picture->pixel(96, 170)));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    input.closeWrite();
  });
  EXPECT_EQ(run(program()), 0);
  host.join();
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace hud
