// Image surfaces whose pixels live in memory of their own, straight from the system.
#pragma once

#include "base/graphics_handles.h"

namespace base::gfx {

enum class PageSize { kNormal, kHuge };

// A transparent ARGB32 surface of width x height pixels in a mapping of its own: its pages
// take memory only once something is drawn there, and all of them go back to the system as
// soon as the surface's last holder lets go, on whatever thread (the allocator would keep a
// freed picture of a few megabytes for reuse). With PageSize::kHuge the pixels start on a
// 2 MB boundary and the system is asked to back them with huge pages: a picture whose every
// page is written faults far less on first touch, at the price of up to two huge pages of
// address space. Null when cairo cannot draw that size or the system gives no memory.
Surface makeMappedSurface(int width, int height, PageSize pages = PageSize::kNormal);

}  // namespace base::gfx
