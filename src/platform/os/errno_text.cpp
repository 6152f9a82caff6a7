#include "platform/os/errno_text.h"

#include <cstring>

namespace tessaline::platform {

std::string describeErrno(int error) {
  char buffer[256] = {};
  // GNU strerror_r returns the message, which may not live in `buffer`.
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace tessaline::platform
