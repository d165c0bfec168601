// corrsum-count: exact pair counts of a series, from the command line.
#include <unistd.h>

#include <iostream>

#include "count/app.h"

int main(int argc, char** argv) {
  // The series may come through standard input: ten million lines must not
  // go through stdio one character at a time.
  std::ios::sync_with_stdio(false);
  return count::run(argc, argv,
                    {std::cin, std::cout, std::cerr, isatty(2) == 1});
}
