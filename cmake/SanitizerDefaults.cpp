// Linked into every executable of a sanitizer build, the programs of build/bin and the test
// programs alike: each reads the project's leak suppressions and prints a stack with an
// undefined-behaviour report however it is started, so a program run by hand, by ctest or by a
// test that spawns it behaves the same. The environment's LSAN_OPTIONS and UBSAN_OPTIONS, when
// set, still have the last word.
extern "C" const char* __lsan_default_options() {
  return "suppressions=" NEROLET_SOURCE_DIR "/tests/lsan.supp";
}
extern "C" const char* __ubsan_default_options() {
  return "print_stacktrace=1";
}
