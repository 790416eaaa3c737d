// Window-list images (what lies under ghost text) need the desktop's renderer in this process.
#pragma once

namespace chip {

// Makes window-list images of the desktop drawable in this program. Call once in main().
void installDesktopPictures();

}  // namespace chip
