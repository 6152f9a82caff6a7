/*
 * Turns a run's results into JSON text, one object per file in the order given, built in memory
 * and serialised at the end.
 */
#include "batch/report.h"

#include <nlohmann/json.hpp>

namespace tessaline {

std::string jsonReport(const std::vector<FileResult>& results) {
  auto document = nlohmann::json::array();
  for (const FileResult& result : results) {
    nlohmann::json object;  // keys are kept sorted
    object["input"] = result.input;
    if (result.output) object["output"] = *result.output;
    // Written for failures too, where placeFile leaves it 0.
    object["originalBytes"] = result.originalBytes;
    if (result.outputBytes) object["outputBytes"] = *result.outputBytes;
    if (result.savingsPercent) object["savingsPercent"] = *result.savingsPercent;
    if (result.error) object["error"] = *result.error;
    document.push_back(std::move(object));
  }
  // With the default handler, dump would throw on invalid UTF-8.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace tessaline
