// The real tandrel, simdesk and screencapture programs against a desktop directory of this
// test's own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/png.h"
#include "base/util.h"
#include "support/DesktopDirectoryTest.h"
#include "support/Programs.h"

namespace {

const std::string kBin = NEROLET_BIN_DIR;

using ProgramRun = support::Finished;

// A scene of the tests' own: a change of the demo desktop cannot break them.
class SnapEndToEnd : public support::DesktopDirectoryTest {
 protected:
  SnapEndToEnd() : DesktopDirectoryTest("notes.json", "tsnap-e2e") {}

  // Runs to completion before returning, so a change made here is finished by the time the next
  // program starts.
  ProgramRun simdesk(const std::vector<std::string>& args) {
    return support::runToEnd(kBin + "/simdesk", args);
  }
  ProgramRun tandrel(const std::vector<std::string>& args) {
    return support::runToEnd(kBin + "/tandrel", args);
  }
};

TEST_F(SnapEndToEnd, SnapshotShowsTheEditorAndAScreenshotOfItsWindow) {
  const ProgramRun snap = tandrel({"snapshot", "--app", "Notes"});
  ASSERT_EQ(snap.status, 0) << snap.err;
  auto json = base::json::parse(snap.out);
  ASSERT_TRUE(json) << snap.out;
  // The later reads take these values as strings without another check, so a missing key has to
  // stop the test here.
  for (const char* key : {"appStateText", "treeText", "screenshotPngBase64"}) {
    ASSERT_TRUE(json->contains(key)) << key << " missing; standard error: " << snap.err;
  }
  const std::string state = (*json)["appStateText"].get<std::string>();
  const std::string tree = (*json)["treeText"].get<std::string>();
  // rfind with position 0 can match only at the very start, so a result of 0 means "starts with"
  // and npos means it does not.
  EXPECT_EQ(state.rfind("App=com.apple.Notes (pid 1187)\nWindow: \"Notes\", App: Notes.\n", 0), 0u)
      << state;
  EXPECT_NE(state.find(tree), std::string::npos);
  EXPECT_EQ(tree.rfind("0 window Notes", 0), 0u) << tree;
  EXPECT_NE(tree.find("text area"), std::string::npos) << tree;
  EXPECT_NE(tree.find("Oat milk"), std::string::npos);
  EXPECT_NE(tree.find("menu bar"), std::string::npos);

  ASSERT_TRUE(json->contains("windowId")) << snap.out.substr(0, 2000);
  EXPECT_EQ((*json)["windowId"], 88);
  EXPECT_EQ((*json)["windowOwnerPid"], 1187);

  const auto png = base::base64Decode((*json)["screenshotPngBase64"].get<std::string>());
  ASSERT_TRUE(png);
  const auto size = base::png::readPixelSize(*png);
  ASSERT_TRUE(size);
  // The reported size is held against the one in the decoded PNG itself, so the JSON fields and
  // the picture cannot drift apart.
  EXPECT_EQ((*json)["screenshotPixelWidth"], size->width);
  EXPECT_EQ((*json)["screenshotPixelHeight"], size->height);

  // The picture is of window 88: the desktop's own rendering of that window has its size.
  const std::string reference = desktop_ + "/window88.png";
  // Just the two sizes are compared with this second rendering, not the pixels.
  const ProgramRun shot = simdesk({"screenshot", reference, "--window", "88", "--no-pointer"});
  ASSERT_EQ(shot.status, 0) << shot.err;
  const auto referenceBytes = base::readFile(reference);
  ASSERT_TRUE(referenceBytes);
  const auto referenceSize = base::png::readPixelSize(*referenceBytes);
  ASSERT_TRUE(referenceSize);
  EXPECT_EQ(size->width, referenceSize->width);
  EXPECT_EQ(size->height, referenceSize->height);
}

TEST_F(SnapEndToEnd, FullTextLiftsTheClip) {
  const std::string longText(700, 'q');
  // The argument carries its own double quotes, so the value arrives as a quoted string of 700
  // characters.
  ASSERT_EQ(simdesk({"set", "Notes", "editor", "AXValue", "\"" + longText + "\""}).status, 0);
  const ProgramRun clipped = tandrel({"snapshot", "--app", "Notes"});
  const ProgramRun full = tandrel({"snapshot", "--app", "Notes", "--full-text"});
  ASSERT_EQ(clipped.status, 0) << clipped.err;
  ASSERT_EQ(full.status, 0) << full.err;
  const std::string clippedTree = (*base::json::parse(clipped.out))["treeText"].get<std::string>();
  const std::string fullTree = (*base::json::parse(full.out))["treeText"].get<std::string>();
  // Together these two bound the clip: the 700-character run must be gone, and at least 500 of its
  // characters must stand directly before the dots.
  EXPECT_EQ(clippedTree.find(longText), std::string::npos);
  EXPECT_NE(clippedTree.find(std::string(500, 'q') + "..."), std::string::npos);
  EXPECT_NE(fullTree.find(longText), std::string::npos);
}

TEST_F(SnapEndToEnd, UnknownApplicationFailsWithOneErrorObject) {
  const ProgramRun snap = tandrel({"snapshot", "--app", "No Such App"});
  EXPECT_EQ(snap.status, 1);
  // A failure leaves standard output empty; the error goes to standard error, which is parsed
  // whole as one JSON document.
  EXPECT_EQ(snap.out, "");
  auto error = base::json::parse(snap.err);
  ASSERT_TRUE(error) << snap.err;
  EXPECT_TRUE(error->contains("error"));
}

// Reads lines of `program` until `want` accepts one or the time is up; what was read is kept in
// `seen`.
bool readLineUntil(support::PipedProgram& program, std::string& seen,
                   const std::function<bool(const std::string&)>& want) {
  // An empty result from readLine ends the loop. Lines read here are consumed, so a second call
  // with the same program carries on after the line that the first call accepted.
  while (const std::optional<std::string> line = program.readLine()) {
    seen += *line + "\n";
    if (want(*line)) return true;
  }
  return false;
}

TEST_F(SnapEndToEnd, WatchStateReportsAValueChange) {
  support::PipedProgram watcher({kBin + "/tandrel", "watch-state", "--app", "Notes"},
                                support::PipeOptions()
                                    .withErrors(support::StandardError::discarded)
                                    .withLineTimeout(std::chrono::seconds(20)));
  ASSERT_TRUE(watcher.started());
  std::string buffer;
  // The value is changed only after this line has been seen; a change made earlier could come
  // before the watcher listens and would then go unreported.
  const bool ready = readLineUntil(watcher, buffer, [](const std::string& line) {
    auto event = base::json::parse(line);
    // A line that does not parse gives an empty event, which the first operand turns into false,
    // so such lines are skipped.
    return event && (*event)["notification"] == "watch-ready";
  });
  // Stays false when the ready line did not come, so both expectations at the end then fail and
  // tell which stage was reached.
  bool changed = false;
  if (ready) {
    const ProgramRun set = simdesk({"set", "Notes", "editor", "AXValue", "\"x\""});
    EXPECT_EQ(set.status, 0) << set.err;
    changed = readLineUntil(watcher, buffer, [](const std::string& line) {
      auto event = base::json::parse(line);
      // One event has to match in all these fields at once; other notifications are passed over
      // and remain in the buffer for the failure message.
      return event && (*event)["notification"] == "AXValueChanged" && (*event)["value"] == "x" &&
             (*event)["app"] == "Notes" && (*event)["pid"] == 1187 &&
             (*event)["role"] == "AXTextArea";
    });
  }
  // The outcome is kept in two flags and not asserted on the way, so the watcher is killed before
  // either result is judged.
  watcher.kill();
  EXPECT_TRUE(ready) << "no watch-ready line";
  EXPECT_TRUE(changed) << "no value-change line; got: " << buffer;
}

}  // namespace
