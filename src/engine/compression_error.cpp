#include "engine/compression_error.h"

#include <string_view>

namespace tessaline {
namespace {

// Puts `argument` in place of the single "%@" of `format`. The argument is
// never scanned, so a "%" or "%@" inside a file name is printed as it is.
std::string substitute(std::string_view format, std::string_view argument) {
  std::string result;
  const auto at = format.find("%@");
  result.append(format.substr(0, at));
  result.append(argument);
  result.append(format.substr(at + 2));
  return result;
}

}  // namespace

CompressionError CompressionError::unreadable(std::string fileName) {
  return {Kind::unreadable,
          substitute("Tessaline couldn't read %@. It may be damaged or use an unsupported format.", fileName)};
}

CompressionError CompressionError::unsupportedOutput(OutputFormat format) {
  // "This Mac" is the output contract's wording on every system: keep it.
  return {Kind::unsupportedOutput, substitute("This Mac can't write %@ files.", displayName(format))};
}

CompressionError CompressionError::writeFailed(std::string description) {
  return {Kind::writeFailed, substitute("The file couldn't be saved. %@", description)};
}

CompressionError CompressionError::imageTooLarge() {
  return {Kind::imageTooLarge, "This image is too large to process in memory."};
}

CompressionError CompressionError::renderFailed() {
  return {Kind::renderFailed, "The image couldn't be prepared for compression."};
}

CompressionError CompressionError::encodingFailed() {
  return {Kind::encodingFailed, "The compressed image couldn't be encoded."};
}

CompressionError CompressionError::threadsUnavailable() {
  return {Kind::threadsUnavailable, "The system couldn't start the threads needed to compress this image."};
}

}  // namespace tessaline
