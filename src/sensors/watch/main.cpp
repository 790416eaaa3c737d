// Turns the standard streams and the desktop into one call of sensors::watch::run.
#include <unistd.h>

#include <string>

#include "base/line_io.h"
#include "platform/Desktop.h"
#include "sensors/watch/FocusWatcher.h"

int main() {
  base::ignoreSigpipe();
  std::string error;
  if (!platform::installDefaultDesktop(&error)) {
    // Without a desktop nothing is trusted; say why once instead of failing silently.
    base::LineWriter(STDERR_FILENO).writeLine("[watch-diag] " + error);
  }
  sensors::watch::run(STDOUT_FILENO, STDERR_FILENO);
}
