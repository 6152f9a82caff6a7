#include "platform/os/mapping.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace tessaline::platform {

namespace {

constexpr std::size_t hugePageSize = std::size_t{2} << 20;
// Below this a span stays on small pages: a huge page would raise the
// resident size of a small image by more than it holds.
constexpr std::size_t hugePageThreshold = 2 * hugePageSize;

// Under AddressSanitizer the memory comes from its allocator instead, so that
// its bounds checks and its allocation limits (which the out-of-memory tests
// set) cover these spans too.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool fromAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool fromAllocator = true;
#else
constexpr bool fromAllocator = false;
#endif
#else
constexpr bool fromAllocator = false;
#endif

}  // namespace

std::unique_ptr<AnonymousMapping> AnonymousMapping::map(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  if constexpr (fromAllocator) {
    void* memory = std::calloc(bytes, 1);
    if (!memory) return nullptr;
    return std::unique_ptr<AnonymousMapping>(new AnonymousMapping(memory, bytes));
  }
  const bool huge = bytes >= hugePageThreshold;
  // Huge pages need whole pages on a huge-page boundary: map one page more
  // than needed and give back what lies outside the aligned span.
  const std::size_t length = huge ? (bytes + hugePageSize - 1) / hugePageSize * hugePageSize : bytes;
  const std::size_t slack = huge ? hugePageSize : 0;
  void* raw = mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = huge ? (start + hugePageSize - 1) / hugePageSize * hugePageSize : start;
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + length + slack;
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  auto* address = reinterpret_cast<void*>(aligned);
  // Advice only: without transparent huge pages the mapping works the same.
  if (huge) madvise(address, length, MADV_HUGEPAGE);
  return std::unique_ptr<AnonymousMapping>(new AnonymousMapping(address, length));
}

AnonymousMapping::~AnonymousMapping() {
  if constexpr (fromAllocator) {
    std::free(address_);  // NOLINT: calloc'd above, owned by this object
  } else {
    munmap(address_, length_);
  }
}

MappedBytes::MappedBytes(std::size_t size) : memory_(AnonymousMapping::map(size)), size_(size) {
  if (!memory_) throw std::bad_alloc();
}

}  // namespace tessaline::platform
