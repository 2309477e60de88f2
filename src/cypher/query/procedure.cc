/*
 * Joins a procedure's stored result to one CALL: the argument values are settled first, then the
 * YIELD part is turned into pairs of variable and output position, and finally rows or columns are
 * picked by those pairs. Argument errors are therefore reported before YIELD errors. The overload
 * that may consume the procedure hands its whole result over when nothing has to be filtered,
 * reordered or rejected, and otherwise shares the general path with the const one.
 */
#include "cypher/query/procedure.h"

#include <algorithm>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace kavrodb::query::procedure {

using value::JsonValue;

namespace {

// Large integers lose precision here: 9007199254740993 and 9007199254740992 become the same double
// and so match as arguments.
double as_double(const JsonValue& v) {
  switch (v.number_kind()) {
    case JsonValue::NumberKind::Unsigned:
      return static_cast<double>(v.as_u64());
    case JsonValue::NumberKind::Signed:
      return static_cast<double>(v.as_i64());
    case JsonValue::NumberKind::Float:
      return v.as_float();
  }
  return 0.0;
}

// An integer 1 matches a float 1.0 through the conversion; a number against a non-number falls to
// plain equality.
bool argument_matches(const JsonValue& row_value, const JsonValue& arg) {
  if (row_value.is_number() && arg.is_number()) return as_double(row_value) == as_double(arg);
  return row_value == arg;
}

bool kind_accepts(FieldKind kind, const JsonValue& v) {
  // Tested before the switch because the type tests there would refuse null.
  if (v.is_null()) return true;
  switch (kind) {
    case FieldKind::Boolean: return v.is_bool();
    case FieldKind::Integer: return v.is_integer();
    case FieldKind::Float:
    case FieldKind::Number: return v.is_number();
    case FieldKind::String: return v.is_string();
    case FieldKind::Any: return true;
  }
  return true;
}

std::string quoted(const std::string& s) { return "`" + s + "`"; }

// Whichever way the arguments are passed, the values come back in declared parameter order, one
// per parameter. `bind` relies on this: the result's size is also the number of leading argument
// values in a row.
std::expected<std::vector<JsonValue>, std::string> arguments(const Procedure& proc,
                                                             const std::vector<JsonValue>& given,
                                                             const CallShape& shape,
                                                             const eval::Params& params) {
  std::vector<JsonValue> out;
  if (shape.implicit_args) {
    // An in-query call without an argument list is refused only if the procedure declares
    // parameters; otherwise it gets an empty list.
    if (shape.in_query && !proc.parameters.empty()) {
      return std::unexpected(
          "SyntaxError(InvalidArgumentPassingMode): procedure arguments must be passed explicitly in an "
          "in-query "
          "call");
    }
    for (const ProcedureField& p : proc.parameters) {
      const auto it = params.find(p.name);
      if (it == params.end()) {
        return std::unexpected("ParameterMissing(MissingParameter): parameter " + quoted(p.name) +
                               " for procedure " + quoted(proc.name) + " was not provided");
      }
      out.push_back(it->second);
    }
    return out;
  }
  // Must precede the loop, which indexes the parameters by the position of the given values.
  if (given.size() != proc.parameters.size()) {
    return std::unexpected("SyntaxError(InvalidNumberOfArguments): procedure " + quoted(proc.name) +
                           " takes " + std::to_string(proc.parameters.size()) + " argument(s) but " +
                           std::to_string(given.size()) + " given");
  }
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (!kind_accepts(proc.parameters[i].kind, given[i])) {
      return std::unexpected("SyntaxError(InvalidArgumentType): argument to procedure " + quoted(proc.name) +
                             " has the wrong type");
    }
  }
  return given;
}

// (variable, output position) pairs in binding order.
std::expected<std::vector<std::pair<std::string, std::size_t>>, std::string> outputs(
    const Procedure& proc, const CallShape& shape, const semantic::NameSet& bound) {
  std::vector<std::pair<std::string, std::size_t>> out;
  // A null pointer and an empty optional both mean that no YIELD list was written, which binds
  // every output.
  const bool has_list = shape.yields != nullptr && shape.yields->has_value();
  if (shape.yield_star || !has_list) {
    if (shape.yield_star && shape.in_query) {
      return std::unexpected("SyntaxError(UnexpectedSyntax): YIELD * is not allowed in an in-query call");
    }
    for (std::size_t i = 0; i < proc.outputs.size(); ++i) out.emplace_back(proc.outputs[i].name, i);
    return out;
  }
  // Catches a variable repeated within the list: `YIELD a AS x, b AS x` fails at the second item,
  // while `YIELD a, a AS b` passes with both variables on the same output.
  std::unordered_set<std::string> used;
  for (const syntax::YieldItem& item : **shape.yields) {
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < proc.outputs.size() && !at; ++i) {
      if (proc.outputs[i].name == item.name) at = i;
    }
    if (!at) {
      return std::unexpected("SyntaxError(ProcedureOutputNotFound): procedure " + quoted(proc.name) +
                             " has no output field " + quoted(item.name));
    }
    std::string variable = item.alias.value_or(item.name);
    // The test is on the alias when there is one, so an output whose own name is taken can still
    // be bound under another.
    if (bound.contains(variable) || !used.insert(variable).second) {
      return std::unexpected("SyntaxError(VariableAlreadyBound): variable " + quoted(variable) +
                             " already bound");
    }
    out.emplace_back(std::move(variable), *at);
  }
  return out;
}

}  // namespace

namespace {

// The binding both overloads share. A procedure given up (not const) has a
// value bound once moved out of its rows, not copied.
template <class Proc>
std::expected<syntax::ResolvedCall, std::string> bind(Proc& proc, const std::vector<JsonValue>& args,
                                                     const CallShape& shape, const semantic::NameSet& bound,
                                                     const eval::Params& params) {
  // Proc is deduced as const for the borrowed procedure and non-const for the one given up, which
  // decides at compile time whether values may be moved.
  constexpr bool take = !std::is_const_v<Proc>;
  auto values = arguments(proc, args, shape, params);
  if (!values) return std::unexpected(std::move(values.error()));
  // Outputs start at this offset in each row.
  const std::size_t n = values->size();

  auto bindings = outputs(proc, shape, bound);
  if (!bindings) return std::unexpected(std::move(bindings.error()));

  syntax::ResolvedCall out;
  for (const auto& [variable, at] : *bindings) out.output_vars.push_back(variable);
  syntax::CallRows::Rows rows;
  // With nothing to bind, the call gives exactly one row without values, whatever rows the
  // procedure holds.
  if (bindings->empty()) {
    rows.emplace_back();
    out.rows = std::move(rows);
    return out;
  }
  if (!proc.columns.empty()) {
    // No parameters, so no argument selects rows: the bound columns are
    // shared, whatever their length.
    syntax::CallRows::Columns picked;
    // One output bound to two variables is picked twice.
    for (const auto& [variable, at] : *bindings) picked.push_back(proc.columns[at]);
    out.rows = syntax::CallRows::of_columns(std::move(picked));
    return out;
  }
  // Whether each binding may move its value: taken rows, one binding of it.
  std::vector<bool> moves;
  // For `YIELD a AS x, a AS y` both bindings count two uses and copy; moving the first would leave
  // the second reading a moved-from value.
  for (const auto& [variable, at] : *bindings) {
    const auto uses =
        std::count_if(bindings->begin(), bindings->end(), [&](const auto& b) { return b.second == at; });
    moves.push_back(take && uses == 1);
  }
  for (auto& row : proc.rows) {
    // Guards the argument reads below. It does not cover the outputs behind them, which the row
    // layout has to supply.
    if (row.size() < n) continue;
    bool keep = true;
    for (std::size_t i = 0; i < n && keep; ++i) keep = argument_matches(row[i], (*values)[i]);
    if (!keep) continue;
    std::vector<JsonValue> bound_row;
    bound_row.reserve(bindings->size());
    for (std::size_t b = 0; b < bindings->size(); ++b) {
      // With two parameters, output position 1 is read from `row[3]`.
      auto& v = row[n + (*bindings)[b].second];
      if constexpr (take) {
        bound_row.push_back(moves[b] ? std::move(v) : v);
      } else {
        bound_row.push_back(v);
      }
    }
    rows.push_back(std::move(bound_row));
  }
  out.rows = std::move(rows);
  return out;
}

}  // namespace

std::expected<syntax::ResolvedCall, std::string> bind_call(const Procedure& proc,
                                                           const std::vector<JsonValue>& args,
                                                           const CallShape& shape,
                                                           const semantic::NameSet& bound,
                                                           const eval::Params& params) {
  return bind(proc, args, shape, bound, params);
}

std::expected<syntax::ResolvedCall, std::string> bind_call(Procedure&& proc,
                                                           const std::vector<JsonValue>& args,
                                                           const CallShape& shape,
                                                           const semantic::NameSet& bound,
                                                           const eval::Params& params) {
  // Rows can go over untouched only if they hold outputs alone and all of them are bound in order.
  // Given arguments go to `bind` for its count check, and a procedure without outputs goes there
  // for its single empty row.
  const bool whole = args.empty() && proc.parameters.empty() && !shape.implicit_args &&
                     !proc.outputs.empty() &&
                     (shape.yield_star || shape.yields == nullptr || !shape.yields->has_value());
  // `YIELD *` inside a query also takes the general path, which produces the error for it.
  if (!whole || (shape.yield_star && shape.in_query)) return bind(proc, args, shape, bound, params);
  syntax::ResolvedCall out;
  for (const ProcedureField& f : proc.outputs) out.output_vars.push_back(f.name);
  // The columns decide which form is handed on; a procedure that answers by column has no rows to
  // lose.
  out.rows = proc.columns.empty() ? syntax::CallRows(std::move(proc.rows))
                                  : syntax::CallRows::of_columns(std::move(proc.columns));
  return out;
}

}  // namespace kavrodb::query::procedure
