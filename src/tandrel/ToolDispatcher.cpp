#include "tandrel/ToolDispatcher.h"

#include <optional>
#include <string>

#include "base/json.h"
#include "tandrel/CLIError.h"
#include "tandrel/daemon/ProviderDaemonError.h"
#include "tandrel/snapshot/Models.h"
#include "tandrel/snapshot/RunningApplications.h"

namespace tandrel {

const char* const kUsageText =
    "tandrel commands:\n"
    "  daemon\n"
    "  list-apps\n"
    "  watch-state --app <name|bundle-id|path>\n"
    "  snapshot --app <name|bundle-id|path> [--full-text]\n"
    "  click --app <app> [--index <element-index>] [--click-count 2] [--mouse-button left|right|middle]\n"
    "  click --app <app> [--role AXButton] [--name text] [--placeholder text]\n"
    "  click --app <app> --x <screen-x> --y <screen-y>\n"
    "  perform-secondary-action --app <app> --index <element-index> --action <AXAction|alias>\n"
    "  drag --app <app> --from-x <screen-x> --from-y <screen-y> --to-x <screen-x> --to-y <screen-y>\n"
    "  scroll --app <app> --direction <up|down|left|right> [--pages 1] [--index <element-index>|--x <screen-x> --y <screen-y>]\n"
    "  set-value --app <app> [--index <element-index>]\n"
    "  set-value --app <app> [--role AXTextArea] [--name text] [--placeholder text] --value <text>\n"
    "  type-text [--app <app>] --text <text> [--mode value|keys]\n"
    "  type-at --app <app> [--index <element-index>|--x <screen-x> --y <screen-y>] --text <text> [--mode value|keys]\n"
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

// The options of every command are read and checked now, so a usage error looks the same
// before and after its operation exists; the operations themselves arrive command by command.
[[noreturn]] void notBuiltYet(const char* command) {
  throw CLIError(std::string("The command '") + command +
                 "' is not available in this build of tandrel yet.");
}

void runDaemon(const Args&, CommandIO&) { notBuiltYet("daemon"); }

void runBackgroundSelfTest(const Args&, CommandIO&) { notBuiltYet("background-selftest"); }

void runListApps(const Args&, CommandIO& io) { jsonPrint(toJSON(runningApps()), io.out); }

void runWatchState(const Args& args, CommandIO&) {
  required("--app", args);
  notBuiltYet("watch-state");
}

void runSnapshot(const Args& args, CommandIO&) {
  required("--app", args);
  notBuiltYet("snapshot");
}

void runClick(const Args& args, CommandIO&) {
  required("--app", args);
  notBuiltYet("click");
}

void runPerformSecondaryAction(const Args& args, CommandIO&) {
  required("--app", args);
  if (!elementIndexOption(args)) throw UsageRequested{};
  required("--action", args);
  notBuiltYet("perform-secondary-action");
}

void runDrag(const Args& args, CommandIO&) {
  required("--app", args);
  requiredNumber("--from-x", args);
  requiredNumber("--from-y", args);
  requiredNumber("--to-x", args);
  requiredNumber("--to-y", args);
  notBuiltYet("drag");
}

void runScroll(const Args& args, CommandIO&) {
  required("--app", args);
  required("--direction", args);
  notBuiltYet("scroll");
}

void runSetValue(const Args& args, CommandIO&) {
  required("--app", args);
  required("--value", args);
  notBuiltYet("set-value");
}

void runTypeText(const Args& args, CommandIO&) {
  required("--text", args);
  notBuiltYet("type-text");
}

void runTypeAt(const Args& args, CommandIO&) {
  required("--app", args);
  required("--text", args);
  notBuiltYet("type-at");
}

void runPressKey(const Args& args, CommandIO&) {
  required("--key", args);
  notBuiltYet("press-key");
}

void runPageClick(const Args& args, CommandIO&) {
  required("--app", args);
  required("--selector", args);
  notBuiltYet("page-click");
}

struct Command {
  const char* name;
  void (*run)(const Args&, CommandIO&);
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

int runTandrel(const std::vector<std::string>& args, CommandIO& io) {
  if (args.empty()) return printUsage(io);
  for (const Command& command : kCommands) {
    if (args.front() != command.name) continue;
    try {
      command.run(args, io);
      return kExitSuccess;
    } catch (const UsageRequested&) {
      return printUsage(io);
    } catch (const ProviderDaemonError& error) {
      return fail(error.description(), io.err);
    } catch (const std::exception& error) {
      // CLIError and every library error: their description is the whole message.
      return fail(error.what(), io.err);
    } catch (...) {
      return fail("Unknown error", io.err);
    }
  }
  return printUsage(io);
}

}  // namespace tandrel
