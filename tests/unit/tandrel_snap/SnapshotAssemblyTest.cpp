/*
 * Checks how an application's snapshot is put together, using a simulated accessibility world, a
 * virtual clock and a fake screenshot tool. The snapshot tests fill a WorldState, move it into the
 * desk with install, and then call snap, which hands the desk's services and the recorder's
 * sources to snapshotDetailed. They judge the returned JSON and element handles together with two
 * side effects: the effects the overlay was told to show and the command lines the tool was given.
 * The surface tests skip that path and ask directly which windows, sheets and menus would be
 * walked, and in what order. Installing moves the state away, so changes to the world come before
 * it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tandrel/TestWorld.h"
#include "base/clock.h"
#include "base/png.h"
#include "base/text.h"
#include "support/TempDir.h"
#include "tandrel/snapshot/AccessibilitySnapshot.h"
#include "tandrel/support/CLIError.h"
#include "tandrel/support/Services.h"

namespace tandrel {
namespace {

namespace ax = platform::ax;
using testing::Application;
using testing::NodeId;
using testing::WorldState;

constexpr ax::Pid kPid = 30;
constexpr std::uint32_t kWindowNumber = 88;
const base::Rect kFrame{100, 120, 800, 600};

// Builds the element for a node of the test application, so that results can be compared with ==
// against the ids the fixtures kept.
ax::Element el(NodeId id) {
  return ax::Element::node(kPid, id);
}

struct TempDir : support::TempDir {
  TempDir() : support::TempDir("tsnap", "/tmp") {}
};

// Stands in for the screenshot tool and the live-window lookup, and records what the tool was
// asked.
struct Recorder {
  // One argument list per run of the fake tool, so the size is the number of screenshots taken so
  // far by this recorder.
  std::vector<std::vector<std::string>> screenshotCalls;
  TempDir dir;
  // When true, the lookup finds no window whatever the installed world lists. It is read at the
  // time of the lookup, so a test may set it after installing the world.
  bool windowGone = false;

  // Both callbacks capture this recorder by pointer, so it must stay alive and in place for as
  // long as the returned sources are used.
  SnapshotSources sources() {
    SnapshotSources s;
    s.windowLookup = [this](std::uint32_t id) -> std::optional<WindowServerWindowGeometry> {
      if (windowGone) return std::nullopt;
      return windowServerWindowGeometry(id);
    };
    s.screenshot.toolPath = "/fake/screencapture";
    s.screenshot.temporaryDirectory = dir.path();
    s.screenshot.run = [this](const std::vector<std::string>& argv, std::chrono::milliseconds) {
      screenshotCalls.push_back(argv);
      // A real picture of 6 by 4 pixels with four bytes each, 96 bytes in all. The tests expect
      // exactly this width and height back in the snapshot.
      base::png::Image image{6, 4, std::vector<std::uint8_t>(6 * 4 * 4, 0xff)};
      // The tool's output path is its last argument. The stream is a temporary and closes at the
      // end of this statement, so the file is complete before success is reported.
      std::ofstream(argv.back(), std::ios::binary) << *base::png::encode(image);
      base::SpawnResult result;
      result.started = true;
      result.exitStatus = 0;
      return result;
    };
    return s;
  }
};

struct EditorIds {
  NodeId window = 0;
  NodeId editor = 0;
  NodeId webArea = 0;
};

// An editor window bound to window-server window 88, with a menu bar.
EditorIds addEditor(WorldState& state, std::string editorText = "hello world") {
  Application& app = state.addApp(kPid, "Editor", "com.example.editor");
  EditorIds ids;
  // A parent id of 0 puts a node directly under the application; the menu items below hang from
  // the bar's own id.
  const NodeId bar = app.add(0, "AXMenuBar").id;
  app.add(bar, "AXMenuBarItem").title("Editor");
  app.add(bar, "AXMenuBarItem").title("File");
  app.add(bar, "AXMenuBarItem").title("Edit");
  ids.window = app.add(0, "AXWindow").title("Draft").frame(kFrame).id;
  ids.editor = app.add(ids.window, "AXTextArea")
                   .value(std::move(editorText))
                   .frame({120, 160, 760, 500})
                   .makeSettable("AXValue")
                   .id;
  // addLazyPage takes its parent from focusedWindow, so this has to be set before a page is added.
  app.focusedWindow = ids.window;
  app.mainWindow = ids.window;
  app.focused = ids.editor;
  // The window-server entry has the same frame and owner as the accessibility window and is tied
  // to it by id. The two lists are separate: a test can empty this one and keep the window in the
  // tree.
  state.addWindow(kWindowNumber, kPid, kFrame, ids.window).ownerName = "Editor";
  return ids;
}

class SnapshotAssembly : public ::testing::Test {
 protected:
  // The flags are positional: full text, overlay, screenshot. The last argument asks for a
  // screenshot on condition, when the text is shorter than the given number of characters. Calls
  // within one test share the desk and the recorder, so shown effects and tool runs add up over
  // several snapshots.
  DetailedSnapshot snap(const std::string& app, bool showFullText, bool showOverlay,
                        bool includeScreenshot, std::optional<std::int64_t> screenshotIfTextUnder) {
    SnapshotRequest request(app);
    request.showFullText = showFullText;
    request.showOverlay = showOverlay;
    request.includeScreenshot = includeScreenshot;
    request.screenshotIfTextUnder = screenshotIfTextUnder;
    return snapshotDetailed(desk_.services(), request, recorder_.sources());
  }
  // The window highlights the snapshots asked for; they never show anything else.
  struct Highlight {
    base::Rect rect;
    std::optional<std::int32_t> pid;
  };
  std::vector<Highlight> highlights() {
    std::vector<Highlight> out;
    for (const testing::RecordingOverlay::Shown& shown : desk_.overlay.shown) {
      // get_if gives null for another kind of effect. That is recorded as a failure and the entry
      // is left out, so the list holds window highlights alone.
      const auto* window = std::get_if<VirtualInputEffect::Window>(&shown.effect.value);
      EXPECT_NE(window, nullptr) << "snapshots only ever show a window highlight";
      if (window != nullptr) out.push_back({window->rect, shown.targetPid});
    }
    return out;
  }

  testing::TestDesk desk_;
  // Refers into desk_, so it must be declared after it: members are initialised in the order of
  // their declaration.
  base::VirtualClock& clock_ = desk_.clock;
  Recorder recorder_;
};

TEST_F(SnapshotAssembly, EditorSnapshotNamesTheWindowItShows) {
  WorldState state;
  const EditorIds ids = addEditor(state);
  desk_.install(std::move(state));

  const DetailedSnapshot result = snap("Editor", false, true, true, std::nullopt);
  const SnapshotJSON& snapshot = result.snapshot;

  EXPECT_EQ(snapshot.app, "Editor");
  EXPECT_EQ(snapshot.bundleIdentifier, "com.example.editor");
  EXPECT_EQ(snapshot.pid, kPid);
  ASSERT_TRUE(snapshot.window);
  EXPECT_EQ(snapshot.window->title, "Draft");
  EXPECT_EQ(snapshot.window->bounds, (RectJSON{100, 120, 800, 600}));
  EXPECT_EQ(snapshot.windowId, kWindowNumber);
  EXPECT_EQ(snapshot.windowOwnerPid, kPid);
  EXPECT_EQ(snapshot.windowServerBounds, (RectJSON{100, 120, 800, 600}));

  ASSERT_EQ(highlights().size(), 1u);
  EXPECT_EQ(highlights()[0].rect, kFrame);
  EXPECT_EQ(highlights()[0].pid, kPid);

  ASSERT_EQ(recorder_.screenshotCalls.size(), 1u);
  const std::vector<std::string>& argv = recorder_.screenshotCalls[0];
  // The highest index read below is 4, so five arguments are enough to keep the reads in range.
  ASSERT_GE(argv.size(), 5u);
  EXPECT_EQ(argv[3], "-l") << "a confirmed window is captured alone";
  EXPECT_EQ(argv[4], "88");
  EXPECT_TRUE(snapshot.screenshotPngBase64);
  EXPECT_EQ(snapshot.screenshotPixelWidth, 6);
  EXPECT_EQ(snapshot.screenshotPixelHeight, 4);

  ASSERT_TRUE(snapshot.treeText);
  ASSERT_TRUE(snapshot.appStateText);
  // The state text is the two header lines with the tree text following directly and unchanged,
  // and it must begin exactly so.
  EXPECT_EQ(
      snapshot.appStateText->rfind(
          "App=com.example.editor (pid 30)\nWindow: \"Draft\", App: Editor.\n" + *snapshot.treeText,
          0),
      0u);
  EXPECT_NE(snapshot.treeText->find("hello world"), std::string::npos);
  EXPECT_NE(snapshot.treeText->find("File"), std::string::npos);
  EXPECT_EQ(snapshot.treeText->find("0 "), 0u) << "indices start at 0 with the first window";

  // Stops the test when index 0 has no handle, since at() would throw.
  ASSERT_TRUE(result.handles.count(0));
  EXPECT_EQ(result.handles.at(0).element, el(ids.window));
  // The editor's index is not fixed by the test; it is enough that some handle leads to that
  // element.
  bool editorHasIndex = false;
  for (const auto& [index, target] : result.handles)
    editorHasIndex |= target.element == el(ids.editor);
  EXPECT_TRUE(editorHasIndex);
  EXPECT_GT(snapshot.stats.nodeCount, 0);
  EXPECT_FALSE(snapshot.stats.truncated);
}

// A menu bar alone is not enough for a tree: with no window there is no walk, and the overlay and
// screenshot that were asked for are left out too.
TEST_F(SnapshotAssembly, ApplicationWithoutWindowsWalksNothing) {
  WorldState state;
  Application& app = state.addApp(kPid, "Editor", "com.example.editor");
  const NodeId bar = app.add(0, "AXMenuBar").id;
  app.add(bar, "AXMenuBarItem").title("Editor");
  app.add(bar, "AXMenuBarItem").title("File");
  desk_.install(std::move(state));

  const DetailedSnapshot result = snap("Editor", false, true, true, std::nullopt);
  const SnapshotJSON& snapshot = result.snapshot;
  EXPECT_FALSE(snapshot.window);
  EXPECT_FALSE(snapshot.treeText);
  EXPECT_FALSE(snapshot.windowId);
  EXPECT_FALSE(snapshot.screenshotPngBase64);
  EXPECT_TRUE(recorder_.screenshotCalls.empty());
  EXPECT_TRUE(desk_.overlay.shown.empty());
  EXPECT_TRUE(result.handles.empty());
  EXPECT_EQ(snapshot.stats.nodeCount, 0);
  // Without a window title the header shows the application's name in its place, and with no tree
  // to follow, the text ends without a line break.
  EXPECT_EQ(snapshot.appStateText,
            "App=com.example.editor (pid 30)\nWindow: \"Editor\", App: Editor.");
}

TEST_F(SnapshotAssembly, UnconfirmedWindowFallsBackToItsScreenRectangle) {
  WorldState state;
  addEditor(state);
  desk_.install(std::move(state));
  // The world still lists window 88; just the later lookup fails. The window's number, owner and
  // bounds must then be dropped together.
  recorder_.windowGone = true;

  const SnapshotJSON snapshot = snap("Editor", false, true, true, std::nullopt).snapshot;
  EXPECT_FALSE(snapshot.windowId);
  EXPECT_FALSE(snapshot.windowOwnerPid);
  EXPECT_FALSE(snapshot.windowServerBounds);
  ASSERT_EQ(recorder_.screenshotCalls.size(), 1u);
  const std::vector<std::string>& argv = recorder_.screenshotCalls[0];
  ASSERT_GE(argv.size(), 4u);
  // Capture by rectangle replaces capture by window number. The four numbers are x, y, width and
  // height, the same as kFrame.
  EXPECT_EQ(argv[2], "-R");
  EXPECT_EQ(argv[3], "100,120,800,600");
  EXPECT_TRUE(snapshot.screenshotPngBase64);
}

TEST_F(SnapshotAssembly, WindowWithoutWindowServerEntryHasNoWindowId) {
  WorldState state;
  addEditor(state);
  // Empties the window-server list alone. The accessibility window remains, so the tree is still
  // walked while no number can be given.
  state.windows.clear();
  desk_.install(std::move(state));
  const SnapshotJSON snapshot = snap("Editor", false, false, false, std::nullopt).snapshot;
  EXPECT_FALSE(snapshot.windowId);
  EXPECT_TRUE(snapshot.treeText);
  EXPECT_TRUE(desk_.overlay.shown.empty()) << "showOverlay false sends nothing";
  EXPECT_TRUE(recorder_.screenshotCalls.empty());
}

TEST_F(SnapshotAssembly, ScreenshotThresholdCountsPerceivedCharacters) {
  WorldState state;
  // Ten perceived characters in 17 bytes: the first accented letter is one code point of two
  // bytes, the second is a plain e plus a combining accent, three bytes in all, and the emoji
  // takes four. Counting bytes or code points would each give a larger number than counting
  // characters.
  addEditor(state, "caf\u00e9 e\u0301t\u00e9 \U0001F600");
  desk_.install(std::move(state));
  const SnapshotJSON plain = snap("Editor", false, false, false, std::nullopt).snapshot;
  EXPECT_TRUE(recorder_.screenshotCalls.empty()) << "no threshold: no screenshot";
  // The threshold is held against the whole state text, header included, so the count is taken
  // from that and not from the editor's value.
  const auto characters = static_cast<std::int64_t>(base::text::graphemeCount(*plain.appStateText));
  ASSERT_LT(characters, static_cast<std::int64_t>(plain.appStateText->size()))
      << "the fixture must have multi-byte characters for this test to mean anything";

  // The comparison is strict. A text of n characters gets no picture at threshold n and gets one
  // at n + 1. The byte length exceeds n by at least 7, so a count in bytes would fail the second
  // case.
  snap("Editor", false, false, false, characters);
  EXPECT_TRUE(recorder_.screenshotCalls.empty()) << "a text exactly as long as the threshold";
  const SnapshotJSON shot = snap("Editor", false, false, false, characters + 1).snapshot;
  EXPECT_EQ(recorder_.screenshotCalls.size(), 1u);
  EXPECT_TRUE(shot.screenshotPngBase64);
}

TEST_F(SnapshotAssembly, FullTextLiftsTheClip) {
  WorldState state;
  addEditor(state, std::string(600, 'a'));
  desk_.install(std::move(state));
  const SnapshotJSON clipped = snap("Editor", false, false, false, std::nullopt).snapshot;
  const SnapshotJSON full = snap("Editor", true, false, false, std::nullopt).snapshot;
  // A run of 501 must be absent and 500 followed by dots present, which pins the clip at exactly
  // 500 characters.
  EXPECT_EQ(clipped.treeText->find(std::string(501, 'a')), std::string::npos);
  EXPECT_NE(clipped.treeText->find(std::string(500, 'a') + "..."), std::string::npos);
  EXPECT_NE(full.treeText->find(std::string(600, 'a')), std::string::npos);
}

TEST_F(SnapshotAssembly, UnknownApplicationFailsBeforeTouchingAnything) {
  WorldState state;
  addEditor(state);
  desk_.install(std::move(state));
  // The overlay and the screenshot are both requested, so the empty records below show that the
  // name is resolved before either is used.
  EXPECT_THROW(snap("Nothing Like It", false, true, true, std::nullopt), CLIError);
  EXPECT_TRUE(desk_.overlay.shown.empty());
  EXPECT_TRUE(recorder_.screenshotCalls.empty());
}

// Regression: a hung application's snapshot waited out every request and then showed an
// application without windows.
TEST_F(SnapshotAssembly, UnresponsiveApplicationIsReportedAsSuch) {
  WorldState state;
  addEditor(state);
  // Set while the state is still here; after the install it has been moved into the desk.
  state.app(kPid)->hung = true;
  desk_.install(std::move(state));
  const auto start = clock_.now();
  try {
    snap("Editor", false, true, true, std::nullopt);
    // FAIL returns from the test, so the checks after the catch block run only when the expected
    // error was thrown.
    FAIL() << "expected an error";
  } catch (const CLIError& error) {
    EXPECT_STREQ(error.what(),
                 "Editor (pid 30) is not responding: it did not answer an accessibility request "
                 "within 5 seconds. Wait until it responds, then read its state again.");
  }
  // Measured on the virtual clock. The limit leaves room for one wait of 5 seconds and a little
  // more, but not for a second one, which would bring it to 10.
  EXPECT_LE(clock_.now() - start, std::chrono::milliseconds(5500));
  EXPECT_TRUE(desk_.overlay.shown.empty());
  EXPECT_TRUE(recorder_.screenshotCalls.empty());
}

// A page whose content appears a while after it was first asked for.
NodeId addLazyPage(WorldState& state, double revealAfterSeconds) {
  Application& app = *state.app(kPid);
  const NodeId window = app.focusedWindow;
  auto& web = app.add(window, "AXWebArea").title("Page").frame({120, 160, 600, 400});
  web.lazyDelaySeconds = revealAfterSeconds;
  // The id is copied before the next add, so nothing here depends on the reference staying valid
  // while nodes are added.
  const NodeId webId = web.id;
  app.add(webId, "AXStaticText").value("Late paragraph");
  return webId;
}

TEST_F(SnapshotAssembly, EmptyWebAreaIsWalkedAgainOnce) {
  WorldState state;
  addEditor(state);
  addLazyPage(state, 0.5);
  desk_.install(std::move(state));
  const base::MonoTime start = clock_.now();
  const SnapshotJSON snapshot = snap("Editor", false, false, false, std::nullopt).snapshot;
  EXPECT_NE(snapshot.treeText->find("Late paragraph"), std::string::npos);
  EXPECT_EQ(snapshot.stats.emptyWebAreaCount, 0) << "the second walk replaces the first";
  // The page needs 500 ms to fill, and at least 700 ms pass before the snapshot returns, so the
  // second walk comes late enough to find the paragraph.
  EXPECT_GE(clock_.now() - start, std::chrono::milliseconds(700));
}

TEST_F(SnapshotAssembly, StillEmptyWebAreaIsNotWalkedAThirdTime) {
  WorldState state;
  addEditor(state);
  // A minute is far longer than the snapshot waits, so the page is still empty at the second walk.
  addLazyPage(state, 60);
  desk_.install(std::move(state));
  const base::MonoTime start = clock_.now();
  const SnapshotJSON snapshot = snap("Editor", false, false, false, std::nullopt).snapshot;
  EXPECT_EQ(snapshot.treeText->find("Late paragraph"), std::string::npos);
  EXPECT_EQ(snapshot.stats.emptyWebAreaCount, 1);
  // Two pauses of 700 ms would reach 1400, so staying below that leaves room for one repeat and no
  // more.
  EXPECT_LT(clock_.now() - start, std::chrono::milliseconds(1400));
}

TEST_F(SnapshotAssembly, TimedOutWalkIsNeverRepeated) {
  WorldState state;
  addEditor(state);
  addLazyPage(state, 0.5);
  Application& app = *state.app(kPid);
  // Even at one request for each button, 400 of them at 0.1 s take 40 s, well past the deadline.
  // The page was added before them, so the walk can meet it in time.
  for (int i = 0; i < 400; ++i)
    app.add(app.focusedWindow, "AXButton").title("b" + std::to_string(i));
  // Every request answers after a tenth of a second: the walk runs into its 15 s deadline.
  app.responseDelaySeconds = 0.1;
  desk_.install(std::move(state));
  const SnapshotJSON snapshot = snap("Editor", false, false, false, std::nullopt).snapshot;
  // The checks that follow say something about repetition only if the first walk really timed out,
  // so the test stops here otherwise.
  ASSERT_TRUE(snapshot.stats.timedOut);
  // The page fills in half a second after it was first asked for, so any second walk would
  // have found its paragraph and no empty web area.
  EXPECT_EQ(snapshot.stats.emptyWebAreaCount, 1);
  EXPECT_EQ(snapshot.treeText->find("Late paragraph"), std::string::npos);
}

class SurfaceOrder : public ::testing::Test {
 protected:
  // Builds windows of different kinds: a focused one, a standard one, a floating one and a modal
  // one, with sheets and a dialog spread among them. The state is left uninstalled so that a test
  // can still change it before moving it into a world.
  void SetUp() override {
    Application& app = state_.addApp(kPid, "Editor");
    const NodeId bar = app.add(0, "AXMenuBar").id;
    appMenu_ = app.add(bar, "AXMenuBarItem").title("Editor").id;
    file_ = app.add(bar, "AXMenuBarItem").title("File").id;
    edit_ = app.add(bar, "AXMenuBarItem").title("Edit").id;
    main_ = app.add(0, "AXWindow").title("Main").id;
    // A standard window that is not focused: it is not listed itself, yet the sheet added to it
    // further down is.
    other_ = app.add(0, "AXWindow")
                 .title("Other")
                 .set("AXSubrole", ax::Value::string("AXStandardWindow"))
                 .id;
    floating_ = app.add(0, "AXWindow")
                    .title("Palette")
                    .set("AXSubrole", ax::Value::string("AXFloatingWindow"))
                    .id;
    modal_ = app.add(0, "AXWindow").title("Prefs").set("AXModal", ax::Value::boolean(true)).id;
    dialogUnderMain_ = app.add(main_, "AXDialog").id;
    sheetUnderPalette_ = app.add(floating_, "AXSheet").id;
    sheetUnderOther_ = app.add(other_, "AXSheet").id;
    app.add(other_, "AXButton");  // neither sheet nor dialog
    // Listed as a sheet of the main window and also a child of the palette: once, first place.
    app.node(main_)->set("AXSheets",
                         ax::Value::array({ax::Value::element(el(sheetUnderPalette_))}));
    app.focusedWindow = main_;
  }
  WorldState state_;
  NodeId appMenu_ = 0, file_ = 0, edit_ = 0, main_ = 0, other_ = 0, floating_ = 0, modal_ = 0;
  NodeId dialogUnderMain_ = 0, sheetUnderPalette_ = 0, sheetUnderOther_ = 0;
};

TEST_F(SurfaceOrder, FocusedThenModalAndAuxiliaryThenSheets) {
  // The object has a name so that it lives to the end of the test; a temporary would be destroyed
  // at the end of this statement.
  testing::InstalledWorld world(std::move(state_));
  const SnapshotSurfaces surfaces = snapshotSurfaces(ax::Element::application(kPid));
  // The focused window leads, then the floating and modal ones in the order they were added.
  // Sheets follow: for the main window its AXSheets list comes before its child dialog, which puts
  // the palette's sheet ahead of that dialog and keeps it from appearing again under the palette.
  // The sheet of the unlisted standard window comes last.
  EXPECT_EQ(surfaces.windows,
            (std::vector<ax::Element>{el(main_), el(floating_), el(modal_), el(sheetUnderPalette_),
                                      el(dialogUnderMain_), el(sheetUnderOther_)}));
  EXPECT_EQ(surfaces.menus, (std::vector<ax::Element>{el(file_), el(edit_)}))
      << "the application menu is left out";
}

TEST_F(SurfaceOrder, WithoutFocusedOrMainWindowTheLargestLeads) {
  // SetUp does not set a main window, so clearing the focused one leaves neither. The areas then
  // decide: 810000 for the other window against 10000 for the main one.
  state_.app(kPid)->focusedWindow = 0;
  state_.app(kPid)->node(other_)->frame({0, 0, 900, 900});
  state_.app(kPid)->node(main_)->frame({0, 0, 100, 100});
  testing::InstalledWorld world(std::move(state_));
  const std::vector<ax::Element> windows = snapshotWindows(ax::Element::application(kPid));
  // front() on an empty vector is undefined, so an empty result has to stop the test first.
  ASSERT_FALSE(windows.empty());
  EXPECT_EQ(windows.front(), el(other_));
  EXPECT_EQ(std::count(windows.begin(), windows.end(), el(main_)), 0)
      << "a plain window that is neither focused, modal nor auxiliary is not a surface";
}

TEST_F(SurfaceOrder, ApplicationWithoutMenuBarOrWindows) {
  // A separate state replaces the one SetUp filled, since that one already has a menu bar and
  // windows.
  WorldState empty;
  empty.addApp(kPid, "Bare");
  testing::InstalledWorld world(std::move(empty));
  const SnapshotSurfaces surfaces = snapshotSurfaces(ax::Element::application(kPid));
  EXPECT_TRUE(surfaces.windows.empty());
  EXPECT_TRUE(surfaces.menus.empty());
}

}  // namespace
}  // namespace tandrel
