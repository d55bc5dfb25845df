/*
 * Replaces the global operator new and delete with malloc and free, routing the delete forms
 * through scanAndFree, which searches a block just before releasing it. FreedMemoryScan only sets
 * and clears the shared globals that steer this.
 */
#include "tests/tunnel_service/config/freed_memory_scan.h"

#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Static storage, so the scan's own copy of the needle is not a heap block that could be counted.
char gNeedle[128];
std::size_t gNeedleSize = 0;
std::atomic<bool> gScanning{false};
std::atomic<int> gLeakedBlocks{0};

void scanAndFree(void* p) noexcept {
  if (p != nullptr && gScanning.load()) {
    // Searches the block's whole usable size, which can exceed the size requested.
    if (memmem(p, malloc_usable_size(p), gNeedle, gNeedleSize) != nullptr) {
      gLeakedBlocks.fetch_add(1);
    }
  }
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept { scanAndFree(p); }
void operator delete[](void* p) noexcept { scanAndFree(p); }
void operator delete(void* p, std::size_t) noexcept { scanAndFree(p); }
void operator delete[](void* p, std::size_t) noexcept { scanAndFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { scanAndFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { scanAndFree(p); }

namespace tunnelsvc::testing {

FreedMemoryScan::FreedMemoryScan(std::string_view needle) {
  // Longer needles are cut to their first 128 bytes.
  gNeedleSize = needle.size() < sizeof gNeedle ? needle.size() : sizeof gNeedle;
  memcpy(gNeedle, needle.data(), gNeedleSize);
  gLeakedBlocks = 0;
  // Set last, once needle and counter are ready. An empty needle leaves scanning off, since memmem
  // would find it in every block.
  gScanning = gNeedleSize > 0;
}

FreedMemoryScan::~FreedMemoryScan() { gScanning = false; }

int FreedMemoryScan::leakedBlocks() const { return gLeakedBlocks.load(); }

}  // namespace tunnelsvc::testing
