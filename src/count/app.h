// corrsum-count as a function: the whole run from the arguments to the exit
// status, with the streams passed in so that tests run it in process.
#pragma once

#include <istream>
#include <ostream>

namespace count {

struct Streams {
  std::istream& in;   // read for FILE "-"
  std::ostream& out;  // the counts, unless --output names a file
  std::ostream& err;  // errors, notes and the progress line
  bool err_is_terminal = false;
};

// Exit status: kExitOk, or kExitError after one line on err.
int run(int argc, const char* const* argv, Streams streams);

}  // namespace count
