#pragma once

#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

#include <vips/vips8>

#include "platform/imaging/errors.h"
#include "platform/imaging/handles.h"
#include "platform/os/mapping.h"
#include "platform/os/threads.h"

namespace tessaline::platform {

// The embedded ICC profile's bytes, or an empty view.
std::string_view iccProfile(const vips::VImage& image);

// The profile's colour space signature ("RGB ", "GRAY", "CMYK", "Lab "...),
// or an empty view when the image has no well-formed profile.
std::string_view iccColourSpace(const vips::VImage& image);

// Removes every metadata item from `image` (a fresh header that nobody else
// holds), keeping the ICC profile only when `keepProfile`.
void stripMetadata(vips::VImage& image, bool keepProfile);

// Composites straight-alpha colour over opaque white; an image without alpha
// comes back as it is.
vips::VImage flattenOnWhite(const vips::VImage& image);

// Three 8-bit bands for an encoder without alpha: premultiplied RGBA (a
// redrawn image) is composited over opaque white.
inline vips::VImage opaque(const vips::VImage& image) {
  if (image.bands() != 4) {
    return image;
  }
  return flattenOnWhite(image.unpremultiply());
}

// Every pixel of an 8-bit image of `bands` bands written into `destination`,
// rows packed top to bottom, `size` bytes exactly.
void writePixels(const vips::VImage& image, std::uint8_t* destination, std::size_t size);
MappedBytes packedPixels(const vips::VImage& image);

// A memory image of `width` x `height` 8-bit pixels of `bands` bands for a
// decoder to fill, row by row, every byte of it: the pixels are not cleared
// first (fresh pages from the kernel are zero anyway). A bitmap of a few
// megabytes or more is backed by huge pages where the kernel offers them,
// which saves most of the page faults of writing it and the TLB misses of
// resampling it. Null when the memory isn't there.
VipsImagePtr newBitmapToFill(int width, int height, int bands, VipsInterpretation interpretation);

// What copy_memory() gives (the pixels computed into memory, the header and
// metadata kept), in a bitmap of the kind above. Throws std::bad_alloc when
// the memory isn't there.
vips::VImage inOwnMemory(const vips::VImage& image);

// Forgets the messages libvips has collected.
void clearImagingErrors();

// The allocations that libvips' tracked allocator has reported failing on
// the calling thread so far. It reports each one as a warning on the thread
// that asked, which the log handler of startImaging() counts here; libvips'
// error text is one buffer for the whole process, which another file's
// failure can write into at the same moment, so a file's failure is never
// told from it.
std::uint64_t imagingMemoryFailuresHere();
void countImagingMemoryFailureHere();

// Throws std::bad_alloc unless `bytes` of memory can be had right now, for a
// library that will ask for them in one piece and report failure only in
// its error text.
void requireMemory(std::size_t bytes);

// Throws ThreadsRefused when not even one more thread can start now: a
// library that failed then most likely failed for that (libvips' workers
// that did start stay parked for its next image and keep their places), not
// for the file. Lowers the threads per image to one for the rest of the run.
void throwIfThreadsRefused();

// The error contract: runs `work` and turns a libvips failure into an
// ImagingError, with libvips' error buffer cleared. `guardLibraries` also
// turns every other std::exception into one (ImagingErrors pass as they are).
// Running out of memory is never an ImagingError: it leaves as
// std::bad_alloc, which the batch run gives a file as "too large to process
// in memory" whichever step it hit. Which of the two a failure is comes from
// this thread's own calls alone: our own allocations, the libraries' error
// codes, and the memory failures counted above. A failure while no thread
// can be started leaves as ThreadsRefused.
template <typename Work>
auto guardVips(Work&& work) -> decltype(work()) {
  const std::uint64_t failuresBefore = imagingMemoryFailuresHere();
  try {
    return work();
  } catch (const vips::VError& error) {
    clearImagingErrors();
    if (imagingMemoryFailuresHere() != failuresBefore) throw std::bad_alloc();
    throwIfThreadsRefused();
    throw ImagingError(error.what());
  }
}

template <typename Work>
auto guardLibraries(Work&& work) -> decltype(work()) {
  const std::uint64_t failuresBefore = imagingMemoryFailuresHere();
  try {
    return work();
  } catch (const ImagingError& error) {
    clearImagingErrors();
    if (error.reason() == ImagingError::Reason::failed) throwIfThreadsRefused();
    throw;
  } catch (const std::bad_alloc&) {
    clearImagingErrors();
    throw;
  } catch (const ThreadsRefused&) {
    clearImagingErrors();
    throw;
  } catch (const vips::VError& error) {
    clearImagingErrors();
    if (imagingMemoryFailuresHere() != failuresBefore) throw std::bad_alloc();
    throwIfThreadsRefused();
    throw ImagingError(error.what());
  } catch (const std::exception& error) {
    clearImagingErrors();
    throw ImagingError(error.what());
  }
}

}  // namespace tessaline::platform
