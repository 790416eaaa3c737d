// A program window's picture as the desktop shows it: one pixel buffer per window, drawn in
// place by the window and read by screenshots in any process.
//
// In a shared desktop the buffer is a file of the desktop directory that the window maps into
// memory: a frame costs only the drawing of what changed in it, never a copy of the whole
// window, and a reader copies the pixels straight out of its own mapping of the file. A frame
// counter in the file's header is odd while a frame is being drawn, so a reader can tell a
// whole frame from one under way and read again. In an in-memory desktop (tests) the buffer
// lives in memory and the desktop keeps it.
//
// The file: a header of kSurfaceHeaderSize bytes (magic, a byte-order tag written as a native
// word so that a reader of the other order rejects the file, width, height, row stride, the
// frame counter) followed by the rows of premultiplied ARGB32 pixels in native words.
//
// Pages of pixels that hold nothing can be given back: releaseBlankPages turns the pages that
// frames drew in and left wholly transparent into holes in the file (or fresh zero pages in
// memory), and clears skip the pages known to be empty, so a picture costs the memory of what
// it shows.
//
// Threading: a surface is drawn by one thread (the main thread of its program); readers may
// run on any thread or in any process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "platform/appkit/Image.h"

namespace platform::sim {
class World;
}

namespace platform::appkit::desktop {

// The desktop's window numbers (sim::WindowNumber): every window program sees this header
// through Window.h, and none of them needs the simulated desktop's types.
using WindowNumber = std::uint32_t;

inline constexpr std::size_t kSurfaceHeaderSize = 4096;
inline constexpr int kMaxSurfaceSide = 16384;

class SharedSurface {
 public:
  // A transparent surface of width x height pixels for window `number` of the installed
  // desktop, replacing the one the window had. Readers see no picture until the first
  // frame has been drawn. Without a desktop or a window number, or when the desktop's file
  // cannot be made, the surface lives in this process's memory where nobody else sees it.
  // Null for a size beyond kMaxSurfaceSide or without memory.
  static std::shared_ptr<SharedSurface> create(WindowNumber number, int width, int height);
  ~SharedSurface();
  SharedSurface(const SharedSurface&) = delete;
  SharedSurface& operator=(const SharedSurface&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  // The pixels; draw into them only between beginFrame and endFrame.
  cairo_surface_t* surface() const { return surface_.get(); }
  void beginFrame();
  // Makes a rectangle of whole pixels transparent, writing only the pages not known to be
  // empty; false (nothing done) for a rectangle that is not of whole pixels.
  bool clearRect(const base::Rect& rect);
  // Ends a frame that drew anywhere.
  void endFrame();
  // Ends a frame that drew only inside `drawn` (pixel rectangles).
  void endFrame(std::span<const base::Rect> drawn);
  // Whether frames have drawn since the last release and it is not asked for yet; true once
  // until releaseBlankPages runs.
  bool takeReleaseRequest();
  // Gives back the pages drawn in since the last release that hold nothing now: holes in the
  // file, or fresh zero pages in memory. Readers see no change. Not during a frame.
  void releaseBlankPages();
  // Frames completed so far.
  std::uint64_t frames() const;
  // Whether other processes see this surface (it is a mapped file).
  bool isShared() const { return shared_; }

  // The newest complete frame, copied; null before the first frame.
  ImageRef picture() const;

 private:
  SharedSurface() = default;
  void markDrawn(const base::Rect& rect);

  void* mapping_ = nullptr;  // the whole file when shared, else private memory
  std::size_t mappingSize_ = 0;
  bool shared_ = false;
  unsigned char* header_ = nullptr;
  std::size_t pageSize_ = 0;
  // By page of the mapping: whether it is known to hold only zero bytes. Only the pages
  // wholly inside the pixels are ever marked.
  std::vector<bool> blankPages_;
  std::vector<bool> dirtyPages_;  // drawn in since the last release
  std::vector<unsigned char> resident_;
  bool releasable_ = false;
  bool releaseRequested_ = false;
  base::gfx::Surface surface_;
  int width_ = 0;
  int height_ = 0;
};

// The file name of this process's window `number`, relative to the desktop directory.
std::string surfaceName(WindowNumber number);
// The surface of a window of an in-memory desktop (kept by that desktop); null when it has none.
std::shared_ptr<const SharedSurface> memorySurface(const sim::World& world, WindowNumber number);
// Drops a window's surface: its file in a shared desktop, the desktop's own in memory. A
// surface still mapped stays usable to whoever holds it.
void removeSurface(sim::World& world, WindowNumber number);

// The newest complete frame of a surface file, copied; null for a file that is not one or is
// damaged, and before its first frame. A frame that keeps being redrawn while it is read is
// read again, a few times, and then taken as it is.
ImageRef readSurfaceFile(const std::string& path);
// The frames completed in a surface file so far; none for a file that is not one.
std::optional<std::uint64_t> surfaceFileFrames(const std::string& path);

}  // namespace platform::appkit::desktop
