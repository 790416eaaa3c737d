#include "hud/entry.h"

int main(int argc, char** argv) {
  return platform::runWindowProgram("nerolet-hud", argc, argv, hud::run);
}
