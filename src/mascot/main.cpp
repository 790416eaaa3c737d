#include "mascot/MascotProgram.h"

int main(int argc, char** argv) {
  return platform::runWindowProgram("nerolet-mascot", argc, argv, mascot::run);
}
