#include "platform/appkit/SharedSurface.h"

#include <cairo.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "base/clock.h"
#include "platform/Desktop.h"
#include "platform/sim/World.h"

namespace platform::appkit::desktop {
static_assert(std::is_same_v<WindowNumber, sim::WindowNumber>);

namespace {

constexpr char kSurfaceMagic[8] = {'N', 'R', 'L', 'T', 'S', 'H', 'M', '1'};
constexpr std::uint32_t kByteOrderTag = 0x41524742;  // "ARGB", premultiplied, native words
// A reader that keeps meeting a frame under way waits this long between tries, this often.
constexpr auto kRetryWait = std::chrono::milliseconds(1);
constexpr int kReadTries = 50;

struct Header {
  char magic[8];
  std::uint32_t byteOrder;
  std::int32_t width;
  std::int32_t height;
  std::int32_t stride;
  std::uint64_t frameCounter;  // odd while a frame is being drawn; two per frame
};
static_assert(sizeof(Header) <= kSurfaceHeaderSize);
static_assert(offsetof(Header, frameCounter) % 8 == 0);
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free,
              "the frame counter is shared between processes through memory");

std::atomic_ref<std::uint64_t> counterOf(unsigned char* header) {
  return std::atomic_ref<std::uint64_t>(reinterpret_cast<Header*>(header)->frameCounter);
}

std::size_t pixelBytes(int stride, int height) {
  return static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
}

// A rectangle of pixels clamped to a surface, as whole rows and columns; empty when nothing
// of it is inside.
struct PixelSpan {
  long long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};
PixelSpan clampedSpan(const base::Rect& r, int width, int height) {
  const base::Rect s = r.standardized();
  auto clampTo = [](double v, int limit) {
    if (!(v > 0)) return 0LL;  // NaN too
    return v >= limit ? static_cast<long long>(limit) : static_cast<long long>(v);
  };
  return {clampTo(std::floor(s.x()), width), clampTo(std::floor(s.y()), height),
          clampTo(std::ceil(s.maxX()), width), clampTo(std::ceil(s.maxY()), height)};
}

bool isWholePixel(double v) {
  return std::isfinite(v) && v == std::floor(v);
}

// Whether a page holds only zero bytes.
bool pageIsBlank(const unsigned char* page, std::size_t size) {
  const auto* words = reinterpret_cast<const std::uint64_t*>(page);
  const std::size_t count = size / sizeof(std::uint64_t);
  for (std::size_t i = 0; i < count; i += 8) {
    std::uint64_t any = 0;
    for (std::size_t j = i; j < std::min(i + 8, count); ++j) any |= words[j];
    if (any != 0) return false;
  }
  return true;
}

// Whether a header describes a surface of `fileSize` bytes this reader understands.
// The largest side a file may claim is kMaxSurfaceSide: a damaged header must not make a
// reader allocate gigabytes.
bool validHeader(const Header& h, std::size_t fileSize) {
  if (std::memcmp(h.magic, kSurfaceMagic, sizeof h.magic) != 0 || h.byteOrder != kByteOrderTag)
    return false;
  if (h.width <= 0 || h.height <= 0 || h.width > kMaxSurfaceSide || h.height > kMaxSurfaceSide)
    return false;
  if (h.stride < h.width * 4 || h.stride % 4 != 0 || h.stride > kMaxSurfaceSide * 8) return false;
  return fileSize == kSurfaceHeaderSize + pixelBytes(h.stride, h.height);
}

// Copies the newest complete frame out of a header and the pixels behind it. A premultiplied
// component above its alpha would overflow into the neighbouring channel when composited; a
// damaged or hostile file must not do that, so components are clamped on the way.
ImageRef copyFrame(unsigned char* header, const unsigned char* pixels, int width, int height,
                   int stride) {
  base::gfx::Surface owned = base::gfx::makeImageSurface(width, height);
  if (!owned) return nullptr;
  cairo_surface_t* out = owned.get();
  cairo_surface_flush(out);
  unsigned char* to = cairo_image_surface_get_data(out);
  const int toStride = cairo_image_surface_get_stride(out);
  if (to == nullptr) return nullptr;
  std::atomic_ref<std::uint64_t> counter = counterOf(header);
  for (int attempt = 0;; ++attempt) {
    const std::uint64_t before = counter.load(std::memory_order_acquire);
    if (before == 0) return nullptr;  // nothing drawn yet
    const bool underWay = before % 2 != 0;
    if (!underWay || attempt + 1 >= kReadTries) {
      for (int y = 0; y < height; ++y) {
        std::memcpy(to + static_cast<std::ptrdiff_t>(y) * toStride,
                    pixels + static_cast<std::ptrdiff_t>(y) * stride,
                    static_cast<std::size_t>(width) * 4);
      }
      std::atomic_thread_fence(std::memory_order_acquire);
      if (counter.load(std::memory_order_relaxed) == before || attempt + 1 >= kReadTries) break;
    }
    base::clock().sleepFor(kRetryWait);
  }
  for (int y = 0; y < height; ++y) {
    auto* px = reinterpret_cast<std::uint32_t*>(to + static_cast<std::ptrdiff_t>(y) * toStride);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = px[x];
      const std::uint32_t a = v >> 24;
      const std::uint32_t r = std::min((v >> 16) & 0xFF, a), g = std::min((v >> 8) & 0xFF, a),
                          b = std::min(v & 0xFF, a);
      px[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(out);
  return Image::adoptSurface(std::move(owned));
}

// A read-only mapping of a whole surface file; empty when the file is not one.
struct FileView {
  void* data = nullptr;
  std::size_t size = 0;
  FileView() = default;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  ~FileView() {
    if (data != nullptr) ::munmap(data, size);
  }
  const Header& header() const { return *static_cast<const Header*>(data); }
};

// Maps `path` when it is a valid surface file.
bool mapSurfaceFile(const std::string& path, FileView& view) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::size_t>(st.st_size) >= kSurfaceHeaderSize;
  if (ok) {
    const auto size = static_cast<std::size_t>(st.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
      ok = false;
    } else {
      view.data = data;
      view.size = size;
      ok = validHeader(view.header(), size);
    }
  }
  ::close(fd);
  return ok;
}

// A new surface file under a temporary name beside `path`, mapped; the caller fills in the
// header and then moves the file into place, so that a reader finds the old surface or the
// new one, never a file still being set up.
struct NewFile {
  void* mapping = nullptr;
  std::string temp;
};
NewFile createSurfaceFile(const std::string& path, std::size_t size) {
  NewFile made;
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return made;
  const std::string dir = path.substr(0, slash);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return made;
  static std::atomic<unsigned> counter{0};
  made.temp = dir + "/." + path.substr(slash + 1) + "." + std::to_string(::getpid()) + "." +
              std::to_string(counter.fetch_add(1)) + ".tmp";
  const int fd =
      ::open(made.temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return made;
  // The file stays sparse: only the pages that frames draw into are ever stored.
  if (::fchmod(fd, 0600) == 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0) {
    void* mapping = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping != MAP_FAILED) made.mapping = mapping;
  }
  ::close(fd);
  if (made.mapping == nullptr) ::unlink(made.temp.c_str());
  return made;
}

}  // namespace

std::string surfaceName(WindowNumber number) {
  return "appkit/" + std::to_string(::getpid()) + "-" + std::to_string(number) + ".argb";
}

std::shared_ptr<SharedSurface> SharedSurface::create(WindowNumber number, int width, int height) {
  auto world = installedDesktop();
  if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide)
    return nullptr;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  if (stride <= 0) return nullptr;
  const std::size_t size = kSurfaceHeaderSize + pixelBytes(stride, height);
  std::shared_ptr<SharedSurface> s(new SharedSurface());
  s->width_ = width;
  s->height_ = height;
  std::string path, temp;
  if (world && number != 0 && world->isShared()) {
    path = world->directory() + "/" + surfaceName(number);
    NewFile made = createSurfaceFile(path, size);
    if (made.mapping != nullptr) {
      s->mapping_ = made.mapping;
      s->shared_ = true;
      temp = std::move(made.temp);
    }
  }
  if (s->mapping_ == nullptr) {
    // Mapped rather than allocated: its pages can be given back one by one.
    void* memory =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return nullptr;
    s->mapping_ = memory;
  }
  s->mappingSize_ = size;
  s->header_ = static_cast<unsigned char*>(s->mapping_);
  const long page = ::sysconf(_SC_PAGESIZE);
  s->pageSize_ = page > 0 ? static_cast<std::size_t>(page) : kSurfaceHeaderSize;
  // A new file is sparse and new memory is zero: every page of pixels starts empty.
  s->blankPages_.assign(size / s->pageSize_, false);
  s->dirtyPages_.assign(s->blankPages_.size(), false);
  for (std::size_t p = (kSurfaceHeaderSize + s->pageSize_ - 1) / s->pageSize_;
       p < s->blankPages_.size(); ++p)
    s->blankPages_[p] = true;
  Header h{};
  std::memcpy(h.magic, kSurfaceMagic, sizeof h.magic);
  h.byteOrder = kByteOrderTag;
  h.width = width;
  h.height = height;
  h.stride = stride;
  h.frameCounter = 0;
  std::memcpy(s->header_, &h, sizeof h);
  s->surface_.reset(cairo_image_surface_create_for_data(
      s->header_ + kSurfaceHeaderSize, CAIRO_FORMAT_ARGB32, width, height, stride));
  if (cairo_surface_status(s->surface_.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  if (s->shared_) {
    // A file that cannot be put in place still serves this process; nobody else sees it.
    if (::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
  } else if (world && number != 0 && !world->isShared()) {
    world->keepProgramPicture(number, s);
  }
  return s;
}

SharedSurface::~SharedSurface() {
  surface_.reset();
  if (mapping_ != nullptr) ::munmap(mapping_, mappingSize_);
}

void SharedSurface::beginFrame() {
  cairo_surface_flush(surface_.get());
  std::atomic_ref<std::uint64_t> counter = counterOf(header_);
  const std::uint64_t c = counter.load(std::memory_order_relaxed);
  counter.store(c | 1, std::memory_order_relaxed);
  // Readers that see the pixels of the new frame also see the odd counter.
  std::atomic_thread_fence(std::memory_order_release);
}

bool SharedSurface::clearRect(const base::Rect& rect) {
  if (!isWholePixel(rect.x()) || !isWholePixel(rect.y()) || !isWholePixel(rect.width()) ||
      !isWholePixel(rect.height()))
    return false;
  const PixelSpan span = clampedSpan(rect, width_, height_);
  if (span.empty()) return true;
  cairo_surface_flush(surface_.get());
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface_.get()));
  auto* base = static_cast<unsigned char*>(mapping_);
  auto rowStart = [&](long long y) {
    return kSurfaceHeaderSize + static_cast<std::size_t>(y) * stride +
           static_cast<std::size_t>(span.x0) * 4;
  };
  const std::size_t rowBytes = static_cast<std::size_t>(span.x1 - span.x0) * 4;
  for (long long y = span.y0; y < span.y1; ++y) {
    // Writing zeros into an empty page would only bring it back.
    for (std::size_t from = rowStart(y), to = from + rowBytes; from < to;) {
      const std::size_t page = from / pageSize_;
      const std::size_t end = std::min(to, (page + 1) * pageSize_);
      if (page >= blankPages_.size() || !blankPages_[page]) std::memset(base + from, 0, end - from);
      from = end;
    }
  }
  // What the frame draws next into the rectangle may fill its pages: a later rectangle of
  // the same frame that shares one clears it for real.
  markDrawn(rect);
  cairo_surface_mark_dirty(surface_.get());
  return true;
}

void SharedSurface::endFrame() {
  // Drawn anywhere: no page is known to be empty any more.
  blankPages_.assign(blankPages_.size(), false);
  dirtyPages_.assign(dirtyPages_.size(), true);
  releasable_ = true;
  cairo_surface_flush(surface_.get());
  std::atomic_ref<std::uint64_t> counter = counterOf(header_);
  const std::uint64_t c = counter.load(std::memory_order_relaxed);
  counter.store((c | 1) + 1, std::memory_order_release);
}

void SharedSurface::endFrame(std::span<const base::Rect> drawn) {
  cairo_surface_flush(surface_.get());
  for (const base::Rect& r : drawn) markDrawn(r);
  std::atomic_ref<std::uint64_t> counter = counterOf(header_);
  const std::uint64_t c = counter.load(std::memory_order_relaxed);
  counter.store((c | 1) + 1, std::memory_order_release);
}

// The pages a frame drew in may hold pixels now; which of them it left empty is found out
// when they are released, once frames have let them be: an animation that clears and draws
// over pages at every frame must not pay for looking at them, nor have them released and
// brought back each time.
void SharedSurface::markDrawn(const base::Rect& rect) {
  const PixelSpan span = clampedSpan(rect, width_, height_);
  if (span.empty()) return;
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface_.get()));
  for (long long y = span.y0; y < span.y1; ++y) {
    const std::size_t row = kSurfaceHeaderSize + static_cast<std::size_t>(y) * stride;
    const std::size_t first = (row + static_cast<std::size_t>(span.x0) * 4) / pageSize_;
    const std::size_t last = (row + static_cast<std::size_t>(span.x1) * 4 - 1) / pageSize_;
    for (std::size_t p = first; p <= last && p < blankPages_.size(); ++p) {
      blankPages_[p] = false;
      dirtyPages_[p] = true;
    }
  }
  releasable_ = true;
}

bool SharedSurface::takeReleaseRequest() {
  if (!releasable_ || releaseRequested_) return false;
  releaseRequested_ = true;
  return true;
}

// Outside a frame: the pages given back hold zeros and read back as zeros, so no reader sees
// a change.
void SharedSurface::releaseBlankPages() {
  releaseRequested_ = false;
  releasable_ = false;
  const std::size_t first = (kSurfaceHeaderSize + pageSize_ - 1) / pageSize_;
  if (first >= blankPages_.size()) return;
  auto* base = static_cast<unsigned char*>(mapping_);
  const std::size_t pages = blankPages_.size() - first;
  // Which pages are in memory: reading one that is not to find out would bring it back, and
  // one drawn in that is not was written out with its pixels.
  resident_.assign(pages, 1);
  if (::mincore(base + first * pageSize_, pages * pageSize_, resident_.data()) != 0)
    resident_.assign(pages, 1);
  const int advice = shared_ ? MADV_REMOVE : MADV_DONTNEED;
  std::size_t runStart = 0, runLength = 0;
  auto flush = [&] {
    // Where the file system cannot make holes the pages stay; they are still empty.
    if (runLength > 0) (void)::madvise(base + runStart * pageSize_, runLength * pageSize_, advice);
    runLength = 0;
  };
  for (std::size_t p = first; p < blankPages_.size(); ++p) {
    // One out of memory is looked at once it is back: read in, it holds what was drawn there
    // before, or nothing.
    if ((resident_[p - first] & 1) == 0) continue;
    // A page known to be empty can be in memory without having been drawn in: the kernel
    // reads ahead of the pages a frame writes, and maps what it has read around them.
    if (dirtyPages_[p]) {
      dirtyPages_[p] = false;
      if (!pageIsBlank(base + p * pageSize_, pageSize_)) continue;
      blankPages_[p] = true;
    } else if (!blankPages_[p]) {
      continue;
    }
    if (runLength > 0 && runStart + runLength == p) {
      ++runLength;
    } else {
      flush();
      runStart = p;
      runLength = 1;
    }
  }
  flush();
}

std::uint64_t SharedSurface::frames() const {
  return counterOf(header_).load(std::memory_order_acquire) / 2;
}

ImageRef SharedSurface::picture() const {
  const int stride = cairo_image_surface_get_stride(surface_.get());
  return copyFrame(header_, header_ + kSurfaceHeaderSize, width_, height_, stride);
}

std::shared_ptr<const SharedSurface> memorySurface(const sim::World& world, WindowNumber number) {
  return std::static_pointer_cast<const SharedSurface>(world.programPicture(number));
}

void removeSurface(sim::World& world, WindowNumber number) {
  if (world.isShared()) {
    ::unlink((world.directory() + "/" + surfaceName(number)).c_str());
    return;
  }
  world.dropProgramPicture(number);
}

ImageRef readSurfaceFile(const std::string& path) {
  FileView view;
  if (!mapSurfaceFile(path, view)) return nullptr;
  const Header& h = view.header();
  auto* base = static_cast<unsigned char*>(view.data);
  return copyFrame(base, base + kSurfaceHeaderSize, h.width, h.height, h.stride);
}

std::optional<std::uint64_t> surfaceFileFrames(const std::string& path) {
  FileView view;
  if (!mapSurfaceFile(path, view)) return std::nullopt;
  return counterOf(static_cast<unsigned char*>(view.data)).load(std::memory_order_acquire) / 2;
}

}  // namespace platform::appkit::desktop
