#pragma once

#include <cstdio>
#include <memory>
#include <vector>

// jpeglib.h needs FILE and size_t, declared above.
#include <jpeglib.h>

#include "platform/os/mapping.h"

namespace tessaline::platform {

// The whole-image coefficient arrays a progressive (or any multi-scan) file
// is read into before its first row comes out: tens of megabytes for a
// photo. libjpeg's own memory manager takes them from malloc, which at that
// size maps fresh small pages, and then clears them row by row; on a virtual
// machine the page faults of that clearing took as long as the decoding
// itself. These arrays live on one anonymous mapping instead, on huge pages,
// and a fresh mapping is zero already, as a progressive decode needs it to
// be. The other allocations stay with libjpeg's manager.
class CoefficientArrays {
 public:
  CoefficientArrays() = default;
  CoefficientArrays(const CoefficientArrays&) = delete;
  CoefficientArrays& operator=(const CoefficientArrays&) = delete;

  // Takes over the block arrays of `cinfo`, which must not outlive this.
  void install(jpeg_decompress_struct& cinfo);

 private:
  struct BlockArray {
    JDIMENSION rows;
    JDIMENSION blocksPerRow;
    JDIMENSION maxAccess;
    std::vector<JBLOCKROW> rowStarts;  // empty until placed
  };

  static CoefficientArrays& of(j_common_ptr cinfo);

  // libjpeg reports errors with longjmp: nothing with a destructor may be
  // alive in these frames when it is called.
  static jvirt_barray_ptr request(j_common_ptr cinfo, int pool, boolean preZero, JDIMENSION blocksPerRow,
                                  JDIMENSION rows, JDIMENSION maxAccess);
  // Every array on one mapping: the chroma arrays alone would be too small
  // for huge pages.
  bool place();
  static void realize(j_common_ptr cinfo);
  static JBLOCKARRAY access(j_common_ptr cinfo, jvirt_barray_ptr handle, JDIMENSION startRow, JDIMENSION rowCount,
                            boolean writable);

  std::vector<std::unique_ptr<BlockArray>> arrays_;
  std::unique_ptr<AnonymousMapping> memory_;
  void (*libraryRealize_)(j_common_ptr) = nullptr;
};

}  // namespace tessaline::platform
