// Turns the process arguments, the environment, the standard streams and the desktop into one
// call of tandrel::run.
#include <string>
#include <vector>

#include "base/line_io.h"
#include "platform/Desktop.h"
#include "tandrel/cli/ToolDispatcher.h"

int main(int argc, char** argv) {
  base::ignoreSigpipe();
  tandrel::FdOutputStream out(1);
  tandrel::FdOutputStream err(2);
  std::string desktopError;
  if (!platform::installDefaultDesktop(&desktopError)) {
    // Without a desktop every read finds nothing; say why once instead of failing silently.
    err.write("tandrel: " + desktopError + "\n");
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  tandrel::CommandIO io{out, err};
  return tandrel::run(args, tandrel::processEnvironment(), io);
}
