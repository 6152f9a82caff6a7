#pragma once

#include <string>

namespace tessaline::platform {

// A description of the error number `error`, e.g. "Permission denied".
std::string describeErrno(int error);

}  // namespace tessaline::platform
