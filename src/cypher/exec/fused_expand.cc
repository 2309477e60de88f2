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
#include <span>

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

ExecResult<std::vector<Row>> close_cycle(const PullContext& ctx, std::vector<Row> rows, const plan::MultiwayJoin& j) {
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

ExecResult<std::vector<Row>> intersect(const PullContext& ctx, std::vector<Row> rows, const plan::ExpandIntersect& x) {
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
          if (read::binds_relationship(row, x.closing_unique_rels, e2) || !rel_allows(bound_closing, e2)) continue;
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

struct ChainWalk {
  const std::vector<const plan::PlanOp::Expand*>& hops;
  const std::vector<read::FlatAdjacency>& maps;
  std::vector<std::pair<EdgeId, NodeId>> path;
  std::vector<Row>& out;

  void from(const Row& row, NodeId node, std::size_t depth) {
    if (depth == hops.size()) {
      Row copy = row;
      for (std::size_t i = 0; i < hops.size(); ++i) {
        copy.set(hops[i]->rel_var, eval::Value::edge(path[i].first));
        copy.set(hops[i]->dst_var, eval::Value::node(path[i].second));
      }
      out.push_back(std::move(copy));
      return;
    }
    const auto& hop = *hops[depth];
    const eval::Value* bound_dst = row.get(hop.dst_var);
    const eval::Value* bound_rel = row.get(hop.rel_var);
    for (const auto& [e, m] : maps[depth].of(node)) {
      if (!node_allows(bound_dst, m) || !rel_allows(bound_rel, e)) continue;
      if (read::binds_relationship(row, hop.unique_rels, e)) continue;
      bool reused = false;
      for (std::size_t i = 0; i < path.size() && !reused; ++i) {
        reused = path[i].first == e && std::find(hop.unique_rels.begin(), hop.unique_rels.end(), hops[i]->rel_var) !=
                                           hop.unique_rels.end();
      }
      if (reused) continue;
      path.emplace_back(e, m);
      from(row, m, depth + 1);
      path.pop_back();
    }
  }
};

ExecResult<std::vector<Row>> expand_chain(const PullContext& ctx, std::vector<Row> rows,
                                          const std::vector<const plan::PlanOp::Expand*>& hops) {
  std::vector<read::FlatAdjacency> maps;
  maps.reserve(hops.size());
  std::vector<NodeId> frontier = read::distinct_bound_node_ids(rows, hops.front()->src_var);
  for (const auto* hop : hops) {
    auto triples = read::expand_edges(ctx.read, frontier, hop->rel_type, hop->is_incoming);
    if (!triples) return std::unexpected(std::move(triples.error()));
    frontier.clear();
    for (const auto& t : *triples) frontier.push_back(t.neighbour);
    std::sort(frontier.begin(), frontier.end());
    frontier.erase(std::unique(frontier.begin(), frontier.end()), frontier.end());
    maps.emplace_back(*triples);
  }
  std::vector<Row> out;
  ChainWalk walk{hops, maps, {}, out};
  walk.path.reserve(hops.size());
  CachedName start(hops.front()->src_var);
  for (const Row& row : rows) {
    bool has_start = false;
    const NodeId s = bound_node(start, row, has_start);
    if (has_start) walk.from(row, s, 0);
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
  return pull_expanding(*op.input, op.pending, ctx, [&](Batch b) { return close_cycle(ctx, std::move(b), op.def); });
}

ExecResult<Batch> pull_expand_intersect(op::ExpandIntersect& op, const PullContext& ctx) {
  return pull_expanding(*op.input, op.pending, ctx, [&](Batch b) { return intersect(ctx, std::move(b), op.def); });
}

ExecResult<Batch> pull_expand_chain(op::ExpandChain& op, const PullContext& ctx) {
  return pull_expanding(*op.input, op.pending, ctx, [&](Batch b) { return expand_chain(ctx, std::move(b), op.hops); });
}

ExecResult<Batch> pull_filtered_expand(op::FilteredExpand& op, const PullContext& ctx) {
  return pull_expanding(*op.input, op.pending, ctx, [&](Batch b) { return filtered_expand(ctx, std::move(b), op); });
}

}  // namespace kavrodb::exec
