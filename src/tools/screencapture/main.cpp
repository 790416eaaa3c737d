#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "platform/Desktop.h"
#include "tools/screencapture/ScreenCapture.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  return screencapture::run(args, std::cerr, platform::Settings::fromEnvironment());
}
