// Where the cursor link lives. The defaults are the fixed paths that tandrel uses; tests hand in
// paths inside a temporary directory.
#pragma once

#include <string>

namespace overlay {

struct CursorLinkPaths {
  std::string socket = "/tmp/tandrel-virtual-cursor.sock";
  // tandrel writes cursor commands here when the socket cannot be reached...
  std::string command_file = "/tmp/tandrel-virtual-cursor-command.json";
  // ...and window commands here.
  std::string window_file = "/tmp/tandrel-virtual-cursor-window.json";
};

}  // namespace overlay
