// The window side of the overlay: one transparent, click-through window per screen, the
// render thread that fills them, and the main thread's run loop.
#pragma once

#include <vector>

#include "overlay/services.h"
#include "platform/appkit/Image.h"

namespace overlay {

// Called on the main thread after the cells' init. Makes the windows, starts the render thread
// on the services and runs the application's run loop; returns only when there is no render
// map, no screen or no window. Parks the thread for good when the receiving side was taken
// already or the overlay is not enabled.
void run_on_main_thread(Services services);

}  // namespace overlay
