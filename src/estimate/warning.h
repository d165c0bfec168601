// A warning: something about the data or the settings that may make the
// answer wrong, said where a reader of the answer sees it. Reports print
// it as a line "warning: TEXT"; JSON writes it to the top-level
// "warnings": [{"code", "text"}].
#pragma once

#include <string>

namespace estimate {

struct Warning {
  std::string code;  // short and stable, lower case with hyphens: "ties"
  std::string text;  // one sentence, without the "warning: " prefix
};

}  // namespace estimate
