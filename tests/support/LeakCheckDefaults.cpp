// Linked into every test program of a sanitizer build: the leak checker reads the project's
// suppressions however the program is started, so running a test program directly checks
// leaks as ctest does. LSAN_OPTIONS, when set, still has the last word.
extern "C" const char* __lsan_default_options() {
  return "suppressions=" NEROLET_SOURCE_DIR "/tests/lsan.supp";
}
