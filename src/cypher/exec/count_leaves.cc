#include "cypher/exec/count_leaves.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/leaf.h"
#include "cypher/exec/row_tools.h"
#include "store/catalog.h"
#include "store/index_value.h"
#include "topology/counting.h"
#include "topology/graphblas_wrappers.h"
#include "topology/rebuild.h"
#include "value/json_write.h"

namespace kavrodb::exec::read {
namespace {

using eval::JsonValue;
using eval::NodeId;
using topology::algo::NodeMask;

// Two-hop counts below this many nodes plus relationships run on the calling
// thread.
constexpr std::uint64_t kParallelPathCountSize = 262'144;
constexpr std::size_t kMaxPathCountWorkers = 4;

std::vector<Row> count_row(const PullContext& ctx, const std::string& output, std::uint64_t count) {
  std::vector<Row> out;
  Row row(ctx.schema);
  row.set(output, eval::Value(JsonValue::from_u64(count)));
  out.push_back(std::move(row));
  return out;
}

bool keeps(plan::CmpOp cmp, const JsonValue& stored, const JsonValue& value) {
  if (cmp == plan::CmpOp::Eq) return property_values_equal(stored, value);
  const eval::Ordering o = compare_property_values(stored, value);
  switch (cmp) {
    case plan::CmpOp::Lt: return o == eval::Ordering::Less;
    case plan::CmpOp::Le: return o == eval::Ordering::Less || o == eval::Ordering::Equal;
    case plan::CmpOp::Gt: return o == eval::Ordering::Greater;
    case plan::CmpOp::Ge: return o == eval::Ordering::Greater || o == eval::Ordering::Equal;
    case plan::CmpOp::Eq: break;
  }
  return false;
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  return s < a ? ~std::uint64_t{0} : s;
}

}  // namespace

ExecResult<std::vector<NodeId>> vertex_filter_ids(const PullContext& ctx, std::string_view label,
                                                  const plan::VertexPred& pred) {
  auto probe = index_probe(ctx, pred.value, "path-count filter");
  if (!probe) return std::unexpected(std::move(probe.error()));
  if (!*probe) return std::vector<NodeId>{};
  auto& [value, key] = **probe;
  const store::GraphStore& s = *ctx.graph.store;
  std::expected<std::vector<NodeId>, store::GraphError> candidates;
  switch (pred.cmp) {
    case plan::CmpOp::Eq: candidates = s.find_nodes_by_value(label, pred.property, key); break;
    case plan::CmpOp::Lt:
    case plan::CmpOp::Le:
      candidates = s.find_nodes_in_range(label, pred.property, std::nullopt,
                                         store::IndexBound{std::move(key), pred.cmp == plan::CmpOp::Le});
      break;
    case plan::CmpOp::Gt:
    case plan::CmpOp::Ge:
      candidates = s.find_nodes_in_range(label, pred.property,
                                         store::IndexBound{std::move(key), pred.cmp == plan::CmpOp::Ge}, std::nullopt);
      break;
  }
  if (!candidates) return std::unexpected(storage_error_message(candidates.error()));
  std::vector<NodeId> out;
  for (auto& [id, stored] : fetch_property_values(ctx.graph, *candidates, pred.property)) {
    if (keeps(pred.cmp, stored, value)) out.push_back(id);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

ExecResult<std::vector<Row>> triangle_count_leaf(const PullContext& ctx, const plan::TriangleCount& plan) {
  topology::algo::TriangleFilter filter;
  for (std::size_t i = 0; i < 3; ++i) {
    if (plan.rel_types[i]) filter.rel_types[i] = *plan.rel_types[i];
    if (plan.labels[i]) filter.labels[i] = *plan.labels[i];
  }
  auto count = topology::algo::triangle_count(ctx.graph, filter);
  if (!count) return std::unexpected(storage_error_message(count.error()));
  return count_row(ctx, plan.output, *count);
}

ExecResult<std::vector<Row>> path_count_leaf(const PullContext& ctx, const plan::PathCount& plan) {
  const std::size_t positions = plan.vertex_filters.size();

  // 1. Ids admitted by each position's predicates.
  std::vector<std::optional<std::vector<NodeId>>> filter_ids(positions);
  for (std::size_t i = 0; i < positions; ++i) {
    const auto& preds = plan.vertex_filters[i];
    if (preds.empty()) continue;
    if (i >= plan.labels.size() || !plan.labels[i]) return std::unexpected("path-count vertex filter requires a label");
    std::optional<std::vector<NodeId>> ids;
    for (const auto& pred : preds) {
      auto found = vertex_filter_ids(ctx, *plan.labels[i], pred);
      if (!found) return std::unexpected(std::move(found.error()));
      if (!ids) {
        ids = std::move(*found);
        continue;
      }
      std::vector<NodeId> both;
      std::set_intersection(ids->begin(), ids->end(), found->begin(), found->end(), std::back_inserter(both));
      ids = std::move(both);
    }
    filter_ids[i] = std::move(ids);
  }

  // 2. Relationship types; a type the catalog does not hold matches nothing.
  std::array<std::optional<std::uint32_t>, 2> types;
  {
    const store::GraphStore& s = *ctx.graph.store;
    auto txn = s.read_txn();
    if (!txn) return std::unexpected(storage_error_message(txn.error()));
    for (std::size_t i = 0; i < plan.rel_types.size() && i < types.size(); ++i) {
      if (!plan.rel_types[i]) continue;
      auto id = store::catalog::type_id(s.meta, *txn, *plan.rel_types[i]);
      if (!id) return std::unexpected(storage_error_message(id.error()));
      if (!*id) return count_row(ctx, plan.output, 0);
      types[i] = static_cast<std::uint32_t>(**id);
    }
  }

  // 3. The snapshot, held for the whole count.
  auto snapshot = topology::current_snapshot(ctx.graph);
  if (!snapshot) return std::unexpected(storage_error_message(snapshot.error()));
  const std::shared_ptr<const topology::CsrSnapshot> csr_ref = std::move(*snapshot);
  const topology::CsrSnapshot& csr = *csr_ref;
  const std::size_t n = csr.node_count();
  if (n == 0) return count_row(ctx, plan.output, 0);

  // 4. One mask per distinct label name (none when every node carries the
  //    label), narrowed per position by its filter ids.
  std::map<std::string, std::shared_ptr<const NodeMask>, std::less<>> by_label;
  std::vector<std::optional<NodeMask>> own(positions);
  std::vector<const NodeMask*> masks(positions, nullptr);
  for (std::size_t i = 0; i < positions; ++i) {
    if (i >= plan.labels.size() || !plan.labels[i]) continue;
    const std::string& label = *plan.labels[i];
    auto it = by_label.find(label);
    if (it == by_label.end()) {
      auto mask = topology::algo::cached_label_mask(ctx.graph, csr_ref, label);
      if (!mask) return std::unexpected(storage_error_message(mask.error()));
      it = by_label.emplace(label, std::move(*mask)).first;
    }
    masks[i] = it->second.get();
    if (filter_ids[i]) {
      NodeMask combined = topology::algo::id_mask(csr, *filter_ids[i]);
      if (masks[i]) {
        for (std::size_t j = 0; j < n; ++j) combined[j] &= (*masks[i])[j];
      }
      own[i] = std::move(combined);
      masks[i] = &*own[i];
    }
  }

  // 5. One hop: count the edges directly.
  if (plan.rel_types.size() < 2) {
    const NodeMask* dst = positions > 1 ? masks[1] : nullptr;
    return count_row(ctx, plan.output, topology::algo::count_edges(csr, types[0], masks.empty() ? nullptr : masks[0], dst));
  }

  // 6. Two hops, split over workers on large graphs.
  topology::algo::PathCountContext pc;
  pc.in_type = types[0];
  pc.out_type = types[1];
  pc.csr = &csr;
  for (std::size_t i = 0; i < 3 && i < positions; ++i) pc.masks[i] = masks[i];
  std::uint64_t count = 0;
  const std::uint64_t size = saturating_sum(n, csr.edge_count());
  int threads = 1;
  if (size >= kParallelPathCountSize) threads = topology::matrices::resolve_thread_count(ctx.graph.thread_count->load());
  if (threads >= 2) {
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(threads), kMaxPathCountWorkers);
    const std::size_t chunk = (n + workers - 1) / workers;
    auto c = topology::algo::count_paths_parallel(workers, chunk, n, pc);
    if (!c) return std::unexpected(storage_error_message(c.error()));
    count = *c;
  } else {
    count = topology::algo::count_paths_range(pc, 0, n);
  }
  return count_row(ctx, plan.output, count);
}

}  // namespace kavrodb::exec::read
