// Internal to the evaluator and the function library: the evaluation context
// shared by both row kinds, and the function table entries.
//
// A context is a base row (a `Row` or a `Bindings` map) plus a chain of loop
// variables bound by comprehensions, quantifiers and reduce. The chain is an
// overlay: the body sees the loop variable in front of the row's own names,
// exactly like a copy of the row with the name bound, and the enclosing
// context never changes.
#pragma once

#include <span>
#include <string_view>

#include "cypher/eval/evaluator.h"
#include "cypher/temporal/calendar.h"

namespace kavrodb::eval::detail {

struct Scope {
  const Scope* parent;
  std::string_view name;
  const Value* value;
};

struct Env {
  GraphReader* graph;
  const Params* params;
  const Row* row;             // exactly one of row and bindings is set
  const Bindings* bindings;
  const Scope* scope = nullptr;

  // The bound value of a variable: loop variables newest first, then the row.
  const Value* lookup(std::string_view name) const;
  // The context as one binding map (row names, then loop variables).
  Bindings to_bindings() const;
  Env with(const Scope* s) const {
    Env e = *this;
    e.scope = s;
    return e;
  }
};

EvalResult eval(const Env& env, const syntax::Expr& expr);
// Like eval, but a parameter or a variable holding a JSON value is read in
// place instead of copied; any other value is stored in `holder`. The pointer
// lives as long as the context and `holder`.
Fallible<const JsonValue*> eval_borrowed(const Env& env, const syntax::Expr& expr, JsonValue& holder);
EvalResult eval_binary(const Env& env, syntax::BinOp op, const syntax::Expr& left, const syntax::Expr& right);
// The outcome a call of deterministic functions over constants has for the
// whole statement (statement_constants.h), evaluated on first use; null when
// `call` is no such call or no statement shares its constants on this thread.
const EvalResult* constant_call(const Env& env, const syntax::Expr& call);

// The list forms (eval_lists.cc).
EvalResult eval_subscript(const Env& env, const syntax::Expr::Subscript& s);
EvalResult eval_slice(const Env& env, const syntax::Expr::Slice& s);
EvalResult eval_list_comprehension(const Env& env, const syntax::Expr::ListComprehension& c);
EvalResult eval_quantifier(const Env& env, const syntax::Expr::Quantifier& q);
EvalResult eval_reduce(const Env& env, const syntax::Expr::Reduce& r);
EvalResult eval_pattern_comprehension(const Env& env, const syntax::Expr::PatternComprehension& p);
EvalResult call_function(const Env& env, std::string_view name, std::span<const syntax::Expr> args);

// A function handler: `name` is the lower-cased name as called; the argument
// count has been checked.
using Handler = EvalResult (*)(const Env& env, std::string_view name, std::span<const syntax::Expr> args);

struct FunctionEntry {
  std::string_view name;
  int min_args;
  int max_args;                // -1: no upper bound
  std::string_view count_text;  // full text of the arity error; empty: "<name>() requires ..." built
  Handler handler;
};

std::span<const FunctionEntry> math_functions();
std::span<const FunctionEntry> string_functions();
std::span<const FunctionEntry> conversion_functions();
std::span<const FunctionEntry> list_functions();
std::span<const FunctionEntry> operator_functions();
std::span<const FunctionEntry> vector_functions();
std::span<const FunctionEntry> temporal_functions();

// For toString() of a call of a temporal constructor with an argument
// (`date(x)`, `datetime(x)`, `duration(x)`, ...): when the argument is a
// text, only the text of the value (the map's "__str__"), made straight from
// the parsed parts, or the constructor's error; for any other argument the
// call's value or error. None when `expr` is no such call, or a call whose
// outcome the statement shares.
std::optional<EvalResult> constructor_text(const Env& env, const syntax::Expr& expr);

// `date(x)` with an argument, not shared by the statement: x evaluated, and
// when it is a text that reads as a calendar date, that date (the value's
// map is not built); otherwise the call's value, or its error. None for any
// other expression.
struct DateCall {
  std::optional<temporal::Date> date;
  JsonValue value;  // when there is no date
};
std::optional<Fallible<DateCall>> date_call(const Env& env, const syntax::Expr& expr);

// Argument readings shared by the families.
std::optional<std::int64_t> as_integer(const JsonValue& v);  // signed 64-bit range only

}  // namespace kavrodb::eval::detail
