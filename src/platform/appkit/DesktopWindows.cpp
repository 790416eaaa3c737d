#include "platform/appkit/DesktopWindows.h"

#include <cairo.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/util.h"
#include "base/write_all.h"
#include "platform/Desktop.h"

namespace platform::appkit::desktop {
namespace {

void setIgnoresMouse(sim::Window& w, bool ignores) { w.ignoresMouseEvents = ignores; }

// Pictures of program windows in in-memory worlds (tests), by world and number.
std::mutex gMemoryMutex;
std::map<const sim::World*, std::map<WindowNumber, ImageRef>>& memorySurfaces() {
  static std::map<const sim::World*, std::map<WindowNumber, ImageRef>> m;
  return m;
}

std::string surfaceName(WindowNumber number) {
  return "appkit/" + std::to_string(::getpid()) + "-" + std::to_string(number) + ".argb";
}

// --- Surface files ---
// A full-screen window is megabytes of pixels and changes every frame while something
// animates, so its file holds the pixels as they are in memory behind a small header:
// writing it is a copy, reading it is a copy, no compression either way. The byte-order
// tag is written as a native word, so a reader of the other byte order rejects the file
// instead of showing scrambled colours.
constexpr char kSurfaceMagic[8] = {'N', 'R', 'L', 'T', 'S', 'U', 'R', 'F'};
constexpr std::uint32_t kByteOrderTag = 0x41524742;  // "ARGB", premultiplied, native words
struct SurfaceHeader {
  char magic[8];
  std::uint32_t byteOrder;
  std::int32_t width;
  std::int32_t height;
  std::uint32_t reserved;
};
static_assert(sizeof(SurfaceHeader) == 24);
// The largest side a surface file may claim; a corrupt header must not make a reader
// allocate gigabytes.
constexpr std::int32_t kMaxSurfaceSide = 16384;

bool writeAllFd(int fd, const void* data, std::size_t size) {
  return base::writeAll(fd, std::string_view(static_cast<const char*>(data), size));
}

bool readAllFd(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Replaces `path` atomically (temporary file and rename), so a reader sees the old or the
// new picture, never half of one. No fsync: the file only has to outlive this process's
// next frame, not a power cut, and syncing megabytes per frame is what made publishing slow.
bool writeSurfaceFile(const std::string& path, const Image& image) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string dir = path.substr(0, slash);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  static std::atomic<unsigned> counter{0};
  const std::string temp = dir + "/." + path.substr(slash + 1) + "." + std::to_string(::getpid()) + "." +
                           std::to_string(counter.fetch_add(1)) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  SurfaceHeader header{};
  std::memcpy(header.magic, kSurfaceMagic, sizeof header.magic);
  header.byteOrder = kByteOrderTag;
  header.width = image.width();
  header.height = image.height();
  cairo_surface_t* surface = image.surface();
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const std::size_t row = static_cast<std::size_t>(image.width()) * 4;
  bool ok = ::fchmod(fd, 0600) == 0 && data != nullptr && writeAllFd(fd, &header, sizeof header);
  if (ok && static_cast<std::size_t>(stride) == row) {
    ok = writeAllFd(fd, data, row * static_cast<std::size_t>(image.height()));
  } else {
    for (int y = 0; ok && y < image.height(); ++y) {
      ok = writeAllFd(fd, data + static_cast<std::ptrdiff_t>(stride) * y, row);
    }
  }
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Null when the file is not a surface file or is damaged (short, oversized, wrong order).
ImageRef readSurfaceFile(int fd, std::size_t fileSize) {
  SurfaceHeader header{};
  if (fileSize < sizeof header || !readAllFd(fd, &header, sizeof header)) return nullptr;
  if (std::memcmp(header.magic, kSurfaceMagic, sizeof header.magic) != 0 || header.byteOrder != kByteOrderTag) {
    return nullptr;
  }
  if (header.width <= 0 || header.height <= 0 || header.width > kMaxSurfaceSide || header.height > kMaxSurfaceSide) {
    return nullptr;
  }
  const std::size_t row = static_cast<std::size_t>(header.width) * 4;
  if (fileSize - sizeof header != row * static_cast<std::size_t>(header.height)) return nullptr;
  base::gfx::Surface owned = base::gfx::makeImageSurface(header.width, header.height);
  if (!owned) return nullptr;
  cairo_surface_t* surface = owned.get();
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  bool ok = data != nullptr;
  if (ok && static_cast<std::size_t>(stride) == row) {
    ok = readAllFd(fd, data, row * static_cast<std::size_t>(header.height));
  } else {
    for (int y = 0; ok && y < header.height; ++y) ok = readAllFd(fd, data + static_cast<std::ptrdiff_t>(stride) * y, row);
  }
  if (!ok) return nullptr;
  // A premultiplied component above its alpha would overflow into the neighbouring
  // channel when composited; a damaged file must not do that.
  for (int y = 0; y < header.height; ++y) {
    auto* px = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(stride) * y);
    for (int x = 0; x < header.width; ++x) {
      const std::uint32_t v = px[x];
      const std::uint32_t a = v >> 24;
      const std::uint32_t r = std::min((v >> 16) & 0xFF, a), g = std::min((v >> 8) & 0xFF, a), b = std::min(v & 0xFF, a);
      px[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  return Image::adoptSurface(std::move(owned));
}

ImageRef readSurfacePath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  struct stat st {};
  ImageRef image;
  bool raw = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    char magic[sizeof kSurfaceMagic];
    raw = ::pread(fd, magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
          std::memcmp(magic, kSurfaceMagic, sizeof magic) == 0;
    if (raw) image = readSurfaceFile(fd, static_cast<std::size_t>(st.st_size));
  }
  ::close(fd);
  if (raw) return image;
  // Scenes may give a program window a PNG of their own.
  auto bytes = base::readFile(path);
  return bytes ? Image::fromPNGData(*bytes) : nullptr;
}

// The background writer of surface files. Publishing only hands the newest picture of a
// window over; the writer writes a window's file at once when it has not written it for
// kPublishInterval, otherwise when the interval is over, with whatever picture is newest
// by then. So a window animating at 60 frames per second costs at most 20 writes a
// second, off the main thread, and its final picture is always the one that stays.
class SurfaceWriter {
 public:
  static SurfaceWriter& shared() {
    // Never destroyed: the detached writer may still be running while the process exits.
    static auto* writer = new SurfaceWriter;
    return *writer;
  }

  void publish(const std::string& path, ImageRef image) {
    std::lock_guard lock(mutex_);
    pending_[path] = std::move(image);
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    changed_.notify_all();
  }

  // Drops the pending picture of `path` and deletes its file, after any write of it in
  // progress, so that a removed window's file does not come back.
  void remove(const std::string& path) {
    std::unique_lock lock(mutex_);
    pending_.erase(path);
    changed_.wait(lock, [&] { return writing_ != path; });
    lastWrite_.erase(path);
    ::unlink(path.c_str());
  }

  void flush() {
    std::unique_lock lock(mutex_);
    ++flushing_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return pending_.empty() && writing_.empty(); });
    --flushing_;
  }

 private:
  using Clock = std::chrono::steady_clock;

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !pending_.empty(); });
      const auto now = Clock::now();
      auto next = Clock::time_point::max();
      auto chosen = pending_.end();
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        auto last = lastWrite_.find(it->first);
        const auto due = last == lastWrite_.end() || flushing_ > 0 ? now : last->second + kPublishInterval;
        if (due <= now) {
          chosen = it;
          break;
        }
        next = std::min(next, due);
      }
      if (chosen == pending_.end()) {
        changed_.wait_until(lock, next);
        continue;
      }
      const std::string path = chosen->first;
      const ImageRef image = std::move(chosen->second);
      pending_.erase(chosen);
      writing_ = path;
      lock.unlock();
      writeSurfaceFile(path, *image);
      lock.lock();
      lastWrite_[path] = Clock::now();
      writing_.clear();
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, ImageRef> pending_;
  std::map<std::string, Clock::time_point> lastWrite_;
  std::string writing_;
  int flushing_ = 0;
  bool started_ = false;
};

// [first, last) of the windows whose layer equals `level`, in a list sorted front to back
// by descending layer; both are the insertion point when the level has no window.
std::pair<std::size_t, std::size_t> levelBand(const std::vector<sim::Window>& ws, std::int64_t level) {
  std::size_t first = 0;
  while (first < ws.size() && ws[first].layer > level) ++first;
  std::size_t last = first;
  while (last < ws.size() && ws[last].layer == level) ++last;
  return {first, last};
}

}  // namespace

std::string processName() {
  // The executable's own name, as the window server reports a window's owner.
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n > 0) {
    std::string path(buf, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }
  return program_invocation_short_name;
}

bool ignoresMouse(const sim::Window& w) { return w.ignoresMouseEvents; }

bool isProgramWindow(const sim::Window& w) { return !w.surface.empty(); }

WindowNumber registerWindow(const WindowRecord& r) {
  auto world = installedDesktop();
  if (!world) return 0;
  const sim::Pid pid = ::getpid();
  const std::string owner = processName();
  return world->modify([&](sim::WorldState& s) {
    WindowNumber number = 1;
    for (const auto& w : s.windows) number = std::max<WindowNumber>(number, w.number + 1);
    sim::Window w;
    w.number = number;
    w.ownerPid = pid;
    w.ownerName = owner;
    w.layer = r.level;
    w.bounds = r.bounds;
    w.alpha = r.alpha;
    w.onScreen = false;
    w.surface = surfaceName(number);
    setIgnoresMouse(w, r.ignoresMouseEvents);
    const auto band = levelBand(s.windows, r.level);
    s.windows.insert(s.windows.begin() + static_cast<std::ptrdiff_t>(band.first), std::move(w));
    return number;
  });
}

void updateWindow(WindowNumber number, const WindowRecord& r) {
  auto world = installedDesktop();
  if (!world || number == 0) return;
  world->modify([&](sim::WorldState& s) {
    auto it = std::find_if(s.windows.begin(), s.windows.end(), [&](const sim::Window& w) { return w.number == number; });
    if (it == s.windows.end()) return;
    it->bounds = r.bounds;
    it->alpha = r.alpha;
    setIgnoresMouse(*it, r.ignoresMouseEvents);
    if (it->layer != r.level) {
      sim::Window w = std::move(*it);
      s.windows.erase(it);
      w.layer = r.level;
      const auto band = levelBand(s.windows, r.level);
      s.windows.insert(s.windows.begin() + static_cast<std::ptrdiff_t>(band.first), std::move(w));
    }
  });
}

void orderWindow(WindowNumber number, Ordering ordering, WindowNumber relativeTo) {
  auto world = installedDesktop();
  if (!world || number == 0) return;
  world->modify([&](sim::WorldState& s) {
    auto it = std::find_if(s.windows.begin(), s.windows.end(), [&](const sim::Window& w) { return w.number == number; });
    if (it == s.windows.end()) return;
    if (ordering == Ordering::kOut) {
      it->onScreen = false;
      return;
    }
    sim::Window w = std::move(*it);
    s.windows.erase(it);
    w.onScreen = true;
    const auto [first, last] = levelBand(s.windows, w.layer);
    std::size_t at = ordering == Ordering::kAbove ? first : last;
    if (relativeTo != 0) {
      auto rel = std::find_if(s.windows.begin(), s.windows.end(), [&](const sim::Window& x) { return x.number == relativeTo; });
      if (rel != s.windows.end()) {
        std::size_t j = static_cast<std::size_t>(rel - s.windows.begin());
        if (ordering == Ordering::kBelow) ++j;
        at = std::clamp(j, first, last);
      }
    }
    s.windows.insert(s.windows.begin() + static_cast<std::ptrdiff_t>(at), std::move(w));
  });
}

void removeWindow(WindowNumber number) {
  auto world = installedDesktop();
  if (!world || number == 0) return;
  std::string path;
  world->modify([&](sim::WorldState& s) {
    auto it = std::find_if(s.windows.begin(), s.windows.end(), [&](const sim::Window& w) { return w.number == number; });
    if (it == s.windows.end()) return;
    s.windows.erase(it);
  });
  if (world->isShared()) {
    SurfaceWriter::shared().remove(world->directory() + "/" + surfaceName(number));
  } else {
    std::lock_guard lock(gMemoryMutex);
    memorySurfaces()[world.get()].erase(number);
  }
}

void publishSurface(WindowNumber number, const ImageRef& image) {
  auto world = installedDesktop();
  if (!world || number == 0 || !image) return;
  if (!world->isShared()) {
    // Images never change after creation, so sharing the window's frame is safe.
    std::lock_guard lock(gMemoryMutex);
    memorySurfaces()[world.get()][number] = image;
    return;
  }
  SurfaceWriter::shared().publish(world->directory() + "/" + surfaceName(number), image);
}

void flushPublishedSurfaces() { SurfaceWriter::shared().flush(); }

ImageRef publishedSurface(const sim::World& world, const sim::Window& window) {
  if (!isProgramWindow(window)) return nullptr;
  if (!world.isShared()) {
    std::lock_guard lock(gMemoryMutex);
    auto& m = memorySurfaces();
    auto w = m.find(&world);
    if (w == m.end()) return nullptr;
    auto it = w->second.find(window.number);
    return it == w->second.end() ? nullptr : it->second;
  }
  const std::string path = world.surfacePath(window);
  if (path.empty()) return nullptr;
  return readSurfacePath(path);
}

void drawSurface(cairo_t* cr, const Image& image, const base::Rect& bounds, double alpha) {
  const base::Rect b = bounds.standardized();
  if (cr == nullptr || b.isEmpty() || !(alpha > 0)) return;
  cairo_save(cr);
  cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
  cairo_clip(cr);
  cairo_translate(cr, b.x(), b.y());
  cairo_scale(cr, b.width() / image.width(), b.height() / image.height());
  cairo_set_source_surface(cr, image.surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // Scaled pictures would otherwise fade into transparency along their edges; the clip
  // keeps the padding inside the window.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint_with_alpha(cr, std::min(1.0, alpha));
  cairo_restore(cr);
}

void drawProgramWindow(cairo_t* cr, const sim::World& world, const sim::Window& window) {
  if (cr == nullptr || !window.onScreen || !(window.alpha > 0)) return;
  const base::Rect b = window.bounds.standardized();
  if (b.isEmpty()) return;
  auto image = publishedSurface(world, window);
  if (image) drawSurface(cr, *image, b, window.alpha);
}

}  // namespace platform::appkit::desktop
