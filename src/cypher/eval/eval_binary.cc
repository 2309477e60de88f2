// Binary operators: three-valued AND, OR and XOR, comparison chains, single
// comparisons and arithmetic, operands evaluated left first.
#include <algorithm>
#include <vector>

#include "cypher/eval/compare.h"
#include "cypher/eval/eval_env.h"
#include "cypher/eval/render.h"
#include "cypher/temporal/temporal_ops.h"

namespace kavrodb::eval::detail {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

using syntax::BinOp;
using syntax::Expr;

namespace {

// A comparison or arithmetic operator on evaluated operands; `owned` is the
// right operand's holder when the operand was made for this call (its value
// may be moved), null when it is read in place.
EvalResult operate(BinOp op, JsonValue l, const JsonValue& rv, JsonValue* owned) {
  if (is_comparison(op)) return compare_op(l, rv, op);  // Null on either side gives Null
  if (l.is_null() || rv.is_null()) return JsonValue();
  char symbol;
  switch (op) {
    case BinOp::Add: symbol = '+'; break;
    case BinOp::Sub: symbol = '-'; break;
    case BinOp::Mul: symbol = '*'; break;
    case BinOp::Div: symbol = '/'; break;
    case BinOp::Mod: symbol = '%'; break;
    case BinOp::Pow: return power(l, rv);
    default: return compare_op(l, rv, op);
  }
  // A temporal operand read in place (a parameter, a variable, a shared
  // constant such as duration('P1D')) is not copied for the arithmetic.
  if (!owned && rv.is_map()) {
    if (auto t = temporal::temporal_arithmetic(l, rv, symbol)) return std::move(*t);
  }
  return apply_arithmetic(std::move(l), owned ? std::move(*owned) : rv, symbol);
}

// `date(x) + d` and `date(x) - d`: when x is a text that reads as a calendar
// date and d is a duration, the moved date is made from the parsed date
// without the map of date(x). Everything else, in the same order and with
// the same results, as the general evaluation. None when the left operand is
// no date() call of that kind.
std::optional<EvalResult> shift_parsed_date(const Env& env, BinOp op, const Expr& left, const Expr& right) {
  auto call = date_call(env, left);
  if (!call) return std::nullopt;
  if (!*call) return std::unexpected(std::move(call->error()));
  JsonValue holder;
  auto r = eval_borrowed(env, right, holder);
  if (!r) return std::unexpected(std::move(r.error()));
  const JsonValue& rv = **r;
  JsonValue* owned = *r == &holder ? &holder : nullptr;
  if (!(*call)->date) return operate(op, std::move((*call)->value), rv, owned);
  if (temporal::type_of(rv) == "Duration" && !is_nan_marker(rv)) {
    return temporal::shift_date(*(*call)->date, temporal::duration_parts(rv.as_map()),
                                op == BinOp::Add ? 1 : -1);
  }
  return operate(op, temporal::date_value(*(*call)->date), rv, owned);
}

}  // namespace

EvalResult eval_binary(const Env& env, BinOp op, const Expr& left, const Expr& right) {
  if (op == BinOp::Add || op == BinOp::Sub) {
    if (auto shifted = shift_parsed_date(env, op, left, right)) return std::move(*shifted);
  }
  // Comparison chain a < b <= c: flatten the left spine of comparisons.
  if (is_comparison(op)) {
    const auto* inner = left.get_if<Expr::BinaryOp>();
    if (inner && is_comparison(inner->op)) {
      std::vector<const Expr*> operands{&right};
      std::vector<BinOp> ops{op};
      const Expr* node = &left;
      while (const auto* b = node->get_if<Expr::BinaryOp>()) {
        if (!is_comparison(b->op)) break;
        operands.push_back(b->right.get());
        ops.push_back(b->op);
        node = b->left.get();
      }
      operands.push_back(node);
      std::reverse(operands.begin(), operands.end());
      std::reverse(ops.begin(), ops.end());
      std::vector<JsonValue> values;
      values.reserve(operands.size());
      for (const Expr* e : operands) {
        auto v = eval(env, *e);
        if (!v) return v;
        values.push_back(std::move(*v));
      }
      JsonValue result = compare_op(values[0], values[1], ops[0]);
      for (std::size_t k = 1; k < ops.size(); ++k) {
        auto r = and_values(result, compare_op(values[k], values[k + 1], ops[k]));
        if (!r) return r;
        result = std::move(*r);
      }
      return result;
    }
  }
  auto l = eval(env, left);
  if (!l) return l;
  switch (op) {
    case BinOp::And:
    case BinOp::Or: {
      const bool is_and = op == BinOp::And;
      const char* word = is_and ? "AND" : "OR";
      if (!l->is_null() && !l->is_bool()) {
        return fail(std::string("TypeError: ") + word + " requires boolean operands, left operand is " +
                    message_json(*l));
      }
      auto r = eval(env, right);
      const bool decides = l->is_bool() && l->as_bool() != is_and;  // false AND _, true OR _
      if (!r) {
        if (decides) return JsonValue::boolean(!is_and);
        return r;
      }
      if (!r->is_null() && !r->is_bool()) {
        return fail(std::string("TypeError: ") + word + " requires boolean operands, right operand is " +
                    message_json(*r));
      }
      if (decides) return JsonValue::boolean(!is_and);
      if (r->is_bool() && r->as_bool() != is_and) return JsonValue::boolean(!is_and);
      if (l->is_null() || r->is_null()) return JsonValue();
      return JsonValue::boolean(is_and);
    }
    case BinOp::Xor: {
      auto r = eval(env, right);
      if (!r) return r;
      bool lb = l->is_bool(), rb = r->is_bool();
      bool ln = l->is_null(), rn = r->is_null();
      const std::string prefix = "TypeError: XOR requires boolean operands, got ";
      if ((!lb && !ln) || (!rb && !rn)) {
        if (ln) return fail(prefix + message_json(*r));
        if (rn) return fail(prefix + message_json(*l));
        return fail(prefix + message_json(*l) + " XOR " + message_json(*r));
      }
      if (ln || rn) return JsonValue();
      return JsonValue::boolean(l->as_bool() != r->as_bool());
    }
    default: break;
  }
  JsonValue holder;
  auto r = eval_borrowed(env, right, holder);
  if (!r) return std::unexpected(std::move(r.error()));
  return operate(op, std::move(*l), **r, *r == &holder ? &holder : nullptr);
}

}  // namespace kavrodb::eval::detail
