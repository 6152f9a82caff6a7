#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessaline {

// Turns the paths typed on the command line into the ordered list of image
// files to process: files as named, folders searched through all their
// sub-folders, duplicates (by standardized path) dropped at their first
// position. A missing path is reported on standard error and passed over.
//
// Inside a folder, entries are visited depth-first, pre-order, each folder's
// entries in byte order of their names, so two runs over the same tree give
// the same order. Hidden entries (names starting with ".") are neither listed
// nor entered. A symbolic link inside a searched folder is listed when its
// name has an image extension, but a linked folder is never entered, so a
// link loop cannot hang the walk.
std::vector<std::filesystem::path> collectInputs(const std::vector<std::string>& paths);

}  // namespace tessaline
