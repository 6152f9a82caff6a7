// Encodes one image to HEIC with explicit x265 settings, for calibrating the
// quality scale: the image is read as the tool reads any input (a PNG written
// by the tool is its rendered bitmap), encoded by the tool's own HEIC
// encoder, and the file written as it is. Prints the bytes and the seconds
// the encoder took.
//
//   tessaline_heic_probe IN OUT.heic CRF PRESET TUNE CHROMA
//
// TUNE "-" for none; CHROMA 420, 422 or 444; X265_OPTIONS further x265
// options, "name=value" separated by spaces.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <string>

#include "platform/imaging/heic_encoder.h"
#include "platform/imaging/image_source.h"
#include "platform/imaging/imaging.h"
#include "probe_input.h"

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::fprintf(stderr, "usage: %s IN OUT.heic CRF PRESET TUNE CHROMA [X265_OPTIONS]\n", argv[0]);
    return 2;
  }
  namespace platform = tessaline::platform;
  try {
    std::unique_ptr<platform::ImageSource> source = tessaline::bench::openProbeInput(argv[0], argv[1]);
    if (!source) {
      return 1;
    }
    const std::string tune = argv[5] == std::string("-") ? "" : argv[5];
    const platform::HeicSettings settings{std::strtod(argv[3], nullptr), argv[4], tune.c_str(), argv[6],
                                          argc == 8 ? argv[7] : ""};
    const auto start = std::chrono::steady_clock::now();
    const platform::Image image = source->decodeUpright();
    const platform::Bytes bytes = platform::encodeHeic(image, settings);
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
