#include "base/heap_pages.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace base::heap {
namespace {

#ifdef MADV_COLLAPSE
constexpr int kCollapse = MADV_COLLAPSE;
#else
constexpr int kCollapse = 25;  // Linux 6.1; older C libraries do not name it
#endif

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// The bounds of the anonymous read-write mapping holding `address`, from the process's map.
bool mappingOf(std::uintptr_t address, std::uintptr_t& start, std::uintptr_t& end) {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  bool found = false;
  std::array<char, 512> line{};
  while (!found && std::fgets(line.data(), static_cast<int>(line.size()), maps) != nullptr) {
    unsigned long long from = 0, to = 0, offset = 0, inode = 0;
    char perms[5] = {};
    unsigned int major = 0, minor = 0;
    if (std::sscanf(line.data(), "%llx-%llx %4s %llx %x:%x %llu", &from, &to, perms, &offset,
                    &major, &minor, &inode) != 7 ||
        address < from || address >= to)
      continue;
    if (perms[0] != 'r' || perms[1] != 'w' || inode != 0) break;
    start = static_cast<std::uintptr_t>(from);
    end = static_cast<std::uintptr_t>(to);
    found = true;
  }
  std::fclose(maps);
  return found;
}

}  // namespace

void preferHugePages(std::size_t step) {
  const int bytes =
      static_cast<int>(std::min<std::size_t>(step, std::numeric_limits<int>::max() / 2));
  mallopt(M_TOP_PAD, bytes);
  // What the program frees stays for its next allocations instead of going back at once.
  mallopt(M_TRIM_THRESHOLD, bytes * 2);
  preferHugePagesForThisThread();
}

void preferHugePagesForThisThread() {
  // The main thread's heap grows at the program break: blocks are taken from it until it has
  // grown by a whole step, so that the step lies in what is advised below (at most 32 MiB are
  // taken, when much is free at its top). Another thread's heap is a mapping of its own, above
  // the break, made a step large by the thread's first allocation: one block finds it.
  constexpr std::size_t kBlockBytes = 64 * 1024;
  constexpr std::size_t kMaxBlocks = 512;
  void* const breakBefore = ::sbrk(0);
  std::array<void*, kMaxBlocks> blocks{};
  std::size_t taken = 0;
  while (taken < kMaxBlocks) {
    void* const block = std::malloc(kBlockBytes);
    if (block == nullptr) break;
    blocks[taken++] = block;
    if (::sbrk(0) != breakBefore ||
        reinterpret_cast<std::uintptr_t>(block) > reinterpret_cast<std::uintptr_t>(breakBefore))
      break;
  }
  if (taken == 0) return;
  // The last block lies where the heap grows next.
  const auto near = reinterpret_cast<std::uintptr_t>(blocks[taken - 1]);
  std::uintptr_t start = 0, end = 0;
  const bool found = mappingOf(near, start, end);
  for (std::size_t i = 0; i < taken; ++i) std::free(blocks[i]);
  if (!found) return;
  // What the break grew by may be a mapping of its own, just after the one holding the block.
  const auto oldBreak = reinterpret_cast<std::uintptr_t>(breakBefore);
  const auto newBreak = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  if (newBreak > oldBreak && end >= oldBreak && end < newBreak) end = newBreak;
  start = (start + kHugePage - 1) / kHugePage * kHugePage;
  end = end / kHugePage * kHugePage;
  if (end <= start || ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE) != 0)
    return;
  // Where the heap has already touched pages, no huge page comes on a fault, and that is
  // where its next allocations go: that stretch is made one huge page now.
  const std::uintptr_t current = near / kHugePage * kHugePage;
  if (current >= start && current + kHugePage <= end)
    ::madvise(reinterpret_cast<void*>(current), kHugePage, kCollapse);
}

}  // namespace base::heap
