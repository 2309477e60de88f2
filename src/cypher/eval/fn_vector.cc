// Vector distances and set similarities.
#include <cmath>

#include "cypher/eval/compare.h"
#include "cypher/eval/eval_env.h"
#include "value/finite_vector.h"
#include "value/tagged_map.h"

namespace kavrodb::eval::detail {

namespace {

using syntax::Expr;
using Args = std::span<const Expr>;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// One argument of a vector function: a list of numbers or a node's stored
// embedding; nullopt for Null or a node without an embedding. With
// `finite_only` a list with a component that is not a finite 32-bit float is
// refused (a stored embedding is not: its distances are then not finite).
Fallible<std::optional<std::vector<float>>> vector_argument(const Env& env, const Expr& arg,
                                                            bool finite_only) {
  auto v = eval(env, arg);
  if (!v) return std::unexpected(std::move(v.error()));
  // Null becomes an empty optional, which fn_vector_dist turns into a Null result.
  if (v->is_null()) return std::optional<std::vector<float>>();
  if (v->is_list()) {
    std::vector<float> out;
    out.reserve(v->as_list().size());
    for (const auto& e : v->as_list()) {
      if (!e.is_number()) return fail("vector_dist() vector elements must be numbers");
      out.push_back(static_cast<float>(e.to_double()));
    }
    // The check sees the narrowed floats, so a number that is finite as a double but beyond float
    // range, such as 1e39, is refused as well.
    if (finite_only)
      if (auto refusal = value::non_finite_refusal(out)) return fail(std::move(*refusal));
    return std::optional<std::vector<float>>(std::move(out));
  }
  if (v->is_map()) {
    // Only a map tagged as a node qualifies. Any other map falls through to the general argument
    // error.
    const JsonValue* t = v->as_map().find(value::kTypeKey);
    if (t && t->is_string() && t->as_string() == value::kNodeTag) {
      auto ref = entity_ref(*v);
      if (!ref) return fail("vector_dist() node has no id");
      return env.graph->node_embedding(ref->id);
    }
  }
  return fail("vector_dist() argument must be a node or a numeric vector");
}

// Overflowed or undefined distances become Null, so infinities and NaN do not reach the query
// result.
JsonValue finite_or_null(double d) { return std::isfinite(d) ? JsonValue::from_double(d) : JsonValue(); }

// Computes three distances, chosen by name, with cosine as the fallback. Both arguments are
// converted before the Null test, so a bad second argument is an error even when the first is
// Null.
EvalResult fn_vector_dist(const Env& env, std::string_view name, Args args) {
  // The index's distance takes only finite query vectors, as its searches do.
  const bool index_distance = name == "vector_dist";
  auto a = vector_argument(env, args[0], index_distance);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = vector_argument(env, args[1], index_distance);
  if (!b) return std::unexpected(std::move(b.error()));
  if (!*a || !*b) return JsonValue();
  const auto& x = **a;
  const auto& y = **b;
  if (name == "vector_dist") {
    // The graph reader decides how to treat differing dimensions here; the two distances below
    // return Null for them.
    auto d = env.graph->vector_distance(x, y);
    if (!d) return std::unexpected(std::move(d.error()));
    return finite_or_null(static_cast<double>(*d));
  }
  if (x.size() != y.size()) return JsonValue();
  if (name == "kavrodb.distance.euclidean") {
    // Summing in double keeps squares of large finite floats from overflowing. [0, 3] and [4, 0]
    // give sqrt(16 + 9) = 5, and two empty vectors give 0.
    double sum = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      double diff = static_cast<double>(x[i]) - static_cast<double>(y[i]);
      sum += diff * diff;
    }
    return finite_or_null(std::sqrt(sum));
  }
  if (x.empty()) return JsonValue();
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    double p = x[i], q = y[i];
    dot += p * q;
    na += p * p;
    nb += q * q;
  }
  // A zero vector has no direction, and dividing by its norm would give NaN.
  if (na == 0 || nb == 0) return JsonValue();
  // Ranges from 0 for the same direction to 2 for opposite ones, apart from rounding; [1, 0] and
  // [0, 1] give 1.
  return finite_or_null(1.0 - dot / (std::sqrt(na) * std::sqrt(nb)));
}

// Keeps the first occurrence of each element in order. The pairwise search takes quadratic time in
// the list length.
JsonList distinct_elements(const JsonList& list) {
  JsonList out;
  for (const auto& e : list) {
    bool seen = false;
    for (const auto& o : out) {
      if (o == e) {
        seen = true;
        break;
      }
    }
    if (!seen) out.push_back(e);
  }
  return out;
}

// Treats both lists as sets; a non-list argument gives Null.
EvalResult fn_similarity(const Env& env, std::string_view name, Args args) {
  auto a = eval(env, args[0]);
  if (!a) return a;
  auto b = eval(env, args[1]);
  if (!b) return b;
  if (!a->is_list() || !b->is_list()) return JsonValue();
  JsonList da = distinct_elements(a->as_list());
  JsonList db = distinct_elements(b->as_list());
  // Duplicates are already gone, so each shared element counts once and `common` cannot exceed the
  // smaller set.
  std::size_t common = 0;
  for (const auto& e : da) {
    for (const auto& o : db) {
      if (o == e) {
        ++common;
        break;
      }
    }
  }
  const double inter = static_cast<double>(common);
  if (name == "kavrodb.similarity.jaccard") {
    // [1, 2, 2] and [2, 3] reduce to two elements each with one in common, so the union is 2 + 2 -
    // 1 = 3 and the result 1/3. Two empty lists give 0.
    double uni = static_cast<double>(da.size() + db.size()) - inter;
    return JsonValue::from_double(uni == 0 ? 0.0 : inter / uni);
  }
  // The same lists give 1/2 here, since the divisor is the smaller set; an empty list gives 0.
  std::size_t smaller = std::min(da.size(), db.size());
  return JsonValue::from_double(smaller == 0 ? 0.0 : inter / static_cast<double>(smaller));
}

constexpr FunctionEntry kVector[] = {
    {"vector_dist", 2, 2, "vector_dist() requires exactly 2 arguments", fn_vector_dist},
    {"kavrodb.distance.cosine", 2, 2, "kavrodb.distance.cosine() requires exactly 2 arguments",
     fn_vector_dist},
    {"kavrodb.distance.euclidean", 2, 2, "kavrodb.distance.euclidean() requires exactly 2 arguments",
     fn_vector_dist},
    {"kavrodb.similarity.jaccard", 2, 2, "kavrodb.similarity.jaccard() requires exactly 2 arguments",
     fn_similarity},
    {"kavrodb.similarity.overlap", 2, 2, "kavrodb.similarity.overlap() requires exactly 2 arguments",
     fn_similarity},
};

}  // namespace

std::span<const FunctionEntry> vector_functions() { return kVector; }

}  // namespace kavrodb::eval::detail
