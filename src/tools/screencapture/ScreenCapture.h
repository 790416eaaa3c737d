// screencapture: the stand-in for the system screenshot tool. Understands the argument
// vectors the automation uses:
//   screencapture -x -o -l <windowNumber> <path>   one window alone, without its shadow
//   screencapture -x -R x,y,w,h <path>             a rectangle of the screens, in global points
//   screencapture -x <path>                        the main screen
// and writes a PNG at points times the screen's backing scale. Options may be grouped and
// values attached (-xo, -l123) as the system tool's option parser allows. A window that is not
// on screen, a bad rectangle or any other failure writes no file and exits with status 1.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/Desktop.h"

namespace screencapture {

// `args` without the program name, on the desktop the settings name. Answers the exit status.
int run(const std::vector<std::string>& args, std::ostream& err,
        const platform::Settings& settings);

}  // namespace screencapture
