#include "platform/imaging/imaging.h"

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <vips/vips.h>

#include "platform/imaging/errors.h"
#include "platform/imaging/vips_support.h"
#include "platform/os/scratch_folder.h"

namespace tessaline::platform {
namespace {

// The loaders that the platform calls by name after checking a file's first
// bytes (from the opened file's descriptor, or from bytes read beforehand),
// and the same formats' file loaders, which tests and tools that share the
// process open images with. JPEG is decoded by the platform's own libjpeg
// reader, so libvips' JPEG loader stays blocked too.
constexpr const char* allowedLoaders[] = {
    "VipsForeignLoadPngSource",  "VipsForeignLoadNsgifBuffer", "VipsForeignLoadTiffSource",
    "VipsForeignLoadWebpBuffer", "VipsForeignLoadHeifSource",  "VipsForeignLoadMagickBuffer",
    "VipsForeignLoadPngFile",    "VipsForeignLoadNsgifFile",   "VipsForeignLoadTiffFile",
    "VipsForeignLoadWebpFile",   "VipsForeignLoadHeifFile",
};

// libvips' tracked allocator warns, on the thread that asked, each time
// memory for a pixel buffer is not there.
void discardLogMessage(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
  if (domain && message && std::string_view(domain) == "VIPS" &&
      std::string_view(message).find("out of memory") != std::string_view::npos) {
    countImagingMemoryFailureHere();
  }
}

void start(const char* programName) {
  // Decoders report damage through warnings; a failure reaches the caller as
  // an error instead, and the tool's own lines are the only ones on stderr.
  // Set first, as libvips warns while starting when a module can't be
  // loaded (under a tight address space limit).
  const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK & ~G_LOG_LEVEL_ERROR);
  for (const char* domain : {"VIPS", "GLib", "GLib-GObject", "GModule"}) {
    g_log_set_handler(domain, levels, discardLogMessage, nullptr);
  }
  // ImageMagick (libvips' BMP reader) keeps the pixels of a large image in
  // a file of the temporary folder; it goes in the process's scratch folder,
  // which no signal leaves behind. Without one, it stays where it was.
  if (const std::optional<std::filesystem::path> scratch = scratchFolder()) {
    ::setenv("MAGICK_TEMPORARY_PATH", scratch->c_str(), 1);
    ::setenv("MAGICK_TMPDIR", scratch->c_str(), 1);
  }
  if (VIPS_INIT(programName ? programName : "tessaline") != 0) {
    std::string message = vips_error_buffer();
    vips_error_clear();
    throw ImagingError("The image libraries couldn't be started. " + message);
  }
  // Bitmaps are tens of megabytes. glibc would map each one afresh and
  // unmap it when freed, so every file paid for faulting its pages in again
  // (a fifth of a JPEG decode). Kept in the heap, the memory of one file's
  // bitmaps is reused by the next; the process's footprint stays at that of
  // its largest file instead of shrinking between files.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);

  // Nothing is shared between files, so the cache would only hold memory.
  vips_cache_set_max(0);
  vips_cache_set_max_mem(0);
  vips_cache_set_max_files(0);
  vips_concurrency_set(2);

  vips_operation_block_set("VipsForeignLoad", TRUE);
  for (const char* loader : allowedLoaders) {
    vips_operation_block_set(loader, FALSE);
  }
}

}  // namespace

namespace {

std::mutex threadsMutex;
std::atomic<int> threadsPerImage{2};
bool oneThreadOnly = false;  // under threadsMutex

void applyThreads(int threads, int libvipsAtMost) {
  threadsPerImage = oneThreadOnly ? 1 : std::max(threads, 1);
  vips_concurrency_set(std::clamp(std::min(threadsPerImage.load(), libvipsAtMost), 1, 2));
}

}  // namespace

void setImagingThreads(int threads, int libvipsAtMost) {
  std::lock_guard lock(threadsMutex);
  applyThreads(threads, libvipsAtMost);
}

int imagingThreads() { return threadsPerImage; }

bool lowerImagingThreadsToOne() {
  std::lock_guard lock(threadsMutex);
  const bool fewer = !oneThreadOnly && threadsPerImage > 1;
  oneThreadOnly = true;
  applyThreads(1, 1);
  return fewer;
}

void startImaging(const char* programName) {
  static std::once_flag once;
  std::call_once(once, [programName] { start(programName); });
}

}  // namespace tessaline::platform
