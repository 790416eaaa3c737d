/*
 * Starts mascot::run through runWindowProgram and returns its result as the exit code.
 */
#include "mascot/MascotProgram.h"
#include "platform/render/DesktopRenderer.h"

int main(int argc, char** argv) {
  return desktop_render::runWindowProgram("nerolet-mascot", argc, argv, mascot::run);
}
