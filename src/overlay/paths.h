// Where the cursor link lives. The defaults are the link's fixed paths (base/cursor_link.h),
// which tandrel uses too; tests hand in paths inside a temporary directory.
#pragma once

#include <string>

#include "base/cursor_link.h"

namespace overlay {

struct CursorLinkPaths {
  std::string socket{base::cursor_link::kSocketPath};
  // tandrel writes cursor commands here when the socket cannot be reached...
  std::string command_file{base::cursor_link::kCursorCommandFilePath};
  // ...and window commands here.
  std::string window_file{base::cursor_link::kWindowCommandFilePath};
};

}  // namespace overlay
