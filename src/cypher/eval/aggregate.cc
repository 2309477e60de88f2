/*
 * Folds the rows of one group into an AggState and turns that state into the aggregate's value.
 * Both update overloads go through update_state, which skips nulls and touches only the fields its
 * kind needs; finish_aggregate_value reads those same fields back. A state must therefore be given
 * the same kind in every update and at the finish. finish_aggregate adds the evaluation of the
 * percentile expression.
 */
#include "cypher/eval/aggregate.h"

#include <algorithm>
#include <cmath>

#include "cypher/eval/compare.h"
#include "cypher/eval/evaluator.h"
#include "value/tagged_map.h"

namespace kavrodb::eval {

namespace {

// A node's map is one value per id: the id of a node map with a
// non-negative id, none for any other value.
std::optional<std::uint64_t> node_id_of(const JsonValue& v) {
  if (!v.is_map()) return std::nullopt;
  const auto& m = v.as_map();
  const JsonValue* tag = m.find(value::kTypeKey);
  const JsonValue* id = m.find("id");
  if (!tag || !tag->is_string() || tag->as_string() != value::kNodeTag || !id || !id->is_integer())
    return std::nullopt;
  // An id not held as signed cannot be negative and is read as unsigned directly. A signed one is
  // tested first, because casting -1 would turn it into a huge id.
  if (id->number_kind() != JsonValue::NumberKind::Signed) return id->as_u64();
  if (id->as_i64() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(id->as_i64());
}

// Testing also records the value, so this must run once per row and only for values the aggregate
// accepts. Nodes are keyed by id alone, and everything else by its json_key text.
bool first_time(AggState& s, bool distinct, const JsonValue& v) {
  if (!distinct) return true;
  if (auto id = node_id_of(v)) return s.seen_nodes.insert(*id).second;
  return s.seen.insert(json_key(v)).second;
}

void add_to_sum(AggState& s, const JsonValue& v) {
  auto i = fitting_integer(v);
  if (!s.is_float && i) {
    std::int64_t r;
    // The sum goes to a separate variable because the builtin stores the wrapped result on
    // overflow, and int_sum is still needed then. Adding 1 to 9223372036854775807 overflows, so
    // the sum continues as the double 9223372036854775808.
    if (!__builtin_add_overflow(s.int_sum, *i, &r)) {
      s.int_sum = r;
      return;
    }
    s.float_sum = static_cast<double>(s.int_sum) + static_cast<double>(*i);
    s.is_float = true;
    return;
  }
  // The first value that is no fitting integer carries the exact sum over: after 1 and 2, adding
  // 0.5 gives 3.0 + 0.5 = 3.5. The state stays in floats from then on.
  if (!s.is_float) {
    s.float_sum = static_cast<double>(s.int_sum);
    s.is_float = true;
  }
  s.float_sum += v.to_double();
}

}  // namespace

namespace {

// Shared body of both update overloads; values are copied only when kept.
template <class V>
void update_state(AggState& s, AggKind kind, bool distinct, V&& v) {
  if (v.is_null()) return;
  switch (kind) {
    case AggKind::Count:
      if (first_time(s, distinct, v)) ++s.count;
      return;
    case AggKind::Sum:
      // The type test comes first so that a skipped value leaves no entry in the DISTINCT sets.
      if (v.is_number() && first_time(s, distinct, v)) add_to_sum(s, v);
      return;
    case AggKind::Avg:
      if (v.is_number() && first_time(s, distinct, v)) {
        s.float_sum += v.to_double();
        ++s.count;
      }
      return;
    case AggKind::Min:
      // The value is moved only after the comparison has read it. An equal value does not replace
      // the kept one, so the first of several ties stays.
      if (!s.min || order_values(v, *s.min) == Ordering::Less) s.min = std::forward<V>(v);
      return;
    case AggKind::Max:
      if (!s.max || order_values(v, *s.max) == Ordering::Greater) s.max = std::forward<V>(v);
      return;
    case AggKind::Collect:
      if (first_time(s, distinct, v)) s.collected.push_back(std::forward<V>(v));
      return;
    case AggKind::StDev:
    case AggKind::StDevP:
      if (v.is_number() && first_time(s, distinct, v)) s.samples.push_back(v.to_double());
      return;
    case AggKind::PercentileDisc:
    case AggKind::PercentileCont:
      if (v.is_number()) s.samples.push_back(v.to_double());
      return;
  }
}

}  // namespace

// Judges by kind and value alone, without the state, so a repeated DISTINCT value is charged again
// although it adds no entry.
std::size_t update_bytes(AggKind kind, bool distinct, const JsonValue& v) {
  // A set entry: the key text, its node and bucket.
  std::size_t bytes = distinct ? sizeof(std::string) + 32 + value::heap_bytes(v) : 0;
  switch (kind) {
    case AggKind::Collect: return bytes + sizeof(JsonValue) + value::heap_bytes(v);
    case AggKind::StDev:
    case AggKind::StDevP:
    case AggKind::PercentileDisc:
    case AggKind::PercentileCont: return bytes + sizeof(double);
    default: return bytes;
  }
}

void AggState::update(AggKind kind, bool distinct, const JsonValue& v) {
  update_state(*this, kind, distinct, v);
}
void AggState::update(AggKind kind, bool distinct, JsonValue&& v) {
  update_state(*this, kind, distinct, std::move(v));
}
void AggState::count_distinct_node(std::uint64_t id) {
  // Uses the same set as first_time, so a node already fed as a map is not counted again by its
  // id.
  if (seen_nodes.insert(id).second) ++count;
}

// With no accepted input, Count and Sum give integer 0, Avg, Min and Max give null, and Collect
// gives an empty list.
EvalResult finish_aggregate_value(const AggState& s, AggKind kind, const JsonValue* percentile) {
  switch (kind) {
    case AggKind::Count:
      return int_value(s.count);
    case AggKind::Sum:
      return s.is_float ? float_value(s.float_sum) : int_value(s.int_sum);
    case AggKind::Avg:
      return s.count == 0 ? JsonValue() : float_value(s.float_sum / static_cast<double>(s.count));
    case AggKind::Min:
      return s.min ? *s.min : JsonValue();
    case AggKind::Max:
      return s.max ? *s.max : JsonValue();
    case AggKind::Collect: {
      JsonList out(s.collected.begin(), s.collected.end());
      if (!out.empty()) {
        int deepest = 0;
        for (const auto& v : out) deepest = std::max(deepest, value_depth(v));
        // The list adds one level around its deepest element, hence the + 1.
        if (deepest + 1 > kMaxValueDepth) return std::unexpected(depth_error());
      }
      return JsonValue::list(std::move(out));
    }
    case AggKind::StDev:
    case AggKind::StDevP: {
      std::size_t n = s.samples.size();
      bool sample = kind == AggKind::StDev;
      // The sample form divides by n - 1, so one value would divide by zero; it gives 0.0 instead.
      // For 2 and 4 the squares sum to 2, giving sqrt(2/1), about 1.414, for StDev and sqrt(2/2) =
      // 1 for StDevP.
      if (n == 0 || (sample && n < 2)) return JsonValue::from_double(0.0);
      double sum = 0;
      for (double x : s.samples) sum += x;
      double mean = sum / static_cast<double>(n);
      double ss = 0;
      for (double x : s.samples) ss += (x - mean) * (x - mean);
      return float_value(std::sqrt(ss / static_cast<double>(sample ? n - 1 : n)));
    }
    case AggKind::PercentileDisc:
    case AggKind::PercentileCont: {
      bool disc = kind == AggKind::PercentileDisc;
      if (!percentile || !percentile->is_number()) {
        return std::unexpected(std::string(disc ? "percentileDisc" : "percentileCont") +
                               "(): percentile must be a number");
      }
      double p = percentile->to_double();
      // Written as a negated range so that NaN, which fails both comparisons, is rejected too. The
      // check precedes the empty test, so a bad percentile fails even without samples.
      if (!(p >= 0.0 && p <= 1.0)) {
        return std::unexpected(
            std::string("ArgumentError(NumberOutOfRange): percentile must be in [0.0, 1.0]"));
      }
      std::vector<double> sorted = s.samples;
      std::stable_sort(sorted.begin(), sorted.end());
      std::size_t n = sorted.size();
      // Must precede the index arithmetic below, where n - 1 would wrap around for zero.
      if (n == 0) return JsonValue();
      if (disc) {
        // Nearest rank, turned into a zero-based index: for 10, 20, 30, 40 and p = 0.5 the rank is
        // 2, index 1, value 20. With p = 0 the rank is 0 and the first value is taken.
        double c = std::ceil(p * static_cast<double>(n));
        std::size_t i = c <= 0 ? 0 : static_cast<std::size_t>(c);
        i = std::min(i == 0 ? 0 : i - 1, n - 1);
        return float_value(sorted[i]);
      }
      // Interpolates between the two neighbours: for 10, 20, 30, 40 and p = 0.5, pos is 1.5, so
      // the result is 20 + 0.5 * (30 - 20) = 25. When pos is whole, lo and hi coincide and the
      // sample itself is returned.
      double pos = p * static_cast<double>(n - 1);
      auto lo = static_cast<std::size_t>(std::floor(pos));
      auto hi = std::min(static_cast<std::size_t>(std::ceil(pos)), n - 1);
      lo = std::min(lo, n - 1);
      return float_value(sorted[lo] + (pos - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]));
    }
  }
  return JsonValue();
}

EvalResult finish_aggregate(const AggState& s, GraphReader& graph, AggKind kind,
                            const syntax::Expr* percentile, const Params& params) {
  if (kind != AggKind::PercentileDisc && kind != AggKind::PercentileCont) {
    return finish_aggregate_value(s, kind, nullptr);
  }
  // A missing percentile is passed on as null, so finish_aggregate_value reports the error in one
  // place.
  if (!percentile) return finish_aggregate_value(s, kind, nullptr);
  Bindings empty;
  auto p = eval_in_bindings(graph, empty, *percentile, params);
  if (!p) return p;
  return finish_aggregate_value(s, kind, &*p);
}

}  // namespace kavrodb::eval
