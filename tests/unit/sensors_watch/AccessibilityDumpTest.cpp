#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/util.h"
#include "sensors/watch/AccessibilityDump.h"
#include "sensors_support/SensorTestSupport.h"

namespace sensors::watch {
namespace {

using platform::ax::Element;
using platform::ax::Value;
using platform::sim::NodeId;
using platform::sim::WorldState;
using testing::InstalledWorld;
using testing::TempDir;
using testing::VirtualTime;

constexpr uid_t kOtherUser = 65534;

void touch(const std::string& path) {
  std::ofstream(path) << "please";
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

struct Desk {
  WorldState state;
  NodeId window = 0, input = 0;
  explicit Desk(std::string appName) {
    auto& app = state.addApp(9, std::move(appName), "com.example.chat");
    window = app.add(0, "AXWindow", "win").title("Team chat").id;
    NodeId list = app.add(window, "AXList", "list").id;  // shows nothing, still walked
    app.add(list, "AXStaticText").value("Lunch at noon?");
    input = app.add(window, "AXTextArea", "input").value("draft").id;
  }
  Element el(NodeId id) const { return Element::node(9, id); }
};

TEST(DumpRequest, OnlyARequestOfOurOwnUserCounts) {
  TempDir dir;
  const std::string request = dir.file("request");
  EXPECT_FALSE(dumpRequested(request));
  touch(request);
  EXPECT_TRUE(dumpRequested(request));
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  ASSERT_EQ(::lchown(request.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_FALSE(dumpRequested(request));
  // A link that another user placed counts as that user's, whatever it points to.
  const std::string link = dir.file("link");
  ASSERT_EQ(::symlink(dir.file("mine").c_str(), link.c_str()), 0);
  touch(dir.file("mine"));
  ASSERT_EQ(::lchown(link.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_FALSE(dumpRequested(link));
}

TEST(AccessibilityDump, WaitsForALarkWindowThenDumpsOncePrivately) {
  VirtualTime time;
  TempDir dir;
  DumpPaths paths{dir.file("request"), dir.file("dump.txt")};
  Desk browser("Google Chrome");
  Desk lark("Feishu");
  touch(paths.request);
  AccessibilityDump dump(paths);
  {
    InstalledWorld w(browser.state);
    dump.maybeDumpTree(browser.el(browser.input), "Google Chrome");
  }
  EXPECT_TRUE(exists(paths.request)) << "the request waits for a matching application";
  EXPECT_FALSE(exists(paths.output));

  InstalledWorld w(lark.state);
  dump.maybeDumpTree(lark.el(lark.input), "Feishu");
  EXPECT_FALSE(exists(paths.request));
  EXPECT_EQ(base::readFile(paths.output),
            "app=Feishu\n"
            "AXWindow | t=Team chat | d= | v=\n"
            "    AXStaticText | t= | d= | v=Lunch at noon?\n"
            "  AXTextArea | t= | d= | v=draft\n");
  struct stat info {};
  ASSERT_EQ(::stat(paths.output.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(base::writeFileAtomically(paths.output, "kept"));
  dump.maybeDumpTree(lark.el(lark.input), "Feishu");
  EXPECT_EQ(base::readFile(paths.output), "kept") << "one dump per request";
}

TEST(AccessibilityDump, NeverWritesThroughALinkAtTheOutputPath) {
  VirtualTime time;
  TempDir dir;
  DumpPaths paths{dir.file("request"), dir.file("dump.txt")};
  const std::string victim = dir.file("victim");
  ASSERT_TRUE(base::writeFileAtomically(victim, "precious"));
  ASSERT_EQ(::symlink(victim.c_str(), paths.output.c_str()), 0);
  touch(paths.request);
  Desk lark("Lark");
  InstalledWorld w(lark.state);
  AccessibilityDump(paths).maybeDumpTree(lark.el(lark.input), "Lark");
  EXPECT_EQ(base::readFile(victim), "precious");
  struct stat info {};
  ASSERT_EQ(::lstat(paths.output.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link was replaced by the dump";
}

TEST(AccessibilityDump, IgnoresARequestOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  VirtualTime time;
  TempDir dir;
  DumpPaths paths{dir.file("request"), dir.file("dump.txt")};
  touch(paths.request);
  ASSERT_EQ(::lchown(paths.request.c_str(), kOtherUser, kOtherUser), 0);
  Desk lark("飞书");
  InstalledWorld w(lark.state);
  AccessibilityDump(paths).maybeDumpTree(lark.el(lark.input), "飞书");
  EXPECT_FALSE(exists(paths.output));
  EXPECT_TRUE(exists(paths.request));
}

TEST(DumpTree, LineFormAndLimits) {
  VirtualTime time;
  WorldState s;
  auto& app = s.addApp(3, "Lark", "com.example.lark");
  NodeId win = app.add(0, "AXWindow", "win").id;
  NodeId noRole = app.add(win, "", "norole").title("No role").id;
  app.node(noRole)->erase("AXRole");
  NodeId selected = app.add(win, "AXRow", "sel").id;
  app.node(selected)->set("AXSelected", Value::boolean(true));
  app.add(win, "AXStaticText", "long").title(std::string(80, 'T')).value(std::string(50, 'v'));
  NodeId secret = app.add(win, "AXTextField", "pw").value("hunter2").id;
  app.node(secret)->set("AXSubrole", Value::string("AXSecureTextField"));
  app.node(secret)->set("AXDescription", Value::string("Password"));
  app.add(win, "AXStaticText", "multi").value("two\nlines");
  // A chain deeper than 40 levels: level 40 shows, level 41 is never read.
  NodeId parent = win;
  for (int level = 1; level <= 41; ++level) {
    parent = app.add(parent, "AXGroup").title("L" + std::to_string(level)).id;
  }
  InstalledWorld w(s);
  const std::string dump = dumpTree(Element::node(3, win), "Lark");
  const std::string expectedHead =
      "app=Lark\n"
      "  ? | t=No role | d= | v=\n"
      "  AXRow | t= | d= | v= *SELECTED*\n"
      "  AXStaticText | t=" +
      std::string(60, 'T') + " | d= | v=" + std::string(40, 'v') +
      "\n"
      "  AXTextField | t= | d=Password | v=\n"
      "  AXStaticText | t= | d= | v=two\nlines\n";
  EXPECT_EQ(dump.substr(0, expectedHead.size()), expectedHead);
  EXPECT_NE(dump.find(std::string(80, ' ') + "AXGroup | t=L40 |"), std::string::npos);
  EXPECT_EQ(dump.find("t=L41"), std::string::npos);
  EXPECT_EQ(dump.find("hunter2"), std::string::npos);
}

TEST(DumpTree, StopsAfterThirtyThousandAndOneElements) {
  VirtualTime time;
  WorldState s;
  auto& app = s.addApp(3, "Lark", "com.example.lark");
  NodeId win = app.add(0, "AXWindow", "win").id;
  for (int i = 0; i < 30'100; ++i) app.add(win, "AXStaticText").value("x");
  InstalledWorld w(s);
  const std::string dump = dumpTree(Element::node(3, win), "Lark");
  std::size_t lines = 0;
  for (char c : dump) lines += c == '\n';
  // The header, then the window (no line) and 30,000 texts.
  EXPECT_EQ(lines, 1u + 30'000u);
}

}  // namespace
}  // namespace sensors::watch
