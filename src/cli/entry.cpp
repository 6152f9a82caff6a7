/*
 * Takes the process from its raw arguments to its exit status. runMain gets either a text to print
 * or a batch to run from parseOptions, and sends both, like the errors it catches, through
 * exitProcess. That call comes last because it checks standard output before it settles the
 * status: 2 for a CLIError, 1 for other failures.
 */
#include "cli/entry.h"

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "batch/run_compression.h"
#include "cli/options.h"
#include "platform/imaging/imaging.h"
#include "platform/os/errno_text.h"
#include "platform/os/file_write.h"
#include "platform/os/standard_error.h"
#include "platform/os/standard_output.h"

namespace tessaline {

void exitProcess(int status) {
  // A usage text, version line, summary or report that didn't reach its
  // reader in full is a failed run, whatever else went well.
  if (const auto error = platform::standardOutputError()) {
    platform::writeStandardError("Tessaline CLI error: " + platform::describeErrno(*error) + "\n");
    if (status != 2) status = 1;
  }
  std::exit(status);
}

void fail(const std::string& message, int code) {
  platform::writeStandardError(message + "\n");
  exitProcess(code);
}

int runMain(int argc, char** argv) {
  platform::prepareStandardStreams();
  try {
    // With argc 0 there is no program name to skip, and the range is empty.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = parseOptions(arguments);
    if (auto* request = std::get_if<PrintAndExit>(&parsed)) {
      platform::writeStandardOutput(request->text);
      exitProcess(0);
    }
    // Help and version have ended the process by now, without starting the imaging libraries.
    platform::installInterruptionCleanup();
    platform::startImaging(argc > 0 ? argv[0] : "tessaline");
    exitProcess(runCompression(std::get<Options>(parsed)));
  } catch (const CLIError& error) {
    fail(error.errorDescription(), 2);
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise take it.
    fail("Tessaline CLI error: There isn't enough memory to continue.", 1);
  } catch (const std::exception& error) {
    fail(std::string("Tessaline CLI error: ") + error.what(), 1);
  } catch (...) {
    fail("Tessaline CLI error: An unexpected error occurred.", 1);
  }
}

}  // namespace tessaline
