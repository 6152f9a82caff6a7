#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tessaline::platform {

// What a new mapping holds.
enum class Contents {
  zeroed,  // zero bytes, as the kernel gives fresh pages
  // Whatever a span this thread gave back held: for buffers that are written
  // whole before they are read. The kernel zeroes every fresh page, and for a
  // worker that decodes one photo after another that zeroing of bitmaps it
  // overwrites at once cost more than a tenth of the run.
  unspecified,
};

// Anonymous memory straight from the kernel, unmapped when the object goes.
// Large spans are aligned to and advised for transparent huge pages: a fresh
// small page costs a fault (and, under a hypervisor, a second one on the
// host) per 4 KB written, which for the tens of megabytes of a photo's bitmap
// or coefficients took as long as decoding into them.
//
// A large span given back on the thread that mapped it is kept for that
// thread's next request with unspecified contents of about its size. The
// thread's kept spans go back to the kernel at its next fresh mapping (so a
// thread never holds more than it would without them), when it asks with
// releaseKeptMappings, and when it ends.
class AnonymousMapping {
 public:
  // Null when the memory isn't there.
  static std::unique_ptr<AnonymousMapping> map(std::size_t bytes, Contents contents = Contents::zeroed);
  ~AnonymousMapping();
  AnonymousMapping(const AnonymousMapping&) = delete;
  AnonymousMapping& operator=(const AnonymousMapping&) = delete;

  void* address() const { return address_; }
  std::size_t length() const { return length_; }

 private:
  AnonymousMapping(void* address, std::size_t length, const void* owner)
      : address_(address), length_(length), owner_(owner) {}
  void* address_;
  std::size_t length_;
  const void* owner_;  // the kept spans of the thread that mapped it; null: not to be kept
};

// Gives the spans this thread keeps back to the kernel: for a thread about to
// wait, whose memory others may need meanwhile.
void releaseKeptMappings();

// A working buffer of bytes on such a mapping (zero-filled unless asked
// otherwise): for the megabytes a step writes before it reads them. Throws
// std::bad_alloc when the memory isn't there.
class MappedBytes {
 public:
  explicit MappedBytes(std::size_t size, Contents contents = Contents::zeroed);

  std::uint8_t* data() { return static_cast<std::uint8_t*>(memory_->address()); }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(memory_->address()); }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> bytes() const { return {data(), size_}; }

 private:
  std::unique_ptr<AnonymousMapping> memory_;
  std::size_t size_;
};

}  // namespace tessaline::platform
