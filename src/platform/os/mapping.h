#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tessaline::platform {

// Anonymous memory straight from the kernel, zero-filled, unmapped when the
// object goes. Large spans are aligned to and advised for transparent huge
// pages: a fresh small page costs a fault (and, under a hypervisor, a second
// one on the host) per 4 KB written, which for the tens of megabytes of a
// photo's bitmap or coefficients took as long as decoding into them.
class AnonymousMapping {
 public:
  // Null when the memory isn't there.
  static std::unique_ptr<AnonymousMapping> map(std::size_t bytes);
  ~AnonymousMapping();
  AnonymousMapping(const AnonymousMapping&) = delete;
  AnonymousMapping& operator=(const AnonymousMapping&) = delete;

  void* address() const { return address_; }

 private:
  AnonymousMapping(void* address, std::size_t length) : address_(address), length_(length) {}
  void* address_;
  std::size_t length_;
};

// A working buffer of bytes on such a mapping, zero-filled: for the
// megabytes a step writes before it reads them. Throws std::bad_alloc when
// the memory isn't there.
class MappedBytes {
 public:
  explicit MappedBytes(std::size_t size);

  std::uint8_t* data() { return static_cast<std::uint8_t*>(memory_->address()); }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(memory_->address()); }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> bytes() const { return {data(), size_}; }

 private:
  std::unique_ptr<AnonymousMapping> memory_;
  std::size_t size_;
};

}  // namespace tessaline::platform
