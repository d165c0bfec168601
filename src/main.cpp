// corrsum: pair counts of delay vectors by the logarithm of their distance.
#include <unistd.h>

#include <string>
#include <vector>

#include "analysis/run_driver.h"
#include "extended/extended.h"
#include "records/channel.h"

int main(int argc, char** argv) {
  records::FdChannel standard_input(STDIN_FILENO);
  records::FdChannel standard_output(STDOUT_FILENO);
  records::FdChannel standard_error(STDERR_FILENO);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  // The tables are large and live for the whole run.
  static analysis::RunData data;
  return analysis::run(standard_input, standard_output, standard_error,
                       std::move(arguments), data);
}
