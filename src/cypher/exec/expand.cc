// Relationship expansion: single hops and variable-length paths, batch-wise.
// The source nodes of a whole batch are fetched together (one store call per
// direction, and per level for variable-length patterns); the rows are then
// expanded against the in-memory adjacency.
#include <algorithm>
#include <span>
#include <unordered_map>

#include "algo/traversal.h"
#include "cypher/eval/compare.h"
#include "cypher/eval/convert.h"
#include "cypher/eval/entity_cache.h"
#include "cypher/eval/render.h"
#include "cypher/exec/expand_tools.h"
#include "cypher/exec/prepared_op.h"
#include "cypher/exec/row_tools.h"
#include "cypher/syntax/hidden_names.h"
#include "value/hash_table.h"
#include "value/tagged_map.h"

namespace kavrodb::exec {
namespace read {
namespace {

using eval::EdgeId;
using eval::JsonList;
using eval::JsonValue;

// Node -> its (relationship, neighbour) pairs in fetch order.
using Adjacency = std::unordered_map<NodeId, std::vector<std::pair<EdgeId, NodeId>>>;

std::vector<bool> directions_of(const plan::PlanOp::Expand& expansion) {
  if (expansion.is_undirected) return {false, true};
  return {expansion.is_incoming};
}

// Enters the triples of one direction. A self-loop comes back from both
// directions of an undirected expansion and is entered once.
void enter(Adjacency& adj, const std::vector<IdTriple>& triples, bool second_direction) {
  for (const auto& t : triples) {
    auto& pairs = adj[t.node];
    if (second_direction && t.neighbour == t.node &&
        std::find(pairs.begin(), pairs.end(), std::pair{t.edge, t.neighbour}) != pairs.end())
      continue;
    pairs.emplace_back(t.edge, t.neighbour);
  }
}

}  // namespace

FlatAdjacency::FlatAdjacency(const std::vector<IdTriple>& triples) {
  std::vector<std::uint32_t> group_of(triples.size());
  std::vector<std::uint32_t> counts;
  for (std::size_t i = 0; i < triples.size(); ++i) {
    auto [it, added] = group_.try_emplace(triples[i].node, static_cast<std::uint32_t>(counts.size()));
    if (added) counts.push_back(0);
    ++counts[it->second];
    group_of[i] = it->second;
  }
  begin_.assign(counts.size() + 1, 0);
  for (std::size_t g = 0; g < counts.size(); ++g) begin_[g + 1] = begin_[g] + counts[g];
  std::vector<std::uint32_t> next(begin_.begin(), begin_.end() - 1);
  pairs_.resize(triples.size());
  for (std::size_t i = 0; i < triples.size(); ++i)
    pairs_[next[group_of[i]]++] = {triples[i].edge, triples[i].neighbour};
}

void NeighbourIndex::enter(const std::vector<IdTriple>& triples, bool skip_entered) {
  for (const auto& t : triples) {
    auto [it, added] = edges_.try_emplace(std::pair(t.node, t.neighbour));
    auto& rels = it->second;
    if (added) neighbours_[t.node].push_back(t.neighbour);
    else if (skip_entered && std::find(rels.begin(), rels.end(), t.edge) != rels.end()) continue;
    rels.push_back(t.edge);
  }
}

namespace {

struct PathSoFar {
  JsonList nodes;
  JsonList relationships;
};

JsonValue path_value(PathSoFar p) { return eval::path_map(std::move(p.nodes), std::move(p.relationships)); }

// The path stored under the hidden path name of `src_var`, or the source node
// alone.
ExecResult<PathSoFar> seed_path(const PullContext& ctx, const Row& row, const std::string& src_var,
                                NodeId s) {
  PathSoFar p;
  const eval::Value* v = row.get(syntax::path_name(src_var));
  if (v && v->is_json() && v->json().is_map()) {
    const auto& m = v->json().as_map();
    const JsonValue* tag = m.find(value::kTypeKey);
    if (tag && tag->is_string() && tag->as_string() == value::kPathTag) {
      if (const JsonValue* n = m.find("nodes"); n && n->is_list()) p.nodes = n->as_list();
      if (const JsonValue* r = m.find("relationships"); r && r->is_list()) p.relationships = r->as_list();
    }
  }
  if (p.nodes.empty()) {
    auto node = eval::node_to_json(ctx.reader, s);
    if (!node) return std::unexpected(std::move(node.error()));
    p.nodes.push_back(std::move(*node));
  }
  return p;
}

ExecResult<void> extend_path(const PullContext& ctx, PathSoFar& p, EdgeId e, NodeId m) {
  auto rel = eval::edge_to_json(ctx.reader, e);
  if (!rel) return std::unexpected(std::move(rel.error()));
  auto node = eval::node_to_json(ctx.reader, m);
  if (!node) return std::unexpected(std::move(node.error()));
  p.relationships.push_back(std::move(*rel));
  p.nodes.push_back(std::move(*node));
  return {};
}

// The relationships a relationship list bound before names, in order: a
// relationship list, or a list of relationship maps. None for any other value.
std::optional<std::vector<EdgeId>> bound_relationship_list(const eval::Value& v) {
  if (v.is_edge_list()) return v.edge_ids();
  if (v.is_json()) return eval::relationship_ids(v.json());
  return std::nullopt;
}

bool dst_allows(const Row& row, const std::string& dst_var, NodeId m) {
  const eval::Value* d = row.get(dst_var);
  return !d || (d->is_node() && d->node_id() == m);
}

ExecResult<std::vector<Row>> expand_single_hop(const PullContext& ctx, std::vector<Row>& rows,
                                               const plan::PlanOp::Expand& expansion,
                                               std::span<const NodeId> sources) {
  Adjacency adj;
  std::optional<FlatAdjacency> flat;
  const auto dirs = directions_of(expansion);
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    auto triples = expand_edges(ctx.read, sources, expansion.rel_type, dirs[d]);
    if (!triples) return std::unexpected(std::move(triples.error()));
    if (dirs.size() == 1) flat.emplace(*triples);
    else enter(adj, *triples, d > 0);
  }
  const auto pairs_of = [&](NodeId n) -> std::span<const std::pair<EdgeId, NodeId>> {
    if (flat) return flat->of(n);
    auto it = adj.find(n);
    if (it == adj.end()) return {};
    return it->second;
  };
  std::vector<Row> out;
  out.reserve(rows.size());
  CachedName src_name(expansion.src_var);
  CachedName dst_name(expansion.dst_var);
  CachedName rel_name(expansion.rel_var);
  for (Row& row : rows) {
    const eval::Value* src = src_name.get(row);
    if (!src || !src->is_node()) continue;
    const auto pairs = pairs_of(src->node_id());
    if (pairs.empty()) continue;
    // Resolved once per row: its copies share the schema, and `row` itself
    // does not change below until its last pair takes it over.
    const eval::Value* bound_dst = dst_name.get(row);
    // A relationship variable bound before (an earlier clause's) is a check:
    // the relationship, or for a variable-length pattern the list of it alone.
    const eval::Value* bound_rel = rel_name.get(row);
    std::optional<EdgeId> bound_id;
    if (bound_rel) {
      if (!expansion.is_var_length) {
        if (bound_rel->is_edge()) bound_id = bound_rel->edge_id();
      } else if (auto ids = bound_relationship_list(*bound_rel); ids && ids->size() == 1) {
        bound_id = ids->front();
      }
      if (!bound_id) continue;
    }
    const auto rel_slot = rel_name.slot_of(row);
    const auto dst_slot = dst_name.slot_of(row);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      const auto [e, m] = pairs[i];
      if (binds_relationship(row, expansion.unique_rels, e)) continue;
      if (bound_dst && !(bound_dst->is_node() && bound_dst->node_id() == m)) continue;
      if (bound_id && *bound_id != e) continue;
      // The last pair needs the input row no more (the path is seeded from
      // it first), so its output row takes the input over instead of a copy.
      const bool last = i + 1 == pairs.size() && !expansion.needs_path;
      Row copy = last ? std::move(row) : row;
      eval::Value rel = expansion.is_var_length ? eval::Value::edge_list({e}) : eval::Value::edge(e);
      if (rel_slot) copy.set_slot(*rel_slot, std::move(rel));
      else copy.set(expansion.rel_var, std::move(rel));
      if (dst_slot) copy.set_slot(*dst_slot, eval::Value::node(m));
      else copy.set(expansion.dst_var, eval::Value::node(m));
      if (expansion.needs_path) {
        // A rendering failure leaves the row without its path.
        auto path = seed_path(ctx, row, expansion.src_var, src->node_id());
        if (path && extend_path(ctx, *path, e, m))
          copy.set(syntax::path_name(expansion.dst_var), path_value(std::move(*path)));
      }
      out.push_back(std::move(copy));
    }
  }
  return out;
}

struct PathState {
  PathSoFar path;
  NodeId end;
  std::vector<EdgeId> rels;
};

// One output row per match of `row` that ends where `dst_var` allows.
// The rows made count against the statement's memory budget through `held`.
void append_matches(const Row& row, const plan::PlanOp::Expand& expansion, std::vector<PathState>& matches,
                    std::vector<Row>& out, value::MemoryCharge& held) {
  for (auto& match : matches) {
    if (!dst_allows(row, expansion.dst_var, match.end)) continue;
    Row copy = row;
    copy.set(expansion.dst_var, eval::Value::node(match.end));
    copy.set(expansion.rel_var, eval::Value::edge_list(std::move(match.rels)));
    if (expansion.needs_path)
      copy.set(syntax::path_name(expansion.dst_var), path_value(std::move(match.path)));
    held.add(eval::row_bytes(copy));
    out.push_back(std::move(copy));
  }
}

// The match of a relationship list bound before: the walk from `start`
// along exactly those relationships, in order, each in the pattern's
// direction and type (what `adj` holds), none twice, none bound to
// `unique_rels`, and as many as the bounds allow. None when they form no
// such walk.
ExecResult<std::optional<PathState>> follow_bound_list(const PullContext& ctx, const Adjacency& adj,
                                                       const Row& row, const plan::PlanOp::Expand& expansion,
                                                       PathState start, const eval::Value& bound) {
  auto ids = bound_relationship_list(bound);
  if (!ids || ids->size() < expansion.min_hops || ids->size() > expansion.max_hops) return std::nullopt;
  PathState walk = std::move(start);
  for (EdgeId e : *ids) {
    if (std::find(walk.rels.begin(), walk.rels.end(), e) != walk.rels.end()) return std::nullopt;
    if (binds_relationship(row, expansion.unique_rels, e)) return std::nullopt;
    auto it = adj.find(walk.end);
    if (it == adj.end()) return std::nullopt;
    auto pair =
        std::find_if(it->second.begin(), it->second.end(), [&](const auto& p) { return p.first == e; });
    if (pair == it->second.end()) return std::nullopt;
    if (expansion.needs_path) {
      if (auto r = extend_path(ctx, walk.path, e, pair->second); !r)
        return std::unexpected(std::move(r.error()));
    }
    walk.rels.push_back(e);
    walk.end = pair->second;
  }
  return walk;
}

// About the bytes a path state holds.
std::uint64_t state_bytes(const PathState& st) {
  return sizeof(PathState) + st.rels.capacity() * sizeof(EdgeId) + value::heap_bytes(st.path.nodes) +
         value::heap_bytes(st.path.relationships);
}

// The relationships of every node within `max_hops` of `sources`, fetched
// level by level for all of them together.
ExecResult<Adjacency> adjacency_within(const PullContext& ctx, const plan::PlanOp::Expand& expansion,
                                       const std::vector<NodeId>& sources) {
  Adjacency adj;
  const auto dirs = directions_of(expansion);
  IdSet visited = id_set_from_slice(sources);
  std::vector<NodeId> frontier = sources;
  for (std::uint64_t level = 0; level < expansion.max_hops && !frontier.empty(); ++level) {
    std::vector<NodeId> next;
    for (std::size_t d = 0; d < dirs.size(); ++d) {
      auto triples = expand_edges(ctx.read, frontier, expansion.rel_type, dirs[d]);
      if (!triples) return std::unexpected(std::move(triples.error()));
      enter(adj, *triples, d > 0);
      for (const auto& t : *triples) {
        if (visited.insert(t.neighbour).second) next.push_back(t.neighbour);
      }
    }
    frontier = std::move(next);
  }
  return adj;
}

// Every node the sources reach within `max_hops` steps, numbered densely in
// the order met (the sources first), with the (relationship, neighbour
// number) pairs of node k in pairs[begin[k] .. begin[k + 1]), in fetch order
// (none for the nodes `max_hops` steps away). Fetched level by level for all
// sources together; `held` counts its bytes against the statement's memory
// budget. None when a level's fetch brought the published snapshot up to
// the statement's commit (a walk that reached much of the graph): the walk
// then goes over the snapshot instead.
struct ReachGraph {
  value::HashMap<NodeId, std::uint32_t> number;
  std::vector<NodeId> ids;
  std::vector<std::uint32_t> begin;
  std::vector<std::pair<EdgeId, std::uint32_t>> pairs;
  value::MemoryCharge held;

  // What a walk reads of the graph (SnapshotReach reads the same way).
  std::size_t size() const { return ids.size(); }
  std::optional<std::uint32_t> number_of(NodeId id) const {
    const auto it = number.find(id);
    if (it == number.end()) return std::nullopt;
    return it->second;
  }
  NodeId id_of(std::uint32_t k) const { return ids[k]; }
  EdgeId edge_at(std::uint64_t p) const { return pairs[p].first; }
  // step(p, y) for each pair of node x in order, p being its place for
  // edge_at, until a step gives false; false then.
  template <class Step>
  bool each_pair(std::uint32_t x, Step&& step) const {
    for (std::uint32_t p = begin[x]; p < begin[x + 1]; ++p) {
      if (!step(p, pairs[p].second)) return false;
    }
    return true;
  }
  // What the walk reads next is in cache already: the graph holds only the
  // nodes reached, in the order met.
  void prefetch(const std::vector<std::uint32_t>&, std::size_t, const std::uint8_t*) const {}
};

ExecResult<std::optional<ReachGraph>> reach_graph(const PullContext& ctx,
                                                  const plan::PlanOp::Expand& expansion,
                                                  const std::vector<NodeId>& sources) {
  ReachGraph g;
  // (node number, pair) as fetched, grouped by node below.
  std::vector<std::pair<std::uint32_t, std::pair<EdgeId, std::uint32_t>>> found;
  std::vector<NodeId> frontier;
  const auto number = [&](NodeId id) {
    auto [it, added] = g.number.try_emplace(id, static_cast<std::uint32_t>(g.ids.size()));
    if (added) {
      g.held.add(sizeof(NodeId) + 16);
      g.ids.push_back(id);
      frontier.push_back(id);
    }
    return it->second;
  };
  for (NodeId s : sources) number(s);
  const auto dirs = directions_of(expansion);
  // Nodes `max_hops` steps from every source are numbered, not fetched: no
  // walk leaves them.
  for (std::uint64_t steps = 0; !frontier.empty() && steps < expansion.max_hops; ++steps) {
    if (value::stop_requested()) return interrupted();
    const std::vector<NodeId> level = std::exchange(frontier, {});
    for (bool incoming : dirs) {
      auto triples = expand_edges(ctx.read, level, expansion.rel_type, incoming);
      if (!triples) return std::unexpected(std::move(triples.error()));
      g.held.add(triples->size() * (sizeof(found[0]) + sizeof(g.pairs[0])));
      // The triples come grouped by node: its number is looked up once.
      std::optional<std::pair<NodeId, std::uint32_t>> last;
      for (const auto& t : *triples) {
        if (!last || last->first != t.node) last.emplace(t.node, g.number.find(t.node)->second);
        found.push_back({last->second, {t.edge, number(t.neighbour)}});
      }
    }
    if (ctx.read.published_snapshot()) return std::nullopt;
  }
  g.begin.assign(g.ids.size() + 1, 0);
  for (const auto& f : found) ++g.begin[f.first + 1];
  for (std::size_t k = 0; k < g.ids.size(); ++k) g.begin[k + 1] += g.begin[k];
  std::vector<std::uint32_t> next(g.begin.begin(), g.begin.end() - 1);
  g.pairs.resize(found.size());
  for (const auto& f : found) g.pairs[next[f.first]++] = f.second;
  return g;
}

// The published adjacency snapshot, when it holds the statement's commit,
// read as a ReachGraph: node numbers are the snapshot's dense indexes, and a
// node's pairs come in the order the expansion fetches them (direction by
// direction, and per direction type by type when the pattern names several,
// each in the snapshot's order), so a walk over either meets the same nodes
// in the same order.
class SnapshotReach {
 public:
  // None when no published snapshot holds the commit.
  static ExecResult<std::optional<SnapshotReach>> of(const PullContext& ctx,
                                                     const plan::PlanOp::Expand& expansion) {
    std::shared_ptr<const topology::CsrSnapshot> csr = ctx.read.published_snapshot();
    if (!csr) return std::nullopt;
    SnapshotReach g(std::move(csr));
    std::string_view known;  // the name of a type the catalog knows
    if (expansion.rel_type) {
      g.typed_ = true;
      for (std::string_view name : eval::type_alternatives(*expansion.rel_type)) {
        auto id = ctx.read.type_id(name);
        if (!id) return std::unexpected(storage_error_message(id.error()));
        if (!*id || std::find(g.types_.begin(), g.types_.end(), **id) != g.types_.end()) continue;
        g.types_.push_back(static_cast<std::uint32_t>(**id));
        known = name;
      }
    }
    const topology::CsrSnapshot& s = *g.csr_;
    if (g.types_.size() == 1 && s.edge_count() > 0) {
      // When every relationship is of the one type, none need be looked at.
      auto of_type = ctx.read.type_edge_count(known);
      if (!of_type) return std::unexpected(storage_error_message(of_type.error()));
      g.typed_ = *of_type != s.edge_count();
    }
    for (bool incoming : directions_of(expansion)) {
      if (incoming) g.sides_.push_back({s.in_offsets.data(), s.in_sources.data(), s.in_types.data(),
                                        s.in_edge_ids.data(), s.edge_count()});
      else g.sides_.push_back({s.out_offsets.data(), s.out_targets.data(), s.out_types.data(),
                               s.out_edge_ids.data(), 0});
    }
    return g;
  }

  std::size_t size() const { return csr_->node_count(); }
  std::optional<std::uint32_t> number_of(NodeId id) const {
    const auto& ids = csr_->node_ids;
    if (ids.empty()) return std::nullopt;
    if (ids.back() - ids.front() == ids.size() - 1) {
      // Ascending ids without gaps: the number is the offset from the first.
      if (id < ids.front() || id > ids.back()) return std::nullopt;
      return static_cast<std::uint32_t>(id - ids.front());
    }
    const auto it = csr_->index_of.find(id);
    if (it == csr_->index_of.end()) return std::nullopt;
    return it->second;
  }
  NodeId id_of(std::uint32_t k) const { return csr_->node_ids[k]; }
  EdgeId edge_at(std::uint64_t p) const {
    const Side& side = sides_[p >= csr_->edge_count() ? sides_.size() - 1 : 0];
    return side.edges[p - side.base];
  }
  template <class Step>
  bool each_pair(std::uint32_t x, Step&& step) const {
    for (const Side& side : sides_) {
      const std::uint64_t first = side.offsets[x];
      const std::uint64_t end = side.offsets[x + 1];
      if (!typed_) {
        for (std::uint64_t p = first; p < end; ++p) {
          if (!step(side.base + p, side.ends[p])) return false;
        }
        continue;
      }
      for (const std::uint32_t type : types_) {
        for (std::uint64_t p = first; p < end; ++p) {
          if (side.types[p] == type && !step(side.base + p, side.ends[p])) return false;
        }
      }
    }
    return true;
  }
  // Asks the processor for what the walk reads a few nodes further on in
  // `queue` (it is at `head`): one node's offsets, a nearer one's pairs, and
  // the `flags` of a nearer one's neighbours. A hint; it changes nothing.
  void prefetch(const std::vector<std::uint32_t>& queue, std::size_t head, const std::uint8_t* flags) const {
    for (const Side& side : sides_) {
      if (head + 16 < queue.size()) __builtin_prefetch(&side.offsets[queue[head + 16]]);
      if (head + 8 < queue.size()) __builtin_prefetch(&side.ends[side.offsets[queue[head + 8]]]);
      if (head + 4 < queue.size()) {
        const std::uint32_t x = queue[head + 4];
        for (std::uint64_t p = side.offsets[x]; p < side.offsets[x + 1]; ++p)
          __builtin_prefetch(&flags[side.ends[p]]);
      }
    }
  }

 private:
  // One direction's arrays; its places for edge_at start at `base` (the
  // incoming ones after the outgoing ones).
  struct Side {
    const std::uint64_t* offsets;
    const std::uint32_t* ends;
    const std::uint32_t* types;
    const std::uint64_t* edges;
    std::uint64_t base;
  };
  explicit SnapshotReach(std::shared_ptr<const topology::CsrSnapshot> csr) : csr_(std::move(csr)) {}

  std::shared_ptr<const topology::CsrSnapshot> csr_;
  std::vector<Side> sides_;
  bool typed_ = false;
  std::vector<std::uint32_t> types_;  // with `typed_`: those the catalog knows, each once
};

// What the walks over one graph share: per node number its flags (kReached
// while the walk under way has reached it; the bits above for the caller),
// for an undirected walk of at least one hop the relationship it left its
// source by, and the queue: the nodes the last walk reached, whose kReached a
// walk clears before it starts.
struct ReachMarks {
  static constexpr std::uint8_t kReached = 1;
  ReachMarks(std::size_t n, bool branches) : flags(n, 0), branch(branches ? n : 0) { queue.reserve(n); }
  static std::uint64_t bytes(std::size_t n, bool branches) {
    return n * (sizeof(std::uint8_t) + sizeof(std::uint32_t) + (branches ? sizeof(EdgeId) : 0));
  }
  std::vector<std::uint8_t> flags;
  std::vector<EdgeId> branch;
  std::vector<std::uint32_t> queue;
};

bool walk_branches(const plan::PlanOp::Expand& expansion) {
  return expansion.is_undirected && expansion.min_hops == 1;
}

// The walk for `row` from node number `s`: end(k) for each node k reached,
// once each, breadth first, until end gives true. With at least one hop the
// source itself is an end only when a path leads back to it that repeats no
// relationship: along one direction any relationship into it; undirected a
// self-loop, or a relationship other than the one a node's walk left the
// source by, or one joining two nodes the walk reached by different
// relationships from the source (either closes a cycle through it).
// Relationships the row binds under `unique_rels` are not walked. The walk
// leaves no node `max_hops` steps from the source, so what it reaches ends a
// path within the bounds: a shortest walk repeats no relationship.
template <class Graph, class End>
ExecResult<void> walk_ends(const Graph& g, ReachMarks& marks, const Row& row,
                           const plan::PlanOp::Expand& expansion, std::uint32_t s, End&& end) {
  const bool branches = walk_branches(expansion);
  const bool unique = !expansion.unique_rels.empty();
  std::uint8_t* const flags = marks.flags.data();
  std::vector<std::uint32_t>& queue = marks.queue;
  for (const std::uint32_t k : queue) flags[k] &= ~ReachMarks::kReached;
  queue.clear();
  // A failure of `end`; `reach` tells whether to go on after an end.
  std::optional<std::string> failure;
  const auto reach = [&](std::uint32_t k) __attribute__((always_inline)) {
    ExecResult<bool> stop = end(k);
    if (stop) return !*stop;
    failure = std::move(stop.error());
    return false;
  };
  bool source_ends = expansion.min_hops == 0;
  const auto finish = [&]() -> ExecResult<void> {
    if (failure) return std::unexpected(std::move(*failure));
    return {};
  };
  if (source_ends && !reach(s)) return finish();
  // Breadth first from the source: `step(x, p, y)` for each pair (p, y) of
  // each node x taken from the queue, until a step gives false or the nodes
  // left are `max_hops` steps away.
  const auto walk = [&](auto&& step) __attribute__((always_inline)) -> ExecResult<void> {
    queue.push_back(s);
    std::uint64_t depth = 0;               // steps from the source to queue[head]
    std::size_t depth_end = queue.size();  // where the nodes a step further begin
    for (std::size_t head = 0; head < queue.size(); ++head) {
      if (head == depth_end) {
        ++depth;
        depth_end = queue.size();
      }
      if (depth == expansion.max_hops) break;
      if (head % 4096 == 4095 && value::stop_requested()) return interrupted();
      const std::uint32_t x = queue[head];
      g.prefetch(queue, head, flags);
      const auto at_x = [&](std::uint64_t p, std::uint32_t y) __attribute__((always_inline)) {
        return step(x, p, y);
      };
      if (!g.each_pair(x, at_x)) return finish();
    }
    return {};
  };
  if (!branches) {
    // Along one direction, or with the source an end from the start, the
    // source is met again like any other node: the first relationship back
    // into it makes it an end.
    if (source_ends) flags[s] |= ReachMarks::kReached;
    const auto plain = [&](auto unique) {
      return walk([&](std::uint32_t, std::uint64_t p, std::uint32_t y) __attribute__((always_inline)) {
        if constexpr (decltype(unique)::value) {
          if (binds_relationship(row, expansion.unique_rels, g.edge_at(p))) return true;
        }
        if (flags[y] & ReachMarks::kReached) return true;
        flags[y] |= ReachMarks::kReached;
        queue.push_back(y);
        return reach(y);
      });
    };
    return unique ? plain(std::true_type{}) : plain(std::false_type{});
  }
  // Undirected with at least one hop: the source is an end only by a cycle
  // through it, told by the relationship each node's walk left the source by.
  flags[s] |= ReachMarks::kReached;
  std::vector<EdgeId>& branch = marks.branch;
  return walk([&](std::uint32_t x, std::uint64_t p, std::uint32_t y) {
    if (unique && binds_relationship(row, expansion.unique_rels, g.edge_at(p))) return true;
    bool closes = false;
    if (y == s) {
      closes = x == s || g.edge_at(p) != branch[x];
    } else if (flags[y] & ReachMarks::kReached) {
      closes = branch[y] != (x == s ? g.edge_at(p) : branch[x]);
    } else {
      flags[y] |= ReachMarks::kReached;
      branch[y] = x == s ? g.edge_at(p) : branch[x];
      queue.push_back(y);
      if (!reach(y)) return false;
    }
    if (closes && !source_ends) {
      source_ends = true;
      if (!reach(s)) return false;
    }
    return true;
  });
}

// Per row, each node reached from the source once, breadth first (see
// walk_ends), or with `any_end` the first that passes `checks` (checked a
// run of candidates at a time).
template <class Graph>
ExecResult<std::vector<Row>> reachable_rows(const PullContext& ctx, const Graph& g, std::vector<Row>& rows,
                                            const plan::PlanOp::Expand& expansion,
                                            std::span<const EndCheck> checks) {
  std::vector<Row> out;
  // The rows made count against the statement's memory budget.
  value::MemoryCharge held;
  held.add(ReachMarks::bytes(g.size(), walk_branches(expansion)));
  ReachMarks marks(g.size(), walk_branches(expansion));
  std::vector<Row> candidates;
  const std::size_t run = checks.empty() ? 1 : kBatchSize;
  CachedName src_name(expansion.src_var);
  CachedName dst_name(expansion.dst_var);
  for (const Row& row : rows) {
    if (value::stop_requested()) return interrupted();
    const eval::Value* src = src_name.get(row);
    if (!src || !src->is_node()) continue;
    const std::optional<std::uint32_t> s = g.number_of(src->node_id());
    if (!s) continue;
    candidates.clear();
    const eval::Value* bound_dst = dst_name.get(row);
    const auto dst_slot = dst_name.slot_of(row);
    bool found = false;  // `any_end`: an end passed
    const auto settle = [&]() -> ExecResult<void> {
      Batch kept = std::exchange(candidates, {});
      for (const EndCheck& c : checks) {
        if (kept.empty()) break;
        auto passed = filter_batch(std::move(kept), *c.filter, &c.where, ctx);
        if (!passed) return std::unexpected(std::move(passed.error()));
        kept = std::move(*passed);
      }
      if (kept.empty()) return {};
      held.add(eval::row_bytes(kept.front()));
      out.push_back(std::move(kept.front()));
      found = true;
      return {};
    };
    const auto emit = [&](std::uint32_t k) -> ExecResult<bool> {
      const NodeId m = g.id_of(k);
      if (bound_dst && !(bound_dst->is_node() && bound_dst->node_id() == m)) return false;
      Row copy = row;
      if (dst_slot) copy.set_slot(*dst_slot, eval::Value::node(m));
      else copy.set(expansion.dst_var, eval::Value::node(m));
      held.add(eval::row_bytes(copy));
      if (!expansion.any_end) {
        out.push_back(std::move(copy));
        return false;
      }
      candidates.push_back(std::move(copy));
      if (candidates.size() < run) return false;
      if (auto r = settle(); !r) return std::unexpected(std::move(r.error()));
      return found;
    };
    if (auto r = walk_ends(g, marks, row, expansion, *s, emit); !r)
      return std::unexpected(std::move(r.error()));
    if (!found && !candidates.empty()) {
      if (auto r = settle(); !r) return std::unexpected(std::move(r.error()));
    }
  }
  return out;
}

// The walk over the published snapshot when it holds the statement's commit
// (also once the fetches for the sources have refreshed it), else over the
// adjacency fetched for the sources.
ExecResult<std::vector<Row>> expand_reachable(const PullContext& ctx, std::vector<Row>& rows,
                                              const plan::PlanOp::Expand& expansion,
                                              const std::vector<NodeId>& sources,
                                              std::span<const EndCheck> checks) {
  auto snapshot = SnapshotReach::of(ctx, expansion);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  if (*snapshot) return reachable_rows(ctx, **snapshot, rows, expansion, checks);
  auto reach = reach_graph(ctx, expansion, sources);
  if (!reach) return std::unexpected(std::move(reach.error()));
  if (*reach) return reachable_rows(ctx, **reach, rows, expansion, checks);
  snapshot = SnapshotReach::of(ctx, expansion);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return reachable_rows(ctx, **snapshot, rows, expansion, checks);
}

ExecResult<std::vector<Row>> expand_var_length(const PullContext& ctx, std::vector<Row>& rows,
                                               const plan::PlanOp::Expand& expansion,
                                               const std::vector<NodeId>& sources) {
  auto found = adjacency_within(ctx, expansion, sources);
  if (!found) return std::unexpected(std::move(found.error()));
  const Adjacency& adj = *found;

  std::vector<Row> out;
  // The rows made, and each source's paths (frontier and matches) while it
  // is expanded, count against the statement's memory budget.
  value::MemoryCharge held;
  for (const Row& row : rows) {
    const eval::Value* src = row.get(expansion.src_var);
    if (!src || !src->is_node()) continue;
    const NodeId s = src->node_id();
    value::MemoryCharge paths;
    PathSoFar seed;
    if (expansion.needs_path) {
      auto p = seed_path(ctx, row, expansion.src_var, s);
      if (!p) return std::unexpected(std::move(p.error()));
      seed = std::move(*p);
    }
    std::vector<PathState> matches;
    if (const eval::Value* bound = row.get(expansion.rel_var)) {
      auto walk = follow_bound_list(ctx, adj, row, expansion, PathState{std::move(seed), s, {}}, *bound);
      if (!walk) return std::unexpected(std::move(walk.error()));
      if (*walk) matches.push_back(std::move(**walk));
      append_matches(row, expansion, matches, out, held);
      continue;
    }
    if (expansion.min_hops == 0) matches.push_back(PathState{seed, s, {}});
    std::vector<PathState> states;
    states.push_back(PathState{std::move(seed), s, {}});
    for (std::uint64_t depth = 1; depth <= expansion.max_hops; ++depth) {
      std::vector<PathState> next;
      for (const PathState& st : states) {
        if (value::stop_requested()) return interrupted();
        auto it = adj.find(st.end);
        if (it == adj.end()) continue;
        for (const auto& [e, m] : it->second) {
          if (std::find(st.rels.begin(), st.rels.end(), e) != st.rels.end()) continue;
          if (binds_relationship(row, expansion.unique_rels, e)) continue;
          PathState grown{expansion.needs_path ? st.path : PathSoFar{}, m, st.rels};
          grown.rels.push_back(e);
          if (expansion.needs_path) {
            if (auto r = extend_path(ctx, grown.path, e, m); !r) return std::unexpected(std::move(r.error()));
          }
          paths.add(state_bytes(grown) * (depth >= expansion.min_hops ? 2 : 1));
          if (depth >= expansion.min_hops) matches.push_back(grown);
          next.push_back(std::move(grown));
        }
      }
      if (depth == expansion.max_hops || next.empty()) break;
      states = std::move(next);
    }
    append_matches(row, expansion, matches, out, held);
  }
  return out;
}

ExecResult<std::vector<IdTriple>> expand_one(const graph::ReadTxn& read,
                                             std::span<const std::uint64_t> sources,
                                             std::optional<std::string_view> type, bool incoming) {
  auto r = algo::expand_csr(read, sources, type, incoming);
  if (!r) return std::unexpected(storage_error_message(r.error()));
  std::vector<IdTriple> out;
  out.reserve(r->size());
  for (const auto& t : *r) out.push_back(IdTriple{t.node, t.edge, t.neighbour});
  return out;
}

struct TripleHash {
  std::size_t operator()(const IdTriple& t) const noexcept {
    std::size_t h = std::hash<std::uint64_t>{}(t.node);
    h ^= std::hash<std::uint64_t>{}(t.edge) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h ^= std::hash<std::uint64_t>{}(t.neighbour) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};

thread_local std::uint64_t expand_edges_calls = 0;

}  // namespace

std::uint64_t expand_edges_calls_on_thread() { return expand_edges_calls; }

ExecResult<std::vector<IdTriple>> expand_edges(const graph::ReadTxn& read,
                                               std::span<const std::uint64_t> sources,
                                               const std::optional<std::string>& rel_type, bool incoming) {
  if (sources.empty()) return std::vector<IdTriple>{};
  ++expand_edges_calls;
  if (!rel_type || rel_type->find('|') == std::string::npos) {
    return expand_one(read, sources, rel_type ? std::optional<std::string_view>(*rel_type) : std::nullopt,
                      incoming);
  }
  std::vector<IdTriple> out;
  std::unordered_set<IdTriple, TripleHash> seen;
  for (std::string_view name : eval::type_alternatives(*rel_type)) {
    auto part = expand_one(read, sources, name, incoming);
    if (!part) return part;
    for (const auto& t : *part) {
      if (seen.insert(t).second) out.push_back(t);
    }
  }
  return out;
}

ExecResult<std::vector<Row>> expand_rows(const PullContext& ctx, std::vector<Row> rows,
                                         const plan::PlanOp::Expand& expansion,
                                         std::span<const EndCheck> end_checks) {
  const std::vector<NodeId> sources = distinct_bound_node_ids(rows, expansion.src_var);
  // A walk also for one hop exactly (`*1..1`): only it applies `end_checks`.
  if (expansion.distinct_ends) return expand_reachable(ctx, rows, expansion, sources, end_checks);
  if (expansion.min_hops == 1 && expansion.max_hops == 1)
    return expand_single_hop(ctx, rows, expansion, sources);
  return expand_var_length(ctx, rows, expansion, sources);
}

}  // namespace read

ExecResult<Batch> pull_expand(op::Expand& op, const PullContext& ctx) {
  return pull_expanding(*op.input, op.pending, ctx,
                        [&](Batch b) { return read::expand_rows(ctx, std::move(b), op.def, op.end_checks); });
}

ExecResult<std::optional<std::uint64_t>> count_distinct_ends(op::Expand& op, const PullContext& ctx) {
  const plan::PlanOp::Expand& expansion = op.def;
  if (!expansion.distinct_ends || expansion.any_end || !op.end_checks.empty()) return std::nullopt;
  auto snapshot = read::SnapshotReach::of(ctx, expansion);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  if (!*snapshot) return std::nullopt;
  const read::SnapshotReach& g = **snapshot;
  const bool branches = read::walk_branches(expansion);
  value::MemoryCharge held;
  held.add(read::ReachMarks::bytes(g.size(), branches));
  read::ReachMarks marks(g.size(), branches);
  // Flagged at every end counted so far, over all rows.
  constexpr std::uint8_t kCounted = 2;
  std::uint8_t* const flags = marks.flags.data();
  std::uint64_t total = 0;
  read::CachedName src_name(expansion.src_var);
  read::CachedName dst_name(expansion.dst_var);
  while (true) {
    auto batch = read::next_batch(*op.input, ctx);
    if (!batch) return std::unexpected(std::move(batch.error()));
    if (batch->empty()) break;
    for (const Row& row : *batch) {
      if (value::stop_requested()) return interrupted();
      const eval::Value* src = src_name.get(row);
      if (!src || !src->is_node()) continue;
      const std::optional<std::uint32_t> s = g.number_of(src->node_id());
      if (!s) continue;
      const eval::Value* bound_dst = dst_name.get(row);
      const auto count = [&](std::uint32_t k) -> ExecResult<bool> {
        if (bound_dst && !(bound_dst->is_node() && bound_dst->node_id() == g.id_of(k))) return false;
        total += (flags[k] & kCounted) == 0;
        flags[k] |= kCounted;
        return false;
      };
      if (auto r = read::walk_ends(g, marks, row, expansion, *s, count); !r)
        return std::unexpected(std::move(r.error()));
    }
  }
  return total;
}

}  // namespace kavrodb::exec
