/*
 * Turns the command line's arguments into the settings of a batch, or into a text to print.
 * parseOptions looks for help and version first, then walks the arguments once from left to right,
 * a repeated option replacing its earlier value. The command and the presence of inputs are
 * checked last, so a bad option is reported before an unknown command. Refusals are thrown as
 * CLIError, so no half-filled Options gets out.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>

#include "cli/constants.h"
#include "platform/imaging/text.h"

namespace tessaline {

// Byte for byte the output contract's text ("for macOS" included): scripts
// and tests compare it whole.
std::string usageText() {
  std::string text = "tessaline ";
  text += toolVersion;
  text +=
      " \u2014 command-line batch compression for macOS\n"
      "\n"
      "USAGE\n"
      "  tessaline compress <file-or-folder> ... [options]\n"
      "  tessaline batch <folder> ... [options]\n"
      "  tessaline --help\n"
      "  tessaline --version\n"
      "\n"
      "OPTIONS\n"
      "  --out <folder>       Output folder (required for folders/multiple inputs)\n"
      "  --format <type>      jpeg | png | heic | webp (default: jpeg)\n"
      "  --quality <1-100>    JPEG/HEIC/WebP quality (default: 70)\n"
      "  --max <pixels>       Limit the longest side; never upscales\n"
      "  --suffix <text>      Filename suffix (default: -tessaline)\n"
      "  --overwrite          Replace an existing output file\n"
      "  --json               Print machine-readable results\n"
      "  --quiet              Only print errors\n"
      "  -h, --help           Show this help\n"
      "\n"
      "EXAMPLES\n"
      "  tessaline compress ~/Desktop/photo.jpg --quality 72\n"
      "  tessaline batch ~/Pictures/shoot --out ~/Desktop/web --max 1600\n"
      "  tessaline batch ~/Pictures/shoot ~/Downloads --out ~/Desktop/optimized --json\n";
  return text;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  bool negative = false;
  // One sign at most comes off: "+-5" then fails the digit check, and a lone "-" fails as empty.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Read the digits as a negative number so that the most negative value fits.
  std::int64_t value = 0;
  for (char digit : text) {
    const std::int64_t d = digit - '0';
    // The bound truncates toward zero, which makes it the lowest value that can still take the
    // digit d. For d = 8 it is -922337203685477580, which leads exactly to INT64_MIN; for d = 9 it
    // is one higher, so that same value is refused before it can overflow.
    if (value < (INT64_MIN + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (negative) return value;
  // INT64_MIN has no positive counterpart: 9223372036854775808 without a minus is out of range,
  // and negating it would overflow.
  if (value == INT64_MIN) return std::nullopt;
  return -value;
}

namespace {

bool contains(const std::vector<std::string>& arguments, std::string_view a, std::string_view b) {
  return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& arg) { return arg == a || arg == b; });
}

}  // namespace

std::variant<Options, PrintAndExit> parseOptions(const std::vector<std::string>& arguments) {
  // Help wins wherever it stands, even in the place of an option's value; the bare word "help"
  // counts only as the first argument. The test for an empty list must come first, as front()
  // needs an element.
  if (arguments.empty() || contains(arguments, "--help", "-h") || arguments.front() == "help") {
    return PrintAndExit{usageText()};
  }
  if (contains(arguments, "--version", "-v")) {
    return PrintAndExit{"tessaline " + std::string(toolVersion) + "\n"};
  }

  Options options;
  // Whatever stands first is taken as the command, even if it looks like an option, and is checked
  // after the loop.
  options.command = arguments.front();
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Moves `i` on, so that the loop does not meet the value again as an option or an input. The
    // value may itself start with a dash, as in "--suffix -small". `argument` stays bound to the
    // option's name, which the message needs.
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= arguments.size()) throw CLIError::usage("Missing value for " + argument + ".");
      return arguments[++i];
    };
    if (argument == "--out") {
      options.outputDirectory = value();
    } else if (argument == "--format") {
      const std::string name = platform::unicodeLowercased(value());
      const auto format = outputFormatFromRawValue(name);
      // Fixed by the output contract as it stands, webp left out: not a slip.
      if (!format) throw CLIError::usage("Unknown format '" + name + "'. Use jpeg, png or heic.");
      options.format = *format;
    } else if (argument == "--quality") {
      const auto quality = parseInteger(value());
      if (!quality || *quality < 1 || *quality > 100) throw CLIError::usage("--quality must be between 1 and 100.");
      options.quality = static_cast<int>(*quality);
    } else if (argument == "--max") {
      const auto limit = parseInteger(value());
      if (!limit || *limit < 32 || *limit > 20000) throw CLIError::usage("--max must be between 32 and 20000 pixels.");
      options.maxDimension = *limit;
    } else if (argument == "--suffix") {
      const std::string& suffix = value();
      // A suffix is part of a file name; it never moves an output into
      // another folder.
      if (suffix.find('/') != std::string::npos) throw CLIError::usage("--suffix can't contain '/'.");
      options.suffix = suffix;
    } else if (argument == "--overwrite") {
      options.overwrite = true;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "--recursive") {
      // Folders are always searched recursively; accepted for compatibility.
    } else if (!argument.empty() && argument.front() == '-') {
      // A lone "-" ends up here too. An input whose name starts with a dash has to be given with a
      // path in front, such as ./-photo.jpg.
      throw CLIError::usage("Unknown option '" + argument + "'. Run tessaline --help.");
    } else {
      options.inputs.push_back(argument);
    }
  }
  if (options.command != "compress" && options.command != "batch") {
    throw CLIError::usage("Unknown command '" + options.command + "'. Run tessaline --help.");
  }
  if (options.inputs.empty()) throw CLIError::usage("Add at least one image or folder.");
  return options;
}

}  // namespace tessaline
