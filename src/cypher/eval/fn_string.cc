// String functions. Positions and lengths count code points; searching is
// linear in the lengths of the text and the pattern.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "cypher/eval/eval_env.h"
#include "value/utf8.h"

namespace kavrodb::eval::detail {

namespace {

using syntax::Expr;
using Args = std::span<const Expr>;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

using value::is_white_space;

// Byte offsets where non-overlapping matches of `pat` start, left to right
// (Knuth-Morris-Pratt). An empty pattern matches at every code point boundary.
std::vector<std::size_t> find_matches(std::string_view text, std::string_view pat) {
  // Offsets are collected in ascending order, which split and replace rely on when they cut the
  // text between consecutive matches.
  std::vector<std::size_t> out;
  if (pat.empty()) {
    // UTF-8 continuation bytes have the top bits 10 and are skipped. The two-byte text "é"
    // therefore yields 0 here and 2 from the end boundary; empty text yields just 0.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) out.push_back(i);
    }
    out.push_back(text.size());
    return out;
  }
  // fail_at[i] is the length of the longest proper prefix of the pattern that also ends at i. For
  // "abab" the table is 0, 0, 1, 2.
  std::vector<std::size_t> fail_at(pat.size(), 0);
  for (std::size_t i = 1, k = 0; i < pat.size(); ++i) {
    while (k > 0 && pat[i] != pat[k]) k = fail_at[k - 1];
    if (pat[i] == pat[k]) ++k;
    fail_at[i] = k;
  }
  // `k` counts the pattern bytes matched up to and including i. A mismatch shortens `k` through
  // the table and does not move i back, which keeps the scan linear.
  for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != pat[k]) k = fail_at[k - 1];
    if (text[i] == pat[k]) ++k;
    if (k == pat.size()) {
      // i is the last byte of the match. For "aa" in "aaa" the match completes at i = 1 and
      // records 0; after the reset the final "a" is only a partial match.
      out.push_back(i + 1 - pat.size());
      k = 0;  // matches never overlap
    }
  }
  return out;
}

// Any non-string, Null included, gives Null. Case mapping can change the length of the text: "ß"
// becomes "SS" in upper case.
EvalResult fn_case(const Env& env, std::string_view name, Args args) {
  auto s = eval(env, args[0]);
  if (!s) return s;
  if (!s->is_string()) return JsonValue();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s->as_string());
  if (name == "toupper") {
    // The root locale keeps the result independent of the process's default locale; Turkish rules,
    // for instance, map i differently.
    u.toUpper(icu::Locale::getRoot());
  } else {
    u.toLower(icu::Locale::getRoot());
  }
  std::string out;
  u.toUTF8String(out);
  return JsonValue::string(std::move(out));
}

// One body serves three names: rtrim skips the left scan and ltrim the right one. The right scan
// stops at `b`, so text made only of white space ends with b == e and gives an empty string.
EvalResult fn_trim(const Env& env, std::string_view name, Args args) {
  auto s = eval(env, args[0]);
  if (!s) return s;
  if (!s->is_string()) return JsonValue();
  std::u32string chars = chars_of(s->as_string());
  std::size_t b = 0, e = chars.size();
  if (name != "rtrim") {
    while (b < e && is_white_space(chars[b])) ++b;
  }
  if (name != "ltrim") {
    while (e > b && is_white_space(chars[e - 1])) --e;
  }
  return JsonValue::string(text_from_chars(std::u32string_view(chars).substr(b, e - b)));
}

// Strings are reversed by code point, so multi-byte characters stay intact but a combining mark
// ends up before its base letter. Lists are reversed in place; other values give Null.
EvalResult fn_reverse(const Env& env, std::string_view, Args args) {
  auto x = eval(env, args[0]);
  if (!x) return x;
  if (x->is_string()) {
    std::u32string chars = chars_of(x->as_string());
    std::reverse(chars.begin(), chars.end());
    return JsonValue::string(text_from_chars(chars));
  }
  if (x->is_list()) {
    std::reverse(x->as_list().begin(), x->as_list().end());
    return x;
  }
  return JsonValue();
}

// Each piece runs from the end of the previous match to the start of the next. "a,b," split on ","
// has matches at 1 and 3 and gives "a", "b" and "".
EvalResult fn_split(const Env& env, std::string_view, Args args) {
  auto s = eval(env, args[0]);
  if (!s) return s;
  auto sep = eval(env, args[1]);
  if (!sep) return sep;
  if (!s->is_string() || !sep->is_string()) return JsonValue();
  std::string_view text = s->as_string();
  std::string_view pat = sep->as_string();
  JsonList out;
  std::size_t from = 0;
  for (std::size_t at : find_matches(text, pat)) {
    out.push_back(JsonValue::string(std::string(text.substr(from, at - from))));
    from = at + pat.size();
  }
  // Adds the text after the last match. Splitting "ab" on an empty separator skips this step,
  // since the loop has already produced "", "a" and "b" from the boundaries 0, 1 and 2.
  if (!pat.empty() || text.empty()) out.push_back(JsonValue::string(std::string(text.substr(from))));
  if (pat.empty() && !text.empty()) {
    // The matches were every boundary including the end: the last piece is
    // the empty text after the end.
    out.push_back(JsonValue::string(""));
  }
  return JsonValue::list(std::move(out));
}

// Inserted text is not searched again. Replacing "aa" by "b" in "aaa" gives "ba", and an empty
// search string inserts at each boundary: "ab" with "-" becomes "-a-b-".
EvalResult fn_replace(const Env& env, std::string_view, Args args) {
  auto s = eval(env, args[0]);
  if (!s) return s;
  auto search = eval(env, args[1]);
  if (!search) return search;
  auto repl = eval(env, args[2]);
  if (!repl) return repl;
  if (!s->is_string() || !search->is_string() || !repl->is_string()) return JsonValue();
  std::string_view text = s->as_string();
  std::string_view pat = search->as_string();
  const std::string& with = repl->as_string();
  std::string out;
  std::size_t from = 0;
  for (std::size_t at : find_matches(text, pat)) {
    out.append(text.substr(from, at - from));
    out += with;
    from = at + pat.size();
  }
  out.append(text.substr(std::min(from, text.size())));
  return JsonValue::string(std::move(out));
}

// A negative start, or one that as_integer cannot convert, counts as 0. The length is evaluated
// only once the first two arguments are accepted, so its errors do not surface when the text is
// Null.
EvalResult fn_substring(const Env& env, std::string_view, Args args) {
  auto s = eval(env, args[0]);
  if (!s) return s;
  auto start = eval(env, args[1]);
  if (!start) return start;
  if (!s->is_string() || !start->is_number()) return JsonValue();
  std::u32string chars = chars_of(s->as_string());
  const auto n = static_cast<std::int64_t>(chars.size());
  std::int64_t i = std::max<std::int64_t>(as_integer(*start).value_or(0), 0);
  std::int64_t end = n;
  if (args.size() == 3) {
    auto len = eval(env, args[2]);
    if (!len || len->is_null()) return len;
    std::int64_t k = as_integer(*len).value_or(0);
    // The end is capped at INT64_MAX because i + k could overflow for a huge length. Start 1 and
    // length 3 on "hello" give the range 1 to 4, "ell"; a length below 1 gives an empty range.
    end = k >= 1 ? (k > INT64_MAX - i ? INT64_MAX : i + k) : i;
  }
  // Clamping is required because substr throws when the start lies past the end. Start 9 on five
  // characters becomes 5 and gives an empty string.
  i = std::min(i, n);
  end = std::min(end, n);
  return JsonValue::string(text_from_chars(std::u32string_view(chars).substr(
      static_cast<std::size_t>(i), static_cast<std::size_t>(std::max(end - i, std::int64_t{0})))));
}

// Null in either argument wins over the type checks. Unlike the other functions here, wrong types
// and negative counts are errors, not Null.
EvalResult fn_left_right(const Env& env, std::string_view name, Args args) {
  auto s = eval(env, args[0]);
  if (!s) return s;
  auto count = eval(env, args[1]);
  if (!count) return count;
  if (s->is_null() || count->is_null()) return JsonValue();
  const std::string n(name);
  if (!s->is_string()) return fail(n + "() first argument must be a string");
  auto k = as_integer(*count);
  if (!k) return fail(n + "() second argument must be an integer");
  if (*k < 0) return fail(n + "() length argument must not be negative");
  std::u32string chars = chars_of(s->as_string());
  // A count beyond the text takes all of it. right('hello', 2) starts at 5 - 2 = 3 and gives "lo";
  // with a count of 9, `take` is 5 and the start is 0.
  std::size_t take = std::min(static_cast<std::size_t>(*k), chars.size());
  std::u32string_view v(chars);
  return JsonValue::string(
      text_from_chars(name == "left" ? v.substr(0, take) : v.substr(chars.size() - take)));
}

// Handlers shared by several names compare against these exact lower-case spellings and treat an
// unmatched one as their default case, so a new or renamed row may need a change in its handler.
constexpr FunctionEntry kString[] = {
    {"toupper", 1, 1, "toupper() requires exactly 1 argument", fn_case},
    {"tolower", 1, 1, "tolower() requires exactly 1 argument", fn_case},
    {"trim", 1, 1, "trim() requires exactly 1 argument", fn_trim},
    {"ltrim", 1, 1, "ltrim() requires exactly 1 argument", fn_trim},
    {"rtrim", 1, 1, "rtrim() requires exactly 1 argument", fn_trim},
    {"reverse", 1, 1, "reverse() requires exactly 1 argument", fn_reverse},
    {"split", 2, 2, "split() requires exactly 2 arguments", fn_split},
    {"replace", 3, 3, "replace() requires exactly 3 arguments", fn_replace},
    {"substring", 2, 3, "substring() requires 2 or 3 arguments", fn_substring},
    {"left", 2, 2, "left() requires exactly 2 arguments", fn_left_right},
    {"right", 2, 2, "right() requires exactly 2 arguments", fn_left_right},
};

}  // namespace

std::span<const FunctionEntry> string_functions() { return kString; }

}  // namespace kavrodb::eval::detail
