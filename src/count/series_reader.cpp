#include "count/series_reader.h"

#include "count/error.h"

namespace count {

Series read_series(std::istream& in, const std::string& name,
                   const ColumnRequest& request) {
  try {
    return text::read_series_table(in, name, request);
  } catch (const text::SeriesError& e) {
    throw Error{e.file, e.line, e.message};
  }
}

}  // namespace count
