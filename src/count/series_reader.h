// corrsum-count's series: the one reader of series tables (text/), its
// refusals as this program's Error.
#pragma once

#include <istream>
#include <string>

#include "text/series_reader.h"

namespace count {

using text::ColumnRequest;
using text::kMaxLineBytes;
using text::kMaxSeriesValues;
using text::ReadWarning;
using text::Series;
using text::split_fields;

// text::read_series_table, whose SeriesError becomes an Error with the same
// file, line and message.
Series read_series(std::istream& in, const std::string& name,
                   const ColumnRequest& request);

}  // namespace count
