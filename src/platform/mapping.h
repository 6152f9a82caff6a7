#pragma once

#include <cstddef>
#include <memory>

namespace tessaline::platform {

// Anonymous memory straight from the kernel, zero-filled, unmapped when the
// object goes. Large spans are aligned to and advised for transparent huge
// pages: a fresh small page costs a fault (and, under a hypervisor, a second
// one on the host) per 4 KB written, which for the tens of megabytes of a
// photo's bitmap or coefficients is more time than decoding into them.
class AnonymousMapping {
 public:
  // Null when the memory isn't there.
  static std::unique_ptr<AnonymousMapping> map(std::size_t bytes);
  ~AnonymousMapping();
  AnonymousMapping(const AnonymousMapping&) = delete;
  AnonymousMapping& operator=(const AnonymousMapping&) = delete;

  void* address() const { return address_; }
  std::size_t length() const { return length_; }

 private:
  AnonymousMapping(void* address, std::size_t length) : address_(address), length_(length) {}
  void* address_;
  std::size_t length_;
};

}  // namespace tessaline::platform
