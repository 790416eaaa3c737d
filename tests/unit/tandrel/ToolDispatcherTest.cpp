/*
 * Runs whole commands through runTandrel with captured output streams and checks the exit status
 * together with what went to each stream. Three outcomes are told apart: status 0 with JSON on
 * standard output, status 1 with a JSON error object on standard error, and status 2 with the
 * usage text on standard output. Each run builds its own clock, overlay and services, so runs
 * share only the desktop that a test installs beforehand.
 */
#include <gtest/gtest.h>

#include "TestWorld.h"
#include "base/json.h"
#include "tandrel/cli/ToolDispatcher.h"

namespace tandrel {
namespace {

using testing::InstalledWorld;
using testing::WorldState;

// The status starts at -1, which is none of the statuses expected here, so a result that was never
// filled in cannot pass as success.
struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

// One command on services of its own (no cursor, no environment) over whatever desktop the
// test installed.
CommandRun run(std::vector<std::string> args) {
  StringOutputStream out;
  StringOutputStream err;
  CommandIO io{out, err};
  base::VirtualClock clock;
  testing::RecordingOverlay overlay;
  Services services(Settings{}, clock, overlay);
  CommandRun result;
  result.status = runTandrel(args, io, services);
  result.out = out.text();
  result.err = err.text();
  return result;
}

// Usage goes to standard output with one line feed added, and standard error stays empty; the
// status 2 is what sets it apart from a failed command.
void expectUsage(const CommandRun& result) {
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, std::string(kUsageText) + "\n");
  EXPECT_EQ(result.err, "");
}

TEST(UsageText, SixteenLinesIndentedUnderTheTitle) {
  const std::string text = kUsageText;
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Each pass takes the text up to the next line feed; the remainder is pushed after the loop. A
  // line feed at the end of the text would therefore show up as an empty seventeenth line.
  for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
    lines.push_back(text.substr(start, at - start));
  }
  lines.push_back(text.substr(start));
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], "tandrel commands:");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // rfind with position 0 can match only at the start, so it is a prefix test. With the next
    // check it demands an indent of exactly two spaces.
    EXPECT_EQ(lines[i].rfind("  ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i][2], ' ') << lines[i];
  }
  EXPECT_EQ(lines[15], "  press-key [--app <app>] --key <Return|Tab|Escape|cmd+a|shift+Tab|...>");
}

TEST(RunTandrel, NoUnknownOrMiscasedCommandPrintsUsage) {
  expectUsage(run({}));
  expectUsage(run({"frobnicate"}));
  expectUsage(run({"List-apps"}));
  expectUsage(run({"Daemon"}));
  expectUsage(run({""}));
}

// An option counts as missing when its name is misspelt (--ap) or when it is the last argument and
// has no value after it.
TEST(RunTandrel, MissingRequiredOptionPrintsUsage) {
  expectUsage(run({"snapshot"}));
  expectUsage(run({"watch-state", "--ap", "Notes"}));
  expectUsage(run({"click", "--x", "1", "--app"}));
  expectUsage(run({"perform-secondary-action", "--app", "Notes", "--index", "3"}));
  expectUsage(run({"perform-secondary-action", "--app", "Notes", "--action", "AXRaise"}));
  expectUsage(run({"set-value", "--app", "Notes"}));
  expectUsage(run({"type-text", "--app", "Notes"}));
  expectUsage(run({"type-at", "--app", "Notes", "--x", "1"}));
  expectUsage(run({"press-key"}));
  expectUsage(run({"page-click", "--app", "Safari"}));
  expectUsage(run({"scroll", "--app", "Notes"}));
}

TEST(RunTandrel, DragCoordinatesMustBeNumbers) {
  expectUsage(run(
      {"drag", "--app", "A", "--from-x", "1", "--from-y", "2", "--to-x", "3", "--to-y", "10px"}));
  expectUsage(run({"drag", "--app", "A", "--from-x", "1", "--from-y", "2", "--to-x", "3"}));
  const CommandRun numbers =
      run({"drag", "--app", "A", "--from-x", "1", "--from-y", "2", "--to-x", "3", "--to-y", "1e2"});
  // Only the usage status is ruled out: 1e2 gets past the number check, and how the drag itself
  // ends is not part of this test.
  EXPECT_NE(numbers.status, 2);
}

// These commands have complete arguments or a message of their own, so they must not fall back to
// usage. The empty --value counts as given: set-value gets as far as looking for the app.
TEST(RunTandrel, FailingCommandsWriteOneErrorObject) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"background-selftest"}, "background-selftest requires --pid <target-pid>"},
      {{"snapshot", "--app", "Nowhere"}, "No running app matched 'Nowhere'"},
      {{"page-click", "--app", "Safari", "--selector", "#go"}, "No running app matched 'Safari'"},
      {{"set-value", "--app", "Notes", "--value", ""}, "No running app matched 'Notes'"},
  };
  for (const Case& c : cases) {
    const CommandRun result = run(c.args);
    EXPECT_EQ(result.status, 1) << c.args[0];
    EXPECT_EQ(result.out, "") << c.args[0];
    const std::optional<base::json::Json> error = base::json::parse(result.err);
    // Stops the test here, because the checks below dereference the parsed value.
    ASSERT_TRUE(error) << result.err;
    ASSERT_TRUE(error->is_object());
    EXPECT_EQ(error->size(), 1u);
    EXPECT_EQ((*error)["error"], c.message) << c.args[0];
  }
}

TEST(RunTandrel, ListAppsPrintsRecordsActiveFirstAndIgnoresFurtherArguments) {
  WorldState state;
  state.addApp(11, "Notes", "com.example.notes");
  state.addApp(12, "Calendar", "com.example.calendar");
  // Calendar is added second but made frontmost, so its first place in the output can come only
  // from being active, not from the order of adding.
  state.frontmost = 12;
  state.addWindow(5, 12, {0, 0, 500, 400});
  InstalledWorld world(std::move(state));
  const CommandRun result = run({"list-apps", "--app", "whatever", "extra"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  ASSERT_FALSE(result.out.empty());
  EXPECT_EQ(result.out.back(), '\n');
  const std::optional<base::json::Json> list = base::json::parse(result.out);
  ASSERT_TRUE(list && list->is_array());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (base::json::Json{{"name", "Calendar"},
                                          {"bundleIdentifier", "com.example.calendar"},
                                          {"pid", 12},
                                          {"active", true},
                                          {"running", true},
                                          {"hasWindow", true}}));
  EXPECT_EQ((*list)[1]["name"], "Notes");
  EXPECT_EQ((*list)[1]["active"], false);
}

// No apps is a normal result: status 0 and an array without elements, not an error object.
TEST(RunTandrel, ListAppsOnAnEmptyDesktopPrintsAnEmptyArray) {
  InstalledWorld world(WorldState{});
  const CommandRun result = run({"list-apps"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(base::json::parse(result.out), base::json::Json::array());
}

}  // namespace
}  // namespace tandrel
