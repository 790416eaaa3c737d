// The whole program in this process: run() with pipes for its standard streams, an in-memory
// desktop and the virtual clock. The application's exit stops the main loop instead of ending
// the process, so run() returns.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "island/IslandProgram.h"
#include "island/JsonProtocol.h"
#include "platform/Desktop.h"
#include "platform/appkit/Application.h"
#include "support/Desktops.h"
#include "support/Pipe.h"
#include "support/ProgramPipes.h"

namespace island {
namespace {

namespace ak = platform::appkit;
using support::Pipe;

class RunTest : public support::MemoryDesktopTest, protected support::ProgramPipes {
 protected:
  RunTest() : MemoryDesktopTest(support::oneScreenWorld({0, 0, 1440, 900}, 1)) {}
};

TEST_F(RunTest, TheStartUpLinesGoToStandardErrorAndTheEndOfInputEndsWithStatusZero) {
  input.closeWrite();
  EXPECT_EQ(run(program()), 0);
  EXPECT_EQ(exitStatus, 0);
  output.closeWrite();
  errors.closeWrite();
  EXPECT_EQ(output.drain(), "{\"type\":\"ready\"}\n");
  EXPECT_EQ(errors.drain(),
            "[nerolet-island] panel: (330.0, 442.0, 780.0, 458.0), level: 27\n"
            "[nerolet-island] notch: false, 224.0x38.0\n");
}

// A line cut short by a NUL byte is no message: it is answered like any other bad line. Quit
// ends the program while the host still holds its end open.
TEST_F(RunTest, BadLinesAreAnsweredAtOnceAndQuitEndsWhileTheHostIsSilent) {
  std::vector<std::string> lines;
  std::thread host([&] {
    std::string buffer;
    if (auto l = readLine(buffer)) lines.push_back(*l);
    input.sendRaw(std::string(R"({"type":"animate","direction":"hide"})") + '\0' + "garbage\n");
    input.send("");
    input.send(R"({"type":"bogus"})");
    input.send("   ");
    for (int i = 0; i < 2; ++i) {
      if (auto l = readLine(buffer)) lines.push_back(*l);
    }
    input.send(R"({"type":"quit"})");
  });
  EXPECT_EQ(run(program()), 0);
  host.join();
  EXPECT_EQ(exitStatus, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"type":"ready"})", std::string(kParseErrorReply),
                                             std::string(kParseErrorReply)}));
  input.closeWrite();
  output.closeWrite();
  EXPECT_EQ(output.drain(), "") << "nothing follows";
}

}  // namespace
}  // namespace island
