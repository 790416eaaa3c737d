#include "tandrel/cli/ToolDispatcher.h"

#include <optional>
#include <string>

#include "base/json.h"
#include "tandrel/actions/BackgroundInteraction.h"
#include "tandrel/actions/BrowserJS.h"
#include "tandrel/actions/DesktopActions.h"
#include "tandrel/actions/KeyboardInput.h"
#include "tandrel/actions/ScrollDragValue.h"
#include "tandrel/actions/SecondaryActions.h"
#include "tandrel/actions/TextEntry.h"
#include "tandrel/actions/TextInputVerification.h"
#include "tandrel/bridge/VirtualCursorBridge.h"
#include "tandrel/daemon/ProviderDaemon.h"
#include "tandrel/snapshot/AXStateObserver.h"
#include "tandrel/snapshot/AccessibilitySnapshot.h"
#include "tandrel/snapshot/Models.h"
#include "tandrel/snapshot/RunningApplications.h"
#include "tandrel/support/CLIError.h"
#include "tandrel/support/Services.h"

namespace tandrel {

const char* const kUsageText =
    "tandrel commands:\n"
    "  daemon\n"
    "  list-apps\n"
    "  watch-state --app <name|bundle-id|path>\n"
    "  snapshot --app <name|bundle-id|path> [--full-text]\n"
    "  click --app <app> [--index <element-index>] [--click-count 2] [--mouse-button "
    "left|right|middle]\n"
    "  click --app <app> [--role AXButton] [--name text] [--placeholder text]\n"
    "  click --app <app> --x <screen-x> --y <screen-y>\n"
    "  perform-secondary-action --app <app> --index <element-index> --action <AXAction|alias>\n"
    "  drag --app <app> --from-x <screen-x> --from-y <screen-y> --to-x <screen-x> --to-y "
    "<screen-y>\n"
    "  scroll --app <app> --direction <up|down|left|right> [--pages 1] [--index "
    "<element-index>|--x <screen-x> --y <screen-y>]\n"
    "  set-value --app <app> [--index <element-index>]\n"
    "  set-value --app <app> [--role AXTextArea] [--name text] [--placeholder text] --value "
    "<text>\n"
    "  type-text [--app <app>] --text <text> [--mode value|keys]\n"
    "  type-at --app <app> [--index <element-index>|--x <screen-x> --y <screen-y>] --text <text> "
    "[--mode value|keys]\n"
    "  press-key [--app <app>] --key <Return|Tab|Escape|cmd+a|shift+Tab|...>";

namespace {

using Args = std::vector<std::string>;

// Unwinds option reading to the usage path; never escapes this file.
struct UsageRequested {};

std::string required(const char* flag, const Args& args) {
  std::optional<std::string> value = argValue(flag, args);
  if (!value) throw UsageRequested{};
  return *value;
}

double requiredNumber(const char* flag, const Args& args) {
  std::optional<double> value = commandLineNumber(argValue(flag, args));
  if (!value) throw UsageRequested{};
  return *value;
}

std::optional<std::string> elementIndexOption(const Args& args) {
  std::optional<std::string> index = argValue("--index", args);
  if (!index) index = argValue("--element-index", args);
  return index;
}

void runDaemon(const Args&, CommandIO& io, Services& services) {
  runProviderDaemon(io, services);
}

void runBackgroundSelfTest(const Args& args, CommandIO&, Services& services) {
  tandrel::runBackgroundSelfTest(services, backgroundSelfTestRequest(args));
}

void runListApps(const Args&, CommandIO& io, Services& services) {
  jsonPrint(toJSON(runningApps(services.clock, services.settings.homeDirectory)), io.out);
}

void runWatchState(const Args& args, CommandIO& io, Services& services) {
  const std::string app = required("--app", args);
  watchState(services.clock, app, io.out);
}

void runSnapshot(const Args& args, CommandIO& io, Services& services) {
  const std::string app = required("--app", args);
  const bool fullText = hasFlag("--full-text", args);
  // The command line keeps no element cache: the handles die with the process.
  SnapshotRequest request(app);
  request.showFullText = fullText;
  const DetailedSnapshot result = snapshotDetailed(services, request);
  jsonPrint(toJSON(result.snapshot), io.out);
}

void runClick(const Args& args, CommandIO& io, Services& services) {
  ClickRequest request;
  request.app = required("--app", args);
  request.x = commandLineNumber(argValue("--x", args));
  request.y = commandLineNumber(argValue("--y", args));
  request.role = argValue("--role", args);
  request.name = argValue("--name", args);
  request.placeholder = argValue("--placeholder", args);
  request.elementIndex = elementIndexOption(args);
  request.clickCount = commandLineClickCount(argValue("--click-count", args));
  const std::optional<std::string> button = argValue("--mouse-button", args);
  request.forcePointer = hasFlag("--pointer", args);
  // An unsupported button fails before any application is touched.
  request.mouseButton = mouseButtonKind(button);
  jsonPrint(toJSON(performClick(services, request)), io.out);
}

void runPerformSecondaryAction(const Args& args, CommandIO& io, Services& services) {
  const std::string app = required("--app", args);
  const std::optional<std::string> index = elementIndexOption(args);
  if (!index) throw UsageRequested{};
  const std::string action = required("--action", args);
  performSecondaryAction(services, app, *index, action);
  jsonPrint(base::json::Json{{"ok", true}}, io.out);
}

void runDrag(const Args& args, CommandIO& io, Services& services) {
  const std::string app = required("--app", args);
  const double fromX = requiredNumber("--from-x", args);
  const double fromY = requiredNumber("--from-y", args);
  const double toX = requiredNumber("--to-x", args);
  const double toY = requiredNumber("--to-y", args);
  performDrag(services, app, fromX, fromY, toX, toY, std::nullopt);
  jsonPrint(base::json::Json{{"ok", true}}, io.out);
}

void runScroll(const Args& args, CommandIO& io, Services& services) {
  const std::string app = required("--app", args);
  const std::string direction = required("--direction", args);
  const std::optional<double> x = commandLineNumber(argValue("--x", args));
  const std::optional<double> y = commandLineNumber(argValue("--y", args));
  const double pages = commandLineNumber(argValue("--pages", args)).value_or(1);
  jsonPrint(toJSON(performScroll(services, app, direction, pages, x, y, elementIndexOption(args),
                                 std::nullopt)),
            io.out);
}

void runSetValue(const Args& args, CommandIO& io, Services& services) {
  const std::string app = required("--app", args);
  const std::string value = required("--value", args);
  setValue(services, app, argValue("--role", args), argValue("--name", args),
           argValue("--placeholder", args), elementIndexOption(args), value);
  jsonPrint(base::json::Json{{"ok", true}}, io.out);
}

void runTypeText(const Args& args, CommandIO& io, Services& services) {
  const std::string text = required("--text", args);
  const std::optional<std::string> app = argValue("--app", args);
  const TextInputMode mode = textInputMode(argValue("--mode", args));
  jsonPrint(toJSON(typeText(services, text, app, mode)), io.out);
}

void runTypeAt(const Args& args, CommandIO& io, Services& services) {
  const std::string app = required("--app", args);
  const std::string text = required("--text", args);
  const std::optional<double> x = commandLineNumber(argValue("--x", args));
  const std::optional<double> y = commandLineNumber(argValue("--y", args));
  const TextInputMode mode = textInputMode(argValue("--mode", args));
  jsonPrint(toJSON(typeAt(services, app, argValue("--role", args), argValue("--name", args), x, y,
                          argValue("--placeholder", args), elementIndexOption(args), text, mode,
                          std::nullopt)),
            io.out);
}

void runPressKey(const Args& args, CommandIO& io, Services& services) {
  const std::string key = required("--key", args);
  pressKey(services, key, argValue("--app", args));
  jsonPrint(base::json::Json{{"ok", true}}, io.out);
}

void runPageClick(const Args& args, CommandIO& io, Services& services) {
  const std::string app = required("--app", args);
  const std::string selector = required("--selector", args);
  jsonPrint(toJSON(pageClick(services, app, selector)), io.out);
}

struct Command {
  const char* name;
  void (*run)(const Args&, CommandIO&, Services&);
};

// Compared in this order; the first exact, case-sensitive match runs.
constexpr Command kCommands[] = {
    {"daemon", runDaemon},
    {"background-selftest", runBackgroundSelfTest},
    {"list-apps", runListApps},
    {"watch-state", runWatchState},
    {"snapshot", runSnapshot},
    {"click", runClick},
    {"perform-secondary-action", runPerformSecondaryAction},
    {"drag", runDrag},
    {"scroll", runScroll},
    {"set-value", runSetValue},
    {"type-text", runTypeText},
    {"type-at", runTypeAt},
    {"press-key", runPressKey},
    {"page-click", runPageClick},
};

int printUsage(CommandIO& io) {
  io.out.write(std::string(kUsageText) + "\n");
  return kExitUsage;
}

}  // namespace

int runTandrel(const std::vector<std::string>& args, CommandIO& io, Services& services) {
  if (args.empty()) return printUsage(io);
  for (const Command& command : kCommands) {
    if (args.front() != command.name) continue;
    try {
      command.run(args, io, services);
      return kExitSuccess;
    } catch (const UsageRequested&) {
      return printUsage(io);
    } catch (const std::exception& error) {
      // CLIError, ActionError and every library error: their description is the whole message.
      return fail(error.what(), io.err);
    } catch (...) {
      return fail("Unknown error", io.err);
    }
  }
  return printUsage(io);
}

int run(const std::vector<std::string>& args, const Environment& environment, CommandIO& io) {
  Settings settings = settingsFromEnvironment(environment);
  VirtualCursorBridgeOptions bridgeOptions;
  bridgeOptions.enabled = settings.showVirtualInput;
  bridgeOptions.diagnostics = &io.err;
  base::Clock& clock = base::clock();
  VirtualCursorBridge bridge(clock, std::move(bridgeOptions));
  Services services(std::move(settings), clock, bridge);
  return runTandrel(args, io, services);
}

}  // namespace tandrel
