/*
 * Reads the JSON output of corrsum-count into a ResultsFile and refuses a text whose numbers
 * contradict each other. parse_count_json first bounds the nesting, then parses once with a Filter
 * that drops the surrogates' series, and read_document checks and stores the rest. When there are
 * surrogates, a second parse of the same text hands them one by one to read_surrogate, which needs
 * the data's dimensions already read. The readers refuse by throwing Bad; parse_count_json turns
 * that and the parser's syntax and range errors into a ReadResult with a message and, for the
 * parser's errors, a line.
 */
#include "estimate/count_json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/grid.h"
#include "surrogates/surrogates.h"
#include "text/number.h"
#include "text/terminal.h"

namespace estimate {
namespace {

using nlohmann::json;

constexpr double kEdgeTolerance = 1e-12;  // relative; edges carry 17 digits

struct Bad {
  std::string message;
};

std::size_t line_of(std::string_view text, std::size_t byte) {
  byte = std::min(byte, text.size());
  return 1 + static_cast<std::size_t>(std::count(
                 text.begin(), text.begin() + static_cast<long>(byte), '\n'));
}

// The parser's error for a number beyond binary64 (1e999) carries no
// position; a SAX pass over the same text meets it as a parse error that
// does. Every other event is passed over.
class OverflowPosition final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // Returning false ends the scan, so what is kept belongs to the first error. Positions count the
  // bytes read, from 1, which leaves 0 free to mean none.
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception&) override {
    position_ = position;
    token_ = token;
    return false;
  }

  // The byte just past the number (0: none met) and its text.
  std::size_t position() const { return position_; }
  const std::string& token() const { return token_; }

 private:
  std::size_t position_ = 0;
  std::string token_;
};

// Deepest nesting of arrays and objects outside strings.
int nesting_depth(std::string_view text) {
  // One loop without recursion, so its own stack use does not grow with the nesting. {"a": [1,
  // {"b": 2}]} gives 3. Nothing is validated: a stray closing bracket takes depth below 0, and the
  // parser is left to refuse the text.
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so that an escaped quote does not end the string and let
      // brackets inside it be counted.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The reference points into object, which must outlive it. A key whose value is null counts as
// present; callers that allow null test for it themselves. where is the prefix that places the
// message, and is empty at the top of the document.
const json& member(const json& object, const char* key,
                   const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) throw Bad{where + "no \"" + key + "\""};
  return *it;
}

// Takes a whole number within lo .. hi, both included. A value written as 3.0 or 3e0 is a float to
// the parser and is refused. hi must not be negative, because it is also compared as an unsigned
// number.
std::int64_t integer(const json& value, const char* key,
                     const std::string& where, std::int64_t lo,
                     std::int64_t hi) {
  std::int64_t v = 0;
  // The parser stores a number without a minus sign as unsigned, and is_number_integer is true of
  // those too, so this case has to come first. Comparing as uint64 before the cast keeps 2^63,
  // say, from turning into a negative number.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) {
      throw Bad{where + "\"" + key + "\" is " + std::to_string(u) +
                ", outside " + std::to_string(lo) + " .. " +
                std::to_string(hi)};
    }
    v = static_cast<std::int64_t>(u);
  } else if (value.is_number_integer()) {
    v = value.get<std::int64_t>();
  } else {
    throw Bad{where + "\"" + key + "\" is not a whole number"};
  }
  if (v < lo || v > hi) {
    throw Bad{where + "\"" + key + "\" is " + std::to_string(v) + ", outside " +
              std::to_string(lo) + " .. " + std::to_string(hi)};
  }
  return v;
}

std::string text_value(const json& value, const char* key) {
  if (!value.is_string()) throw Bad{std::string("\"") + key + "\" is no text"};
  return value.get<std::string>();
}

// The counts mean something only against the levels they were sorted into, so the file's edges
// must agree with those this program computes. The last level is open upwards and is left out of
// the comparison.
void check_edges(const json& edges) {
  if (!edges.is_array() || edges.size() != kLevelCount) {
    throw Bad{"\"edges\" is not a list of 100 level edges"};
  }
  const std::array<double, kLevelCount> expected = engine::level_upper_edges();
  for (std::size_t l = 0; l + 1 < kLevelCount; ++l) {
    if (!edges[l].is_number() ||
        std::fabs(edges[l].get<double>() - expected[l]) >
            kEdgeTolerance * expected[l]) {
      throw Bad{"\"edges\": the upper edge of level " + std::to_string(l + 1) +
                " is not that of the level rule"};
    }
  }
  if (!edges[kLevelCount - 1].is_null()) {
    throw Bad{"\"edges\": level 100 has no upper edge, so null"};
  }
}

// The dimension's vectors must fit in the series: v + (m - 1) lag <= n
// (none, where (m - 1) lag reaches past the series).
DimensionCounts read_dimension(const json& d, std::size_t index,
                               const ResultsFile& file) {
  // These come from file, as do the lag and n below, so read_document must have set them before it
  // reads the first dimension.
  const std::int64_t theiler = file.theiler;
  const std::optional<std::int32_t> below = file.below;
  std::string where = "dimension " + std::to_string(index + 1) + ": ";
  if (!d.is_object()) throw Bad{where + "not an object"};
  DimensionCounts out;
  // m is read first so that the messages after it can name the dimension by its m as well as by
  // its place.
  out.dimension = static_cast<int>(
      integer(member(d, "m", where), "m", where, 1, engine::kMaxDim));
  where = "dimension " + std::to_string(index + 1) +
          " (m = " + std::to_string(out.dimension) + "): ";
  const std::int64_t vectors = integer(member(d, "vectors", where), "vectors",
                                       where, 0, std::int64_t{1} << 32);
  out.vectors = vectors;
  // With n = 100, lag 5 and m = 3 the delays span 10 values, so up to 90 vectors pass. The product
  // is formed in 64 bits, as an int could not hold every lag times m - 1.
  if (file.values && file.lag && vectors > 0 &&
      vectors + (out.dimension - 1) * std::int64_t{*file.lag} > *file.values) {
    throw Bad{where + std::to_string(vectors) + " vectors at lag " +
              std::to_string(*file.lag) + " need more than the " +
              std::to_string(*file.values) + " values"};
  }
  const std::int64_t pairs =
      integer(member(d, "pairs", where), "pairs", where, 0,
              std::numeric_limits<std::int64_t>::max());
  // gap (gap + 1) / 2 pairs, halving the even factor first; beyond int64 no
  // "pairs" can match.
  const std::int64_t gap = std::max<std::int64_t>(vectors - theiler - 1, 0);
  // Pairs no further apart than the window are left out: 10 vectors with window 2 have gap 7 and,
  // 7 being odd, 7 * 4 = 28 pairs. A window that takes in all the vectors gives gap 0 and no
  // pairs. The builtins store the product in expected and return true when it does not fit.
  std::int64_t expected = 0;
  const bool too_many =
      gap % 2 == 0 ? __builtin_mul_overflow(gap / 2, gap + 1, &expected)
                   : __builtin_mul_overflow(gap, (gap + 1) / 2, &expected);
  if (too_many) {
    throw Bad{where + std::to_string(vectors) + " vectors with window " +
              std::to_string(theiler) + " make more pairs than a count holds"};
  }
  if (pairs != expected) {
    throw Bad{where + "pairs is " + std::to_string(pairs) + ", but " +
              std::to_string(vectors) + " vectors with window " +
              std::to_string(theiler) + " make " + std::to_string(expected)};
  }
  const json& scale = member(d, "scale", where);
  if (!scale.is_number() || !(scale.get<double>() >= 0.0) ||
      !std::isfinite(scale.get<double>())) {
    throw Bad{where + "\"scale\" is not a number 0 or more"};
  }
  out.zmax = scale.get<double>();
  // Levels relative to a scale of 0 hold no pair: only a dimension without
  // pairs (fewer than two vectors) has that scale.
  if (*out.zmax == 0.0 && pairs > 0) {
    throw Bad{where + "\"scale\" is 0, but the dimension has pairs"};
  }
  const json& counts = member(d, "counts", where);
  if (!counts.is_array() || counts.size() != kLevelCount) {
    throw Bad{where + "\"counts\" is not a list of 100 counts"};
  }
  // sum stays at or below pairs throughout, and integer has held c to at most pairs. The test
  // inside the loop therefore subtracts, where sum + c could overflow.
  std::int64_t sum = 0;
  // With a limit set, the pairs outside the counted levels come as one number, which opens the
  // sum. Without one, out.above stays unset and an "above" in the file is not looked at.
  if (below) {
    out.above = integer(member(d, "above", where), "above", where, 0, pairs);
    sum = *out.above;
  }
  for (std::size_t l = 0; l < kLevelCount; ++l) {
    const std::int64_t c = integer(counts[l], "counts", where, 0, pairs);
    // l counts from 0 and levels from 1: with below = 5, levels 1 to 4 may hold pairs and l = 4 is
    // the first that must be 0.
    if (below && c != 0 && static_cast<std::int32_t>(l) + 1 >= *below) {
      throw Bad{where + "level " + std::to_string(l + 1) +
                " has pairs, but the count is below level " +
                std::to_string(*below)};
    }
    if (sum > pairs - c) {
      throw Bad{where + "counts add up to more than pairs " +
                std::to_string(pairs)};
    }
    sum += c;
    out.counts[l] = c;
  }
  if (sum != pairs) {
    throw Bad{where +
              (below ? "counts and above add up to " : "counts add up to ") +
              std::to_string(sum) + ", pairs is " + std::to_string(pairs)};
  }
  return out;
}

// The "warnings" list: [{"code": TEXT, "text": TEXT}, ...].
std::vector<Warning> read_warnings(const json& list) {
  if (!list.is_array()) throw Bad{"\"warnings\" is not a list"};
  std::vector<Warning> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string where = "warning " + std::to_string(i + 1) + ": ";
    if (!list[i].is_object()) throw Bad{where + "not an object"};
    Warning w;
    w.code = text_value(member(list[i], "code", where), "code");
    w.text = text_value(member(list[i], "text", where), "text");
    out.push_back(std::move(w));
  }
  return out;
}

// Surrogate k of the "series" list: the data's dimensions, each counted,
// and an IAAFT surrogate's rounds, added to `out`.
void read_surrogate(const json& element, std::size_t k, const ResultsFile& file,
                    SurrogateSeries& out) {
  const std::string at = "surrogate " + std::to_string(k) + ": ";
  if (!element.is_object()) throw Bad{at + "not an object"};
  // max_iterations is set for iaaft alone. Then rounds and converged gain one entry for each
  // surrogate, in the order of out.series; for the other methods both stay empty.
  if (out.max_iterations) {
    out.rounds.push_back(integer(member(element, "rounds", at), "rounds", at, 0,
                                 *out.max_iterations));
    const json& converged = member(element, "converged", at);
    if (!converged.is_boolean()) {
      throw Bad{at + "\"converged\" is not true or false"};
    }
    out.converged.push_back(converged.get<bool>());
  }
  const json& dims = member(element, "dimensions", at);
  // Dimensions are matched by position, so file.dimensions must be complete before the first
  // surrogate is read.
  if (!dims.is_array() || dims.size() != file.dimensions.size()) {
    throw Bad{at + "\"dimensions\" is not a list of the data's " +
              std::to_string(file.dimensions.size()) + " dimensions"};
  }
  std::vector<DimensionCounts> one;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    try {
      // The data's lag, window, n and limit apply to the surrogate too, so its pairs must match
      // the same formula. read_dimension knows only the dimension, hence the handler that puts the
      // surrogate in front of its message. The scale is not compared with the data's and may
      // differ.
      one.push_back(read_dimension(dims[i], i, file));
    } catch (const Bad& bad) {
      throw Bad{at + bad.message};
    }
    if (one.back().dimension != file.dimensions[i].dimension ||
        one.back().vectors != file.dimensions[i].vectors) {
      throw Bad{at + "dimension " + std::to_string(i + 1) +
                " is not the data's (m or vectors differ)"};
    }
  }
  out.series.push_back(std::move(one));
}

// The "surrogates" object without its series (read one surrogate at a time
// by a second pass); `elements` is the length of the series list, or
// nothing when "series" is not a list.
SurrogateSeries read_surrogates(const json& s,
                                std::optional<std::size_t> elements) {
  if (!s.is_object()) throw Bad{"\"surrogates\" is not an object"};
  const std::string where = "surrogates: ";
  SurrogateSeries out;
  out.method = text_value(member(s, "method", where), "method");
  if (!surrogates::parse_method(out.method)) {
    throw Bad{where + "\"method\" is \"" + text::terminal_text(out.method) +
              "\", not iaaft, ft or shuffle"};
  }
  out.count = integer(member(s, "count", where), "count", where, 1,
                      std::int64_t{1} << 32);
  out.seed = static_cast<std::uint64_t>(
      integer(member(s, "seed", where), "seed", where, 0,
              std::numeric_limits<std::int64_t>::max()));
  // The unset value for the other methods is what tells read_surrogate not to ask for rounds.
  if (out.method == "iaaft") {
    out.max_iterations = integer(member(s, "iterations", where), "iterations",
                                 where, 1, std::numeric_limits<int>::max());
  }
  (void)member(s, "series", where);
  // The first pass has dropped the elements from the document, so the list left in s says nothing
  // about its length and the Filter's tally is used. An empty list leaves no tally; as count is at
  // least 1, it is refused here like a value that is no list.
  if (!elements || *elements != static_cast<std::size_t>(out.count)) {
    throw Bad{where + "\"series\" is not a list of " +
              std::to_string(out.count) + " surrogates"};
  }
  return out;
}

// The parse in two passes over the text, so that memory stays a small
// multiple of the file: each surrogate of "series" is handed to
// `on_surrogate` (when set) as soon as it is parsed and dropped from the
// document, every other list is cut short at kMaxListLength elements, and a
// key twice in one object is refused.
class Filter {
 public:
  using OnSurrogate = std::function<void(const json&, std::size_t)>;
  // With an empty on_surrogate the elements are still tallied and dropped, which is all the first
  // pass needs.
  explicit Filter(OnSurrogate on_surrogate)
      : on_surrogate_(std::move(on_surrogate)) {}

  // The nlohmann::json parser callback. The parser reports the end of a
  // container it keeps only, so the depth it gives (that of the container
  // for its start and end, of the enclosing one plus 1 for keys and values)
  // is what the levels follow.
  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    using Event = json::parse_event_t;
    // In {"surrogates": {"series": [{}]}} the root starts at depth 0, "surrogates" at 1, "series"
    // at 2 and its element at 3. These depths are also the indices in levels_, once levels that
    // have ended are cut off.
    const auto at = static_cast<std::size_t>(std::max(depth, 0));
    switch (event) {
      case Event::key:
        truncate(at);
        // Held until the value begins, when a container takes it as its name. A member of an
        // object is preceded by its own key, so a name left from an earlier member is not used
        // again.
        key_ = parsed.get<std::string>();
        // A key twice in one object is ambiguous (readers keep the first or
        // the last): the first such key is refused.
        if (!levels_.empty() && !levels_.back().keys.insert(key_).second) {
          throw Bad{"the key \"" + key_ + "\" twice in one object"};
        }
        return true;
      case Event::object_start:
      case Event::array_start: {
        truncate(at);
        // Must run before the push below, while the enclosing list is still the last level.
        const bool element = enter_value();
        Level level;
        level.array = event == Event::array_start;
        level.name = element ? "[]" : key_;
        levels_.push_back(std::move(level));
        return true;
      }
      case Event::object_end:
      case Event::array_end: {
        // The ending container itself is kept for now, only deeper levels go. For an element of
        // the series at is 3, so the second cut still leaves levels_[2], the list whose tally
        // surrogate_done reads.
        truncate(at + 1);
        const bool surrogate = in_series(at);
        truncate(at);
        if (surrogate) return surrogate_done(parsed);
        return true;
      }
      // An element of the series that is no container, such as a bare 5, has no end event. It is
      // handed over here, and read_surrogate refuses it as not an object.
      case Event::value: {
        truncate(at);
        const bool element = enter_value();
        if (element && in_series(at)) return surrogate_done(parsed);
        return true;
      }
    }
    return true;
  }

  // The length of "series" when it was a list.
  std::optional<std::size_t> series_length() const { return series_length_; }

 private:
  // An open container, or one that has ended but is not yet cut off by truncate.
  struct Level {
    bool array = false;
    std::string name;  // the key, or "[]" for an element of a list
    std::size_t elements = 0;
    std::set<std::string> keys;  // of an object, those seen
  };
  // Far above any list of a count file but the series (100 levels, 32
  // dimensions).
  static constexpr std::size_t kMaxListLength = 1000;

  // Only ever shrinks; levels are added at the start of a container alone.
  void truncate(std::size_t size) {
    if (levels_.size() > size) levels_.resize(size);
  }

  // Counts an element of an enclosing list; true when the value is one.
  bool enter_value() {
    // False for the root and for a member of an object, neither of which belongs to a list.
    if (levels_.empty() || !levels_.back().array) return false;
    Level& list = levels_.back();
    ++list.elements;
    const bool series = is_series(levels_.size() - 1);
    if (series) series_length_ = list.elements;
    // Throwing here leaves json::parse at once, so the rest of an overlong list is not read into
    // memory. Element 1000 still passes and element 1001 is refused.
    if (!series && list.elements > kMaxListLength) {
      throw Bad{"a list of more than " + std::to_string(kMaxListLength) +
                " elements: not a count file"};
    }
    return true;
  }

  // levels_[i] is root / "surrogates" / "series" (a list).
  bool is_series(std::size_t i) const {
    // The names alone do not decide: a list called "series" at another depth, or under another
    // key, is an ordinary list and falls under the length limit. The caller makes sure that
    // levels_[i] exists.
    return i == 2 && !levels_[0].array && !levels_[1].array &&
           levels_[1].name == "surrogates" && levels_[2].name == "series" &&
           levels_[2].array;
  }
  // An element of the series would sit at levels_[depth].
  bool in_series(std::size_t depth) const {
    return depth == 3 && levels_.size() >= 3 && is_series(2);
  }

  // enter_value has already counted this element, so taking 1 off gives its index from 0. The
  // element lives only during the call, and on_surrogate_ has to copy what it wants to keep.
  bool surrogate_done(const json& element) {
    if (on_surrogate_) on_surrogate_(element, levels_[2].elements - 1);
    return false;  // dropped from the document
  }

  OnSurrogate on_surrogate_;
  std::vector<Level> levels_;
  std::string key_;
  std::optional<std::size_t> series_length_;
};

// Whole numbers are accepted too and converted to double.
double real_value(const json& v, const std::string& key,
                  const std::string& where) {
  if (!v.is_number() || !std::isfinite(v.get<double>())) {
    throw Bad{where + "\"" + key + "\" is not a number"};
  }
  return v.get<double>();
}

// One part of a dimension's pairs: its counts add up to its pairs.
DimensionCounts read_part(const json& d, const DimensionCounts& data,
                          const std::string& where, bool vectors) {
  if (!d.is_object()) throw Bad{where + "not an object"};
  DimensionCounts out;
  // The part takes m and the scale from the data, so its levels are the data's levels and the
  // counts can be compared one to one.
  out.dimension = data.dimension;
  out.zmax = data.zmax;
  // The cross part is read with vectors false, and its number of vectors stays unset.
  if (vectors) {
    out.vectors = integer(member(d, "vectors", where), "vectors", where, 0,
                          data.vectors.value_or(0));
  }
  const std::int64_t pairs =
      integer(member(d, "pairs", where), "pairs", where, 0,
              std::numeric_limits<std::int64_t>::max());
  const json& counts = member(d, "counts", where);
  if (!counts.is_array() || counts.size() != kLevelCount) {
    throw Bad{where + "\"counts\" is not a list of 100 counts"};
  }
  std::int64_t sum = 0;
  for (std::size_t l = 0; l < kLevelCount; ++l) {
    const std::int64_t c = integer(counts[l], "counts", where, 0, pairs);
    // The sum is guarded by subtraction as in read_dimension: with pairs 10, sum 8 and c 3, 8 > 7
    // refuses the part. Nor may a part hold more pairs at a level than the data has there.
    if (sum > pairs - c || c > data.counts[l]) {
      throw Bad{where + "counts exceed the data's or the pairs"};
    }
    sum += c;
    out.counts[l] = c;
  }
  if (sum != pairs) throw Bad{where + "counts do not add up to pairs"};
  return out;
}

// The "stationarity" object: the three parts of each dimension add up to
// the data's counts.
StationarityEvidence read_stationarity(const json& s, const ResultsFile& file) {
  const std::string where = "stationarity: ";
  if (!s.is_object()) throw Bad{"\"stationarity\" is not an object"};
  StationarityEvidence out;
  const json& values = member(s, "values", where);
  if (!values.is_object()) throw Bad{where + "\"values\" is not an object"};
  surrogates::HalvesTest& v = out.values;
  v.first = integer(member(values, "first", where), "first", where, 0,
                    std::int64_t{1} << 32);
  v.second = integer(member(values, "second", where), "second", where, 0,
                     std::int64_t{1} << 32);
  v.distance = real_value(member(values, "ks", where), "ks", where);
  const json& effective = member(values, "effective", where);
  if (!effective.is_array() || effective.size() != 2) {
    throw Bad{where + "\"effective\" is not a pair of numbers"};
  }
  v.effective_first = real_value(effective[0], "effective", where);
  v.effective_second = real_value(effective[1], "effective", where);
  v.p = real_value(member(values, "p", where), "p", where);
  const json& persistence = member(s, "persistence", where);
  if (!persistence.is_object()) {
    throw Bad{where + "\"persistence\" is not an object"};
  }
  const json& decay = member(persistence, "decay", where);
  // The key must be there, but null is allowed and leaves decay_time as it was constructed.
  if (!decay.is_null()) {
    out.memory.decay_time = real_value(decay, "decay", where);
  }
  out.memory.horizon = static_cast<std::size_t>(
      integer(member(persistence, "horizon", where), "horizon", where, 0,
              std::int64_t{1} << 32));
  const json& walk = member(persistence, "random_walk", where);
  if (!walk.is_boolean())
    throw Bad{where + "\"random_walk\" is not true or false"};
  out.memory.random_walk = walk.get<bool>();
  const json& dims = member(s, "dimensions", where);
  // The parts are held against the data's dimension at the same position, so file.dimensions must
  // be filled before this is called.
  if (!dims.is_array() || dims.size() != file.dimensions.size()) {
    throw Bad{where + "\"dimensions\" is not a list of the data's " +
              std::to_string(file.dimensions.size()) + " dimensions"};
  }
  for (std::size_t i = 0; i < dims.size(); ++i) {
    const DimensionCounts& data = file.dimensions[i];
    const std::string at = where + "dimension " + std::to_string(i + 1) + ": ";
    if (!dims[i].is_object()) throw Bad{at + "not an object"};
    if (integer(member(dims[i], "m", at), "m", at, 1, engine::kMaxDim) !=
        data.dimension) {
      throw Bad{at + "m is not the data's"};
    }
    out.first.push_back(
        read_part(member(dims[i], "first", at), data, at, true));
    out.second.push_back(
        read_part(member(dims[i], "second", at), data, at, true));
    out.cross.push_back(
        read_part(member(dims[i], "cross", at), data, at, false));
    // The match is made level by level, not on the totals: a data count of 10 takes parts of 4, 5
    // and 1, while a pair moved to the next level is refused even though the totals still agree.
    for (std::size_t l = 0; l < kLevelCount; ++l) {
      if (out.first.back().counts[l] + out.second.back().counts[l] +
              out.cross.back().counts[l] !=
          data.counts[l]) {
        throw Bad{at + "the parts' counts do not add up to the data's"};
      }
    }
  }
  return out;
}

// n is the number of values counted. The stretch first .. last counts from 1 and includes both
// ends: values 11 to 990 of 1000 give 990 - 11 + 1 = 980, which must be n. With "of" 0 the range 1
// .. 0 is empty, so whatever "first" says is refused.
EndMatching read_end_matching(const json& e, std::int64_t n) {
  const std::string where = "end_matching: ";
  if (!e.is_object()) throw Bad{"\"end_matching\" is not an object"};
  EndMatching out;
  out.of =
      integer(member(e, "of", where), "of", where, 0, std::int64_t{1} << 32);
  out.first = integer(member(e, "first", where), "first", where, 1, out.of);
  out.last = integer(member(e, "last", where), "last", where, 1, out.of);
  if (out.last - out.first + 1 != n) {
    throw Bad{where + "values " + std::to_string(out.first) + " to " +
              std::to_string(out.last) +
              " are not the n = " + std::to_string(n) + " counted"};
  }
  out.jump = real_value(member(e, "jump", where), "jump", where);
  out.slip = real_value(member(e, "slip", where), "slip", where);
  const json& whole = member(e, "whole", where);
  if (!whole.is_object()) throw Bad{where + "\"whole\" is not an object"};
  out.whole_jump = real_value(member(whole, "jump", where), "jump", where);
  out.whole_slip = real_value(member(whole, "slip", where), "slip", where);
  return out;
}

// Takes the document of the first pass, with the length of the dropped series given apart. The
// order matters: lag, window, n and below are stored before the dimensions that are checked
// against them, and the dimensions before the stationarity parts. What is fetched through member
// is required; what is looked up with find may be absent.
ResultsFile read_document(const json& doc,
                          std::optional<std::size_t> series_length) {
  if (!doc.is_object()) throw Bad{"not a count file: no JSON object"};
  ResultsFile file;
  file.kind = InputKind::kCountJson;
  const json& program = member(doc, "program", "");
  if (text_value(program, "program") != "corrsum-count") {
    throw Bad{"\"program\" is not \"corrsum-count\""};
  }
  file.lag = static_cast<std::int32_t>(integer(
      member(doc, "lag", ""), "lag", "", 1, std::numeric_limits<int>::max()));
  file.theiler = integer(member(doc, "theiler", ""), "theiler", "", 0,
                         std::numeric_limits<std::int64_t>::max());
  file.values =
      integer(member(doc, "n", ""), "n", "", 0, std::int64_t{1} << 32);
  // Files of earlier versions lack the column's name.
  if (const auto it = doc.find("input"); it != doc.end()) {
    file.input = text_value(*it, "input");
  }
  if (const auto it = doc.find("column"); it != doc.end()) {
    file.column = static_cast<std::int32_t>(integer(
        *it, "column", "", 1, std::numeric_limits<std::int32_t>::max()));
  }
  if (const auto it = doc.find("column_name");
      it != doc.end() && !it->is_null()) {
    file.column_name = text_value(*it, "column_name");
  }
  file.norm = text_value(member(doc, "norm", ""), "norm");
  if (file.norm != "euclidean" && file.norm != "max") {
    throw Bad{"\"norm\" is \"" + text::terminal_text(file.norm) +
              "\", not euclidean or max"};
  }
  file.scale_rule = text_value(member(doc, "scale", ""), "scale");
  check_edges(member(doc, "edges", ""));
  if (const auto it = doc.find("below"); it != doc.end()) {
    if (!it->is_object()) throw Bad{"\"below\" is not an object"};
    // The level may be kLevelCount + 1: then no level is barred from holding pairs, but "above" is
    // still required of each dimension.
    file.below = static_cast<std::int32_t>(
        integer(member(*it, "level", "below: "), "level", "below: ", 2,
                kLevelCount + 1));
    // Files of earlier versions lack the values' standard deviation.
    if (const auto sd = it->find("sd"); sd != it->end()) {
      file.sd = real_value(*sd, "sd", "below: ");
      if (*file.sd < 0.0) throw Bad{"below: \"sd\" is negative"};
    }
  }
  const json& dims = member(doc, "dimensions", "");
  if (!dims.is_array()) throw Bad{"\"dimensions\" is not a list"};
  if (dims.size() > static_cast<std::size_t>(engine::kMaxDim)) {
    throw Bad{"more than " + std::to_string(engine::kMaxDim) + " dimensions"};
  }
  for (std::size_t i = 0; i < dims.size(); ++i) {
    DimensionCounts d = read_dimension(dims[i], i, file);
    // The m rise by one from wherever they start: 2, 3, 4 passes, while 2, 4 and 2, 2 are refused.
    // So dim1 and dim2 below describe the whole list.
    if (!file.dimensions.empty() &&
        d.dimension != file.dimensions.back().dimension + 1) {
      throw Bad{"dimension " + std::to_string(i + 1) + ": m = " +
                std::to_string(d.dimension) + " does not follow m = " +
                std::to_string(file.dimensions.back().dimension)};
    }
    file.dimensions.push_back(d);
  }
  if (!file.dimensions.empty()) {
    file.dim1 = file.dimensions.front().dimension;
    file.dim2 = file.dimensions.back().dimension;
  }
  if (const auto it = doc.find("surrogates"); it != doc.end()) {
    // Fills everything but the series, which stays empty until the second pass in
    // parse_count_json.
    file.surrogates = read_surrogates(*it, series_length);
  }
  if (const auto it = doc.find("warnings"); it != doc.end()) {
    file.warnings = read_warnings(*it);
  }
  if (const auto it = doc.find("stationarity"); it != doc.end()) {
    file.stationarity = read_stationarity(*it, file);
  }
  if (const auto it = doc.find("end_matching"); it != doc.end()) {
    file.end_matching = read_end_matching(*it, *file.values);
  }
  // The series' time scales, which the lag and the window are checked
  // against; files of earlier versions have none.
  if (const auto it = doc.find("embedding"); it != doc.end()) {
    if (!it->is_object()) throw Bad{"\"embedding\" is not an object"};
    const std::string where = "embedding: ";
    // target points at the field of file to fill. A time that is absent or null is skipped and
    // leaves its field as it was.
    for (const auto& [key, target] :
         {std::pair{"autocorrelation_time", &file.acf_time},
          std::pair{"ami_first_minimum", &file.ami_minimum}}) {
      const auto v = it->find(key);
      if (v == it->end() || v->is_null()) continue;
      *target = integer(*v, key, where, 1, std::int64_t{1} << 40);
    }
  }
  return file;
}

}  // namespace

bool looks_like_json(std::string_view text) {
  // A byte-order mark, as some editors save UTF-8, which the JSON parser
  // skips too.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // An empty or blank text gives npos and is not taken for JSON. Neither is one that opens with a
  // list, as a count file is an object.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

ReadResult parse_count_json(std::string_view text) {
  // Comes before either parse, so a deeply nested text never reaches the parser. The 0 in the
  // result stands for no line.
  if (nesting_depth(text) > kMaxJsonDepth) {
    return {std::nullopt, 0,
            "nested deeper than " + std::to_string(kMaxJsonDepth) +
                " levels: not a count file"};
  }
  try {
    // First everything but the surrogates' series, then, once the data's
    // dimensions are known, the series one surrogate at a time.
    Filter first(nullptr);
    // The parser keeps its callback in a std::function, which would hold a copy of the Filter.
    // std::ref makes it work on first itself, so that the tally can be read from it afterwards.
    const json doc = json::parse(text, std::ref(first));
    ResultsFile file = read_document(doc, first.series_length());
    if (file.surrogates) {
      SurrogateSeries& s = *file.surrogates;
      // read_surrogates has matched count with the length of the list, so the reserve asks for no
      // more series than the text holds.
      s.series.reserve(static_cast<std::size_t>(s.count));
      // The callback refers to file and s, so file may be moved into the result only after this
      // parse. A Bad thrown by read_surrogate passes through json::parse to the handler below.
      Filter second([&](const json& element, std::size_t k) {
        read_surrogate(element, k, file, s);
      });
      // The document is of no use here; the pass is made for the calls to read_surrogate.
      const json rest = json::parse(text, std::ref(second));
      (void)rest;
    }
    return {std::move(file), 0, {}};
  } catch (const json::parse_error& e) {
    // e.byte counts the bytes read, from 1, while line_of takes an offset from 0. The test for 0
    // keeps the subtraction from wrapping round to a huge offset.
    return {std::nullopt, line_of(text, e.byte == 0 ? 0 : e.byte - 1),
            "not valid JSON"};
  } catch (const json::out_of_range&) {
    // The parser throws this, not a parse error, for 1e999.
    OverflowPosition at;
    json::sax_parse(text, &at);
    return {
        std::nullopt, at.position() == 0 ? 0 : line_of(text, at.position() - 1),
        "a number beyond the range of binary64: " + text::quoted(at.token())};
  } catch (const Bad& bad) {
    return {std::nullopt, 0, bad.message};
  }
}

}  // namespace estimate
