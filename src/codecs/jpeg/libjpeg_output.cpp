/*
 * Writes quantised coefficients as a JPEG file in memory through libjpeg's transcoding interface,
 * without handing it pixels. writeCoefficients makes one LibjpegOutput per file, whose write sets
 * up the compression and lets libjpeg fetch block rows straight from the caller's arrays through a
 * replaced access function. A libjpeg error jumps back into write, which returns false; only then,
 * outside libjpeg's frames, does it become a C++ exception.
 */
#include "codecs/jpeg/libjpeg_output.h"

#include <csetjmp>
#include <cstdlib>
#include <new>

#include <jerror.h>

#include "codecs/jpeg/jpeg_writer.h"

namespace tessaline::codecs {

namespace {

// libjpeg reports errors through the one error manager of each compression,
// whose error_exit jumps back to the one setjmp frame, in LibjpegOutput::write.
struct ErrorManager {
  // Must stay the first member: failJpeg casts libjpeg's pointer to it back to the whole
  // ErrorManager.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg stores the error's code in msg_code before calling this, so the cause can still be read
// after the jump.
[[noreturn]] void failJpeg(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(manager->jump, 1);
}

void ignoreMessage(j_common_ptr, int) {}

class LibjpegOutput {
 public:
  LibjpegOutput(const BlockLayout& layout, CoefficientArray* arrays[3], const std::array<std::uint16_t, 64>& lumaTable,
                const std::array<std::uint16_t, 64>& chromaTable)
      : layout_(layout), lumaTable_(lumaTable), chromaTable_(chromaTable) {
    for (int c = 0; c < 3; ++c) arrays_[c] = arrays[c];
    cinfo_.err = jpeg_std_error(&errors_.pub);
    errors_.pub.error_exit = failJpeg;
    errors_.pub.emit_message = ignoreMessage;
  }
  ~LibjpegOutput() {
    if (created_) jpeg_destroy_compress(&cinfo_);
    std::free(buffer_);  // libjpeg's memory destination leaves its buffer to this object
  }
  // cinfo_ holds pointers to errors_, and to this object once write has begun, so a copy would
  // still point into the first one.
  LibjpegOutput(const LibjpegOutput&) = delete;
  LibjpegOutput& operator=(const LibjpegOutput&) = delete;

  // libjpeg reports errors with longjmp: nothing with a destructor lives in
  // this frame or the ones libjpeg calls back into.
  bool write(const Script& script, std::string_view profile) {
    // Zero on the first pass, 1 when failJpeg jumps back here. created_ is a member, not a local,
    // so its value survives the jump for the destructor.
    if (setjmp(errors_.jump)) {
      return false;
    }
    jpeg_create_compress(&cinfo_);
    created_ = true;
    cinfo_.client_data = this;
    // The memory manager exists only once jpeg_create_compress has returned; its own function is
    // saved for arrays that are not ours.
    libraryAccess_ = cinfo_.mem->access_virt_barray;
    cinfo_.mem->access_virt_barray = access;
    jpeg_mem_dest(&cinfo_, &buffer_, &size_);
    cinfo_.image_width = static_cast<JDIMENSION>(layout_.width);
    cinfo_.image_height = static_cast<JDIMENSION>(layout_.height);
    cinfo_.input_components = 3;
    cinfo_.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo_);
    jpeg_set_colorspace(&cinfo_, JCS_YCbCr);
    const int sampling = layout_.subsampled ? 2 : 1;
    cinfo_.comp_info[0].h_samp_factor = sampling;
    cinfo_.comp_info[0].v_samp_factor = sampling;
    for (int c = 1; c < 3; ++c) {
      cinfo_.comp_info[c].h_samp_factor = 1;
      cinfo_.comp_info[c].v_samp_factor = 1;
    }
    unsigned int luma[64], chroma[64];
    for (int k = 0; k < 64; ++k) {
      luma[k] = lumaTable_[static_cast<std::size_t>(k)];
      chroma[k] = chromaTable_[static_cast<std::size_t>(k)];
    }
    // A scale of 100 percent leaves steps of 1 to 255 as they are: 17 gives (1700 + 50) / 100 =
    // 17.
    jpeg_add_quant_table(&cinfo_, 0, luma, 100, TRUE);
    jpeg_add_quant_table(&cinfo_, 1, chroma, 100, TRUE);
    cinfo_.comp_info[0].quant_tbl_no = 0;
    cinfo_.comp_info[1].quant_tbl_no = 1;
    cinfo_.comp_info[2].quant_tbl_no = 1;
    cinfo_.optimize_coding = TRUE;
    cinfo_.scan_info = script.data();
    cinfo_.num_scans = static_cast<int>(script.size());
    cinfo_.write_JFIF_header = TRUE;
    cinfo_.JFIF_major_version = 1;
    cinfo_.JFIF_minor_version = 1;
    cinfo_.density_unit = 0;
    cinfo_.X_density = 1;
    cinfo_.Y_density = 1;
    jvirt_barray_ptr handles[3];
    // libjpeg treats these handles as opaque and passes them back to access, which recognises them
    // by address.
    for (int c = 0; c < 3; ++c) handles[c] = reinterpret_cast<jvirt_barray_ptr>(arrays_[c]);
    jpeg_write_coefficients(&cinfo_, handles);
    // The profile goes after jpeg_write_coefficients, which starts the file, and before
    // jpeg_finish_compress, which codes the scans. An empty one is skipped because
    // jpeg_write_icc_profile treats it as an error.
    if (!profile.empty()) {
      jpeg_write_icc_profile(&cinfo_, reinterpret_cast<const JOCTET*>(profile.data()),
                             static_cast<unsigned int>(profile.size()));
    }
    jpeg_finish_compress(&cinfo_);
    return true;
  }

  bool outOfMemory() const { return errors_.pub.msg_code == JERR_OUT_OF_MEMORY; }
  Bytes bytes() const { return Bytes(buffer_, buffer_ + size_); }
  std::size_t size() const { return size_; }

 private:
  // Our arrays are ours to index; any the library asked for itself go to it.
  static JBLOCKARRAY access(j_common_ptr cinfo, jvirt_barray_ptr handle, JDIMENSION startRow, JDIMENSION rowCount,
                            boolean writable) {
    auto* self = static_cast<LibjpegOutput*>(cinfo->client_data);
    for (CoefficientArray* array : self->arrays_) {
      if (reinterpret_cast<jvirt_barray_ptr>(array) == handle) {
        // With 6 block rows held, a request for 2 from row 4 fits and one from row 6 does not. The
        // call to error_exit does not return.
        if (startRow + rowCount > static_cast<JDIMENSION>(array->blocksHigh())) {
          cinfo->err->msg_code = JERR_BAD_VIRTUAL_ACCESS;
          cinfo->err->error_exit(cinfo);
        }
        return array->rows() + startRow;
      }
    }
    return self->libraryAccess_(cinfo, handle, startRow, rowCount, writable);
  }

  const BlockLayout& layout_;
  const std::array<std::uint16_t, 64>& lumaTable_;
  const std::array<std::uint16_t, 64>& chromaTable_;
  CoefficientArray* arrays_[3] = {};
  jpeg_compress_struct cinfo_{};
  ErrorManager errors_{};
  bool created_ = false;
  unsigned char* buffer_ = nullptr;
  unsigned long size_ = 0;
  JBLOCKARRAY (*libraryAccess_)(j_common_ptr, jvirt_barray_ptr, JDIMENSION, JDIMENSION, boolean) = nullptr;
};

}  // namespace

Bytes writeCoefficients(const BlockLayout& layout, CoefficientArray* arrays[3],
                        const std::array<std::uint16_t, 64>& lumaTable,
                        const std::array<std::uint16_t, 64>& chromaTable, const Script& script,
                        std::string_view iccProfile) {
  LibjpegOutput compression(layout, arrays, lumaTable, chromaTable);
  if (!compression.write(script, iccProfile)) {
    if (compression.outOfMemory()) throw std::bad_alloc();
    throw JpegWriteError("libjpeg could not write the coefficients");
  }
  // Copies the file out before the destructor frees libjpeg's buffer.
  return compression.bytes();
}

}  // namespace tessaline::codecs
