// Times the stages of one file's trip through the engine, as the batch run
// makes it: decode (fullImage), resize (targetDimensions + render), encode
// (per output format) and write (writeFileAtomically), over several
// repetitions after one warm-up. Prints a Markdown table of the median and
// fastest wall time per stage, and the CPU time the process spent in it
// (more than the wall time when libvips works on both cores).
//
//   tessaline_stages PHOTO [REPETITIONS] [MAX_SIDE] [QUALITY]
//
// Defaults: 7 repetitions, longest side 1600, quality 70.

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/compression_engine.h"
#include "engine/output_format.h"
#include "platform/imaging/imaging.h"
#include "platform/os/file_write.h"

namespace {

namespace engine = tessaline::CompressionEngine;
namespace platform = tessaline::platform;
using tessaline::OutputFormat;

// One timed run of a stage, both figures in milliseconds.
struct Sample {
  double wallMs = 0;
  double cpuMs = 0;
};

// The process clock adds up the time of all threads. Seconds and nanoseconds join into one figure:
// 2 s and 500,000,000 ns give 2500 ms.
double processCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Runs `work` once and returns how long it took.
template <typename Work>
Sample measure(Work&& work) {
  // The CPU clock is read outside the two wall clock readings, so its system calls don't count
  // towards the wall time.
  const double cpuStart = processCpuMs();
  const auto start = std::chrono::steady_clock::now();
  work();
  const auto end = std::chrono::steady_clock::now();
  return {std::chrono::duration<double, std::milli>(end - start).count(), processCpuMs() - cpuStart};
}

// One row of the table. `samples` gets no entry for the warm-up, and `bytes` stays 0 except for
// encode stages, which leaves that column blank for the others.
struct Stage {
  explicit Stage(std::string stageName) : name(std::move(stageName)) {}

  std::string name;
  std::vector<Sample> samples;
  std::int64_t bytes = 0;

  // The member pointer picks wall or CPU time. Sorting works on a copy, so `samples` keeps its run
  // order. An even count averages the two middle values: 10, 12, 20 and 30 give 16. At least one
  // sample is needed, as with none the index n / 2 - 1 would wrap around.
  double median(double Sample::*field) const {
    std::vector<double> values;
    for (const Sample& sample : samples) values.push_back(sample.*field);
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  }

  // Starts from the first sample, so `samples` must not be empty.
  double fastest() const {
    double best = samples.front().wallMs;
    for (const Sample& sample : samples) best = std::min(best, sample.wallMs);
    return best;
  }
};

// `index` counts from the program name at 0. std::stol throws on text that doesn't start with a
// number, and main turns that into an error line.
long parseOr(char** argv, int argc, int index, long fallback) {
  return argc > index ? std::stol(argv[index]) : fallback;
}

int run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PHOTO [REPETITIONS] [MAX_SIDE] [QUALITY]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path photo = argv[1];
  // At least one measured run, since the median and the fastest time need a sample.
  const long repetitions = std::max(1L, parseOr(argv, argc, 2, 7));
  const long maxSide = parseOr(argv, argc, 3, 1600);
  const int quality = static_cast<int>(parseOr(argv, argc, 4, 70));

  platform::startImaging(argv[0]);
  // The process id keeps the folders of runs going on at the same time apart.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tessaline-stages-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);

  const engine::Settings settings{.resize = true, .maxDimension = maxSide};
  std::vector<Stage> stages{Stage("decode"), Stage("resize")};
  // These hold indices and not pointers, because `stages` still grows below and may move its
  // elements.
  std::map<OutputFormat, std::size_t> encodeStage;
  std::map<OutputFormat, std::size_t> writeStage;
  for (OutputFormat format : tessaline::allOutputFormats) {
    encodeStage[format] = stages.size();
    stages.emplace_back("encode " + std::string(tessaline::displayName(format)));
    writeStage[format] = stages.size();
    stages.emplace_back("write " + std::string(tessaline::displayName(format)));
  }

  // Declared outside the loop because the heading printed after it needs them; they hold the
  // values of the last pass.
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t targetWidth = 0;
  std::int64_t targetHeight = 0;
  // Pass 0 is the extra one: 7 repetitions make 8 passes.
  for (long repetition = 0; repetition <= repetitions; ++repetition) {
    const bool warmUp = repetition == 0;
    // The warm-up does the same work and is timed too, but its sample is dropped here.
    auto keep = [&](std::size_t index, Sample sample) {
      if (!warmUp) stages[index].samples.push_back(sample);
    };

    platform::Image decoded;
    keep(0, measure([&] { decoded = engine::fullImage(photo); }));
    width = decoded.width();
    height = decoded.height();

    platform::Image rendered;
    // Working out the target size counts towards the resize; std::tie stores it in the outer
    // variables for the heading.
    keep(1, measure([&] {
           std::tie(targetWidth, targetHeight) = engine::targetDimensions(width, height, settings);
           rendered = engine::render(decoded, targetWidth, targetHeight, decoded.hasAlpha());
         }));
    // Lets go of the full-size image between timed stages, so that any cost of doing so is charged
    // to none of them.
    decoded = platform::Image();

    for (OutputFormat format : tessaline::allOutputFormats) {
      engine::Bytes bytes;
      // Each format encodes the same rendered image, which is why one resize figure serves all the
      // pipelines below.
      keep(encodeStage[format], measure([&] { bytes = engine::encode(rendered, format, quality); }));
      const std::filesystem::path destination = folder / engine::suggestedFilename(photo, format, "");
      keep(writeStage[format],
           measure([&] { platform::writeFileAtomically(destination, bytes, platform::WriteMode::replace); }));
      // Set on every pass, so the table shows the size from the last one.
      stages[encodeStage[format]].bytes = static_cast<std::int64_t>(bytes.size());
    }
  }
  std::filesystem::remove_all(folder);

  std::printf("%s: %lld x %lld (%.1f MP) to %lld x %lld, quality %d, median of %ld runs after a warm-up\n\n",
              photo.filename().c_str(), static_cast<long long>(width), static_cast<long long>(height),
              static_cast<double>(width * height) / 1e6, static_cast<long long>(targetWidth),
              static_cast<long long>(targetHeight), quality, repetitions);
  std::printf("| stage | wall ms (median) | wall ms (fastest) | CPU ms (median) | output bytes |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  for (const Stage& stage : stages) {
    std::printf("| %s | %.1f | %.1f | %.1f | %s |\n", stage.name.c_str(), stage.median(&Sample::wallMs),
                stage.fastest(), stage.median(&Sample::cpuMs),
                stage.bytes > 0 ? std::to_string(stage.bytes).c_str() : "");
  }
  std::printf("\n| pipeline (decode + resize + encode + write) | wall ms (median sums) |\n|---|---:|\n");
  // Stages 0 and 1 are decode and resize, in the order the vector was built. The totals add
  // medians of separate stages, which need not equal the median of whole passes.
  const double common = stages[0].median(&Sample::wallMs) + stages[1].median(&Sample::wallMs);
  for (OutputFormat format : tessaline::allOutputFormats) {
    std::printf("| %s | %.1f |\n", std::string(tessaline::displayName(format)).c_str(),
                common + stages[encodeStage[format]].median(&Sample::wallMs) +
                    stages[writeStage[format]].median(&Sample::wallMs));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tessaline_stages: %s\n", error.what());
    return 1;
  }
}
