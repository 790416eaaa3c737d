/*
 * Runs one command of the program, from its arguments to its exit status. `run` builds the
 * settings, the cursor bridge and the services, then hands over to `runTandrel`, which looks the
 * first argument up in a table of handlers. A typical handler reads its options into a request,
 * passes that to an action function and prints the result as JSON. Failures travel as exceptions:
 * a missing required option unwinds to the usage text, while other errors become one message on
 * the error stream.
 */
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

// Ends without a line feed, which `printUsage` adds. `background-selftest` and `page-click` are
// accepted by the command table although they are not listed here.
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

// Tests for presence and nothing else. An empty value passes, and so does a following flag: `--app
// --index 3` yields the app `--index`. A flag that is the last argument has no value and leads to
// the usage text.
std::string required(const char* flag, const Args& args) {
  std::optional<std::string> value = argValue(flag, args);
  if (!value) throw UsageRequested{};
  return *value;
}

// Treats a missing number and an unreadable one alike, unlike the optional numbers below, where
// text such as `12px` silently counts as not given.
double requiredNumber(const char* flag, const Args& args) {
  std::optional<double> value = commandLineNumber(argValue(flag, args));
  if (!value) throw UsageRequested{};
  return *value;
}

std::optional<std::string> elementIndexOption(const Args& args) {
  std::optional<std::string> index = argValue("--index", args);
  // `--index` wins when both spellings are given; the longer one is consulted when `--index` is
  // missing or has no value after it. The index stays text, so nothing here checks that it is a
  // number.
  if (!index) index = argValue("--element-index", args);
  return index;
}

// Each command's options, read once into its request. A missing required option (or a
// required number that is not one) asks for the usage text.

SnapshotRequest snapshotRequest(const Args& args) {
  SnapshotRequest request(required("--app", args));
  request.showFullText = hasFlag("--full-text", args);
  return request;
}

// Just the app is required here. Coordinates, index, role, name and placeholder may be given
// together or not at all, and no combination is rejected at this point; the request carries them
// all on to `performClick`.
ClickRequest clickRequest(const Args& args) {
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
  return request;
}

SecondaryActionRequest secondaryActionRequest(const Args& args) {
  SecondaryActionRequest request;
  request.app = required("--app", args);
  const std::optional<std::string> index = elementIndexOption(args);
  // The index is required for this command, but `required` knows a single flag name, so the check
  // is repeated here to accept both spellings.
  if (!index) throw UsageRequested{};
  request.elementIndex = *index;
  request.action = required("--action", args);
  return request;
}

// All four coordinates must be readable before `performDrag` is called, so one bad number gives
// the usage text rather than a partial drag.
DragRequest dragRequest(const Args& args) {
  DragRequest request;
  request.app = required("--app", args);
  request.from.x = requiredNumber("--from-x", args);
  request.from.y = requiredNumber("--from-y", args);
  request.to.x = requiredNumber("--to-x", args);
  request.to.y = requiredNumber("--to-y", args);
  return request;
}

ScrollRequest scrollRequest(const Args& args) {
  ScrollRequest request;
  request.app = required("--app", args);
  request.direction = required("--direction", args);
  request.x = commandLineNumber(argValue("--x", args));
  request.y = commandLineNumber(argValue("--y", args));
  // Missing or unreadable text gives one page: `--pages two` becomes 1, while `--pages 0` is a
  // valid number and stays 0.
  request.pages = commandLineNumber(argValue("--pages", args)).value_or(1);
  request.elementIndex = elementIndexOption(args);
  return request;
}

SetValueRequest setValueRequest(const Args& args) {
  SetValueRequest request;
  request.app = required("--app", args);
  // Required however the element is chosen, with `--index` as well as with `--role` or `--name`.
  // An empty string counts as a value, so `--value ""` is passed on as empty text.
  request.value = required("--value", args);
  request.role = argValue("--role", args);
  request.name = argValue("--name", args);
  request.placeholder = argValue("--placeholder", args);
  request.elementIndex = elementIndexOption(args);
  return request;
}

TypeTextRequest typeTextRequest(const Args& args) {
  TypeTextRequest request;
  request.text = required("--text", args);
  // Unlike most commands, this one may run without an app; absence is handed on as an empty
  // optional, as in `pressKeyRequest`.
  request.app = argValue("--app", args);
  request.mode = textInputMode(argValue("--mode", args));
  return request;
}

TypeAtRequest typeAtRequest(const Args& args) {
  TypeAtRequest request;
  request.app = required("--app", args);
  request.text = required("--text", args);
  request.x = commandLineNumber(argValue("--x", args));
  request.y = commandLineNumber(argValue("--y", args));
  request.mode = textInputMode(argValue("--mode", args));
  request.role = argValue("--role", args);
  request.name = argValue("--name", args);
  request.placeholder = argValue("--placeholder", args);
  request.elementIndex = elementIndexOption(args);
  return request;
}

PressKeyRequest pressKeyRequest(const Args& args) {
  PressKeyRequest request;
  request.key = required("--key", args);
  request.app = argValue("--app", args);
  return request;
}

PageClickRequest pageClickRequest(const Args& args) {
  PageClickRequest request;
  request.app = required("--app", args);
  request.selector = required("--selector", args);
  return request;
}

// The answer of commands that print no details of their action. Handlers call it after the action
// returns, so an exception from the action skips it and no success is printed. The double braces
// matter: nlohmann reads a list of string-keyed pairs as an object, whereas `{"ok", true}` alone
// would become an array.
void printOk(CommandIO& io) {
  jsonPrint(base::json::Json{{"ok", true}}, io.out);
}

void runDaemon(const Args&, CommandIO& io, Services& services) {
  runProviderDaemon(io, services);
}

void runBackgroundSelfTest(const Args& args, CommandIO&, Services& services) {
  // The qualified name selects the two-argument function of namespace `tandrel` rather than this
  // handler, which has the same name.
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
  // The command line keeps no element cache: the handles die with the process.
  jsonPrint(toJSON(snapshotDetailed(services, snapshotRequest(args)).snapshot), io.out);
}

void runClick(const Args& args, CommandIO& io, Services& services) {
  // The request is complete before `performClick` is entered, so a missing option or unsupported
  // button ends the command with no click attempted. The other handlers built this way keep the
  // same order.
  jsonPrint(toJSON(performClick(services, clickRequest(args))), io.out);
}

void runPerformSecondaryAction(const Args& args, CommandIO& io, Services& services) {
  performSecondaryAction(services, secondaryActionRequest(args));
  printOk(io);
}

void runDrag(const Args& args, CommandIO& io, Services& services) {
  performDrag(services, dragRequest(args));
  printOk(io);
}

void runScroll(const Args& args, CommandIO& io, Services& services) {
  jsonPrint(toJSON(performScroll(services, scrollRequest(args))), io.out);
}

void runSetValue(const Args& args, CommandIO& io, Services& services) {
  setValue(services, setValueRequest(args));
  printOk(io);
}

void runTypeText(const Args& args, CommandIO& io, Services& services) {
  jsonPrint(toJSON(typeText(services, typeTextRequest(args))), io.out);
}

void runTypeAt(const Args& args, CommandIO& io, Services& services) {
  jsonPrint(toJSON(typeAt(services, typeAtRequest(args))), io.out);
}

void runPressKey(const Args& args, CommandIO& io, Services& services) {
  pressKey(services, pressKeyRequest(args));
  printOk(io);
}

void runPageClick(const Args& args, CommandIO& io, Services& services) {
  jsonPrint(toJSON(pageClick(services, pageClickRequest(args))), io.out);
}

// One shared signature lets the table hold plain function pointers, which is why some handlers
// take parameters they leave unnamed. `args` still has the command's own name at index 0. A new
// command needs a handler, a table row and, if it should be advertised, a line in `kUsageText`.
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

// Usage goes to the output stream, not the error stream, and has its own exit status, so a caller
// can tell it from a failed action.
int printUsage(CommandIO& io) {
  io.out.write(std::string(kUsageText) + "\n");
  return kExitUsage;
}

}  // namespace

// Maps each way a handler can end to an exit status. For example, `{"click"}` matches its row,
// `clickRequest` finds no `--app`, and `UsageRequested` leads to the usage text; `{"Click"}`
// matches no row and reaches the same text through the last line.
int runTandrel(const std::vector<std::string>& args, CommandIO& io, Services& services) {
  if (args.empty()) return printUsage(io);
  for (const Command& command : kCommands) {
    if (args.front() != command.name) continue;
    try {
      command.run(args, io, services);
      // Reached when the handler returned normally. If printing its result throws, the command
      // counts as failed even though the action has already taken place.
      return kExitSuccess;
    } catch (const UsageRequested&) {
      // `UsageRequested` does not derive from `std::exception`, so it needs its own handler;
      // without it the catch-all below would report an unknown error.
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
  // Must be read before `settings` is moved into `services` below.
  bridgeOptions.enabled = settings.showVirtualInput;
  bridgeOptions.diagnostics = &io.err;
  base::Clock& clock = base::clock();
  // Declared before `services`, which is given the bridge, so that it is destroyed after it. The
  // bridge also keeps a pointer to `io.err`, so `io` has to outlive this call.
  VirtualCursorBridge bridge(clock, std::move(bridgeOptions));
  Services services(std::move(settings), clock, bridge);
  // Every request of this process, not only a snapshot's, gives a hung application no more
  // than the snapshot's time to answer.
  platform::ax::setMessagingTimeout(platform::ax::createSystemWide(), kMessagingTimeoutSeconds);
  return runTandrel(args, io, services);
}

}  // namespace tandrel
