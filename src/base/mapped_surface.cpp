/*
 * Maps anonymous memory, lets cairo draw into it, and ties the mapping's life to the surface
 * through cairo user data. When the last reference goes, cairo calls the destroy callback, which
 * unmaps the pixels.
 */
#include "base/mapped_surface.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace base::gfx {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The whole mapping as mmap gave it, since aligned pixels may start past its address.
struct Mapping {
  void* address;
  std::size_t bytes;
};

void unmap(void* data) {
  auto* mapping = static_cast<Mapping*>(data);
  ::munmap(mapping->address, mapping->bytes);
  delete mapping;
}

}  // namespace

Surface makeMappedSurface(int width, int height, PageSize pages) {
  if (width <= 0 || height <= 0) return nullptr;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  if (stride <= 0) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  const bool huge = pages == PageSize::kHuge;
  // One huge page more than the pixels need, so that they can start on a boundary.
  const std::size_t mapped =
      huge ? (bytes + kHugePage - 1) / kHugePage * kHugePage + kHugePage : bytes;
  void* address =
      ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (address == MAP_FAILED) return nullptr;
  auto* pixels = static_cast<unsigned char*>(address);
  if (huge) {
    // Rounds up to a boundary. For 3 MB of pixels, 6 MB are mapped; at address 5 MB the pixels
    // start at 6 MB and the advised 4 MB end at 10, inside the mapping's end at 11.
    const auto start =
        (reinterpret_cast<std::uintptr_t>(address) + kHugePage - 1) / kHugePage * kHugePage;
    pixels = reinterpret_cast<unsigned char*>(start);
    ::madvise(pixels, mapped - kHugePage, MADV_HUGEPAGE);
  }
  auto* owned = new Mapping{address, mapped};
  Surface surface(
      cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_ARGB32, width, height, stride));
  static const cairo_user_data_key_t kMappingKey{};
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(surface.get(), &kMappingKey, owned, unmap) !=
          CAIRO_STATUS_SUCCESS) {
    // The callback was not attached, so the mapping is released here, after the surface that
    // points into it.
    surface.reset();
    unmap(owned);
    return nullptr;
  }
  return surface;
}

}  // namespace base::gfx
