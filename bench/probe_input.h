#pragma once

// The opening every probe shares: the imaging libraries started and the
// image named on the command line opened, or a line on standard error.

#include <cstdio>
#include <memory>

#include "platform/imaging/image_source.h"
#include "platform/imaging/imaging.h"

namespace tessaline::bench {

// The source of `path`, or nothing after saying so on standard error.
inline std::unique_ptr<platform::ImageSource> openProbeInput(const char* program, const char* path) {
  platform::startImaging(program);
  std::unique_ptr<platform::ImageSource> source = platform::ImageSource::open(path);
  if (!source) {
    std::fprintf(stderr, "cannot read %s\n", path);
  }
  return source;
}

}  // namespace tessaline::bench
