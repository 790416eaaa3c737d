#include "base/png.h"

#include <cairo.h>
#include <png.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>

#include "base/graphics_handles.h"

namespace base::png {

namespace {

// Refuse images whose pixels would need more than this (1 GiB): a hostile header must not
// make us allocate without bound.
constexpr std::uint64_t kMaxPixelBytes = std::uint64_t{1} << 30;
// Cairo's image surfaces stop at this size in either direction.
constexpr int kMaxCairoDimension = 32767;

bool sizeAcceptable(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= std::numeric_limits<int>::max() &&
         height <= std::numeric_limits<int>::max() && width * height * 4 <= kMaxPixelBytes;
}

bool wellFormed(const Image& image) {
  return image.width > 0 && image.height > 0 &&
         sizeAcceptable(static_cast<std::uint64_t>(image.width),
                        static_cast<std::uint64_t>(image.height)) &&
         image.pixels.size() ==
             static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4;
}

std::uint8_t premultiply(std::uint8_t c, std::uint8_t a) {
  return static_cast<std::uint8_t>((static_cast<unsigned>(c) * a + 127) / 255);
}

std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) {
  if (a == 0) return 0;
  unsigned v = (static_cast<unsigned>(c) * 255 + a / 2) / a;
  return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

std::uint32_t readBigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

void appendBigEndian32(std::string& out, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(bytes, 4);
}

// Starts a chunk of `type` at the end of `out`, its length left to closeChunk; answers where
// the chunk starts.
std::size_t openChunk(std::string& out, const char* type) {
  const std::size_t start = out.size();
  out.append(4, '\0');
  out.append(type, 4);
  return start;
}

// Fills in the length of the chunk that starts at `start` and appends the CRC of its type and
// data, which run to the end of `out`.
void closeChunk(std::string& out, std::size_t start) {
  const std::size_t length = out.size() - start - 8;
  auto* p = reinterpret_cast<unsigned char*>(out.data() + start);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(length >> (24 - 8 * i));
  const auto crc = static_cast<std::uint32_t>(::crc32(0, p + 4, static_cast<uInt>(length + 4)));
  appendBigEndian32(out, crc);
}

bool opaque(const PixelWords& p) {
  if (p.layout == WordLayout::kRgb24) return true;
  for (int y = 0; y < p.height; ++y) {
    const std::uint8_t* row = p.data + static_cast<std::size_t>(y) * p.stride;
    for (int x = 0; x < p.width; ++x) {
      std::uint32_t word;
      std::memcpy(&word, row + static_cast<std::size_t>(x) * 4, 4);
      if ((word >> 24) != 0xFF) return false;
    }
  }
  return true;
}

// One scanline of the PNG (filter byte included) from one row of words.
void convertRow(const std::uint8_t* in, int width, bool withAlpha, std::uint8_t* out) {
  *out++ = 0;  // no filter: on flat interface pictures it compresses best at the fast level
  for (int x = 0; x < width; ++x, in += 4) {
    std::uint32_t word;
    std::memcpy(&word, in, 4);
    const auto r = static_cast<std::uint8_t>(word >> 16);
    const auto g = static_cast<std::uint8_t>(word >> 8);
    const auto b = static_cast<std::uint8_t>(word);
    if (!withAlpha) {
      out[0] = r;
      out[1] = g;
      out[2] = b;
      out += 3;
      continue;
    }
    const auto a = static_cast<std::uint8_t>(word >> 24);
    if (a == 0xFF) {
      out[0] = r;
      out[1] = g;
      out[2] = b;
    } else {
      out[0] = unpremultiply(r, a);
      out[1] = unpremultiply(g, a);
      out[2] = unpremultiply(b, a);
    }
    out[3] = a;
    out += 4;
  }
}

// Bands are worth a thread from this many bytes of scanlines on; no more bands than this.
constexpr std::size_t kMinBandBytes = 512 * 1024;
constexpr std::size_t kMaxBands = 4;
constexpr std::size_t kIdatBytes = 1024 * 1024;
// The compressor's own memory at the fastest level with a 32 KiB window and the largest hash
// (zlib's figure: (1 << (windowBits + 2)) + (1 << (memLevel + 9)), and its state beside).
constexpr std::size_t kDeflateStateBytes = (std::size_t{1} << 17) + (std::size_t{1} << 18) + 16384;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t roundUp(std::size_t n, std::size_t to) {
  return (n + to - 1) / to * to;
}

// What deflate may write at most for `bytes` of input at any level, and a sync flush's marker.
std::size_t deflatedBound(std::size_t bytes) {
  return bytes + (bytes + 7) / 8 + (bytes + 63) / 64 + 64;
}

// The working memory of every band, taken at once by the thread that starts them: a thread's
// first allocations would otherwise set up an arena of its own, and each fresh page the
// compressors touch costs a fault that on some virtual machines outweighs the compressing.
// The compressors' state is dense and all touched, so it lies on huge pages where the system
// has them; each band's output is touched only as far as it gets.
class Workspace {
 public:
  Workspace(std::size_t bands, std::size_t rowBytes, std::size_t outputBytes)
      : stateBytes_(roundUp(kDeflateStateBytes + rowBytes, 4096)),
        outputBytes_(roundUp(outputBytes, 4096)) {
    const std::size_t dense = roundUp(stateBytes_ * bands, kHugePage);
    bytes_ = kHugePage + dense + outputBytes_ * bands;
    void* mapping =
        ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return;
    mapping_ = static_cast<std::uint8_t*>(mapping);
    const auto aligned = roundUp(reinterpret_cast<std::uintptr_t>(mapping_), kHugePage);
    state_ = reinterpret_cast<std::uint8_t*>(aligned);
    output_ = state_ + dense;
    ::madvise(state_, dense, MADV_HUGEPAGE);
  }
  ~Workspace() {
    if (mapping_) ::munmap(mapping_, bytes_);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  bool ok() const { return mapping_ != nullptr; }
  // Band `i`'s compressor state (its scanline buffer at the end) and output.
  std::uint8_t* state(std::size_t i) const { return state_ + i * stateBytes_; }
  std::size_t stateBytes() const { return stateBytes_; }
  std::uint8_t* output(std::size_t i) const { return output_ + i * outputBytes_; }
  std::size_t outputBytes() const { return outputBytes_; }

 private:
  std::size_t stateBytes_ = 0;
  std::size_t outputBytes_ = 0;
  std::size_t bytes_ = 0;
  std::uint8_t* mapping_ = nullptr;
  std::uint8_t* state_ = nullptr;
  std::uint8_t* output_ = nullptr;
};

// Hands zlib its memory from one band's slice of the workspace, and from the heap past it.
struct Slice {
  std::uint8_t* begin = nullptr;
  std::uint8_t* next = nullptr;
  std::uint8_t* end = nullptr;
};

voidpf sliceAlloc(voidpf opaque, uInt items, uInt size) {
  auto* slice = static_cast<Slice*>(opaque);
  const std::size_t bytes = roundUp(std::size_t{items} * size, 64);
  if (static_cast<std::size_t>(slice->end - slice->next) >= bytes) {
    void* p = slice->next;
    slice->next += bytes;
    return p;
  }
  return std::malloc(bytes);
}

void sliceFree(voidpf opaque, voidpf address) {
  auto* slice = static_cast<Slice*>(opaque);
  const auto* p = static_cast<std::uint8_t*>(address);
  // The slice's own memory goes with the workspace.
  if (std::less<>()(p, slice->begin) || !std::less<>()(p, slice->end)) std::free(address);
}

// Rows [firstRow, endRow) as raw deflate data that ends on a byte boundary, the final block
// only for the last band, so that the bands' data joined is one deflate stream.
struct Band {
  int firstRow = 0;
  int endRow = 0;
  bool last = false;
  bool ok = false;
  Slice slice;
  std::uint8_t* row = nullptr;
  std::uint8_t* output = nullptr;
  std::size_t outputBytes = 0;
  std::string_view deflated;
  std::uint32_t adler = 1;
  std::size_t rawBytes = 0;
};

void compressBand(const PixelWords& pixels, bool withAlpha, std::size_t rowBytes, Band& band) {
  z_stream z{};
  z.zalloc = sliceAlloc;
  z.zfree = sliceFree;
  z.opaque = &band.slice;
  // Raw deflate (negative window bits): the zlib header and checksum are written once for all.
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return;
  band.rawBytes = rowBytes * static_cast<std::size_t>(band.endRow - band.firstRow);
  z.next_out = band.output;
  z.avail_out = static_cast<uInt>(band.outputBytes);
  bool ok = true;
  for (int y = band.firstRow; ok && y <= band.endRow; ++y) {
    const bool end = y == band.endRow;
    if (!end) {
      convertRow(pixels.data + static_cast<std::size_t>(y) * pixels.stride, pixels.width, withAlpha,
                 band.row);
      band.adler =
          static_cast<std::uint32_t>(::adler32(band.adler, band.row, static_cast<uInt>(rowBytes)));
      z.next_in = band.row;
      z.avail_in = static_cast<uInt>(rowBytes);
    }
    const int flush = !end ? Z_NO_FLUSH : band.last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      const int status = ::deflate(&z, flush);
      // The output's room is deflate's bound for the band: running out of it, like a buffer
      // error with room left, means no progress can be made.
      if (status == Z_STREAM_ERROR || status == Z_BUF_ERROR || z.avail_out == 0) {
        ok = false;
        break;
      }
      if (flush == Z_FINISH ? status == Z_STREAM_END : z.avail_in == 0) break;
    }
  }
  band.deflated =
      std::string_view(reinterpret_cast<const char*>(band.output), band.outputBytes - z.avail_out);
  deflateEnd(&z);
  band.ok = ok;
}

}  // namespace

std::optional<Image> decode(std::string_view pngBytes) {
  if (!readPixelSize(pngBytes)) return std::nullopt;
  // The simplified API applies every transform a PNG may need (palette, grey, 16-bit,
  // tRNS, gamma) and reports errors through the structure instead of longjmp.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, pngBytes.data(), pngBytes.size())) {
    png_image_free(&image);
    return std::nullopt;
  }
  if (!sizeAcceptable(image.width, image.height)) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  png_image_free(&image);
  for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
    const std::uint8_t a = out.pixels[i + 3];
    if (a == 255) continue;
    out.pixels[i] = premultiply(out.pixels[i], a);
    out.pixels[i + 1] = premultiply(out.pixels[i + 1], a);
    out.pixels[i + 2] = premultiply(out.pixels[i + 2], a);
  }
  return out;
}

std::optional<PixelSize> readPixelSize(std::string_view pngBytes) {
  // Signature (8 bytes), then the IHDR chunk: length 13, type, width, height (big-endian).
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (pngBytes.size() < 8 + 8 + 13) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(pngBytes.data());
  if (std::memcmp(p, kSignature, 8) != 0) return std::nullopt;
  if (readBigEndian32(p + 8) != 13 || std::memcmp(p + 12, "IHDR", 4) != 0) return std::nullopt;
  const std::uint32_t width = readBigEndian32(p + 16);
  const std::uint32_t height = readBigEndian32(p + 20);
  // PNG allows at most 2^31 - 1 in either direction, and never 0.
  if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return std::nullopt;
  return PixelSize{static_cast<int>(width), static_cast<int>(height)};
}

std::optional<Image> scale(const Image& image, int width, int height) {
  if (width <= 0 || height <= 0 || !wellFormed(image)) return std::nullopt;
  if (width > kMaxCairoDimension || height > kMaxCairoDimension ||
      image.width > kMaxCairoDimension || image.height > kMaxCairoDimension ||
      !sizeAcceptable(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
    return std::nullopt;

  // Cairo's ARGB32 is premultiplied like ours, but one native-endian 32-bit word a pixel.
  const gfx::Surface sourceOwned = gfx::makeImageSurface(image.width, image.height);
  const gfx::Surface targetOwned = gfx::makeImageSurface(width, height);
  cairo_surface_t* source = sourceOwned.get();
  cairo_surface_t* target = targetOwned.get();
  std::optional<Image> result;
  if (source != nullptr && target != nullptr) {
    cairo_surface_flush(source);
    unsigned char* data = cairo_image_surface_get_data(source);
    const int stride = cairo_image_surface_get_stride(source);
    for (int y = 0; y < image.height; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      const std::uint8_t* in = image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4;
      for (int x = 0; x < image.width; ++x, in += 4)
        row[x] = (std::uint32_t{in[3]} << 24) | (std::uint32_t{in[0]} << 16) |
                 (std::uint32_t{in[1]} << 8) | std::uint32_t{in[2]};
    }
    cairo_surface_mark_dirty(source);

    const gfx::Context context(cairo_create(target));
    cairo_t* cr = context.get();
    cairo_scale(cr, static_cast<double>(width) / image.width,
                static_cast<double>(height) / image.height);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    // Pad, so the border pixels are not blended with transparent black outside the image.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_surface_flush(target);

    if (drawn) {
      Image out;
      out.width = width;
      out.height = height;
      out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
      const unsigned char* tdata = cairo_image_surface_get_data(target);
      const int tstride = cairo_image_surface_get_stride(target);
      std::uint8_t* o = out.pixels.data();
      for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            tdata + static_cast<std::ptrdiff_t>(y) * tstride);
        for (int x = 0; x < width; ++x, o += 4) {
          const std::uint32_t px = row[x];
          o[0] = static_cast<std::uint8_t>(px >> 16);
          o[1] = static_cast<std::uint8_t>(px >> 8);
          o[2] = static_cast<std::uint8_t>(px);
          o[3] = static_cast<std::uint8_t>(px >> 24);
        }
      }
      result = std::move(out);
    }
  }
  return result;
}

std::optional<std::string> encode(const Image& image) {
  if (!wellFormed(image)) return std::nullopt;
  std::vector<std::uint8_t> straight(image.pixels);
  for (std::size_t i = 0; i < straight.size(); i += 4) {
    const std::uint8_t a = straight[i + 3];
    if (a == 255) continue;
    straight[i] = unpremultiply(straight[i], a);
    straight[i + 1] = unpremultiply(straight[i + 1], a);
    straight[i + 2] = unpremultiply(straight[i + 2], a);
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // First call measures, second writes.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, straight.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, straight.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  png_image_free(&png);
  out.resize(size);
  return out;
}

std::optional<std::string> encodePixelWords(const PixelWords& pixels) {
  if (pixels.data == nullptr || pixels.width <= 0 || pixels.height <= 0 ||
      pixels.stride / 4 < pixels.width ||
      !sizeAcceptable(static_cast<std::uint64_t>(pixels.width),
                      static_cast<std::uint64_t>(pixels.height)))
    return std::nullopt;
  const bool withAlpha = !opaque(pixels);
  const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * (withAlpha ? 4 : 3) + 1;

  // Bands of rows are compressed side by side, each on its own; their streams joined make
  // one (a band's matches never reach into the one before, which costs a little size).
  const std::size_t rawBytes = rowBytes * static_cast<std::size_t>(pixels.height);
  const std::size_t bandCount = std::clamp<std::size_t>(
      rawBytes / kMinBandBytes, 1,
      std::min<std::size_t>(kMaxBands, static_cast<std::size_t>(pixels.height)));
  std::vector<Band> bands(bandCount);
  const std::size_t bandRows =
      (static_cast<std::size_t>(pixels.height) + bandCount - 1) / bandCount;
  const Workspace workspace(bandCount, rowBytes, deflatedBound(rowBytes * bandRows));
  if (!workspace.ok()) return std::nullopt;
  for (std::size_t i = 0; i < bandCount; ++i) {
    Band& band = bands[i];
    band.firstRow = static_cast<int>(pixels.height * i / bandCount);
    band.endRow = static_cast<int>(pixels.height * (i + 1) / bandCount);
    band.last = i + 1 == bandCount;
    band.row = workspace.state(i) + workspace.stateBytes() - roundUp(rowBytes, 64);
    band.slice = {workspace.state(i), workspace.state(i), band.row};
    band.output = workspace.output(i);
    band.outputBytes = workspace.outputBytes();
  }
  {
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < bandCount; ++i) {
      try {
        helpers.emplace_back(compressBand, std::cref(pixels), withAlpha, rowBytes,
                             std::ref(bands[i]));
      } catch (const std::system_error&) {
        // No thread to be had: this one compresses the band after the others.
        break;
      }
    }
    compressBand(pixels, withAlpha, rowBytes, bands[0]);
    for (auto& helper : helpers) helper.join();
    for (std::size_t i = helpers.size() + 1; i < bandCount; ++i)
      compressBand(pixels, withAlpha, rowBytes, bands[i]);
  }
  std::uint32_t adler = static_cast<std::uint32_t>(::adler32(0, nullptr, 0));
  std::size_t streamBytes = 6;
  for (const Band& band : bands) {
    if (!band.ok) return std::nullopt;
    adler = static_cast<std::uint32_t>(
        ::adler32_combine(adler, band.adler, static_cast<z_off_t>(band.rawBytes)));
    streamBytes += band.deflated.size();
  }

  std::string out("\x89PNG\r\n\x1A\n", 8);
  out.reserve(8 + 25 + 18 + streamBytes + 12 * (streamBytes / kIdatBytes + 1) + 12);
  std::size_t start = openChunk(out, "IHDR");
  appendBigEndian32(out, static_cast<std::uint32_t>(pixels.width));
  appendBigEndian32(out, static_cast<std::uint32_t>(pixels.height));
  // 8 bits a channel, RGB or RGBA, deflate, adaptive filtering, not interlaced.
  const char header[5] = {8, static_cast<char>(withAlpha ? 6 : 2), 0, 0, 0};
  out.append(header, 5);
  closeChunk(out, start);
  start = openChunk(out, "bKGD");
  out.append("\x00\xFF\x00\xFF\x00\xFF", 6);
  closeChunk(out, start);

  // The zlib stream: a header for a 32 KiB window at the fastest level, the bands' deflate
  // data and the checksum of all scanlines, over IDAT chunks of bounded size.
  std::size_t idat = openChunk(out, "IDAT");
  auto emit = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t room = kIdatBytes - (out.size() - idat - 8);
      if (room == 0) {
        closeChunk(out, idat);
        idat = openChunk(out, "IDAT");
        continue;
      }
      const std::size_t n = std::min(room, bytes.size());
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  };
  emit(std::string_view("\x78\x01", 2));
  for (const Band& band : bands) emit(band.deflated);
  std::string checksum;
  appendBigEndian32(checksum, adler);
  emit(checksum);
  closeChunk(out, idat);
  start = openChunk(out, "IEND");
  closeChunk(out, start);
  return out;
}

}  // namespace base::png
