/*
 * Replaces three of libjpeg's memory manager callbacks. request only records an array's dimensions
 * and hands the record out as libjpeg's handle; realize places all recorded arrays together, and
 * access returns row pointers into that memory. The callbacks find their object through
 * client_data, which must stay as install set it.
 */
#include "platform/imaging/jpeg_memory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <jerror.h>

namespace tessaline::platform {

namespace {

[[noreturn]] void failJpeg(j_common_ptr cinfo, int code) {
  cinfo->err->msg_code = code;
  cinfo->err->error_exit(cinfo);
  std::abort();  // error_exit doesn't return
}

}  // namespace

void CoefficientArrays::install(jpeg_decompress_struct& cinfo) {
  cinfo.client_data = this;
  // Saved before it is overwritten; installing twice would save realize itself and make it call
  // itself forever.
  libraryRealize_ = cinfo.mem->realize_virt_arrays;
  cinfo.mem->request_virt_barray = request;
  cinfo.mem->realize_virt_arrays = realize;
  cinfo.mem->access_virt_barray = access;
}

CoefficientArrays& CoefficientArrays::of(j_common_ptr cinfo) {
  return *static_cast<CoefficientArrays*>(cinfo->client_data);
}

jvirt_barray_ptr CoefficientArrays::request(j_common_ptr cinfo, int pool, boolean /*preZero*/, JDIMENSION blocksPerRow,
                                            JDIMENSION rows, JDIMENSION maxAccess) {
  if (pool != JPOOL_IMAGE) failJpeg(cinfo, JERR_BAD_POOL_ID);
  BlockArray* array = nullptr;
  try {
    auto& arrays = of(cinfo).arrays_;
    arrays.push_back(std::make_unique<BlockArray>(BlockArray{rows, blocksPerRow, maxAccess, {}}));
    array = arrays.back().get();
  } catch (const std::bad_alloc&) {
  }
  // Raised only after the catch block has ended, so that longjmp doesn't leave a handler with its
  // exception still alive.
  if (!array) failJpeg(cinfo, JERR_OUT_OF_MEMORY);
  return reinterpret_cast<jvirt_barray_ptr>(array);
}

bool CoefficientArrays::place() {
  std::size_t total = 0;
  for (const auto& array : arrays_) total += std::size_t{array->blocksPerRow} * sizeof(JBLOCK) * array->rows;
  try {
    for (auto& array : arrays_) array->rowStarts.resize(array->rows);
    memory_ = AnonymousMapping::map(total);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!memory_) return false;
  auto* next = static_cast<std::uint8_t*>(memory_->address());
  // Arrays lie back to back: with 100 blocks of 128 bytes to a row, row starts are 12,800 bytes
  // apart.
  for (auto& array : arrays_) {
    const std::size_t rowBytes = std::size_t{array->blocksPerRow} * sizeof(JBLOCK);
    for (JBLOCKROW& rowStart : array->rowStarts) {
      rowStart = reinterpret_cast<JBLOCKROW>(next);
      next += rowBytes;
    }
  }
  return true;
}

void CoefficientArrays::realize(j_common_ptr cinfo) {
  CoefficientArrays& self = of(cinfo);
  // Placement happens once; an array requested later keeps empty rowStarts, which access refuses.
  if (!self.arrays_.empty() && !self.memory_ && !self.place()) failJpeg(cinfo, JERR_OUT_OF_MEMORY);
  self.libraryRealize_(cinfo);
}

JBLOCKARRAY CoefficientArrays::access(j_common_ptr cinfo, jvirt_barray_ptr handle, JDIMENSION startRow,
                                      JDIMENSION rowCount, boolean /*writable*/) {
  auto* array = reinterpret_cast<BlockArray*>(handle);
  // Checking startRow first keeps the unsigned subtraction from wrapping: of 100 rows, 11 from row
  // 90 fail, as 11 > 10.
  if (array->rowStarts.empty() || startRow > array->rows || rowCount > array->rows - startRow ||
      rowCount > array->maxAccess) {
    failJpeg(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  }
  return array->rowStarts.data() + startRow;
}

}  // namespace tessaline::platform
