#include "island/IslandProgram.h"

int main(int argc, char** argv) {
  return platform::runWindowProgram("nerolet-island", argc, argv, island::run);
}
