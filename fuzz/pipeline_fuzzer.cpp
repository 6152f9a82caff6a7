// libFuzzer harness: arbitrary bytes through the batch run's per-file pipeline
// (load, render, encode, write) in every output format. The pipeline takes a
// path, so each input is written to a file on a memory file system first, and
// its outputs go to a folder beside it.
//
// Only a CompressionError may end a file; any other failure, a crash, a
// sanitizer report, a leak or a timeout is a finding.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "pipeline_run.h"
#include "platform/imaging/imaging.h"

namespace {

std::filesystem::path inputPath;
std::filesystem::path outputFolder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tessaline::platform::startImaging("tessaline-fuzz");
  const std::filesystem::path shm = "/dev/shm";
  const std::filesystem::path folder =
      std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
  inputPath = folder / ("tessaline-fuzz-" + std::to_string(::getpid()) + ".img");
  outputFolder = folder / ("tessaline-fuzz-" + std::to_string(::getpid()) + ".out");
  std::filesystem::create_directories(outputFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::FILE* file = std::fopen(inputPath.c_str(), "wb");
    if (file == nullptr) return 0;
    const bool written = std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) return 0;
  }
  tessaline::fuzzing::runPipeline(inputPath, outputFolder);
  return 0;
}
