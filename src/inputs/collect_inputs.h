#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/paths.h"

namespace tessaline {

// Turns the paths typed on the command line into the ordered list of image
// files to process: files as named, folders searched through all their
// sub-folders, duplicates (by standardized path) dropped at their first
// position. A path that names nothing is passed over and returned among the
// missing ones, as typed, for the caller to report.
//
// Inside a folder, entries are visited depth-first, pre-order, each folder's
// entries in byte order of their names, so two runs over the same tree give
// the same order. Hidden entries (names starting with ".") are neither listed
// nor entered. A symbolic link inside a searched folder is listed when its
// name has an image extension, but a linked folder is never entered, so a
// link loop cannot hang the walk. Folders are searched by descriptor, so a
// tree of any depth is searched whole, whatever the length of its paths.
//
// `leaveOut`, the run's own output folder when it exists already, is neither
// listed nor entered when a search meets it, so that a run never takes the
// outputs of earlier runs for inputs; a file or folder named on the command
// line is still taken.
struct CollectedInputs {
  std::vector<std::filesystem::path> files;
  std::vector<std::string> missing;  // the typed paths that name nothing, in order
};

CollectedInputs collectInputs(const std::vector<std::string>& paths,
                              std::optional<platform::FileIdentity> leaveOut = std::nullopt);

}  // namespace tessaline
