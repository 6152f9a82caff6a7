#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "batch/run_compression.h"

namespace tessaline {

// The parsed command line: the command, and the batch it asks for, which the
// run reads as it stands.
struct Options : BatchSettings {
  std::string command;
};

// Help or version was asked for: print `text` on standard output, status 0.
struct PrintAndExit {
  std::string text;
};

// Parses the arguments that follow the program name. Throws CLIError.
std::variant<Options, PrintAndExit> parseOptions(const std::vector<std::string>& arguments);

// The usage text, with its final line feed.
std::string usageText();

// The integer rule of --quality and --max: an optional sign, then ASCII
// digits only, within the signed 64-bit range.
std::optional<std::int64_t> parseInteger(std::string_view text);

}  // namespace tessaline
