// A small window program as an application of the desktop, seen and driven from other
// processes: tandrel lists it and reads its tree, simdesk performs its custom action,
// picks an item of its menu, answers its open panel and presses its hot key, which the
// program gets while the front application does not. A busy program answers with the
// platform's time-out, a program that ended or died leaves the desktop with its hot keys.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/ax.h"
#include "platform/sim/HotKeys.h"
#include "platform/sim/World.h"
#include "support/DesktopDirectoryTest.h"
#include "support/Programs.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kBin = NEROLET_BIN_DIR;
const std::string kSample = std::string(NEROLET_TEST_BIN_DIR) + "/sample-window-program";
constexpr int kEditor = 700;

using Result = support::Finished;

Result tandrel(const std::vector<std::string>& args) {
  return support::runToEnd(kBin + "/tandrel", args);
}

// The sample program with pipes for its standard input and output.
class Sample : public support::PipedProgram {
 public:
  Sample() : PipedProgram({kSample}, support::PipeOptions().withLineTimeout(20s)) {}
  std::string id() const { return std::to_string(pid()); }
};

class ProgramAppsTest : public support::DesktopDirectoryTest {
 protected:
  ProgramAppsTest() : DesktopDirectoryTest("two_windows.json", "program-apps") {}

  // Waits for the sample's ready line, which ends with the status of its hot key
  // (cmd+option+p).
  void start(Sample& s, const std::string& hotKeyStatus = "0") {
    auto ready = s.readLine();
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, "ready " + s.id() + " " + hotKeyStatus);
  }
  std::string editorField() {
    auto tree = simdesk({"show", "Sketch Pad"}).out;
    const auto at = tree.find("#name");
    return at == std::string::npos ? std::string("?")
                                   : tree.substr(tree.rfind('[', at), at - tree.rfind('[', at));
  }
};

TEST_F(ProgramAppsTest, ProgramIsListedReadActedOnAndGetsItsHotKey) {
  Sample sample;
  start(sample);

  // Listed as an application: tandrel lists accessory programs, simdesk shows every program.
  const Result apps = tandrel({"list-apps"});
  ASSERT_EQ(apps.status, 0);
  EXPECT_NE(apps.out.find("\"sample-window-program\""), std::string::npos) << apps.out;
  EXPECT_NE(apps.out.find("\"pid\" : " + sample.id()), std::string::npos) << apps.out;
  const Result show = simdesk({"show"});
  EXPECT_NE(show.out.find(sample.id() + "  sample-window-program  -  accessory  program"),
            std::string::npos)
      << show.out;
  EXPECT_NE(show.out.find("hot keys:\n  key 35  modifiers 0x900  id 7  pid " + sample.id()),
            std::string::npos)
      << show.out;

  // Its accessibility tree, read from other processes with the same calls as for any application.
  const Result tree = simdesk({"show", sample.id()});
  ASSERT_EQ(tree.status, 0);
  EXPECT_NE(tree.out.find("AXButton desc=\"Desktop pet\""), std::string::npos) << tree.out;
  EXPECT_NE(tree.out.find("actions=\"Show Controls\""), std::string::npos) << tree.out;
  const Result snapshot = tandrel({"snapshot", "--app", "sample-window-program"});
  EXPECT_EQ(snapshot.status, 0) << snapshot.out;
  EXPECT_NE(snapshot.out.find("Desktop pet"), std::string::npos) << snapshot.out;

  // The custom action reaches the program, which opens its menu; an item is picked by path.
  const Result performed = simdesk({"perform", sample.id(), "Desktop pet", "Show Controls"});
  EXPECT_EQ(performed.status, 0) << performed.out;
  EXPECT_EQ(sample.readLine(), "action Show Controls");
  const Result picked = simdeskEventually({"pick-menu", sample.id(), "Skins", "Dog"});
  EXPECT_EQ(picked.status, 0);
  EXPECT_EQ(sample.readLine(), "menu Dog");
  sample.send("menu");
  EXPECT_EQ(simdeskEventually({"dismiss-menu", sample.id()}).status, 0);
  EXPECT_EQ(sample.readLine(), "menu dismissed");

  // The hot key, pressed through the system route, reaches the program and not the front
  // application's focused field; another key still does.
  const std::string before = editorField();
  ASSERT_EQ(simdesk({"key", "cmd+option+p"}).status, 0);
  EXPECT_EQ(sample.readLine(), "hotkey 7");
  EXPECT_EQ(editorField(), before);
  ASSERT_EQ(simdesk({"key", "p"}).status, 0);
  EXPECT_NE(editorField().find("value=\"p\""), std::string::npos) << editorField();

  // The open panel takes the answer simdesk gives, filtered by type.
  const fs::path photo = fs::path(desktop_) / "cat.png";
  std::ofstream(photo) << "png";
  std::ofstream(fs::path(desktop_) / "notes.txt") << "text";
  sample.send("open");
  EXPECT_EQ(simdeskEventually({"open-panel", sample.id(),
                               (fs::path(desktop_) / "notes.txt").string(), photo.string()})
                .status,
            0);
  EXPECT_EQ(sample.readLine(), "open " + photo.string());

  // A second program cannot take a key the first holds; once the first quits it can.
  Sample other;
  start(other, "-9878");  // cmd+option+p is taken
  sample.send("register-tab");
  EXPECT_EQ(sample.readLine(), "tab 0");
  other.send("register-tab");
  EXPECT_EQ(other.readLine(), "tab -9878");
  sample.send("quit");
  EXPECT_EQ(sample.waitForExit(10s), 0);
  const Result after = simdesk({"show"});
  EXPECT_EQ(after.out.find(sample.id() + "  sample-window-program"), std::string::npos)
      << after.out;
  other.send("register-tab");
  EXPECT_EQ(other.readLine(), "tab 0");
}

TEST_F(ProgramAppsTest, BusyProgramTimesOutAndADeadOneLeavesTheDesktop) {
  Sample sample;
  start(sample);
  platform::ScopedDesktop desk(world_);
  const auto app = platform::ax::createApplication(sample.pid());
  platform::ax::Value role;
  ASSERT_EQ(platform::ax::copyAttributeValue(app, "AXRole", role), platform::ax::kAXErrorSuccess);
  EXPECT_EQ(role.plainText(), "AXApplication");

  ASSERT_EQ(platform::ax::setMessagingTimeout(app, 0.5f), platform::ax::kAXErrorSuccess);
  sample.send("busy 3000");
  ASSERT_EQ(sample.readLine(), "busy") << "its main thread is taken";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(platform::ax::copyAttributeValue(app, "AXRole", role),
            platform::ax::kAXErrorCannotComplete);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(sample.readLine(), "busy done");
  EXPECT_EQ(platform::ax::copyAttributeValue(app, "AXRole", role), platform::ax::kAXErrorSuccess);

  sample.kill();
  EXPECT_EQ(platform::ax::copyAttributeValue(app, "AXRole", role),
            platform::ax::kAXErrorCannotComplete);
  const Result apps = tandrel({"list-apps"});
  EXPECT_EQ(apps.out.find("\"sample-window-program\""), std::string::npos) << apps.out;
  EXPECT_TRUE(platform::sim::hotkeys::registrations(*world_).empty());
}

}  // namespace
