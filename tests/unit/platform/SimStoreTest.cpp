// The simulated desktop's writing side: moving windows with what they hold, scenes written
// without recursion, and the shared store's journal of changes.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/util.h"
#include "platform/Desktop.h"
#include "platform/sim/SharedStore.h"
#include "platform/sim/World.h"
#include "platform/sim/WorldImpl.h"
#include "platform/ws.h"
#include "support/TempDir.h"

namespace platform {
namespace {

using sim::NodeId;

// The damaged records in the JournalRecord test spell this pid out as 601, so the two must change
// together.
constexpr sim::Pid kApp = 601;

// A window at (100, 100) holding a group that holds a button, and a second window.
sim::WorldState twoWindows(NodeId& window, NodeId& group, NodeId& button, NodeId& other) {
  // Elements are numbered in the order they are added: window 1, group 2, button 3, other 4, and
  // the button "far" 5. Some tests rely on this, looking for "ok" as 3 or reaching "far" as other
  // + 1.
  sim::WorldState s;
  s.addScreen({0, 0, 1440, 900});
  auto& app = s.addApp(kApp, "App", "com.example.app");
  window = app.add(0, "AXWindow", "win").frame({100, 100, 400, 300}).id;
  group = app.add(window, "AXGroup", "group").frame({110, 120, 300, 200}).id;
  button = app.add(group, "AXButton", "ok").title("OK").frame({120, 130, 80, 30}).id;
  other = app.add(0, "AXWindow", "other").frame({600, 100, 200, 200}).id;
  app.add(other, "AXButton", "far").frame({610, 110, 50, 20});
  // The last argument ties the window number to its element, and the bounds repeat that element's
  // frame so that both start out in agreement.
  s.addWindow(11, kApp, {100, 100, 400, 300}, window);
  s.addWindow(12, kApp, {600, 100, 200, 200}, other);
  s.frontmost = kApp;
  return s;
}

// Puts the frame together from the two attributes that hold it. The node must exist and have both,
// because the lookups are dereferenced without a check.
base::Rect frameOf(const sim::WorldState& s, NodeId id) {
  const sim::Node* n = s.app(kApp)->node(id);
  return {*n->find("AXPosition")->asPoint(), *n->find("AXSize")->asSize()};
}

TEST(MoveWindow, ElementsMoveWithTheirWindow) {
  NodeId window = 0, group = 0, button = 0, other = 0;
  auto world = sim::World::inMemory(twoWindows(window, group, button, other));
  // The origin goes from (100, 100) to (300, 250), a shift of (200, 150), and the size grows as
  // well. The shift must reach the descendants and the growth must not.
  world->moveWindow(11, {300, 250, 500, 400});
  world->read([&](const sim::WorldState& s) {
    EXPECT_EQ(frameOf(s, window), (base::Rect{300, 250, 500, 400}));
    // Same places within the window; sizes kept.
    EXPECT_EQ(frameOf(s, group), (base::Rect{310, 270, 300, 200}));
    // The button is a grandchild of the window, so the shift has to go below the direct children:
    // 120 + 200 = 320 and 130 + 150 = 280.
    EXPECT_EQ(frameOf(s, button), (base::Rect{320, 280, 80, 30}));
    // Another window's elements stay.
    EXPECT_EQ(frameOf(s, other), (base::Rect{600, 100, 200, 200}));
    // other + 1 is the button "far", added right after its window.
    EXPECT_EQ(frameOf(s, other + 1), (base::Rect{610, 110, 50, 20}));
  });
  // A click at the button's new place reaches it.
  int pressed = 0;
  // The handler leaves a visible mark, a new title, which is how the test learns where the click
  // landed.
  world->modify([&](sim::WorldState& s) {
    s.app(kApp)->node(button)->onClick = {sim::Effect::set("AXTitle", ax::Value::string("hit"))};
  });
  // The point lies inside the moved button, which spans x 320 to 400 and y 280 to 310, and outside
  // its old place.
  world->click({330, 290});
  world->read([&](const sim::WorldState& s) {
    pressed = *s.app(kApp)->node(button)->find("AXTitle")->asString() == "hit";
  });
  EXPECT_TRUE(pressed);
}

// An application whose tree is one chain `depth` elements deep, the innermost a text field.
sim::WorldState chain(int depth, NodeId& leaf) {
  // The window is level 1, the loop adds depth - 2 groups, and the text field is level depth,
  // which is also its id. A depth of 2 gives no groups, and smaller depths still give two
  // elements.
  sim::WorldState s;
  s.addScreen({0, 0, 1440, 900});
  auto& app = s.addApp(kApp, "Deep", "com.example.deep");
  NodeId parent = app.add(0, "AXWindow", "win").frame({0, 0, 800, 600}).id;
  for (int i = 2; i < depth; ++i) parent = app.add(parent, "AXGroup").id;
  // The value must be settable, or the tests that write it through setAttribute would be refused.
  leaf = app.add(parent, "AXTextField", "leaf").value("").makeSettable("AXValue").id;
  // The window's element is given as 1 because it was the first one added.
  s.addWindow(11, kApp, {0, 0, 800, 600}, 1);
  return s;
}

// A file that cannot be examined counts as 0 bytes, the same as an empty one.
std::uint64_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

TEST(SceneWrite, ThirtyThousandLevelsRoundTrip) {
  NodeId leaf = 0;
  const sim::WorldState state = chain(30000, leaf);
  const std::string text = sim::sceneToJson(state);
  std::string error;
  auto again = sim::parseScene(text, &error);
  ASSERT_TRUE(again) << error;
  const sim::Application& app = again->apps.at(0);
  // Compares the number of nodes first, since the walk below follows a single chain and would not
  // notice extra elements beside it.
  ASSERT_EQ(app.nodes.size(), state.apps.at(0).nodes.size());
  int levels = 0;
  for (NodeId id = app.find("leaf"); id != 0; id = app.node(id)->parent) ++levels;
  EXPECT_EQ(levels, 30000);
  // Writing what was just read must give the same bytes, so nothing is lost or reordered on the
  // way through.
  EXPECT_EQ(sim::sceneToJson(*again), text);

  support::TempDir tmp("nerolet-sim-store");
  const std::string dir = tmp.file("desktop");
  ASSERT_TRUE(sim::World::initDirectory(dir, text, &error)) << error;
  // The "{}" scene given here does not replace what initDirectory stored: the leaf is still there
  // to be set.
  auto world = sim::World::openDirectory(dir, "{}", &error);
  ASSERT_TRUE(world) << error;
  EXPECT_EQ(world->setAttribute(kApp, leaf, "AXValue", ax::Value::string("deep")),
            ax::kAXErrorSuccess);
  // Opened after the write, so the new value has to come from the directory and not from the first
  // world's memory.
  auto other = sim::World::openDirectory(dir, "{}", &error);
  ASSERT_TRUE(other) << error;
  other->read([&](const sim::WorldState& s) {
    EXPECT_EQ(*s.app(kApp)->node(leaf)->find("AXValue")->asString(), "deep");
    EXPECT_EQ(s.app(kApp)->nodes.size(), state.apps.at(0).nodes.size());
  });
}

// GoogleTest builds a new fixture for each test, so each one has a directory of its own. The
// member order matters: dir is made from tmp, which must be constructed first. The node ids are
// filled in by twoWindows.
class SharedStoreTest : public ::testing::Test {
 protected:
  support::TempDir tmp{"nerolet-sim-store"};
  std::string dir = tmp.file("desktop");
  std::string error;
  NodeId window = 0, group = 0, button = 0, other = 0;

  // Each call opens the directory anew and so plays the part of another process. A failure is
  // recorded and null is returned; an ASSERT cannot be used here because it needs a function
  // returning void.
  std::shared_ptr<sim::World> open() {
    auto w = sim::World::openDirectory(dir, "{}", &error);
    EXPECT_TRUE(w) << error;
    return w;
  }
  // A failed ASSERT leaves only this helper, and the calling test goes on.
  void init(const sim::WorldState& s) {
    ASSERT_TRUE(sim::World::initDirectory(dir, sim::sceneToJson(s), &error)) << error;
  }
  std::string journal() const { return dir + "/world.journal"; }
};

TEST_F(SharedStoreTest, AWriteThatChangesNothingWritesNothing) {
  sim::WorldState s = twoWindows(window, group, button, other);
  s.app(kApp)->wakeAttribute = "AXManualAccessibility";
  // Sets the attribute to true before the desktop is stored, so that the later write of true has
  // nothing to change.
  s.app(kApp)->nodes[button].makeSettable("AXEnabled").set("AXEnabled", ax::Value::boolean(true));
  init(s);
  auto world = open();
  // These three readings are the baseline: the generation, the world file's size and the journal's
  // size must hold still while nothing changes.
  const std::uint64_t generation = world->generation();
  const std::uint64_t worldBytes = fileSize(dir + "/world.json");
  const std::uint64_t journalBytes = fileSize(journal());
  // The same value again, the wake attribute every snapshot sets, and a change of nothing.
  EXPECT_EQ(world->setAttribute(kApp, button, "AXEnabled", ax::Value::boolean(true)),
            ax::kAXErrorSuccess);
  EXPECT_EQ(fileSize(journal()), journalBytes);
  EXPECT_EQ(world->generation(), generation);
  // The first of these writes may store the attribute. The second repeats it, so the size taken
  // next is the settled one, and the third must not add to it.
  world->setAttribute(kApp, 0, "AXManualAccessibility", ax::Value::boolean(true));
  world->setAttribute(kApp, 0, "AXManualAccessibility", ax::Value::boolean(true));
  const std::uint64_t afterWake = fileSize(journal());
  world->setAttribute(kApp, 0, "AXManualAccessibility", ax::Value::boolean(true));
  // The callback changes nothing, so there must be nothing to record even though modify was
  // called.
  world->modify([](sim::WorldState&) {});
  EXPECT_EQ(fileSize(journal()), afterWake);
  EXPECT_LE(world->generation(), generation + 1);  // the first wake write stores the attribute
  // The one real change went to the journal, and the world file was not rewritten for it.
  EXPECT_EQ(fileSize(dir + "/world.json"), worldBytes);
  EXPECT_GT(afterWake, journalBytes);
}

TEST_F(SharedStoreTest, AChangeWritesInProportionToItsSize) {
  NodeId leaf = 0;
  init(chain(4000, leaf));
  auto world = open();
  const std::uint64_t worldBytes = fileSize(dir + "/world.json");
  // Keeps the test meaningful: the world must be much larger than the 1000 bytes allowed per
  // change, or rewriting all of it could pass.
  ASSERT_GT(worldBytes, 100'000u);
  for (int i = 0; i < 50; ++i) {
    const std::uint64_t before = fileSize(journal());
    world->setAttribute(kApp, leaf, "AXValue", ax::Value::string("v" + std::to_string(i)));
    // The subtraction is unsigned, so a journal that shrank would wrap round to a huge number and
    // fail here as well.
    EXPECT_LT(fileSize(journal()) - before, 1'000u);
  }
  // Fifty records under 1000 bytes each stay below half of the world's size, and the world file
  // must not have been rewritten for them.
  EXPECT_EQ(fileSize(dir + "/world.json"), worldBytes);
  auto reader = open();
  reader->read([&](const sim::WorldState& s) {
    EXPECT_EQ(*s.app(kApp)->node(leaf)->find("AXValue")->asString(), "v49");
  });
}

// Every kind of change reaches a process that had read the world before, and one that opens
// it afterwards, exactly.
TEST_F(SharedStoreTest, ChangesOfEveryKindReachOtherProcesses) {
  init(twoWindows(window, group, button, other));
  auto a = open();
  // Opened before the changes, so this one has to catch up from a state it already holds, while
  // the worlds opened inside same() read everything from the start.
  auto b = open();
  // Compares whole scenes as text, so a member that was not carried over shows up without being
  // named here. The step tells which change went astray.
  auto same = [&](const char* step) {
    const std::string expected = a->toSceneJson();
    EXPECT_EQ(b->toSceneJson(), expected) << step;
    EXPECT_EQ(open()->toSceneJson(), expected) << step;
  };
  a->setAttribute(kApp, button, "AXTitle", ax::Value::string("x"));  // not settable: refused
  a->moveWindow(11, {50, 60, 400, 300});
  same("window moved");
  a->focus(kApp, button);
  same("focus (the application's own keys)");
  // Puts several kinds of change into one modify: elements, an action, an application, a window, a
  // script and the pointer, which must all arrive together.
  a->modify([&](sim::WorldState& s) {
    sim::Application& app = *s.app(kApp);
    app.add(group, "AXStaticText", "new").value("fresh").frame({1, 2, 3, 4});
    app.nodes[button].action(
        "AXPress", {sim::Effect::set("AXTitle", ax::Value::string("pressed"), button, 5)});
    s.addApp(777, "Later", "com.example.later").add(0, "AXWindow", "w").title("Later's");
    s.addWindow(13, 777, {0, 0, 10, 10}, 1);
    s.receivedScripts.push_back("tell application \"Later\" to activate");
    s.mouse = {7, 8};
  });
  same("elements, an application, a window and a script added");
  EXPECT_EQ(a->performAction(kApp, button, "AXPress"), ax::kAXErrorSuccess);  // schedules a change
  same("scheduled change");
  a->modify([&](sim::WorldState& s) {
    // The application and its window are removed in the same change, so no window is left behind
    // with an owner that is gone.
    std::erase_if(s.apps, [](const sim::Application& x) { return x.pid == 777; });
    std::erase_if(s.windows, [](const sim::Window& w) { return w.ownerPid == 777; });
    // The node added last is "new", and it is also the last child of the group. Both ends have to
    // go, or the group would list an element that no longer exists.
    s.app(kApp)->nodes.pop_back();
    s.app(kApp)->nodes[group].children.pop_back();
  });
  same("an application and an element removed");
  // Nothing reads b during the loop, so it has to catch up with all 600 changes in one go.
  for (int i = 0; i < 600; ++i)
    a->runEffect(kApp, button, sim::Effect::set("AXTitle", ax::Value::string(std::to_string(i))));
  a->activate(kApp);
  same("hundreds of notices (the log keeps the latest)");
}

TEST_F(SharedStoreTest, ATornOrDamagedJournalTailIsCutOff) {
  init(twoWindows(window, group, button, other));
  auto a = open();
  a->moveWindow(11, {50, 60, 400, 300});
  const std::string expected = a->toSceneJson();
  // A journal line is a 16-digit checksum, a space, the record and a newline. The first tail stops
  // in the middle of its record, the second is a complete line with a checksum that is not its
  // own, and the third is zero bytes. The last needs its length spelled out, because a string made
  // from a plain literal would end at the first zero.
  for (const std::string& tail :
       {std::string("0123456789abcdef {\"mouse\":[1,"),
        std::string("0000000000000000 {\"mouse\":[1,1]}\n"), std::string("\0\0\0\0\n", 5)}) {
    {
      // The stream lives in a block of its own so that it is closed, and its bytes written out,
      // before anyone reads the journal.
      std::ofstream out(journal(), std::ios::app | std::ios::binary);
      out << tail;
    }
    auto reader = open();
    EXPECT_EQ(reader->toSceneJson(), expected);
    // The next change goes after the intact records and is read by everyone.
    a->moveMouse({3, 4});
    EXPECT_EQ(open()->read([](const sim::WorldState& s) { return s.mouse; }), (base::Point{3, 4}));
    EXPECT_EQ(reader->read([](const sim::WorldState& s) { return s.mouse; }), (base::Point{3, 4}));
    // Puts the pointer back so that the state equals the expected text again for the next tail.
    a->moveMouse({0, 0});
  }
}

TEST_F(SharedStoreTest, TheJournalIsFoldedIntoTheWorldWhenItOutgrowsIt) {
  init(twoWindows(window, group, button, other));
  auto a = open();
  auto b = open();
  const std::string big(20'000, 'x');
  // The number at the end makes each value differ from the last, since setting an equal value
  // would write nothing.
  for (int i = 0; i < 60; ++i)
    a->runEffect(kApp, 0,
                 sim::Effect::set("AXDescription", ax::Value::string(big + std::to_string(i))));
  // Sixty values of 20,000 bytes come to about 1.2 million, so a journal below 600,000 must have
  // been folded at least once.
  EXPECT_LT(fileSize(journal()), 600'000u);
  // b was opened before the folding and has to notice that the journal it knew has been replaced.
  EXPECT_EQ(b->toSceneJson(), a->toSceneJson());
  EXPECT_EQ(open()->toSceneJson(), a->toSceneJson());
}

TEST_F(SharedStoreTest, ADesktopWithoutAJournalOpensAndIsWrittenWhole) {
  init(twoWindows(window, group, button, other));
  // Replaces the stored world with a bare scene, as sceneToJson writes it, before the journal is
  // removed. What is left is a world file that never went through initDirectory.
  ASSERT_TRUE(base::writeFileAtomically(dir + "/world.json",
                                        sim::sceneToJson(twoWindows(window, group, button, other)),
                                        base::FileMode::kPrivate));
  ::unlink(journal().c_str());
  auto a = open();
  a->moveWindow(11, {1, 2, 400, 300});
  EXPECT_EQ(open()->toSceneJson(), a->toSceneJson());
  // The world opened here is a temporary and lives until the end of the statement, so the state
  // stays valid for the callback.
  open()->read([](const sim::WorldState& s) {
    ASSERT_NE(s.window(11), nullptr);
    EXPECT_EQ(s.window(11)->bounds, (base::Rect{1, 2, 400, 300}));
  });
}

// A desktop whose journal went missing (or one made before there were journals) is its world
// file as it stands: nothing of it is lost, and the next change keeps all of it.
TEST_F(SharedStoreTest, AMissingJournalLeavesTheWorldFileAsItIs) {
  init(twoWindows(window, group, button, other));
  // Taken before the pointer moves, because that move is lost with the journal and must not be
  // expected back.
  const std::string whole = open()->toSceneJson();
  open()->moveMouse({700, 400});  // only in the journal
  ::unlink(journal().c_str());
  auto a = open();
  EXPECT_EQ(a->toSceneJson(), whole);
  const std::uint64_t worldBytes = fileSize(dir + "/world.json");
  a->moveMouse({10, 10});
  // A world written with less in it than before would be smaller, so the size guards against
  // elements being dropped.
  EXPECT_GE(fileSize(dir + "/world.json"), worldBytes);
  auto b = open();
  b->read([](const sim::WorldState& s) {
    EXPECT_EQ(s.mouse, (base::Point{10, 10}));
    ASSERT_NE(s.window(11), nullptr);
    ASSERT_NE(s.app(kApp), nullptr);
    // The button was the third element added, and it must keep that number through the rewrite.
    EXPECT_EQ(s.app(kApp)->find("ok"), NodeId{3});
  });
}

// A record whose checksum holds but one of whose members does not read is refused whole, and
// the journal ends before it, as at a torn line: what follows it is not read either, and the
// next change takes its place.
TEST_F(SharedStoreTest, ARecordWithABadMemberIsRefusedWholeAndEndsTheJournal) {
  init(twoWindows(window, group, button, other));
  auto a = open();
  a->moveWindow(11, {50, 60, 400, 300});
  const std::string expected = a->toSceneJson();
  {
    // Works on the store directly, since it has to append records that a world would not write
    // itself. The block ends before any reader is opened.
    auto store = sim::SharedStore::open(dir, &error);
    ASSERT_TRUE(store) << error;
    // The lock is held from reading the end of the journal to the last append, so that no other
    // writer can move the end in between.
    store->lockExclusive();
    auto read = store->readJournal(0, 0);
    std::uint64_t end = read.end;
    // The pointer in this record reads well and comes before the bad member. If the record were
    // applied in part, the pointer would show up at (9, 9).
    EXPECT_TRUE(store->appendJournal(read.id, R"({"mouse":[9,9],"windows":"bad"})", end));
    // This record has nothing wrong with it. If reading went on past the refused one, the
    // frontmost application would become 0.
    EXPECT_TRUE(store->appendJournal(read.id, R"({"frontmost":0})", end));
    store->unlock();
  }
  auto reader = open();
  EXPECT_EQ(reader->toSceneJson(), expected);
  // The world that was open before the bad records must refuse them too, not just one that reads
  // from the start.
  EXPECT_EQ(a->toSceneJson(), expected);
  const std::uint64_t worldBytes = fileSize(dir + "/world.json");
  a->moveMouse({3, 4});
  EXPECT_EQ(fileSize(dir + "/world.json"), worldBytes);  // appended over the refused records
  // Covers three ways to the same state: the writer, a reader that met the refused records, and
  // one opened after they were written over.
  for (const auto& world : {a, reader, open()}) {
    world->read([](const sim::WorldState& s) {
      EXPECT_EQ(s.mouse, (base::Point{3, 4}));
      EXPECT_EQ(s.frontmost, kApp);
      ASSERT_NE(s.window(11), nullptr);
      EXPECT_EQ(s.window(11)->bounds, (base::Rect{50, 60, 400, 300}));
    });
  }
  // The two are the window's move and the pointer's move, so both refused records are gone from
  // the file.
  EXPECT_EQ(sim::SharedStore::open(dir, &error)->readJournal(0, 0).records.size(), 2u);
}

// A journal that is no file (a pipe would block every reader) is passed over like a missing
// one, and the next change puts a file in its place.
TEST_F(SharedStoreTest, AJournalThatIsNoFileIsPassedOver) {
  init(twoWindows(window, group, button, other));
  const std::string whole = open()->toSceneJson();
  ::unlink(journal().c_str());
  // Opening a pipe for reading normally waits until someone opens it for writing, and here nobody
  // does.
  ASSERT_EQ(::mkfifo(journal().c_str(), 0600), 0);
  // In a child, so that a reader that blocks fails the test instead of hanging it.
  const pid_t child = ::fork();
  // The child leaves through _exit, so it does not run the parent's remaining tests or the
  // destructors of the fixture it was copied with.
  if (child == 0) {
    auto w = sim::World::openDirectory(dir, "{}", nullptr);
    const bool same = w && w->toSceneJson() == whole;
    // The child makes the change as well, and the parent checks below that it put a file where the
    // pipe was.
    if (w) w->moveMouse({5, 6});
    ::_exit(same ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  const std::optional<int> exited = base::waitForExit(child, std::chrono::seconds(20));
  // The child has to be killed and collected before FAIL, which returns from the test at once.
  if (!exited) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    FAIL() << "reading a desktop whose journal is a pipe blocks";
  }
  const int status = *exited;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the world file was not read as it is";
  struct stat st {};
  // lstat looks at the entry itself, so a link to a file would not pass for the file that belongs
  // here.
  ASSERT_EQ(::lstat(journal().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(open()->read([](const sim::WorldState& s) { return s.mouse; }), (base::Point{5, 6}));
}

// Laying a record over a state changes all of it or nothing: each record below is damaged in a
// member that is read after others that read.
TEST(JournalRecord, ADamagedRecordLeavesTheStateAsItWas) {
  NodeId window = 0, group = 0, button = 0, other = 0;
  // Each record starts with members that read and ends with one that does not. The first has a
  // good pointer and frontmost application before windows that are a string, and the fourth has a
  // good title for node 1 before the number 5 as a title for node 2. Others do the same with
  // notices, patches to several applications, new applications and scripts. A record whose first
  // member was the bad one would prove nothing, as there would be nothing to undo.
  const char* const damaged[] = {
      R"({"mouse":[9,9],"frontmost":0,"windows":"bad"})",
      R"({"notices":{"drop":1,"add":[{"seq":2,"name":"n"}]},"activations":[{"seq":"one"}]})",
      R"({"appPatches":[{"pid":601,"header":{"pid":601,"name":"Renamed"}},{"pid":602}]})",
      R"({"appPatches":[{"pid":601,"nodeCount":3,"nodes":[{"nid":1,"title":"T"},{"nid":2,"title":5}]}]})",
      R"({"appPatches":[{"pid":601,"nodeCount":9,"nodes":[{"nid":8,"kids":[]},{"title":"app"},{"nid":"x"}]}]})",
      R"({"appOrder":[601,777],"appPatches":[{"pid":777,"app":{"pid":777,"name":"New","tree":[{}]}},{"pid":1}]})",
      R"({"appPatches":[{"pid":601,"header":{"pid":601,"tree":[{"role":"AXButton"}],"focused":"nowhere"}}]})",
      R"({"receivedScripts":["x"],"scheduled":[{"pid":601,"effect":{"do":"nothing"}}]})",
  };
  for (const char* record : damaged) {
    sim::WorldState s = twoWindows(window, group, button, other);
    // Gives the record that drops one notice something to drop, so that undoing it matters.
    s.notices.push_back({1, kApp, button, "AXValueChanged"});
    const std::string before = sim::sceneToJson(s);
    std::string error;
    EXPECT_FALSE(sim::applyJournalRecord(s, record, &error)) << record;
    EXPECT_FALSE(error.empty()) << record;
    // The state is compared as text with the copy taken before, so a member applied too early
    // shows up.
    EXPECT_EQ(sim::sceneToJson(s), before) << record;
  }
}

// A window program that ended while its parent has not collected it (a zombie) is gone: its
// window is neither listed nor drawn, and its application leaves the running ones.
TEST_F(SharedStoreTest, AnEndedProgramNotYetCollectedLeavesWindowsAndApplications) {
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  siginfo_t info{};
  // Waits until the child has ended, and WNOWAIT leaves it uncollected, so it stays a zombie for
  // the rest of the test. Without this wait the child might still be running when the world is
  // read.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  sim::WorldState s = twoWindows(window, group, button, other);
  sim::Application& program =
      s.addApp(static_cast<sim::Pid>(zombie), "Program", "com.example.program");
  // Marks the application as a program. The application with pid 601 is left unmarked, and its
  // window must remain.
  program.program = true;
  program.add(0, "AXWindow", "w").frame({0, 0, 50, 50});
  // The window belongs to the zombie's pid, which is what ties its removal to the end of that
  // process.
  sim::Window& w = s.addWindow(77, static_cast<sim::Pid>(zombie), {0, 0, 50, 50}, 1);
  w.surface = "surfaces/77.png";
  w.layer = 20;
  init(s);
  auto world = open();
  world->read([&](const sim::WorldState& now) {
    EXPECT_EQ(now.window(77), nullptr);
    EXPECT_EQ(now.app(static_cast<sim::Pid>(zombie)), nullptr);
    EXPECT_NE(now.window(11), nullptr);
  });
  // Looks at the state as stored, beneath what read() shows, to tell a removal that was saved from
  // one that is worked out on each read.
  EXPECT_EQ(open()->impl().stored.app(static_cast<sim::Pid>(zombie)), nullptr);  // written back
  ::waitpid(zombie, nullptr, 0);
}

// --- Input queues, the event log and the directory ---

TEST_F(SharedStoreTest, EachLaunchOfAProgramGetsAQueueOfItsOwn) {
  constexpr sim::Pid kPid = 4321;
  // The desktop is opened without init, and the input directory must exist by the time the next
  // statement writes into it.
  auto world = open();
  // What a process before it with the same pid was sent, and never read.
  ASSERT_TRUE(base::writeFileAtomically(dir + "/input/4321.jsonl", "{\"old\":1}\n",
                                        base::FileMode::kPrivate));
  // Opening the queue is what discards the earlier lines, so it has to come before anything is
  // sent to the new program.
  world->openInput(kPid);
  // The reader keeps its own position and hands it in with each read, which moves it past the
  // lines returned.
  std::uint64_t offset = 0;
  EXPECT_TRUE(world->readInput(kPid, offset).empty()) << "an earlier process's lines are gone";
  world->appendInput(kPid, "{\"new\":1}");
  EXPECT_EQ(world->readInput(kPid, offset), (std::vector<std::string>{"{\"new\":1}"}));
  // Once the program has ended its queue is gone, and lines sent to its pid go nowhere.
  world->closeInput(kPid);
  world->appendInput(kPid, "{\"late\":1}");
  // The late line must not bring the file back, or the next process with this pid would start with
  // it.
  EXPECT_FALSE(std::filesystem::exists(dir + "/input/4321.jsonl"));
  world->openInput(kPid);
  // A newly opened queue starts from nothing, so a position from the old one would be wrong for
  // it.
  offset = 0;
  EXPECT_TRUE(world->readInput(kPid, offset).empty());
}

TEST_F(SharedStoreTest, AQueueIsReadFromItsOffsetAndEmptiedOnceReadAndLong) {
  constexpr sim::Pid kPid = 4322;
  auto world = open();
  world->openInput(kPid);
  const std::string path = dir + "/input/4322.jsonl";
  // A line is 210 characters, so the 2286 lines sent below come to about 480,000 bytes, well over
  // the 128 KiB allowed for the file.
  const std::string line = "{\"pad\":\"" + std::string(200, 'x') + "\"}";
  std::uint64_t offset = 0, read = 0, largest = 0;
  for (int i = 0; i < 2000; ++i) {
    world->appendInput(kPid, line);
    // Every seventh turn, beginning with turn 0, sends a second line, so some reads return two.
    // That makes 286 extra lines, the last on turn 1995.
    if (i % 7 == 0) world->appendInput(kPid, line);
    // Counts the lines that arrive exactly as they were sent, so a line split or joined when the
    // file is emptied would be missing from the total.
    for (const auto& got : world->readInput(kPid, offset)) read += got == line ? 1 : 0;
    largest = std::max<std::uint64_t>(largest, fileSize(path));
  }
  EXPECT_EQ(read, 2000u + 286u) << "every line once, none twice";
  EXPECT_LT(largest, 128u * 1024) << "the queue does not grow with what went through it";
  // A line half written is left for the next read.
  {
    std::ofstream out(path, std::ios::app);
    out << "{\"half\":";
  }
  // The position must stay at the start of the unfinished line. Were it moved, the beginning of
  // the line would be lost once the rest arrives.
  const std::uint64_t before = offset;
  EXPECT_TRUE(world->readInput(kPid, offset).empty());
  EXPECT_EQ(offset, before);
  {
    std::ofstream out(path, std::ios::app);
    out << "1}\n";
  }
  // The two pieces come back as one line once the newline is there.
  EXPECT_EQ(world->readInput(kPid, offset), (std::vector<std::string>{"{\"half\":1}"}));
}

TEST_F(SharedStoreTest, TheEventLogKeepsItsNewestLines) {
  auto world = open();
  auto store = sim::SharedStore::open(dir, &error);
  ASSERT_TRUE(store) << error;
  // A hundred lines of 64 KiB come to about 6.5 million bytes, more than the 4 MiB the log may
  // hold, so old lines have to go.
  const std::string pad(64 * 1024, 'x');
  for (int i = 0; i < 100; ++i)
    store->appendEvent("{\"seq\":" + std::to_string(i) + ",\"pad\":\"" + pad + "\"}");
  EXPECT_LE(fileSize(dir + "/events.jsonl"), 4u << 20);
  const auto lines = store->readEvents();
  ASSERT_FALSE(lines.empty());
  // rfind with position 0 can match only at the start of the line, so a result of 0 means that the
  // line begins with this text.
  EXPECT_EQ(lines.back().rfind("{\"seq\":99,", 0), 0u) << "the newest is kept";
  // A log cut in the middle of a line would begin with padding instead.
  EXPECT_EQ(lines.front().rfind("{\"seq\":", 0), 0u) << "whole lines only";
  // Guards against cutting too much: keeping the newest line alone would satisfy the checks above.
  EXPECT_GT(lines.size(), 20u);
}

// Programs sleep on a watch of a notice file: it is written when what it is named after changes,
// and only then (moving a window, which programs do all the time, wakes nobody).
TEST_F(SharedStoreTest, NoticesAreRaisedOnlyByWhatTheyAreNamedAfter) {
  init(twoWindows(window, group, button, other));
  auto world = open();
  using N = sim::World::DesktopNotice;
  // A change to make, and which of the two notice files it must write. Both flags are compared, so
  // a file written without cause fails like one that was not.
  struct Case {
    const char* name;
    std::function<void(sim::World&)> change;
    bool screens, activations;
  };
  const Case cases[] = {
      {"a window moves",
       [](sim::World& w) {
         w.moveWindow(11, {5, 5, 400, 300});
       },
       false, false},
      {"the pointer moves",
       [](sim::World& w) {
         w.moveMouse({9, 9});
       },
       false, false},
      {"an application is activated", [](sim::World& w) { w.activate(kApp); }, false, true},
      {"a screen is added",
       [](sim::World& w) {
         screens::Screen screen;
         // The first screen is 1440 wide, so this one stands directly to its right.
         screen.frame = screen.visibleFrame = {1440, 0, 800, 600};
         screen.backingScaleFactor = 1;
         ASSERT_TRUE(w.addScreen(screen));
       },
       true, false},
      {"the screens are changed by hand",
       [](sim::World& w) {
         // Changes the screen through modify and not through addScreen, so the notice has to
         // follow from the difference in the state and not from the call used.
         w.modify([](sim::WorldState& s) { s.screens[0].visibleFrame = {0, 30, 1440, 870}; });
       },
       true, false},
  };
  // The cases share one directory and build on each other, so the added screen is still there when
  // the last one changes screens[0].
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new descriptor for each case keeps events of one case out of the next. Being non-blocking,
    // it makes read() fail once no event is left, which ends the loop below even when nothing was
    // written.
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The notice file has to exist before it can be watched, and IN_MODIFY reports writes to that
    // same file, not a new one moved into its place.
    const int screensWatch =
        ::inotify_add_watch(fd, world->noticePath(N::kScreens).c_str(), IN_MODIFY);
    const int activationsWatch =
        ::inotify_add_watch(fd, world->noticePath(N::kActivations).c_str(), IN_MODIFY);
    ASSERT_GE(screensWatch, 0);
    ASSERT_GE(activationsWatch, 0);
    // Made by another process (a desktop opened apart from the one watched).
    c.change(*open());
    bool screens = false, activations = false;
    // The events are read in place through a cast pointer, so the buffer needs their alignment.
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        screens = screens || e->wd == screensWatch;
        activations = activations || e->wd == activationsWatch;
        // An event is followed by a name of e->len bytes, so the step to the next one is the
        // header plus that length.
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    ::close(fd);
    EXPECT_EQ(screens, c.screens);
    EXPECT_EQ(activations, c.activations);
  }
}

TEST_F(SharedStoreTest, ActivationsByAnotherProcessReachWorkspaceObservers) {
  init(twoWindows(window, group, button, other));
  // The observer below is added while this desktop is in place, and the activation is made through
  // a separately opened one.
  ScopedDesktop desk(open());
  std::mutex mutex;
  std::condition_variable told;
  // Guarded by the mutex, since the observer may be called on another thread.
  int heard = 0;
  const ws::ObserverToken token = ws::addObserver(
      ws::kDidActivateApplicationNotification, nullptr, [&](const ws::Notification& n) {
        // Passes over activations of other applications, so the count is of this one alone.
        if (!n.application() || n.application()->processIdentifier != kApp) return;
        std::lock_guard lock(mutex);
        ++heard;
        told.notify_all();
      });
  ASSERT_TRUE(open()->activate(kApp));
  std::unique_lock lock(mutex);
  // The condition is checked before waiting, so a call that came earlier is not missed. A timeout
  // needs no check of its own, because the count would then be 0.
  told.wait_for(lock, std::chrono::seconds(10), [&] { return heard > 0; });
  // Released before the observer is removed: if the removal waits for a call in progress, that
  // call needs this mutex to finish.
  lock.unlock();
  ws::removeObserver(token);
  std::lock_guard after(mutex);
  // Exactly one, so an activation told twice fails as well.
  EXPECT_EQ(heard, 1);
}

TEST_F(SharedStoreTest, TheDirectoryIsPrivateAndOnlyThisUsersOwn) {
  // Opening creates the directory and those inside it, whose modes are checked next.
  ASSERT_TRUE(open());
  for (const std::string& d : {dir, dir + "/input", dir + "/appkit", dir + "/notices"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(d.c_str(), &st), 0);
    // The mode must be exactly 0700: nothing for group or others, and everything for the owner.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
  // A way to put something unsuitable at a path, and a piece of the message that must explain the
  // refusal.
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;  // false: cannot be set up here
    const char* says;
  };
  // The link's target is itself a private directory of this user, so the link is the only reason
  // left to refuse it.
  const std::string real = tmp.file("real");
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  const Case cases[] = {
      {"a symbolic link",
       [&](const std::string& p) { return ::symlink(real.c_str(), p.c_str()) == 0; },
       "symbolic link"},
      {"a file",
       [](const std::string& p) {
         return base::writeFileAtomically(p, "", base::FileMode::kPrivate);
       },
       "not a directory"},
      {"writable by others",
       [](const std::string& p) {
         // The mode is set by a separate chmod because mkdir takes the umask's bits away from the
         // mode it is given.
         return ::mkdir(p.c_str(), 0700) == 0 && ::chmod(p.c_str(), 0777) == 0;
       },
       "written by other users"},
      {"another user's",
       [](const std::string& p) {
         // Giving a directory to another user needs root, so without it this returns false and the
         // case is skipped.
         return ::geteuid() == 0 && ::mkdir(p.c_str(), 0700) == 0 &&
                ::chown(p.c_str(), 65534, 65534) == 0;
       },
       "another user"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a path that does not exist yet, since the makers create the entry themselves.
    const std::string path = tmp.file("case" + std::to_string(i++));
    if (!c.make(path)) continue;
    std::string why;
    EXPECT_EQ(sim::World::openDirectory(path, "{}", &why), nullptr);
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(real + "/world.json")) << "nothing written through it";
  }
}

}  // namespace
}  // namespace platform
