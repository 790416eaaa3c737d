/*
 * Hands hud::run to the window-program runner and exits with its status.
 */
#include "hud/entry.h"
#include "platform/render/DesktopRenderer.h"

int main(int argc, char** argv) {
  return desktop_render::runWindowProgram("nerolet-hud", argc, argv, hud::run);
}
