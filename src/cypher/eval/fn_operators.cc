// Operators and literal forms that the grammar writes as reserved calls:
// STARTS WITH, ENDS WITH, CONTAINS, IN, =~, list and map literals, paths and
// parentheses.
#include <re2/re2.h>

#include <list>
#include <memory>
#include <unordered_map>

#include "cypher/eval/compare.h"
#include "cypher/eval/eval_env.h"
#include "cypher/eval/render.h"
#include "value/thread_state.h"

namespace kavrodb::eval::detail {

namespace {

using syntax::Expr;
using Args = std::span<const Expr>;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// A string-predicate operand: a text (borrowed when it is a string literal,
// a parameter or a variable), or nullopt for any other value.
Fallible<std::optional<std::string_view>> text_operand(const Env& env, const Expr& e, JsonValue& holder) {
  // A string literal is viewed directly in the syntax tree, with no evaluation and with `holder`
  // left untouched.
  if (const auto* lit = e.get_if<syntax::Literal>(); lit && lit->kind() == syntax::Literal::Kind::Str) {
    return std::optional<std::string_view>(std::get<std::string>(lit->value));
  }
  // The resulting view may point into `holder`, so the caller must keep that holder alive, and not
  // reuse it for the other operand, while it still reads the text.
  auto v = eval_borrowed(env, e, holder);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!(*v)->is_string()) return std::optional<std::string_view>();
  return std::optional<std::string_view>((*v)->as_string());
}

// Both operands are evaluated before either is tested, so an error in the right one is reported
// even when the left is Null. A non-string operand gives Null, not an error.
EvalResult fn_string_predicate(const Env& env, std::string_view name, Args args) {
  JsonValue lh, rh;
  auto l = text_operand(env, args[0], lh);
  if (!l) return std::unexpected(std::move(l.error()));
  auto r = text_operand(env, args[1], rh);
  if (!r) return std::unexpected(std::move(r.error()));
  if (!*l || !*r) return JsonValue();
  std::string_view text = **l, part = **r;
  // An empty part matches under all three tests, so 'abc' CONTAINS '' is true. A name other than
  // the first two is treated as CONTAINS.
  bool result = name == "__starts_with__" ? text.starts_with(part)
                : name == "__ends_with__" ? text.ends_with(part)
                                          : text.find(part) != std::string_view::npos;
  return JsonValue::boolean(result);
}

// Follows three-valued logic: a True comparison ends the search at once, while a Null one is only
// remembered, because a later candidate may still match. Comparisons of False, Null, False give
// Null; an empty list gives false even for a Null element.
EvalResult fn_in(const Env& env, std::string_view, Args args) {
  JsonValue eh, lh;
  auto e = eval_borrowed(env, args[0], eh);
  if (!e) return std::unexpected(std::move(e.error()));
  auto l = eval_borrowed(env, args[1], lh);
  if (!l) return std::unexpected(std::move(l.error()));
  const JsonValue& element = **e;
  const JsonValue& list = **l;
  // Must come before the list check, which would otherwise turn a Null right operand into a type
  // error.
  if (list.is_null()) return JsonValue();
  if (!list.is_list())
    return fail("TypeError: IN requires a list as its right operand, got " + message_json(list));
  bool saw_null = false;
  for (const auto& candidate : list.as_list()) {
    Truth t = values_equal(element, candidate);
    if (t == Truth::True) return JsonValue::boolean(true);
    if (t == Truth::Null) saw_null = true;
  }
  return saw_null ? JsonValue() : JsonValue::boolean(false);
}

// Per-thread cache of compiled patterns, least recently used evicted.
class RegexCache {
 public:
  // The cache owns the returned pattern, and later misses can evict it, so use the reference
  // before asking for more patterns. Patterns that fail to compile are cached too, which leaves
  // the ok() check to the caller.
  const RE2& get(const std::string& pattern) {
    if (auto it = index_.find(pattern); it != index_.end()) {
      // Splicing relinks the node without invalidating iterators, so the one stored in `index_`
      // stays correct.
      order_.splice(order_.begin(), order_, it->second);
      return *it->second->second;
    }
    RE2::Options options;
    options.set_log_errors(false);
    // The anchors make a partial match cover the whole text. The group keeps alternation inside
    // them: a|b becomes \A(?:a|b)\z, whereas \Aa|b\z would also accept "ax".
    auto re = std::make_unique<RE2>("\\A(?:" + pattern + ")\\z", options);
    order_.emplace_front(pattern, std::move(re));
    index_.emplace(pattern, order_.begin());
    // The new entry sits at the front, so it cannot be the one evicted. The index entry goes first
    // because its key is read from the list node that pop_back destroys.
    if (order_.size() > kCapacity) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    return *order_.front().second;
  }

 private:
  static constexpr std::size_t kCapacity = 64;
  using Entry = std::pair<std::string, std::unique_ptr<RE2>>;
  std::list<Entry> order_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

RegexCache& thread_regexes() { return value::thread_object<RegexCache>(); }
const value::ThreadStateSetup kThreadState([] { (void)thread_regexes(); });

// Null on either side gives Null, but any other non-string is read as empty text, so 5 =~ 'a*' is
// true.
EvalResult fn_regex(const Env& env, std::string_view, Args args) {
  auto subject = eval(env, args[0]);
  if (!subject) return subject;
  auto pattern = eval(env, args[1]);
  if (!pattern) return pattern;
  if (subject->is_null() || pattern->is_null()) return JsonValue();
  const RE2& re = thread_regexes().get(pattern->is_string() ? pattern->as_string() : std::string());
  if (!re.ok()) return fail("invalid regex: " + re.error());
  std::string_view text = subject->is_string() ? std::string_view(subject->as_string()) : std::string_view();
  return JsonValue::boolean(RE2::PartialMatch(text, re));
}

// Only nested lists and maps are measured, and the new list adds one level: a deepest element of
// depth 3 makes a list of depth 4. The limit is checked after the loop, so an element's own error
// is reported first.
EvalResult fn_list_literal(const Env& env, std::string_view, Args args) {
  JsonList out;
  out.reserve(args.size());
  int deepest = 0;
  for (const auto& a : args) {
    auto v = eval(env, a);
    if (!v) return v;
    if (v->is_list() || v->is_map()) deepest = std::max(deepest, value_depth(*v));
    out.push_back(std::move(*v));
  }
  if (deepest + 1 > kMaxValueDepth) return fail(depth_error());
  return JsonValue::list(std::move(out));
}

// Arguments alternate key and value. A repeated key keeps its last value. The value is evaluated
// before the key's type is tested, so its error surfaces even when a non-string key drops the
// entry, and a dropped value does not count towards the depth.
EvalResult fn_map_literal(const Env& env, std::string_view, Args args) {
  JsonMap out;
  int deepest = 0;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    auto k = eval(env, args[i]);
    if (!k) return k;
    auto v = eval(env, args[i + 1]);
    if (!v) return v;
    if (!k->is_string()) continue;
    if (v->is_list() || v->is_map()) deepest = std::max(deepest, value_depth(*v));
    out.insert_or_assign(std::move(k->as_string()), std::move(*v));
  }
  if (deepest + 1 > kMaxValueDepth) return fail(depth_error());
  return JsonValue::map(std::move(out));
}

// Arguments alternate node and relationship, so n, r, m gives nodes [n, m] and relationships [r].
// The path is Null only if every part is; a single Null part stays in its list.
EvalResult fn_path(const Env& env, std::string_view, Args args) {
  JsonList nodes, rels;
  bool all_null = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto v = eval(env, args[i]);
    if (!v) return v;
    if (!v->is_null()) all_null = false;
    (i % 2 == 0 ? nodes : rels).push_back(std::move(*v));
  }
  if (all_null) return JsonValue();
  return path_map(std::move(nodes), std::move(rels));
}

EvalResult fn_grouped(const Env& env, std::string_view, Args args) { return eval(env, args[0]); }

// Handlers index `args` without checking its size, so the minimum in the second column must cover
// the highest index they read unconditionally.
constexpr FunctionEntry kOperators[] = {
    {"__starts_with__", 2, 2, "STARTS WITH requires 2 arguments", fn_string_predicate},
    {"__ends_with__", 2, 2, "ENDS WITH requires 2 arguments", fn_string_predicate},
    {"__contains__", 2, 2, "CONTAINS requires 2 arguments", fn_string_predicate},
    {"__in__", 2, 2, "IN requires 2 arguments", fn_in},
    {"__regex__", 2, 2, "=~ requires 2 arguments", fn_regex},
    {"__list__", 0, -1, "", fn_list_literal},
    {"__map__", 0, -1, "", fn_map_literal},
    {"__path__", 0, -1, "", fn_path},
    {"__grouped__", 1, 1, "__grouped__ requires exactly 1 argument", fn_grouped},
};

}  // namespace

std::span<const FunctionEntry> operator_functions() { return kOperators; }

}  // namespace kavrodb::eval::detail
