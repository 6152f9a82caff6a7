#include "batch/file_pipeline.h"

#include <new>

#include "batch/console.h"
#include "engine/compression_error.h"
#include "platform/os/file_write.h"
#include "platform/os/threads.h"

namespace tessaline {
namespace {

namespace engine = CompressionEngine;

// Runs `work`; what it throws becomes the file's failure: memory running out
// is imageTooLarge, a thread the libraries could not start
// threadsUnavailable, and an error of no kind of ours is the stage's own
// (`otherwise`).
template <typename Work, typename Otherwise>
std::optional<CompressionError> failureOf(Work&& work, Otherwise&& otherwise) {
  try {
    work();
    return std::nullopt;
  } catch (const CompressionError& error) {
    return error;
  } catch (const std::bad_alloc&) {
    return CompressionError::imageTooLarge();
  } catch (const platform::ThreadsRefused&) {
    return CompressionError::threadsUnavailable();
  } catch (const std::exception& error) {
    return otherwise(error);
  }
}

// Writes the encoded bytes under the output name and returns the path used.
std::filesystem::path writeOutput(const std::string& name, std::span<const std::uint8_t> bytes,
                                  const FileSettings& settings, OwnFiles& ownFiles) {
  std::filesystem::path destination;
  if (settings.overwrite) {
    for (std::uint64_t number = 1;; ++number) {
      destination = settings.outputFolder / engine::numberedName(name, number);
      if (!ownFiles.contains(destination)) break;
    }
    platform::writeFileAtomically(destination, bytes, platform::WriteMode::replace);
  } else {
    do {
      destination = engine::uniqueDestination(settings.outputFolder, name);
    } while (!platform::writeFileAtomically(destination, bytes, platform::WriteMode::createNew));
  }
  ownFiles.addOutput(destination);
  return destination;
}

FileResult failed(const std::filesystem::path& input, const CompressionError& error) {
  return {input.string(), std::nullopt, 0, std::nullopt, std::nullopt, error.errorDescription(), error.kind()};
}

// One try at a file's work.
EncodedFile encodeOnce(const std::filesystem::path& input, const FileSettings& settings) {
  EncodedFile encoded;
  // Both bitmaps are gone before the output is named and written.
  encoded.error = failureOf(
      [&] {
        platform::Image decoded = engine::fullImage(input);
        encoded.originalBytes = platform::fileSize(input);
        const auto [width, height] = engine::targetDimensions(decoded.width(), decoded.height(), settings.sizing);
        const bool hasAlpha = supportsAlpha(settings.format) && decoded.hasAlpha();
        platform::Image rendered = engine::render(decoded, width, height, hasAlpha);
        decoded = platform::Image();
        encoded.bytes = engine::encode(rendered, settings.format, settings.quality);
      },
      [](const std::exception&) { return CompressionError::encodingFailed(); });
  if (encoded.error) encoded = {0, {}, std::move(encoded.error)};
  return encoded;
}

}  // namespace

void OwnFiles::addInput(const std::filesystem::path& path) {
  if (const auto identity = identityOf(path)) inputs_.insert(*identity);
}

void OwnFiles::addOutput(const std::filesystem::path& path) {
  if (const auto identity = identityOf(path)) outputs_[path] = *identity;
}

bool OwnFiles::contains(const std::filesystem::path& path) const {
  const auto identity = identityOf(path);
  if (!identity) return false;
  if (inputs_.contains(*identity)) return true;
  const auto output = outputs_.find(path);
  return output != outputs_.end() && output->second == *identity;
}

EncodedFile encodeFile(const std::filesystem::path& input, const FileSettings& settings) {
  // A library thread refused: the libraries are down to one each now, and
  // the file is tried again, twice at most. Even at one each, libvips now
  // and then asks for a thread while the one it last used is still on its
  // way back to idle: at pids.max 3, one WebP file in 20 to 60 failed so
  // after two tries.
  EncodedFile encoded = encodeOnce(input, settings);
  for (int retry = 0; encoded.error && encoded.error->kind() == CompressionError::Kind::threadsUnavailable && retry < 2;
       ++retry) {
    encoded = encodeOnce(input, settings);
  }
  return encoded;
}

EncodedFile tooLargeForMemory() { return {0, {}, CompressionError::imageTooLarge()}; }

FileResult placeFile(const std::filesystem::path& input, EncodedFile encoded, const FileSettings& settings,
                     OwnFiles& ownFiles) {
  if (encoded.error) return failed(input, *encoded.error);
  std::filesystem::path destination;
  // A platform::WriteError carries the system's description of the failure.
  const auto error = failureOf(
      [&] {
        const std::string name = engine::suggestedFilename(input, settings.format, settings.suffix);
        destination = writeOutput(name, encoded.bytes, settings, ownFiles);
      },
      [](const std::exception& failure) { return CompressionError::writeFailed(failure.what()); });
  if (error) return failed(input, *error);
  const auto outputBytes = static_cast<std::int64_t>(encoded.bytes.size());
  encoded.bytes = {};
  return {input.string(),
          destination.string(),
          encoded.originalBytes,
          outputBytes,
          savingsPercent(encoded.originalBytes, outputBytes),
          std::nullopt};
}

}  // namespace tessaline
