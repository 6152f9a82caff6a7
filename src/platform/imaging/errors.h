#pragma once

#include <stdexcept>
#include <string>

namespace tessaline::platform {

// The one error that the platform's imaging calls throw. The library that
// failed has had its error state cleared by the time this is thrown, so no
// message of one file is carried over to the next.
class ImagingError : public std::runtime_error {
 public:
  enum class Reason {
    failed,     // the library could not do the work (damaged data, no memory, ...)
    noEncoder,  // the system has no encoder for the requested format
  };
  explicit ImagingError(const std::string& what, Reason reason = Reason::failed)
      : std::runtime_error(what), reason_(reason) {}
  Reason reason() const { return reason_; }

 private:
  Reason reason_;
};

}  // namespace tessaline::platform
