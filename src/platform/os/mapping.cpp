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

// Spans given back on this thread, kept for its next requests. Trivially
// destructible, so it outlives every object of the thread that might give a
// span back; `releaseAtExit` empties it when the thread ends.
struct KeptSpans {
  static constexpr int limit = 4;
  struct Span {
    void* address;
    std::size_t length;
  };
  Span spans[limit];
  int count;
  bool closed;  // the thread is ending: nothing more is kept
};
thread_local KeptSpans kept{};

void unmapSpan(void* address, std::size_t length) {
  if constexpr (fromAllocator) {
    std::free(address);  // NOLINT: from malloc or calloc below, owned by a mapping or the kept spans
  } else {
    munmap(address, length);
  }
}

void releaseKept() {
  for (int i = 0; i < kept.count; ++i) unmapSpan(kept.spans[i].address, kept.spans[i].length);
  kept.count = 0;
}

struct ReleaseAtExit {
  ~ReleaseAtExit() {
    releaseKept();
    kept.closed = true;
  }
};
thread_local ReleaseAtExit releaseAtExit;

// The length a request of `bytes` maps.
std::size_t lengthFor(std::size_t bytes) {
  if (fromAllocator || bytes < hugePageThreshold) return bytes;
  return (bytes + hugePageSize - 1) / hugePageSize * hugePageSize;
}

// A kept span of at least `length` bytes and at most a quarter more, the
// smallest such, taken out of the kept ones; null when there is none.
void* takeKept(std::size_t length, std::size_t& taken) {
  int best = -1;
  for (int i = 0; i < kept.count; ++i) {
    const std::size_t have = kept.spans[i].length;
    if (have >= length && have <= length + length / 4 && (best < 0 || have < kept.spans[best].length)) best = i;
  }
  if (best < 0) return nullptr;
  void* address = kept.spans[best].address;
  taken = kept.spans[best].length;
  kept.spans[best] = kept.spans[--kept.count];
  return address;
}

}  // namespace

std::unique_ptr<AnonymousMapping> AnonymousMapping::map(std::size_t bytes, Contents contents) {
  if (bytes == 0) bytes = 1;
  const bool large = bytes >= hugePageThreshold;
  const std::size_t length = lengthFor(bytes);
  if (large && contents == Contents::unspecified) {
    std::size_t taken = 0;
    if (void* address = takeKept(length, taken)) {
      // Pages beyond this request go back, so a larger span holds no more
      // memory than a fresh one would.
      if constexpr (!fromAllocator) {
        if (taken > length) madvise(static_cast<std::uint8_t*>(address) + length, taken - length, MADV_DONTNEED);
      }
      return std::unique_ptr<AnonymousMapping>(new AnonymousMapping(address, taken, &kept));
    }
  }
  // A fresh large span: what this thread keeps goes back to the kernel first.
  if (large) releaseKept();
  const void* owner = large ? &kept : nullptr;
  if constexpr (fromAllocator) {
    void* memory = contents == Contents::zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (!memory) return nullptr;
    return std::unique_ptr<AnonymousMapping>(new AnonymousMapping(memory, bytes, owner));
  }
  const bool huge = large;
  // Huge pages need whole pages on a huge-page boundary: map one page more
  // than needed and give back what lies outside the aligned span.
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
  return std::unique_ptr<AnonymousMapping>(new AnonymousMapping(address, length, owner));
}

AnonymousMapping::~AnonymousMapping() {
  if (owner_ == &kept && !kept.closed && kept.count < KeptSpans::limit) {
    static_cast<void>(&releaseAtExit);  // registers the release at the thread's end
    kept.spans[kept.count++] = {address_, length_};
    return;
  }
  unmapSpan(address_, length_);
}

void releaseKeptMappings() { releaseKept(); }

MappedBytes::MappedBytes(std::size_t size, Contents contents)
    : memory_(AnonymousMapping::map(size, contents)), size_(size) {
  if (!memory_) throw std::bad_alloc();
}

}  // namespace tessaline::platform
