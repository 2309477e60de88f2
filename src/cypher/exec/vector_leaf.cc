// The VectorTopK leaf: the k nodes nearest to a query vector, from the vector
// index, filtered by label and property equalities inside the search.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cypher/eval/compare.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/count_leaves.h"
#include "cypher/exec/row_tools.h"
#include "search/vector_index.h"

namespace kavrodb::exec::read {
namespace {

using eval::JsonValue;

ExecResult<JsonValue> constant(const PullContext& ctx, const syntax::Expr& e) {
  static const eval::Bindings kEmpty;
  return eval::eval_in_bindings(ctx.reader, kEmpty, e, ctx.params);
}

// The query as floats; none for null.
ExecResult<std::optional<std::vector<float>>> query_vector(const PullContext& ctx, const syntax::Expr& e) {
  auto v = constant(ctx, e);
  if (!v) return std::unexpected(std::move(v.error()));
  if (v->is_null()) return std::optional<std::vector<float>>{};
  if (!v->is_list()) return std::unexpected("vector query must be a numeric vector");
  std::vector<float> out;
  out.reserve(v->as_list().size());
  for (const JsonValue& x : v->as_list()) {
    if (!x.is_number()) return std::unexpected("vector query elements must be numbers");
    out.push_back(static_cast<float>(x.to_double()));
  }
  return std::optional<std::vector<float>>{std::move(out)};
}

}  // namespace

ExecResult<std::vector<Row>> vector_top_k_leaf(const PullContext& ctx, const plan::VectorTopK& plan) {
  auto query = query_vector(ctx, plan.query);
  if (!query) return std::unexpected(std::move(query.error()));
  if (!*query) return std::vector<Row>{};
  // The filters' values; a later equal name replaces an earlier one.
  std::vector<std::pair<std::string, JsonValue>> wanted;
  for (const auto& [name, expr] : plan.prop_filters) {
    auto v = constant(ctx, expr);
    if (!v) return std::unexpected(std::move(v.error()));
    auto same = std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == name; });
    if (same != wanted.end()) same->second = std::move(*v);
    else wanted.emplace_back(name, std::move(*v));
  }
  // Nothing equals null.
  if (std::any_of(wanted.begin(), wanted.end(), [](const auto& w) { return w.second.is_null(); }))
    return std::vector<Row>{};

  auto index = search::vector::index_handle(ctx.graph);
  if (!index) {
    if (index.error().kind() == search::vector::VectorError::Kind::Empty) return std::vector<Row>{};
    return std::unexpected(index.error().text());
  }
  search::vector::VectorSearchOptions options;
  options.k = std::min<std::uint64_t>(plan.k, (*index)->size());
  // Every hit is tested in the statement's own commit: the node exists there,
  // carries the label, and each filtered property equals its value as the
  // equality filter it stands for compares (numbers by value).
  std::optional<std::string> failure;
  options.accept = [&](store::NodeId id) {
    if (failure) return false;
    if (plan.label) {
      const store::NodeId one[1] = {id};
      auto kept = ctx.read.filter_nodes_with_label(one, *plan.label);
      if (!kept) {
        failure = storage_error_message(kept.error());
        return false;
      }
      if (kept->empty()) return false;
    }
    auto props = ctx.read.node_properties(id);
    if (!props) {
      failure = storage_error_message(props.error());
      return false;
    }
    if (!*props) return false;
    for (const auto& [name, value] : wanted) {
      const JsonValue* stored = (*props)->is_map() ? (*props)->as_map().find(name) : nullptr;
      if (!stored || eval::values_equal(*stored, value) != eval::Truth::True) return false;
    }
    return true;
  };
  auto hits = search::vector::search(ctx.graph, **query, options);
  if (failure) return std::unexpected(std::move(*failure));
  if (!hits) {
    if (hits.error().kind() == search::vector::VectorError::Kind::Empty) return std::vector<Row>{};
    return std::unexpected(hits.error().text());
  }
  std::vector<Row> out;
  out.reserve(hits->size());
  for (const auto& hit : *hits) {
    Row row(ctx.schema);
    row.set(plan.variable, eval::Value::node(hit.node));
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace kavrodb::exec::read
