#include "count/series_reader.h"

#include <cerrno>
#include <cstring>
#include <ios>

#include "count/error.h"

namespace count {

Series read_series(std::istream& in, const std::string& name,
                   const ColumnRequest& request) {
  errno = 0;
  try {
    return text::read_series_table(in, name, request);
  } catch (const text::SeriesError& e) {
    throw Error{e.file, e.line, e.message};
  } catch (const std::ios_base::failure&) {
    // A read that fails (a directory as standard input, an I/O error): the
    // stream's own text names neither the file nor the cause.
    const int error = errno;
    throw Error{
        name, 0,
        std::string("cannot read: ") + std::strerror(error != 0 ? error : EIO)};
  }
}

}  // namespace count
