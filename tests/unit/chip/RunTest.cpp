// The whole program in this process: run() with pipes for its standard streams, an in-memory
// desktop and the virtual clock; the exit at the end of the input stops the main loop instead of
// ending the process, so run() returns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "ChipTestSupport.h"
#include "base/clock.h"
#include "chip/entry.h"
#include "platform/Desktop.h"
#include "platform/RunLoop.h"
#include "platform/appkit/Application.h"
#include "platform/sim/HotKeys.h"
#include "platform/sim/World.h"
#include "support/Desktops.h"
#include "support/Pipe.h"
#include "support/ProgramPipes.h"

namespace chip {
namespace {

namespace ak = platform::appkit;
namespace sim = platform::sim;
using support::Pipe;

// These tests run the whole program on the test's own thread and talk to it through pipes. Where a
// dialogue is needed, a second thread plays the host: it waits for the ready line, sends commands,
// reads the answers and finally closes the input, which is what lets run() return. Results
// gathered by the host thread are compared only after it is joined. A pipe's write end is closed
// before the pipe is drained, so that the reader meets an end.
class RunTest : public support::MemoryDesktopTest, protected support::ProgramPipes {
 protected:
  RunTest() : MemoryDesktopTest(support::oneScreenWorld({0, 0, 1000, 800}, 1)) {}

  // This process's windows on screen at the floating level: the chip while it shows.
  std::size_t chipsOnScreen() const {
    std::size_t n = 0;
    for (const auto& w : world->snapshot().windows)
      if (w.ownerPid == ::getpid() && w.layer == 3 && w.onScreen) ++n;
    return n;
  }
};

TEST_F(RunTest, TheReadyLineComesFirstAndTheEndOfInputEndsWithStatusZeroWritingNothing) {
  // All these lines and the end of the input are in the pipe before run() starts. The show with a
  // 1 ms life and the later hide could each bring an answer, yet only the ready line is expected.
  for (const char* line : {"", "   ", "garbage", "[1,2]", R"({"cmd":"quit"})",
                           R"({"cmd":"show","id":"a","text":"hi","ttl_ms":1})",
                           R"({"cmd":"status","state":"working"})", R"({"cmd":"hide"})"}) {
    ASSERT_TRUE(input.send(line));
  }
  input.closeWrite();
  EXPECT_EQ(run(program()), 0);
  EXPECT_EQ(exitStatus, 0);
  output.closeWrite();
  EXPECT_EQ(output.drain(), "{\"type\":\"ready\"}\n") << "nothing follows the end of the input";
}

TEST_F(RunTest, AChipIsDismissedByTheHostAndExpiresWithoutKeys) {
  std::vector<std::string> lines;
  std::thread host([&] {
    std::string buffer;
    if (auto l = readLine(buffer)) lines.push_back(*l);
    // A ttl_ms of 0 sets no expiry, so the answer read next can only come from the hide.
    input.send(R"({"cmd":"show","id":"a","text":"Hello","ttl_ms":0})");
    input.send(R"({"cmd":"hide"})");
    if (auto l = readLine(buffer)) lines.push_back(*l);
    input.send(R"({"cmd":"show","id":"b","text":"Bye","ttl_ms":500})");
    // The expiry comes on the virtual clock, which the idle main loop moves on.
    if (auto l = readLine(buffer)) lines.push_back(*l);
    input.send(R"({"cmd":"hide"})");  // nothing shown: nothing written
    input.closeWrite();
  });
  EXPECT_EQ(run(program()), 0);
  // The vector has no lock: the host thread alone fills it, and it is read here only once that
  // thread has ended.
  host.join();
  EXPECT_EQ(lines,
            (std::vector<std::string>{R"({"type":"ready"})", R"({"id":"a","type":"dismissed"})",
                                      R"({"id":"b","type":"expired"})"}));
  errors.closeWrite();
  EXPECT_EQ(errors.drain(), "") << "the desktop gave the chip its keys";
  EXPECT_TRUE(sim::hotkeys::registrations(*world).empty());
}

TEST_F(RunTest, KeysTypedOnTheDesktopReachTheChipOnlyWhileItIsShown) {
  const auto self = static_cast<sim::Pid>(::getpid());
  std::vector<std::string> lines;
  std::vector<bool> captured;
  // The user types a key; the program reads its input on the main thread.
  auto press = [&](std::uint16_t key) {
    std::promise<bool> done;
    auto result = done.get_future();
    ak::main_queue::async([&] {
      world->pressKey(key, 0);
      ak::Application::shared().processInput();
      // The newest entry in the desktop's event log tells whether this process received the key.
      done.set_value(world->events().back().deliveredPid == self);
    });
    captured.push_back(result.get());
  };
  auto heldKeys = [&] { return sim::hotkeys::registrations(*world).size(); };
  // Sending a command returns before the main thread has acted on it, so the host polls the
  // desktop's list of hot keys. It gives up silently after 3000 waits of 5 ms, about 15 seconds,
  // and leaves the failure to the later expectations.
  auto waitForKeys = [&](std::size_t n) {
    for (int i = 0; i < 3000 && heldKeys() != n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  std::thread host([&] {
    std::string buffer;
    if (auto l = readLine(buffer)) lines.push_back(*l);
    press(kVK_Tab);
    input.send(R"({"cmd":"show","id":"a","text":"Hello","ttl_ms":0,"options":["x","y"]})");
    // Tab, Esc and one key for each of the two options.
    waitForKeys(4);
    press(kVK_ANSI_3);  // two options: 3 is not the chip's
    press(kVK_ANSI_2);
    if (auto l = readLine(buffer)) lines.push_back(*l);
    // The answer may be read before the keys are released; without this wait the next Tab could
    // still go to the chip.
    waitForKeys(0);
    press(kVK_Tab);
    input.send(R"({"cmd":"show","id":"b","text":"Hi","ttl_ms":0})");
    waitForKeys(2);
    press(kVK_Tab);
    if (auto l = readLine(buffer)) lines.push_back(*l);
    input.send(R"({"cmd":"show","id":"c","text":"Hey","ttl_ms":0})");
    waitForKeys(2);
    press(kVK_Escape);
    if (auto l = readLine(buffer)) lines.push_back(*l);
    input.send(R"({"cmd":"show","id":"d","text":"left on screen","ttl_ms":0})");
    waitForKeys(2);
    input.closeWrite();
  });
  EXPECT_EQ(run(program()), 0);
  host.join();
  // In order: Tab with no chip, 3 beside two options, 2 chosen, Tab after the choice, Tab
  // accepting b, Esc dismissing c.
  EXPECT_EQ(captured, (std::vector<bool>{false, false, true, false, true, true}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"type":"ready"})", R"({"id":"a","index":1,"type":"chosen"})",
                       R"({"id":"b","type":"accepted"})", R"({"id":"c","type":"dismissed"})"}));
  EXPECT_TRUE(sim::hotkeys::registrations(*world).empty()) << "the program's end releases them";
  errors.closeWrite();
  EXPECT_EQ(errors.drain(), "");
}

TEST_F(RunTest, EveryShowSaysOnceThatTabAndEscAreTakenWhenAnotherProgramHoldsBoth) {
  for (std::uint32_t code : {kVK_Tab, kVK_Escape}) {
    sim::HotKey other;
    other.pid = static_cast<sim::Pid>(::getppid());  // alive for as long as this test
    other.keyCode = code;
    other.id = code;
    // Gives the two registrations different refs, 748 for Tab and 753 for Esc.
    other.ref = 700 + code;
    ASSERT_EQ(sim::hotkeys::registerHotKey(*world, other), sim::hotkeys::kNoErr);
  }
  std::thread host([&] {
    std::string buffer;
    readLine(buffer);
    input.send(R"({"cmd":"show","id":"a","text":"one","ttl_ms":0,"options":["x"]})");
    input.send(R"({"cmd":"show","id":"b","text":"two","ttl_ms":0})");
    input.send(R"({"cmd":"hide"})");
    // Waiting for an answer holds back the end of the input, which could otherwise end the program
    // before the commands are carried out.
    readLine(buffer);
    input.closeWrite();
  });
  EXPECT_EQ(run(program()), 0);
  host.join();
  errors.closeWrite();
  // One line for each show: after a refusal nothing counts as registered, so the second show tries
  // again.
  EXPECT_EQ(errors.drain(),
            "chip: hotkey register failed (tab=false esc=false)\n"
            "chip: hotkey register failed (tab=false esc=false)\n");
}

}  // namespace
}  // namespace chip
