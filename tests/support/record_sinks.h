// Record sinks for tests of the record writers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/record_io.h"

namespace test_support {

// Keeps every record as it is handed over.
class RecordList : public records::RecordSink {
 public:
  void write_record(std::string_view record) override {
    records.emplace_back(record);
  }
  std::vector<std::string> records;
};

// The console line rules on an unread console: a record's first character
// is not shown, and CR LF stands between records.
class ConsoleText : public records::RecordSink {
 public:
  void write_record(std::string_view record) override {
    if (line_open_) text += "\r\n";
    if (!record.empty()) text += record.substr(1);
    line_open_ = true;
  }
  std::string text;

 private:
  bool line_open_ = false;
};

}  // namespace test_support
