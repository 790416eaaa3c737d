// Turns the standard streams and the desktop into one call of sensors::cursor::run.
#include <unistd.h>

#include "base/line_io.h"
#include "platform/Desktop.h"
#include "sensors/cursor/CursorProgram.h"

int main() {
  base::ignoreSigpipe();
  // Without a desktop no cursor can be read; every answer then says "unknown". Nothing is
  // written to standard error.
  platform::installDefaultDesktop();
  return sensors::cursor::run(STDIN_FILENO, STDOUT_FILENO);
}
