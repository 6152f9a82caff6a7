#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "batch/report.h"
#include "engine/compression_engine.h"
#include "engine/compression_error.h"
#include "engine/output_format.h"
#include "platform/os/paths.h"

namespace tessaline {

// A file as the file system knows it: device and inode.
using platform::FileIdentity;
using platform::identityOf;

// How every file of a run is compressed and where its output goes.
struct FileSettings {
  OutputFormat format = OutputFormat::jpeg;
  int quality = 70;  // the engine's scale, 1 to 100 as asked
  CompressionEngine::Settings sizing;
  std::string suffix = "-tessaline";
  bool overwrite = false;
  std::filesystem::path outputFolder;
};

// The files of a run that an output never replaces, not even with
// `overwrite`: its inputs, by device and inode, so that another path to the
// same file counts too; and the outputs it has written so far, each by its
// name and the file written there. A file at another name never counts as an
// output, although it may have the inode number of one: when another run
// replaces an output, the number is freed and can come back for any file.
class OwnFiles {
 public:
  void addInput(const std::filesystem::path& path);
  void addOutput(const std::filesystem::path& path);
  // Whether the file at `path` is one of these.
  bool contains(const std::filesystem::path& path) const;

 private:
  std::set<FileIdentity> inputs_;
  std::map<std::filesystem::path, FileIdentity> outputs_;
};

// One file decoded, sized, rendered and encoded, or why that failed. Holds no
// bitmap: both are released before this is returned.
struct EncodedFile {
  std::int64_t originalBytes = 0;
  CompressionEngine::Bytes bytes;
  std::optional<CompressionError> error;
};

// The part of a file's work that needs nothing of any other file. Never
// throws: every failure is the file's own.
EncodedFile encodeFile(const std::filesystem::path& input, const FileSettings& settings);

// A file refused before it is decoded, as it would not fit in memory: the
// "too large to process in memory" failure.
EncodedFile tooLargeForMemory();

// Names the output and writes it into the output folder (or records the
// failure that `encoded` carries); the output joins `ownFiles`. An own file
// at the name gets the next number instead; `overwrite` replaces files from
// before the run; without it nothing is replaced, not even a name that
// another process takes in the meantime. Never throws.
FileResult placeFile(const std::filesystem::path& input, EncodedFile encoded, const FileSettings& settings,
                     OwnFiles& ownFiles);

// The whole road of one input file: load, size, render, encode, name, write.
inline FileResult compressFile(const std::filesystem::path& input, const FileSettings& settings, OwnFiles& ownFiles) {
  return placeFile(input, encodeFile(input, settings), settings, ownFiles);
}

}  // namespace tessaline
