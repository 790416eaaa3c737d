#include "base/heap_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The kernel's flags of the mapping holding `address` ("rd wr mr ... hg" in smaps).
std::string flagsOfMappingHolding(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (line.find(':') > line.find(' ') && head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = at >= from && at < to;
      continue;
    }
    if (inside && line.starts_with("VmFlags:")) return line;
  }
  return {};
}

bool advised(const void* address) {
  return flagsOfMappingHolding(address).find(" hg") != std::string::npos;
}

bool systemOffersHugePages() {
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  return std::getline(enabled, modes) && modes.find("[never]") == std::string::npos;
}

// Fills the calling thread's heap with a few megabytes of blocks of many sizes and reads each
// back. Whether all held; whether the last, where the heap had to grow, lies in advised memory.
struct Filled {
  bool held = true;
  bool grownAdvised = false;
};
Filled fillAndReadBack() {
  std::vector<unsigned char*> blocks;
  auto bytesOf = [](std::size_t i) { return 16 + (i * 37) % 5000; };
  Filled filled;
  for (std::size_t i = 0; i < 2000; ++i) {
    auto* block = static_cast<unsigned char*>(std::malloc(bytesOf(i)));
    if (block == nullptr) return {false, false};
    std::memset(block, static_cast<int>(i & 0xFF), bytesOf(i));
    blocks.push_back(block);
  }
  filled.grownAdvised = advised(blocks.back());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    filled.held =
        filled.held && blocks[i][0] == (i & 0xFF) && blocks[i][bytesOf(i) - 1] == (i & 0xFF);
    std::free(blocks[i]);
  }
  return filled;
}

// Advises the main thread's heap and another thread's, uses both, and exits with a bit set
// for each thing that failed.
[[noreturn]] void adviseUseAndExit() {
  base::heap::preferHugePages();
  const Filled main = fillAndReadBack();
  Filled other;
  std::thread thread([&] {
    base::heap::preferHugePagesForThisThread();
    other = fillAndReadBack();
  });
  thread.join();
  std::_Exit((main.grownAdvised ? 0 : 1) | (other.grownAdvised ? 0 : 2) | (main.held ? 0 : 4) |
             (other.held ? 0 : 8));
}

// In a process of its own, which keeps the changed allocator settings from the other tests: the
// main thread's heap and another thread's are advised, and both still serve as before.
TEST(HeapPagesTest, EachThreadsHeapIsAdvisedAndServesAsBefore) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator keeps no heap of the C library's kind";
#endif
  if (!systemOffersHugePages()) GTEST_SKIP() << "this system offers no huge pages";
  EXPECT_EXIT(adviseUseAndExit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
