// The temporal functions: constructors, the current instant, truncation,
// duration measures and epoch conversions. The argument counts, the order of
// evaluation and the messages raised before a temporal routine runs live
// here; the routines themselves are in cypher/temporal.
#include "cypher/eval/eval_env.h"
#include "cypher/temporal/clock.h"
#include "cypher/temporal/constructors.h"
#include "cypher/temporal/durations.h"
#include "cypher/temporal/parse.h"
#include "cypher/temporal/truncate.h"
#include "value/ascii.h"

namespace kavrodb::eval::detail {

namespace {

using syntax::Expr;
using Args = std::span<const Expr>;

EvalResult fail(std::string text) { return std::unexpected(std::move(text)); }

// The constructor of each name taking one argument.
temporal::Result construct(std::string_view name, const JsonValue& arg) {
  // A name that matches none of the tests is taken as duration, so callers must pass one of the
  // six constructor names in lower case.
  if (name == "date") return temporal::date_function(arg);
  if (name == "time") return temporal::time_function(arg);
  if (name == "localtime") return temporal::localtime_function(arg);
  if (name == "datetime") return temporal::datetime_function(arg);
  if (name == "localdatetime") return temporal::localdatetime_function(arg);
  return temporal::duration_function(arg);
}

EvalResult fn_constructor(const Env& env, std::string_view name, Args args) {
  // Without an argument the constructors return the current instant, but a duration has none, so
  // it gives Null.
  if (args.empty()) return name == "duration" ? JsonValue() : temporal::now_value(name);
  JsonValue holder;
  // Only the first argument is evaluated; an error in a later one does not surface.
  auto arg = eval_borrowed(env, args[0], holder);
  if (!arg) return std::unexpected(std::move(arg.error()));
  return construct(name, **arg);
}

// The constructor names in lower case; none for any other name.
std::optional<std::string_view> constructor_name(std::string_view name) {
  static constexpr std::string_view kNames[] = {"date", "time", "localtime", "datetime", "localdatetime",
                                                "duration"};
  // "localdatetime", the longest known name, has 13 characters. Longer names cannot match and
  // would not fit in `buf`.
  if (name.size() > 13) return std::nullopt;
  char buf[13];
  const std::string_view lower = value::ascii_lower(name, buf);
  for (std::string_view known : kNames) {
    // Returns the static spelling and not `lower`, which may refer to the local buffer and would
    // dangle after the return.
    if (lower == known) return known;
  }
  return std::nullopt;
}

// The argument is evaluated only to pass on its error or to turn Null into Null; any other value
// leaves the result unchanged.
EvalResult fn_now(const Env& env, std::string_view name, Args args) {
  if (!args.empty()) {
    JsonValue holder;
    auto arg = eval_borrowed(env, args[0], holder);
    if (!arg) return std::unexpected(std::move(arg.error()));
    if ((*arg)->is_null()) return JsonValue();
  }
  return temporal::now_value(name);
}

// Evaluates unit, value and overrides in that order, stopping at the first error. A missing value
// is passed on as Null.
EvalResult fn_truncate(const Env& env, std::string_view name, Args args) {
  auto unit = eval(env, args[0]);
  if (!unit) return unit;
  JsonValue value;
  if (args.size() >= 2) {
    auto v = eval(env, args[1]);
    if (!v) return v;
    value = std::move(*v);
  }
  // The optional separates a missing argument from an explicit Null: the first reaches the routine
  // as a null pointer, the second as a pointer to a Null value.
  std::optional<JsonValue> overrides;
  if (args.size() >= 3) {
    auto o = eval(env, args[2]);
    if (!o) return o;
    overrides = std::move(*o);
  }
  return temporal::truncate_function(name, *unit, value, overrides ? &*overrides : nullptr);
}

// Serves all the duration measures; `name` tells the temporal routine which one to compute. Both
// arguments are evaluated before the Null test, so an error in the second is reported even if the
// first is Null.
EvalResult fn_measure(const Env& env, std::string_view name, Args args) {
  auto a = eval(env, args[0]);
  if (!a) return a;
  auto b = eval(env, args[1]);
  if (!b) return b;
  if (a->is_null() || b->is_null()) return JsonValue();
  return temporal::duration_between_function(*a, *b, name);
}

// Shared last step of both epoch conversions. The caller supplies the range message so that it
// names the function the query used, and the result carries the zone "Z".
EvalResult epoch_value(std::int64_t seconds, std::int64_t nanos, const char* range_error) {
  auto local = temporal::datetime_from_epoch(seconds, nanos);
  if (!local) return fail(range_error);
  return temporal::datetime_value(*local, "Z", "DateTime");
}

EvalResult fn_fromepoch(const Env& env, std::string_view, Args args) {
  auto s = eval(env, args[0]);
  if (!s) return s;
  auto n = eval(env, args[1]);
  if (!n) return n;
  // Null is tested before the integer conversions, so a Null beside a wrongly typed argument gives
  // Null, not an error.
  if (s->is_null() || n->is_null()) return JsonValue();
  auto seconds = as_integer(*s);
  if (!seconds) return fail("datetime.fromepoch() seconds must be an integer");
  auto nanos = as_integer(*n);
  if (!nanos) return fail("datetime.fromepoch() nanoseconds must be an integer");
  return epoch_value(*seconds, *nanos, "datetime.fromepoch() timestamp out of range");
}

EvalResult fn_fromepochmillis(const Env& env, std::string_view, Args args) {
  auto v = eval(env, args[0]);
  if (!v) return v;
  if (v->is_null()) return JsonValue();
  auto millis = as_integer(*v);
  if (!millis) return fail("datetime.fromepochmillis() argument must be an integer");
  // C++ division truncates towards zero, so a negative remainder is moved up into 0 to 999 by
  // borrowing one second. For -1 the quotient is 0 and the remainder -1, which become -1 second
  // and 999 milliseconds, or 999,000,000 nanoseconds.
  std::int64_t seconds = *millis / 1000, rest = *millis % 1000;
  if (rest < 0) {
    seconds -= 1;
    rest += 1000;
  }
  return epoch_value(seconds, rest * 1'000'000, "datetime.fromepochmillis() timestamp out of range");
}

// Constructors and current-instant functions accept an empty argument list and test for it
// themselves. The other handlers read their required arguments directly and depend on the minimum
// given here.
constexpr FunctionEntry kTemporal[] = {
    {"date", 0, -1, "", fn_constructor},
    {"time", 0, -1, "", fn_constructor},
    {"localtime", 0, -1, "", fn_constructor},
    {"datetime", 0, -1, "", fn_constructor},
    {"localdatetime", 0, -1, "", fn_constructor},
    {"duration", 0, -1, "", fn_constructor},
    {"date.statement", 0, -1, "", fn_now},
    {"date.transaction", 0, -1, "", fn_now},
    {"date.realtime", 0, -1, "", fn_now},
    {"time.statement", 0, -1, "", fn_now},
    {"time.transaction", 0, -1, "", fn_now},
    {"time.realtime", 0, -1, "", fn_now},
    {"localtime.statement", 0, -1, "", fn_now},
    {"localtime.transaction", 0, -1, "", fn_now},
    {"localtime.realtime", 0, -1, "", fn_now},
    {"datetime.statement", 0, -1, "", fn_now},
    {"datetime.transaction", 0, -1, "", fn_now},
    {"datetime.realtime", 0, -1, "", fn_now},
    {"localdatetime.statement", 0, -1, "", fn_now},
    {"localdatetime.transaction", 0, -1, "", fn_now},
    {"localdatetime.realtime", 0, -1, "", fn_now},
    {"date.truncate", 1, -1, "date.truncate() requires at least 1 argument", fn_truncate},
    {"time.truncate", 1, -1, "time.truncate() requires at least 1 argument", fn_truncate},
    {"localtime.truncate", 1, -1, "localtime.truncate() requires at least 1 argument", fn_truncate},
    {"datetime.truncate", 1, -1, "datetime.truncate() requires at least 1 argument", fn_truncate},
    {"localdatetime.truncate", 1, -1, "localdatetime.truncate() requires at least 1 argument", fn_truncate},
    {"duration.between", 2, -1, "duration.between() requires 2 arguments", fn_measure},
    {"duration.inmonths", 2, -1, "duration.inmonths() requires 2 arguments", fn_measure},
    {"duration.indays", 2, -1, "duration.indays() requires 2 arguments", fn_measure},
    {"duration.inseconds", 2, -1, "duration.inseconds() requires 2 arguments", fn_measure},
    {"datetime.fromepoch", 2, -1, "datetime.fromepoch() requires 2 arguments", fn_fromepoch},
    {"datetime.fromepochmillis", 1, -1, "datetime.fromepochmillis() requires 1 argument", fn_fromepochmillis},
};

}  // namespace

std::span<const FunctionEntry> temporal_functions() { return kTemporal; }

// The outer nullopt means the expression is not handled here, and nothing has been evaluated
// through eval_borrowed at that point. Otherwise the result holds either an error or a DateCall
// with a parsed date or a general value.
std::optional<Fallible<DateCall>> date_call(const Env& env, const Expr& expr) {
  if (expr.kind() != Expr::Kind::FunctionCall) return std::nullopt;
  const auto& call = expr.as<Expr::FunctionCall>();
  // The name is matched without regard to ASCII case. Calls for which constant_call finds a result
  // are declined too.
  if (call.args.empty() || constructor_name(call.name) != "date" || constant_call(env, expr) != nullptr) {
    return std::nullopt;
  }
  JsonValue holder;
  auto arg = eval_borrowed(env, call.args[0], holder);
  if (!arg) return std::unexpected(std::move(arg.error()));
  // Text that parses yields the bare date, with no JsonValue built for it. Text that does not
  // parse falls through to date_function, which receives the argument already evaluated, so the
  // expression does not run twice.
  if ((*arg)->is_string()) {
    if (auto d = temporal::parse_date((*arg)->as_string())) return DateCall{*d, JsonValue()};
  }
  auto value = temporal::date_function(**arg);
  if (!value) return std::unexpected(std::move(value.error()));
  return DateCall{std::nullopt, std::move(*value)};
}

// Accepts any of the six constructors under the same conditions as date_call, with nullopt again
// meaning not handled. String arguments go to the text routines; other values, Null included, take
// the same route as fn_constructor.
std::optional<EvalResult> constructor_text(const Env& env, const Expr& expr) {
  if (expr.kind() != Expr::Kind::FunctionCall) return std::nullopt;
  const auto& call = expr.as<Expr::FunctionCall>();
  if (call.args.empty()) return std::nullopt;
  const std::optional<std::string_view> name = constructor_name(call.name);
  if (!name || constant_call(env, expr) != nullptr) return std::nullopt;
  JsonValue holder;
  auto arg = eval_borrowed(env, call.args[0], holder);
  if (!arg) return std::unexpected(std::move(arg.error()));
  const JsonValue& v = **arg;
  if (!v.is_string()) return construct(*name, v);
  // Durations have a text routine of their own, which needs no name.
  return *name == "duration" ? temporal::duration_text_function(v.as_string())
                             : temporal::constructor_text(*name, v.as_string());
}

}  // namespace kavrodb::eval::detail
