// The whole pet in this process: run() with pipes for its standard streams, an in-memory
// desktop and the virtual clock. The application's exit stops the main loop instead of ending
// the process, so run() returns.
#include "PetFixture.h"
#include "mascot/MascotProgram.h"
#include "support/Desktops.h"
#include "support/Pipe.h"
#include "support/ProgramPipes.h"

namespace mascot::pettest {
namespace {

class RunTest : public support::MemoryDesktopTest, protected support::ProgramPipes {
 protected:
  RunTest()
      : MemoryDesktopTest([] {
          sim::WorldState s;
          auto& screen = s.addScreen({0, 0, 1440, 900}, 1);
          screen.visibleFrame = {0, 0, 1440, 875};
          return sim::World::inMemory(s);
        }()) {}
  testing::TempDir dir;

  void SetUp() override {
    dir.write("shipped/skins.json", R"({"skins": [{"file": "disc.png", "name": "Disc"},
        {"file": "red.png", "name": "Red"}]})");
    writeDiscSkin(dir / "shipped/disc.png", 0.2, 0.6, 0.9);
    writeDiscSkin(dir / "shipped/red.png", 0.9, 0.1, 0.1);
  }
  void TearDown() override {
    // A frame asked for on this test's clock would hold back the next test's frames.
    platform::RunLoop::main().runFor(100ms);
  }
  platform::WindowProgram program() {
    platform::WindowProgram p = ProgramPipes::program();
    p.args = {"--data-dir", dir / "data", "--skins-dir", dir / "shipped"};
    p.home = "/nonexistent";
    p.err = STDERR_FILENO;
    return p;
  }
};

constexpr const char* kDisc = R"({"file":"disc.png","name":"Disc","type":"skin-changed"})";
constexpr const char* kRed = R"({"file":"red.png","name":"Red","type":"skin-changed"})";
constexpr const char* kReady = R"({"type":"ready"})";

// A quit cut short by a NUL byte is no quit: the pet goes on and still changes its skin.
TEST_F(RunTest, ALineWithANulByteIsDroppedAndTheEndOfInputEndsWithStatusZero) {
  std::vector<std::string> lines;
  std::thread host([&] {
    std::string buffer;
    for (int i = 0; i < 2; ++i) {
      if (auto l = readLine(buffer)) lines.push_back(*l);
    }
    input.sendRaw(std::string(R"({"type":"quit"})") + '\0' + "garbage\n");
    input.send(R"({"type":"set-skin","file":"red.png"})");
    if (auto l = readLine(buffer)) lines.push_back(*l);
    input.closeWrite();
  });
  EXPECT_EQ(mascot::run(program()), 0);
  host.join();
  EXPECT_EQ(exitStatus, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{kDisc, kReady, kRed}));
  output.closeWrite();
  EXPECT_EQ(output.drain(), "") << "nothing follows";
}

// The program ends at quit although its host keeps the input open: the link does not hold it.
TEST_F(RunTest, QuitEndsThePetWhileTheHostIsSilent) {
  std::vector<std::string> lines;
  std::thread host([&] {
    std::string buffer;
    for (int i = 0; i < 2; ++i) {
      if (auto l = readLine(buffer)) lines.push_back(*l);
    }
    input.send(R"({"type":"quit"})");
  });
  EXPECT_EQ(mascot::run(program()), 0);
  host.join();
  EXPECT_EQ(exitStatus, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{kDisc, kReady}));
}

}  // namespace
}  // namespace mascot::pettest
