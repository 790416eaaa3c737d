# Writes a C++ source holding the demo scene (or the placeholder while there is none).
if(EXISTS "${DEMO}")
  file(READ "${DEMO}" scene HEX)
else()
  file(READ "${PLACEHOLDER}" scene HEX)
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${scene}")
file(WRITE "${OUT}.tmp" "// Generated from the demo scene; do not edit.\n#include <string>\n#include <string_view>\nnamespace platform::sim {\nstatic const char kScene[] = {${bytes} 0};\nstd::string_view embeddedDemoSceneText() { return {kScene, sizeof(kScene) - 1}; }\nconst std::string& embeddedDemoScene() { static const std::string s(kScene, sizeof(kScene) - 1); return s; }\n}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
