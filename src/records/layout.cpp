#include "records/layout.h"

#include <cassert>
#include <limits>

namespace records {
namespace {

using Kind = LayoutItem::Kind;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Recursive descent over the notation. Groups are one level deep, so the
// only nesting state is whether a group is open.
class Parser {
 public:
  explicit Parser(std::string_view notation) : text_(notation) {}

  detail::LayoutParseResult run() {
    skip_blanks();
    if (!take('(')) return fail("expected '(' at the start of the layout");
    if (!parse_list()) return std::move(result_);
    skip_blanks();
    if (pos_ != text_.size()) return fail("text after the closing ')'");
    return std::move(result_);
  }

 private:
  // Items up to and including the ')' that closes the list. A comma stands
  // between items; a record break needs none on either side.
  bool parse_list() {
    bool need_item = false;  // after a comma
    bool first = true;
    for (;;) {
      skip_blanks();
      if (at_end()) return fail_bool("missing ')'");
      if (peek() == ')') {
        if (need_item) return fail_bool("expected an item after ','");
        if (first && group_open_) return fail_bool("empty group");
        ++pos_;
        return true;
      }
      if (!first && !need_item && peek() != '/' && !last_was_break()) {
        return fail_bool("expected ',' or ')'");
      }
      if (!parse_item()) return false;
      first = false;
      skip_blanks();
      need_item = take(',');
    }
  }

  bool parse_item() {
    const char c = peek();
    if (c == '"') return parse_literal();
    if (c == '/') {
      ++pos_;
      add(Kind::record_break);
      return true;
    }
    int count = 1;
    if (is_digit(c)) {
      const std::size_t start = pos_;
      if (!parse_number(count)) return false;
      if (count < 1) return fail_at(start, "a count must be at least 1");
      skip_blanks();
      if (at_end()) return fail_bool("expected a field or '(' after a count");
    }
    if (peek() == '(') return parse_group(count);
    return parse_field(count);
  }

  bool parse_literal() {
    const std::size_t close = text_.find('"', pos_ + 1);
    if (close == std::string_view::npos) {
      return fail_bool("unterminated literal");
    }
    LayoutItem& item = add(Kind::literal);
    item.text = std::string(text_.substr(pos_ + 1, close - pos_ - 1));
    pos_ = close + 1;
    return true;
  }

  bool parse_group(int count) {
    if (group_open_) return fail_bool("groups do not nest");
    ++pos_;  // '('
    result_.layout.reversion_point = result_.layout.items.size();
    add(Kind::group_start).count = count;
    group_open_ = true;
    if (!parse_list()) return false;
    group_open_ = false;
    add(Kind::group_end);
    return true;
  }

  bool parse_field(int count) {
    Kind kind;
    bool has_decimals = false;
    switch (peek()) {
      case 'I':
        kind = Kind::integer_field;
        break;
      case 'F':
        kind = Kind::fixed_field;
        has_decimals = true;
        break;
      case 'E':
        kind = Kind::exponent_field;
        has_decimals = true;
        break;
      case 'A':
        kind = Kind::text_field;
        break;
      default:
        return fail_bool("expected an item");
    }
    ++pos_;
    int width = 0;
    if (at_end() || !is_digit(peek())) return fail_bool("expected a width");
    const std::size_t width_start = pos_;
    if (!parse_number(width)) return false;
    if (width < 1) return fail_at(width_start, "a width must be at least 1");
    int decimals = 0;
    if (has_decimals) {
      if (!take('.')) return fail_bool("expected '.' and the decimals");
      if (at_end() || !is_digit(peek())) {
        return fail_bool("expected the decimals");
      }
      if (!parse_number(decimals)) return false;
    }
    LayoutItem& item = add(kind);
    item.count = count;
    item.width = width;
    item.decimals = decimals;
    return true;
  }

  // Precondition: a digit stands at pos_.
  bool parse_number(int& value) {
    const std::size_t start = pos_;
    long long n = 0;
    while (!at_end() && is_digit(peek())) {
      n = n * 10 + (peek() - '0');
      if (n > std::numeric_limits<int>::max()) {
        return fail_at(start, "number too large");
      }
      ++pos_;
    }
    value = static_cast<int>(n);
    return true;
  }

  LayoutItem& add(Kind kind) {
    LayoutItem item{};
    item.kind = kind;
    result_.layout.items.push_back(std::move(item));
    return result_.layout.items.back();
  }

  bool last_was_break() const {
    const auto& items = result_.layout.items;
    return !items.empty() && items.back().kind == Kind::record_break;
  }

  void skip_blanks() {
    while (!at_end() && peek() == ' ') ++pos_;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  bool take(char c) {
    if (at_end() || peek() != c) return false;
    ++pos_;
    return true;
  }

  bool fail_bool(std::string_view error) {
    if (result_.error.empty()) {
      result_.error = error;
      result_.position = pos_;
    }
    return false;
  }
  bool fail_at(std::size_t position, std::string_view error) {
    pos_ = position;
    return fail_bool(error);
  }
  detail::LayoutParseResult fail(std::string_view error) {
    fail_bool(error);
    return std::move(result_);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool group_open_ = false;
  detail::LayoutParseResult result_;
};

}  // namespace

namespace detail {
LayoutParseResult try_parse_layout(std::string_view notation) {
  return Parser(notation).run();
}
}  // namespace detail

Layout parse_layout(std::string_view notation) {
  detail::LayoutParseResult result = detail::try_parse_layout(notation);
  assert(result.error.empty() && "malformed layout");
  return std::move(result.layout);
}

}  // namespace records
