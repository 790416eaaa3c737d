#include <iostream>
#include <string>
#include <vector>

#include "base/line_io.h"
#include "platform/Desktop.h"
#include "tools/screencapture/ScreenCapture.h"

int main(int argc, char** argv) {
  base::ignoreSigpipe();
  std::vector<std::string> args(argv + 1, argv + argc);
  return screencapture::run(args, std::cerr, platform::Settings::fromEnvironment());
}
