#include <iostream>
#include <string>
#include <vector>

#include "base/heap_pages.h"
#include "base/line_io.h"
#include "platform/Desktop.h"
#include "tools/screencapture/ScreenCapture.h"

int main(int argc, char** argv) {
  // A capture lives for a moment and builds megabytes: its heap comes in huge pages.
  base::heap::preferHugePages();
  base::ignoreSigpipe();
  std::vector<std::string> args(argv + 1, argv + argc);
  return screencapture::run(args, std::cerr, platform::Settings::fromEnvironment());
}
