#include "chip/entry.h"

int main(int argc, char** argv) {
  return platform::runWindowProgram("nerolet-chip", argc, argv, chip::run);
}
