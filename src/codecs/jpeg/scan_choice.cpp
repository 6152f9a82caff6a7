#include "codecs/jpeg/scan_choice.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "codecs/jpeg/libjpeg_output.h"

namespace tessaline::codecs {

namespace {

// Progressive scan scripts. Each file is written from the same coefficients;
// the smallest is kept.
jpeg_scan_info scan(int components, int first, int second, int third, int ss, int se, int ah, int al) {
  jpeg_scan_info s{};
  s.comps_in_scan = components;
  s.component_index[0] = first;
  s.component_index[1] = second;
  s.component_index[2] = third;
  s.component_index[3] = 0;
  s.Ss = ss;
  s.Se = se;
  s.Ah = ah;
  s.Al = al;
  return s;
}

jpeg_scan_info dc(int ah, int al) { return scan(3, 0, 1, 2, 0, 0, ah, al); }
jpeg_scan_info ac(int component, int ss, int se, int ah, int al) { return scan(1, component, 0, 0, ss, se, ah, al); }

std::vector<Script> scanScripts(bool search) {
  // libjpeg's standard progression: successive approximation on DC and AC.
  Script standard = {dc(0, 1),           ac(0, 1, 5, 0, 2), ac(2, 1, 63, 0, 1), ac(1, 1, 63, 0, 1), ac(0, 6, 63, 0, 2),
                     ac(0, 1, 63, 2, 1), dc(1, 0),          ac(2, 1, 63, 1, 0), ac(1, 1, 63, 1, 0), ac(0, 1, 63, 1, 0)};
  if (!search) return {standard};
  // Spectral selection only, luma split after its low band: fewer, longer
  // scans, whose Huffman tables fit each band.
  Script bands = {dc(0, 0), ac(0, 1, 2, 0, 0), ac(0, 3, 63, 0, 0), ac(1, 1, 63, 0, 0), ac(2, 1, 63, 0, 0)};
  // Luma's lowest band on its own, then the rest with one refinement bit.
  Script refined = {dc(0, 0),           ac(0, 1, 8, 0, 0),  ac(1, 1, 63, 0, 0),
                    ac(2, 1, 63, 0, 0), ac(0, 9, 63, 0, 1), ac(0, 9, 63, 1, 0)};
  return {standard, bands, refined};
}

// Every `every`-th MCU row of `blocks` (`rowsPerMcu` rows of blocks each),
// laid out as the blocks of `sample`.
CoefficientArray sampledRows(CoefficientArray& blocks, const BlockLayout& layout, const BlockLayout& sample, int every,
                             int rowsPerMcu) {
  CoefficientArray rows(blocks.blocksWide(), sample.mcuRows * rowsPerMcu);
  const std::size_t rowBytes = static_cast<std::size_t>(blocks.blocksWide()) * sizeof(JBLOCK);
  for (int mcu = 0; mcu < sample.mcuRows; ++mcu) {
    const int from = std::min(mcu * every + every / 2, layout.mcuRows - 1);
    for (int r = 0; r < rowsPerMcu; ++r) {
      std::memcpy(rows.row(mcu * rowsPerMcu + r), blocks.row(from * rowsPerMcu + r), rowBytes);
    }
  }
  return rows;
}

}  // namespace

Bytes writeSmallest(const BlockLayout& layout, CoefficientArray* arrays[3],
                    const std::array<std::uint16_t, 64>& chromaTable, std::string_view iccProfile,
                    const JpegSettings& settings) {
  CoefficientArray& yBlocks = *arrays[0];
  CoefficientArray& cbBlocks = *arrays[1];
  CoefficientArray& crBlocks = *arrays[2];
  const std::vector<Script> scripts = scanScripts(settings.searchScans);
  const int wantedRows = settings.scanSampleMcus > 0
                             ? std::max(8, (settings.scanSampleMcus + layout.mcuColumns - 1) / layout.mcuColumns)
                             : 0;
  const int sampleEvery = wantedRows > 0 ? layout.mcuRows / wantedRows : 0;
  if (scripts.size() > 1 && sampleEvery >= 2) {
    // A large image: the scripts are tried on a sample of its MCU rows, and
    // the whole image is written once, with the script that made the sample
    // smallest.
    const BlockLayout sampleLayout(layout.width, (layout.mcuRows / sampleEvery) * layout.mcuSize(), layout.subsampled);
    CoefficientArray ySample = sampledRows(yBlocks, layout, sampleLayout, sampleEvery, layout.subsampled ? 2 : 1);
    CoefficientArray cbSample = sampledRows(cbBlocks, layout, sampleLayout, sampleEvery, 1);
    CoefficientArray crSample = sampledRows(crBlocks, layout, sampleLayout, sampleEvery, 1);
    CoefficientArray* samples[3] = {&ySample, &cbSample, &crSample};
    std::size_t bestScript = 0;
    std::size_t bestSize = 0;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      const std::size_t size =
          writeCoefficients(sampleLayout, samples, settings.lumaTable, chromaTable, scripts[i], {}).size();
      if (i == 0 || size < bestSize) {
        bestScript = i;
        bestSize = size;
      }
    }
    return writeCoefficients(layout, arrays, settings.lumaTable, chromaTable, scripts[bestScript], iccProfile);
  }
  Bytes best;
  for (const Script& script : scripts) {
    Bytes bytes = writeCoefficients(layout, arrays, settings.lumaTable, chromaTable, script, iccProfile);
    if (best.empty() || bytes.size() < best.size()) best = std::move(bytes);
  }
  return best;
}

}  // namespace tessaline::codecs
