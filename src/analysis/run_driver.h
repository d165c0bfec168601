// The whole run: the console dialogue, loading the series, the computation
// of every dimension and the results file.
#pragma once

#include <string>
#include <vector>

#include "analysis/run_data.h"
#include "records/channel.h"

namespace analysis {

inline constexpr int kDataUnit = 11;

// Runs one dialogue on the given standard channels. Returns the exit status;
// every report (run-time errors, refusals) goes to `standard_error` and every
// unit is closed before it returns. `data` holds the run's tables.
int run(records::Channel& standard_input, records::Channel& standard_output,
        records::Channel& standard_error, std::vector<std::string> arguments,
        RunData& data);

}  // namespace analysis
