/*
 * Passes the command line and island::run to runWindowProgram, whose result becomes the exit
 * status.
 */
#include "island/IslandProgram.h"
#include "platform/render/DesktopRenderer.h"

int main(int argc, char** argv) {
  return desktop_render::runWindowProgram("nerolet-island", argc, argv, island::run);
}
