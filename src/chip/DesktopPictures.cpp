#include "chip/DesktopPictures.h"

// FIXME: once the window platform installs its desktop renderer in every window program, this
// file goes; until then the chip installs the renderer itself.
#if __has_include("platform/render/WorldPicture.h")
namespace chip {
void installDesktopPictures() {}
}  // namespace chip
#else
#include "tools/desktop_render/WorldPicture.h"
namespace chip {
void installDesktopPictures() {
  desktop_render::installDesktopRenderer();
}
}  // namespace chip
#endif
