#include "cli/entry.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "batch/run_compression.h"
#include "cli/options.h"
#include "platform/file_write.h"
#include "platform/imaging.h"
#include "platform/standard_error.h"

namespace tessaline {

void fail(const std::string& message, int code) {
  platform::writeStandardError(message + "\n");
  std::exit(code);
}

int runMain(int argc, char** argv) {
  try {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = parseOptions(arguments);
    if (auto* request = std::get_if<PrintAndExit>(&parsed)) {
      std::fwrite(request->text.data(), 1, request->text.size(), stdout);
      std::exit(0);
    }
    platform::installInterruptionCleanup();
    platform::startImaging(argc > 0 ? argv[0] : "tessaline");
    std::exit(runCompression(std::get<Options>(parsed)));
  } catch (const CLIError& error) {
    fail(error.errorDescription(), 2);
  } catch (const std::bad_alloc&) {
    fail("Tessaline CLI error: There isn't enough memory to continue.", 1);
  } catch (const std::exception& error) {
    fail(std::string("Tessaline CLI error: ") + error.what(), 1);
  } catch (...) {
    fail("Tessaline CLI error: An unexpected error occurred.", 1);
  }
}

}  // namespace tessaline
