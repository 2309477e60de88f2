/*
 * Deletes nodes and edges together with everything that refers to them: index entries, label and
 * type keys, counts and adjacency entries. An edge is listed under both of its end nodes, so
 * delete_node walks its own two lists and has drop_incident clear the other end of each edge,
 * while delete_edge starts from the edge record and clears both ends itself. Deleting something
 * that does not exist succeeds and changes nothing.
 */
#include "store/catalog.h"
#include "store/fts_upkeep.h"
#include "store/index_upkeep.h"
#include "store/node.h"
#include "store/props.h"

namespace kavrodb::store::node {
namespace {

// Removes one incident edge of a deleted node: its record and property-index
// entries (when the record exists), its type key and count, and the partner's
// adjacency duplicate `partner_entry` under `partner` in `partner_db`.
std::expected<void, GraphError> drop_incident(const GraphStore& s, LmdbWriteTxn& txn, const AdjEntry& e,
                                              const DbHandle& partner_db, const AdjEntry& partner_entry) {
  auto rec = load_edge(s.edges, txn, e.edge);
  if (!rec) return std::unexpected(rec.error());
  if (*rec) {
    if (auto r = index::unindex_edge_properties(s, txn, e.edge, **rec); !r) return r;
  }
  if (auto d = s.edges.delete_by_id(txn, e.edge); !d) return std::unexpected(d.error());
  if (auto d = s.type_idx.delete_key12(txn, e.rel_type, e.edge); !d) return std::unexpected(d.error());
  if (auto c = catalog::add_type_count(s.meta, txn, e.rel_type, -1); !c) return c;
  if (auto d = partner_db.delete_dup_by_id(txn, e.neighbour, partner_entry.bytes()); !d)
    return std::unexpected(d.error());
  return {};
}

}  // namespace

std::expected<void, GraphError> delete_node(const GraphStore& s, LmdbWriteTxn& txn, NodeId n) {
  auto rec = get_node(s, txn, n);
  if (!rec) return std::unexpected(rec.error());
  if (!*rec) return {};
  // Decoded before the first removal, because the index entries to remove are worked out from the
  // old property values.
  auto props = props::decode((*rec)->props);
  if (!props) return std::unexpected(props.error());
  for (LabelId label : (*rec)->labels) {
    if (auto r = fts_mod::unindex_node(s, txn, label, n, *props); !r) return r;
    if (auto d = s.label_idx.delete_key12(txn, label, n); !d) return std::unexpected(d.error());
    if (auto c = catalog::add_label_count(s.meta, txn, label, -1); !c) return c;
  }
  auto out = read_adjacency(s, txn, n, true);
  if (!out) return std::unexpected(out.error());
  for (const AdjEntry& e : *out) {
    // Say edge 7 of type 2 runs from node 1 to node 5. Deleting node 1 finds {2, 5, 7} in its
    // outgoing list and removes {2, 1, 7} under node 5 in in_adj. For a self-loop the partner is n
    // itself, so the incoming pass no longer meets that edge and its type count falls by one, not
    // two.
    if (auto r = drop_incident(s, txn, e, s.in_adj, AdjEntry{e.rel_type, n, e.edge}); !r) return r;
  }
  // Read only now: self-loops were removed with the outgoing entries.
  auto in = read_adjacency(s, txn, n, false);
  if (!in) return std::unexpected(in.error());
  for (const AdjEntry& e : *in) {
    if (auto r = drop_incident(s, txn, e, s.out_adj, AdjEntry{e.rel_type, n, e.edge}); !r) return r;
  }
  // Removes what is stored under n itself; the loops above cleared the partners' entries for n.
  for (const DbHandle* db : {&s.out_adj, &s.in_adj, &s.vectors, &s.nodes}) {
    if (auto d = db->delete_by_id(txn, n); !d) return std::unexpected(d.error());
  }
  return {};
}

// Returns the source and destination of the deleted edge, or an empty optional when there was no
// such edge.
std::expected<std::optional<std::pair<NodeId, NodeId>>, GraphError> delete_edge(const GraphStore& s,
                                                                                LmdbWriteTxn& txn, EdgeId e) {
  using Result = std::optional<std::pair<NodeId, NodeId>>;
  auto rec = load_edge(s.edges, txn, e);
  if (!rec) return std::unexpected(rec.error());
  if (!*rec) return Result();
  const EdgeRecord& r = **rec;
  if (auto u = index::unindex_edge_properties(s, txn, e, r); !u) return std::unexpected(u.error());
  if (auto d = s.edges.delete_by_id(txn, e); !d) return std::unexpected(d.error());
  if (auto d = s.type_idx.delete_key12(txn, r.edge_type, e); !d) return std::unexpected(d.error());
  if (auto c = catalog::add_type_count(s.meta, txn, r.edge_type, -1); !c) return std::unexpected(c.error());
  // Duplicates are removed by their full bytes, so both entries are rebuilt just as put_adjacency
  // wrote them: the outgoing one names dst, the incoming one src.
  if (auto d = s.out_adj.delete_dup_by_id(txn, r.src, AdjEntry{r.edge_type, r.dst, e}.bytes()); !d)
    return std::unexpected(d.error());
  if (auto d = s.in_adj.delete_dup_by_id(txn, r.dst, AdjEntry{r.edge_type, r.src, e}.bytes()); !d)
    return std::unexpected(d.error());
  return Result(std::pair{r.src, r.dst});
}

}  // namespace kavrodb::store::node
