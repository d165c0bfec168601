// corrsum-count: exact pair counts of a series, from the command line.
#include <unistd.h>

#include <iostream>

#include "count/app.h"
#include "io/output_file.h"

int main(int argc, char** argv) {
  // The series may come through standard input: ten million lines must not
  // go through stdio one character at a time.
  std::ios::sync_with_stdio(false);
  // A reader of standard output that goes away, or a file-size limit, is a
  // failed write with its report, not a silent end.
  io::ignore_write_signals();
  return count::run(argc, argv,
                    {std::cin, std::cout, std::cerr, isatty(2) == 1});
}
