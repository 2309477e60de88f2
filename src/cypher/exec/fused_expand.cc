// The expansions the planner and the preparation fuse: the closing
// relationship of a cycle (MultiwayJoin), a hop fused with that closing check
// (ExpandIntersect), a run of directed hops (ExpandChain) and a filter over a
// directed hop (FilteredExpand). Each fetches the relationships of a whole
// input batch at once (one store fetch per hop, two for the intersection),
// then builds its rows from memory.
//
// A relationship variable the input row already binds is a check, as in the
// plain expansion: only that relationship passes. So is a destination
// variable the input row binds.
#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "cypher/exec/expand_tools.h"
#include "cypher/exec/row_tools.h"
#include "cypher/plan/variables.h"

namespace kavrodb::exec {
namespace {

using eval::EdgeId;
using read::CachedName;

// Whether a row's existing binding (null when unbound) admits `edge` / `node`.
bool rel_allows(const eval::Value* bound, EdgeId edge) {
  return !bound || (bound->is_edge() && bound->edge_id() == edge);
}
bool node_allows(const eval::Value* bound, NodeId node) {
  return !bound || (bound->is_node() && bound->node_id() == node);
}

NodeId bound_node(CachedName& name, const Row& row, bool& found) {
  const eval::Value* v = name.get(row);
  found = v && v->is_node();
  return found ? v->node_id() : 0;
}

// ---- MultiwayJoin ----

ExecResult<std::vector<Row>> close_cycle(const PullContext& ctx, std::vector<Row> rows,
                                         const plan::MultiwayJoin& j) {
  const std::vector<NodeId> sources = read::distinct_bound_node_ids(rows, j.closing_src_var);
  read::NeighbourIndex index;
  if (j.closing_is_undirected) {
    for (bool incoming : {false, true}) {
      auto triples = read::expand_edges(ctx.read, sources, j.closing_rel_type, incoming);
      if (!triples) return std::unexpected(std::move(triples.error()));
      index.enter(*triples, incoming);
    }
  } else {
    auto triples = read::expand_edges(ctx.read, sources, j.closing_rel_type, j.closing_is_incoming);
    if (!triples) return std::unexpected(std::move(triples.error()));
    index.enter(*triples, false);
  }
  std::vector<Row> out;
  if (index.empty()) return out;
  CachedName src_name(j.closing_src_var), dst_name(j.closing_dst_var), rel_name(j.closing_rel_var);
  for (const Row& row : rows) {
    bool has_src = false, has_dst = false;
    const NodeId s = bound_node(src_name, row, has_src);
    const NodeId d = bound_node(dst_name, row, has_dst);
    if (!has_src || !has_dst) continue;
    const std::vector<EdgeId>* rels = index.edges(s, d);
    if (!rels) continue;
    const eval::Value* bound_rel = rel_name.get(row);
    for (EdgeId e : *rels) {
      if (read::binds_relationship(row, j.closing_unique_rels, e) || !rel_allows(bound_rel, e)) continue;
      Row copy = row;
      copy.set(j.closing_rel_var, eval::Value::edge(e));
      out.push_back(std::move(copy));
    }
  }
  return out;
}

// ---- ExpandIntersect ----

ExecResult<std::vector<Row>> intersect(const PullContext& ctx, std::vector<Row> rows,
                                       const plan::ExpandIntersect& x) {
  const std::vector<NodeId> sources = read::distinct_bound_node_ids(rows, x.src_var);
  const std::vector<NodeId> closers = read::distinct_bound_node_ids(rows, x.closing_dst_var);
  auto first = read::expand_edges(ctx.read, sources, x.rel_type, x.is_incoming);
  if (!first) return std::unexpected(std::move(first.error()));
  read::NeighbourIndex n1;
  n1.enter(*first, false);
  // From the closing node back towards the new node.
  auto closing = read::expand_edges(ctx.read, closers, x.closing_rel_type, !x.closing_is_incoming);
  if (!closing) return std::unexpected(std::move(closing.error()));
  read::NeighbourIndex n2;
  n2.enter(*closing, false);

  const bool same_rule = std::find(x.closing_unique_rels.begin(), x.closing_unique_rels.end(), x.rel_var) !=
                         x.closing_unique_rels.end();
  std::vector<Row> out;
  CachedName src_name(x.src_var), closer_name(x.closing_dst_var), dst_name(x.dst_var), rel_name(x.rel_var),
      closing_rel_name(x.closing_rel_var);
  for (const Row& row : rows) {
    bool has_src = false, has_closer = false;
    const NodeId s = bound_node(src_name, row, has_src);
    const NodeId c = bound_node(closer_name, row, has_closer);
    if (!has_src || !has_closer) continue;
    const auto around_s = n1.neighbours(s);
    const auto around_c = n2.neighbours(c);
    if (around_s.empty() || around_c.empty()) continue;
    const eval::Value* bound_dst = dst_name.get(row);
    const eval::Value* bound_rel = rel_name.get(row);
    const eval::Value* bound_closing = closing_rel_name.get(row);
    // Walk the smaller neighbour set, probe the other.
    const bool walk_first = around_s.size() <= around_c.size();
    for (NodeId m : walk_first ? around_s : around_c) {
      const std::vector<EdgeId>* r1 = n1.edges(s, m);
      const std::vector<EdgeId>* r2 = n2.edges(c, m);
      if (!r1 || !r2 || !node_allows(bound_dst, m)) continue;
      for (EdgeId e1 : *r1) {
        if (read::binds_relationship(row, x.unique_rels, e1) || !rel_allows(bound_rel, e1)) continue;
        for (EdgeId e2 : *r2) {
          if (same_rule && e2 == e1) continue;
          if (read::binds_relationship(row, x.closing_unique_rels, e2) || !rel_allows(bound_closing, e2))
            continue;
          Row copy = row;
          copy.set(x.dst_var, eval::Value::node(m));
          copy.set(x.rel_var, eval::Value::edge(e1));
          copy.set(x.closing_rel_var, eval::Value::edge(e2));
          out.push_back(std::move(copy));
        }
      }
    }
  }
  return out;
}

// ---- ExpandChain ----

// One hop of a chain, its names resolved before the walk: the earlier hops
// whose relationships it may not reuse once per chain, and what the input
// row binds under its names once per row (the walk never changes the row).
struct ChainHop {
  explicit ChainHop(const plan::PlanOp::Expand& hop)
      : def(hop), rel_name(hop.rel_var), dst_name(hop.dst_var) {
    for (const auto& name : hop.unique_rels) unique_names.emplace_back(name);
  }

  // Reads the row's bindings of the hop's names and the slots its copies get.
  void resolve(const Row& row) {
    bound_rel = rel_name.get(row);
    // The chain is only formed over destinations its input plan leaves
    // unbound, but an Apply's argument row can bind more names than that
    // plan lists (a written name equal to a hidden one): still a check.
    bound_dst = dst_name.get(row);
    rel_slot = rel_name.slot_of(row);
    dst_slot = dst_name.slot_of(row);
    taken.clear();
    for (CachedName& name : unique_names) {
      const eval::Value* v = name.get(row);
      if (!v) continue;
      if (v->is_edge()) taken.push_back(v->edge_id());
      else if (v->is_edge_list()) taken.insert(taken.end(), v->edge_ids().begin(), v->edge_ids().end());
    }
  }

  // Whether the input row admits relationship `e` to `m` (read::binds_relationship
  // over the row's values of the unique names, and the bound-name checks).
  bool admits(EdgeId e, NodeId m) const {
    return node_allows(bound_dst, m) && rel_allows(bound_rel, e) &&
           std::find(taken.begin(), taken.end(), e) == taken.end();
  }

  void bind(Row& row, EdgeId e, NodeId m) const {
    if (rel_slot) row.set_slot(*rel_slot, eval::Value::edge(e));
    else row.set(def.rel_var, eval::Value::edge(e));
    if (dst_slot) row.set_slot(*dst_slot, eval::Value::node(m));
    else row.set(def.dst_var, eval::Value::node(m));
  }

  const plan::PlanOp::Expand& def;
  std::vector<std::size_t> distinct_from;  // earlier hops named in def.unique_rels
  CachedName rel_name, dst_name;
  std::vector<CachedName> unique_names;
  // Of the current input row:
  const eval::Value* bound_rel = nullptr;
  const eval::Value* bound_dst = nullptr;
  std::optional<std::size_t> rel_slot, dst_slot;
  std::vector<EdgeId> taken;  // relationships bound under def.unique_rels
};

struct ChainWalk {
  std::vector<ChainHop>& hops;
  const std::vector<read::FlatAdjacency>& maps;
  std::vector<std::pair<EdgeId, NodeId>> path;
  std::vector<Row>& out;

  void from(const Row& row, NodeId node, std::size_t depth) {
    if (depth == hops.size()) {
      Row copy = row;
      for (std::size_t i = 0; i < hops.size(); ++i) hops[i].bind(copy, path[i].first, path[i].second);
      out.push_back(std::move(copy));
      return;
    }
    const ChainHop& hop = hops[depth];
    for (const auto& [e, m] : maps[depth].of(node)) {
      if (!hop.admits(e, m)) continue;
      if (std::any_of(hop.distinct_from.begin(), hop.distinct_from.end(),
                      [&](std::size_t i) { return path[i].first == e; }))
        continue;
      path.emplace_back(e, m);
      from(row, m, depth + 1);
      path.pop_back();
    }
  }
};

ExecResult<std::vector<Row>> expand_chain(const PullContext& ctx, std::vector<Row> rows,
                                          const std::vector<const plan::PlanOp::Expand*>& defs) {
  std::vector<read::FlatAdjacency> maps;
  maps.reserve(defs.size());
  std::vector<NodeId> frontier = read::distinct_bound_node_ids(rows, defs.front()->src_var);
  for (const auto* hop : defs) {
    auto triples = read::expand_edges(ctx.read, frontier, hop->rel_type, hop->is_incoming);
    if (!triples) return std::unexpected(std::move(triples.error()));
    frontier.clear();
    for (const auto& t : *triples) frontier.push_back(t.neighbour);
    std::sort(frontier.begin(), frontier.end());
    frontier.erase(std::unique(frontier.begin(), frontier.end()), frontier.end());
    maps.emplace_back(*triples);
  }
  std::vector<ChainHop> hops;
  hops.reserve(defs.size());
  for (const auto* def : defs) {
    ChainHop& hop = hops.emplace_back(*def);
    for (std::size_t i = 0; i + 1 < hops.size(); ++i) {
      const auto& unique = def->unique_rels;
      if (std::find(unique.begin(), unique.end(), defs[i]->rel_var) != unique.end())
        hop.distinct_from.push_back(i);
    }
  }
  std::vector<Row> out;
  ChainWalk walk{hops, maps, {}, out};
  walk.path.reserve(hops.size());
  CachedName start(defs.front()->src_var);
  for (const Row& row : rows) {
    bool has_start = false;
    const NodeId s = bound_node(start, row, has_start);
    if (!has_start || maps.front().of(s).empty()) continue;
    for (ChainHop& hop : hops) hop.resolve(row);
    walk.from(row, s, 0);
  }
  return out;
}

// ---- FilteredExpand ----

ExecResult<std::vector<Row>> filtered_expand(const PullContext& ctx, std::vector<Row> rows,
                                             const op::FilteredExpand& op) {
  const auto& hop = op.expand;
  semantic::NameSet mentioned;
  const plan::FilterExpr& f = op.filter.expression;
  plan::read::expr_free_variables(f.left, mentioned);
  if (f.kind != plan::FilterExpr::Kind::Expr) plan::read::expr_free_variables(f.right, mentioned);
  const bool per_candidate = mentioned.contains(hop.rel_var) || mentioned.contains(hop.dst_var);

  const std::vector<NodeId> sources = read::distinct_bound_node_ids(rows, hop.src_var);
  auto triples = read::expand_edges(ctx.read, sources, hop.rel_type, hop.is_incoming);
  if (!triples) return std::unexpected(std::move(triples.error()));
  const read::FlatAdjacency map(*triples);

  std::vector<Row> out;
  CachedName src_name(hop.src_var), dst_name(hop.dst_var), rel_name(hop.rel_var);
  for (const Row& row : rows) {
    if (!per_candidate) {
      auto pass = read::eval_where_in_row(ctx.reader, row, op.where, ctx.params);
      if (!pass) return std::unexpected(std::move(pass.error()));
      if (!*pass) continue;
    }
    bool has_src = false;
    const NodeId s = bound_node(src_name, row, has_src);
    if (!has_src) continue;
    const eval::Value* bound_dst = dst_name.get(row);
    const eval::Value* bound_rel = rel_name.get(row);
    for (const auto& [e, m] : map.of(s)) {
      if (read::binds_relationship(row, hop.unique_rels, e) || !node_allows(bound_dst, m) ||
          !rel_allows(bound_rel, e))
        continue;
      Row copy = row;
      copy.set(hop.rel_var, eval::Value::edge(e));
      copy.set(hop.dst_var, eval::Value::node(m));
      if (per_candidate) {
        auto pass = read::eval_where_in_row(ctx.reader, copy, op.where, ctx.params);
        if (!pass) return std::unexpected(std::move(pass.error()));
        if (!*pass) continue;
      }
      out.push_back(std::move(copy));
    }
  }
  return out;
}

}  // namespace

ExecResult<Batch> pull_multiway_join(op::MultiwayJoin& op, const PullContext& ctx) {
  return pull_expanding(*op.input, op.pending, ctx,
                        [&](Batch b) { return close_cycle(ctx, std::move(b), op.def); });
}

ExecResult<Batch> pull_expand_intersect(op::ExpandIntersect& op, const PullContext& ctx) {
  return pull_expanding(*op.input, op.pending, ctx,
                        [&](Batch b) { return intersect(ctx, std::move(b), op.def); });
}

ExecResult<Batch> pull_expand_chain(op::ExpandChain& op, const PullContext& ctx) {
  return pull_expanding(*op.input, op.pending, ctx,
                        [&](Batch b) { return expand_chain(ctx, std::move(b), op.hops); });
}

ExecResult<Batch> pull_filtered_expand(op::FilteredExpand& op, const PullContext& ctx) {
  return pull_expanding(*op.input, op.pending, ctx,
                        [&](Batch b) { return filtered_expand(ctx, std::move(b), op); });
}

}  // namespace kavrodb::exec
