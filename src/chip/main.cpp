/*
 * Passes chip::run to runWindowProgram and returns the result as exit status.
 */
#include "chip/entry.h"
#include "platform/render/DesktopRenderer.h"

int main(int argc, char** argv) {
  return desktop_render::runWindowProgram("nerolet-chip", argc, argv, chip::run);
}
