// The per-statement table of constant calls. A call is recognised by its
// shape (literals, parameters, operators and calls only), then looked up by
// the address of its node; the entry keeps a copy of the call and of the
// parameters it read, so that a different call at a reused address, or the
// same call under other parameter values, is evaluated as usual.
#include "cypher/eval/statement_constants.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "cypher/eval/eval_env.h"
#include "value/ascii.h"

namespace kavrodb::eval {

namespace detail {

struct ConstantTable {
  struct Entry {
    syntax::Expr call;
    bool shared = false;  // false: evaluated every time (impure, or too large to keep)
    std::vector<std::pair<std::string, std::optional<JsonValue>>> params;
    EvalResult outcome;
  };
  std::unordered_map<const syntax::Expr*, Entry> entries;
  // While a shared call is first evaluated, the calls inside it are
  // evaluated as usual: only the outermost one is kept (no copies of every
  // nested level of a deep constant).
  bool evaluating = false;
};

namespace {

using syntax::Expr;

thread_local ConstantTable* tl_table = nullptr;

// Bounds on what one statement keeps: calls, and the size of a parameter
// read or an outcome (values counted node by node).
constexpr std::size_t kMaxEntries = 4096;
constexpr std::size_t kMaxParamNodes = 64;
constexpr std::size_t kMaxOutcomeNodes = 4096;

// The built-in functions whose value depends on their arguments alone (the
// current-time functions read the statement clock, fixed per statement).
// Not here: rand, timestamp, everything that reads the store (id, labels,
// type, keys, properties, exists, startNode, endNode, nodes, relationships,
// rels, length, the vector functions) and the path builder.
constexpr std::string_view kDeterministic[] = {
    "__contains__", "__ends_with__", "__grouped__", "__in__", "__list__", "__map__", "__regex__",
    "__starts_with__", "abs", "acos", "asin", "atan", "atan2", "ceil", "ceiling", "coalesce", "cos",
    "date", "date.realtime", "date.statement", "date.transaction", "date.truncate", "datetime",
    "datetime.fromepoch", "datetime.fromepochmillis", "datetime.realtime", "datetime.statement",
    "datetime.transaction", "datetime.truncate", "degrees", "duration", "duration.between",
    "duration.indays", "duration.inmonths", "duration.inseconds", "e", "exp", "floor", "haversin", "head",
    "isnotnull", "isnull", "last", "left", "localdatetime", "localdatetime.realtime",
    "localdatetime.statement", "localdatetime.transaction", "localdatetime.truncate", "localtime",
    "localtime.realtime", "localtime.statement", "localtime.transaction", "localtime.truncate", "log",
    "log10", "ltrim", "max", "min", "pi", "radians", "range", "replace", "reverse", "right", "round",
    "rtrim", "sign", "sin", "size", "split", "sqrt", "substring", "tail", "tan", "time", "time.realtime",
    "time.statement", "time.transaction", "time.truncate", "toboolean", "tofloat", "toint", "tointeger",
    "tolower", "tostring", "toupper", "trim"};
static_assert(std::ranges::is_sorted(kDeterministic));

bool deterministic(std::string_view name) {
  char buf[32];
  if (name.size() > sizeof buf) return false;
  return std::ranges::binary_search(kDeterministic, value::ascii_lower(name, buf));
}

// Literals, parameters, and calls and operators over them only.
bool constant_shape(const Expr& e) {
  switch (e.kind()) {
    case Expr::Kind::Literal:
    case Expr::Kind::Param: return true;
    case Expr::Kind::FunctionCall:
      return std::ranges::all_of(e.as<Expr::FunctionCall>().args, constant_shape);
    case Expr::Kind::BinaryOp: {
      const auto& b = e.as<Expr::BinaryOp>();
      return constant_shape(*b.left) && constant_shape(*b.right);
    }
    case Expr::Kind::Not: return constant_shape(*e.as<Expr::Not>().operand);
    case Expr::Kind::IsNull: return constant_shape(*e.as<Expr::IsNull>().operand);
    case Expr::Kind::IsNotNull: return constant_shape(*e.as<Expr::IsNotNull>().operand);
    case Expr::Kind::Subscript: {
      const auto& s = e.as<Expr::Subscript>();
      return constant_shape(*s.expr) && constant_shape(*s.index);
    }
    default: return false;
  }
}

// Whether every call in a constant-shaped expression is deterministic; adds
// the names of the parameters it reads.
bool deterministic_calls(const Expr& e, std::vector<std::string_view>& params) {
  switch (e.kind()) {
    case Expr::Kind::Param: params.push_back(e.as<Expr::Param>().name); return true;
    case Expr::Kind::FunctionCall: {
      const auto& call = e.as<Expr::FunctionCall>();
      if (!deterministic(call.name)) return false;
      return std::ranges::all_of(call.args, [&](const Expr& a) { return deterministic_calls(a, params); });
    }
    case Expr::Kind::BinaryOp: {
      const auto& b = e.as<Expr::BinaryOp>();
      return deterministic_calls(*b.left, params) && deterministic_calls(*b.right, params);
    }
    case Expr::Kind::Not: return deterministic_calls(*e.as<Expr::Not>().operand, params);
    case Expr::Kind::IsNull: return deterministic_calls(*e.as<Expr::IsNull>().operand, params);
    case Expr::Kind::IsNotNull: return deterministic_calls(*e.as<Expr::IsNotNull>().operand, params);
    case Expr::Kind::Subscript: {
      const auto& s = e.as<Expr::Subscript>();
      return deterministic_calls(*s.expr, params) && deterministic_calls(*s.index, params);
    }
    default: return true;
  }
}

// Whether a value has at most `budget` nodes (each element and entry counts).
bool within(const JsonValue& v, std::size_t& budget) {
  if (budget == 0) return false;
  --budget;
  if (v.is_list())
    return std::ranges::all_of(v.as_list(), [&](const JsonValue& x) { return within(x, budget); });
  if (v.is_map()) {
    return std::ranges::all_of(v.as_map(), [&](const auto& entry) { return within(entry.second, budget); });
  }
  return true;
}

bool small(const JsonValue& v, std::size_t limit) { return within(v, limit); }

std::optional<JsonValue> param_value(const Params& params, const std::string& name) {
  auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

bool same_params(const ConstantTable::Entry& entry, const Params& params) {
  return std::ranges::all_of(entry.params, [&](const auto& p) {
    auto it = params.find(p.first);
    if (it == params.end()) return !p.second.has_value();
    return p.second.has_value() && *p.second == it->second;
  });
}

// A new entry for a call not seen before: evaluated now when it is shared.
ConstantTable::Entry first_evaluation(const Env& env, const Expr& expr) {
  ConstantTable::Entry entry{expr, false, {}, JsonValue()};
  std::vector<std::string_view> names;
  if (!deterministic_calls(expr, names)) return entry;
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (std::string_view name : names) {
    std::string key(name);
    std::optional<JsonValue> value = param_value(*env.params, key);
    if (value && !small(*value, kMaxParamNodes)) return entry;
    entry.params.emplace_back(std::move(key), std::move(value));
  }
  const auto& call = expr.as<Expr::FunctionCall>();
  struct Evaluating {
    bool& flag;
    explicit Evaluating(bool& f) : flag(f) { flag = true; }
    ~Evaluating() { flag = false; }
  } evaluating(tl_table->evaluating);
  entry.outcome = call_function(env, call.name, call.args);
  entry.shared = !entry.outcome || small(*entry.outcome, kMaxOutcomeNodes);
  if (!entry.shared) entry.outcome = JsonValue();  // too large to keep; evaluated each time
  return entry;
}

}  // namespace

const EvalResult* constant_call(const Env& env, const Expr& expr) {
  ConstantTable* table = tl_table;
  if (table == nullptr || table->evaluating || !constant_shape(expr)) return nullptr;
  auto it = table->entries.find(&expr);
  if (it == table->entries.end()) {
    if (table->entries.size() >= kMaxEntries) return nullptr;
    ConstantTable::Entry entry = first_evaluation(env, expr);
    it = table->entries.emplace(&expr, std::move(entry)).first;
    return it->second.shared ? &it->second.outcome : nullptr;
  }
  const ConstantTable::Entry& entry = it->second;
  if (!entry.shared || !(entry.call == expr) || !same_params(entry, *env.params)) return nullptr;
  return &entry.outcome;
}

}  // namespace detail

StatementConstants::StatementConstants()
    : table_(std::make_unique<detail::ConstantTable>()), previous_(detail::tl_table) {
  detail::tl_table = table_.get();
}

StatementConstants::~StatementConstants() { detail::tl_table = previous_; }

}  // namespace kavrodb::eval
