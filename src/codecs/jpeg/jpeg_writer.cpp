/*
 * Checks the pixels, profile size and tables, then takes the image through chroma choice,
 * quantised coefficients, DC settling and the final file. The chosen chroma fixes the block
 * layout, which sizes the coefficient arrays that the later steps fill, adjust and write. Bad
 * input throws before the arrays are allocated.
 */
#include "codecs/jpeg/jpeg_writer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/jpeg/blocks.h"
#include "codecs/jpeg/chroma_choice.h"
#include "codecs/jpeg/quantisation.h"
#include "codecs/jpeg/scan_choice.h"
#include "codecs/jpeg/strip_encoder.h"

namespace tessaline::codecs {

Bytes writeJpeg(const JpegPixels& pixels, std::string_view iccProfile, const JpegSettings& settings) {
  if (!pixels.data || pixels.width < 1 || pixels.height < 1 || (pixels.channels != 1 && pixels.channels != 3)) {
    throw JpegWriteError("no pixels to write as JPEG");
  }
  if (pixels.width > JPEG_MAX_DIMENSION || pixels.height > JPEG_MAX_DIMENSION) {
    throw JpegWriteError("image too large for a JPEG file");
  }
  // An ICC profile is split over at most 255 APP2 segments, as their number is one byte, and each
  // has room for 65535 - 2 - 14 = 65519 bytes of it after the length field and the ICC header.
  if (iccProfile.size() > 255u * 65519u) {
    throw JpegWriteError("ICC profile too large for a JPEG file");
  }
  for (std::size_t k = 0; k < 64; ++k) {
    if (settings.lumaTable[k] < 1 || settings.lumaTable[k] > 255 || settings.chromaTable[k] < 1 ||
        settings.chromaTable[k] > 255) {
      throw JpegWriteError("JPEG quantisation table out of range");
    }
  }

  // From here on the chosen table counts, not settings.chromaTable, since the choice may have
  // scaled its steps.
  const ChromaChoice chroma = chooseChroma(pixels, settings);
  const std::array<std::uint16_t, 64>& chromaTable = chroma.table;
  const BlockLayout layout(pixels.width, pixels.height, chroma.subsampled);
  CoefficientArray yBlocks(layout.lumaBlocksWide, layout.lumaBlocksHigh);
  CoefficientArray cbBlocks(layout.chromaBlocksWide, layout.chromaBlocksHigh);
  CoefficientArray crBlocks(layout.chromaBlocksWide, layout.chromaBlocksHigh);
  ExactDc dc;
  if (settings.dcReuse > 0) {
    dc.luma.resize(static_cast<std::size_t>(layout.lumaBlocksWide) * static_cast<std::size_t>(layout.lumaBlocksHigh));
    dc.cb.resize(static_cast<std::size_t>(layout.chromaBlocksWide) * static_cast<std::size_t>(layout.chromaBlocksHigh));
    dc.cr.resize(dc.cb.size());
  }
  StripEncoder(pixels, layout, settings, chromaTable, settings.dcReuse > 0 ? &dc : nullptr)
      .run(yBlocks, cbBlocks, crBlocks);
  // Settling needs both the rounded levels and the exact DCs, so it waits until run has returned.
  if (settings.dcReuse > 0) {
    settleDc(yBlocks, dc.luma, layout, true, settings.dcReuse);
    settleDc(cbBlocks, dc.cb, layout, false, settings.dcReuse);
    settleDc(crBlocks, dc.cr, layout, false, settings.dcReuse);
  }

  CoefficientArray* arrays[3] = {&yBlocks, &cbBlocks, &crBlocks};
  return writeSmallest(layout, arrays, chromaTable, iccProfile, settings);
}

}  // namespace tessaline::codecs
