// simdesk's commands for the desktop's own programs and for accessibility actions: each a
// function of the arguments (the command name first) and the output, ready for a command
// table. They throw simdesk::CommandError for a command that cannot be carried out and
// simdesk::CommandUsage for wrong arguments.
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::sim {
class World;
struct Application;
}  // namespace platform::sim
namespace platform {
struct Settings;
}  // namespace platform

namespace simdesk {

struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct CommandUsage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Args = std::vector<std::string>;

// `show <app>` of a program: its accessibility tree as the program answers it.
void showProgramTree(std::ostream& out, const platform::sim::Application& app,
                     const platform::Settings& settings);
// The hot keys section of `show` (nothing when no key is held).
void showHotKeys(std::ostream& out, const platform::sim::World& world);

// perform <app> <element> <action>: performs an accessibility action. <element> is #<number>
// or a title or description; <action> an action name, or the name of a custom action.
void performCommand(const Args& args, std::ostream& out, const platform::Settings& settings);
// pick-menu <app> <title> [<title> ...]: chooses an item of the application's open menu by
// its titles, opening the submenus on the way.
void pickMenuCommand(const Args& args, std::ostream& out, const platform::Settings& settings);
// dismiss-menu <app>: closes the application's open menu without choosing.
void dismissMenuCommand(const Args& args, std::ostream& out, const platform::Settings& settings);
// open-panel <app> <path> [<path> ...] | open-panel <app> --cancel: answers the
// application's open panel.
void openPanelCommand(const Args& args, std::ostream& out, const platform::Settings& settings);

// Their lines of simdesk's usage text.
#define SIMDESK_PROGRAM_COMMANDS_USAGE                                                        \
  "  perform <app> <element> <action>   perform an accessibility action; <element> is an\n"   \
  "                                     element id, #<number> or a title or description;\n"   \
  "                                     <action> an action or the name of a custom action\n"  \
  "  pick-menu <app> <title> [<title> ...]  choose an item of the application's open menu,\n" \
  "                                     opening the submenus along the titles\n"              \
  "  dismiss-menu <app>                 close the application's open menu\n"                  \
  "  open-panel <app> <path> [<path> ...] | --cancel\n"                                       \
  "                                     answer the application's open panel\n"

}  // namespace simdesk
