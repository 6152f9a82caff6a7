// Encodes one image to JPEG with the tool's settings for a quality, some of
// them overridden, for tuning the JPEG settings: the image is read as the
// tool reads any input (a PNG written by the tool is its rendered bitmap).
// Prints the bytes and the seconds the encoder took.
//
//   tessaline_jpeg_probe IN OUT.jpg QUALITY [name=value ...]
//
// Names: lumaScale, chromaScale (multiply the tables), lumaTilt, chromaTilt
// (steeper or flatter tables), dc (multiplies both DC steps), chroma (420,
// 444, measured), detailLimit, fullChromaScale, sharp (0/1), rounding,
// search (0/1), sample.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <string>

#include "engine/jpeg_settings.h"
#include "platform/imaging/image_source.h"
#include "platform/imaging/imaging.h"
#include "platform/imaging/jpeg_encoder.h"
#include "probe_input.h"

namespace {

void scaleTable(std::array<std::uint16_t, 64>& table, double factor) {
  for (auto& q : table) q = static_cast<std::uint16_t>(std::clamp(std::lround(q * factor), 1L, 255L));
}

// Multiplies entry (u, v) by ((u + v + 1) / 5)^tilt: above 0 steeper
// (coarser high frequencies), below 0 flatter.
void tiltTable(std::array<std::uint16_t, 64>& table, double tilt) {
  for (int k = 0; k < 64; ++k) {
    const double f = std::pow((k / 8 + k % 8 + 1) / 5.0, tilt);
    table[static_cast<std::size_t>(k)] =
        static_cast<std::uint16_t>(std::clamp(std::lround(table[static_cast<std::size_t>(k)] * f), 1L, 255L));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s IN OUT.jpg QUALITY [name=value ...]\n", argv[0]);
    return 2;
  }
  namespace platform = tessaline::platform;
  try {
    std::unique_ptr<platform::ImageSource> source = tessaline::bench::openProbeInput(argv[0], argv[1]);
    if (!source) {
      return 1;
    }
    platform::JpegSettings settings = tessaline::CompressionEngine::jpegSettings(std::atoi(argv[3]));
    for (int i = 4; i < argc; ++i) {
      const std::string option = argv[i];
      const std::size_t equals = option.find('=');
      const std::string name = option.substr(0, equals);
      const double value = std::strtod(option.c_str() + equals + 1, nullptr);
      const std::string text = option.substr(equals + 1);
      if (name == "lumaScale")
        scaleTable(settings.lumaTable, value);
      else if (name == "chromaScale")
        scaleTable(settings.chromaTable, value);
      else if (name == "lumaTilt")
        tiltTable(settings.lumaTable, value);
      else if (name == "chromaTilt")
        tiltTable(settings.chromaTable, value);
      else if (name == "dc") {
        settings.lumaTable[0] =
            static_cast<std::uint16_t>(std::clamp(std::lround(settings.lumaTable[0] * value), 1L, 255L));
        settings.chromaTable[0] =
            static_cast<std::uint16_t>(std::clamp(std::lround(settings.chromaTable[0] * value), 1L, 255L));
      } else if (name == "chroma")
        settings.chroma = text == "444"   ? platform::JpegChroma::full
                          : text == "420" ? platform::JpegChroma::subsampled
                                          : platform::JpegChroma::measured;
      else if (name == "detailLimit")
        settings.chromaDetailLimit = static_cast<float>(value);
      else if (name == "fullChromaScale")
        settings.fullChromaTableScale = static_cast<float>(value);
      else if (name == "sharp")
        settings.sharpChroma = value != 0;
      else if (name == "rounding")
        settings.roundingBias = static_cast<float>(value);
      else if (name == "dcReuse")
        settings.dcReuse = static_cast<float>(value);
      else if (name == "search")
        settings.searchScans = value != 0;
      else if (name == "sample")
        settings.scanSampleMcus = static_cast<int>(value);
      else {
        std::fprintf(stderr, "unknown setting %s\n", name.c_str());
        return 2;
      }
    }
    const platform::Image image = source->decodeUpright();
    const auto start = std::chrono::steady_clock::now();
    const platform::Bytes bytes = platform::encodeJpeg(image, settings);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::ofstream(argv[2], std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::printf("%zu %.3f\n", bytes.size(), seconds.count());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
